#pragma once

#include <QWidget>

// One dot of the carousel's page indicator. Selected, it is drawn in the theme colour; not
// selected, a faint white. When the pointer enters it while its window is active it selects
// itself and announces its index.
//
// Lives on the GUI thread.
class PageIndicatorView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool isSelected READ isSelected WRITE setSelect NOTIFY isSelectedChanged)

 public:
  explicit PageIndicatorView(const QRect& frame, QWidget* parent = nullptr);

  int itemIndex() const { return itemIndex_; }
  void setItemIndex(int index) { itemIndex_ = index; }
  bool isSelected() const { return selected_; }
  // Every call notifies observers, even when the value stays the same.
  void setSelect(bool selected);

  QColor fillColor() const;

 signals:
  void isSelectedChanged(bool selected);
  void mouseEntered(int itemIndex);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  int itemIndex_ = 0;
  bool selected_ = false;
};
