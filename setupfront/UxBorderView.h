#pragma once

#include <QColor>
#include <QWidget>

// A rounded 1-point border drawn over a panel, letting every mouse event through. Panels put
// two of them on top of their content: a black outer edge and a lighter inner one inset by a
// point, which together give the window its crisp dark rim.
//
// Lives on the GUI thread.
class UxBorderView : public QWidget {
  Q_OBJECT

 public:
  UxBorderView(const QColor& color, qreal cornerRadius, QWidget* parent = nullptr);

  const QColor& borderColor() const { return color_; }
  qreal cornerRadius() const { return radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  qreal radius_;
};
