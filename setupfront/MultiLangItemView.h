#pragma once

#include <QLabel>
#include <QWidget>

// One row of the language list: a check mark on the left, shown only while the row is
// selected, and the language's name. A selected row is lit slightly against the list.
//
// Lives on the GUI thread.
class MultiLangItemView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 28;

  explicit MultiLangItemView(const QString& identifier, QWidget* parent = nullptr);

  // The row's reuse identifier: the language's display name.
  const QString& identifier() const { return identifier_; }

  void setText(const QString& text);
  QString text() const { return text_->text(); }

  void SetSelected(bool selected);
  bool isSelected() const { return selected_; }

  QLabel* icon() const { return icon_; }
  QColor backgroundColor() const;

  QSize sizeHint() const override;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString identifier_;
  QLabel* icon_;
  QLabel* text_;
  bool selected_ = false;
};
