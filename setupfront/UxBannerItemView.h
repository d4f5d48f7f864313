#pragma once

#include <QWidget>

// The carousel's item area. It lets every mouse event through to whatever lies beneath, and
// keeps each of its children filling it.
//
// Lives on the GUI thread.
class UxBannerItemView : public QWidget {
  Q_OBJECT

 public:
  explicit UxBannerItemView(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void fillWithChildren();
};
