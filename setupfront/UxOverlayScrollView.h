#pragma once

#include <QScrollArea>

class UxOverlayScroller;

// A scroll view whose vertical scroller takes no layout space: it is drawn over the right edge
// of the content and fades in while the pointer is over the view or the content scrolls.
// The content always gets the full width of the view.
//
// Lives on the GUI thread.
class UxOverlayScrollView : public QScrollArea {
  Q_OBJECT

 public:
  explicit UxOverlayScrollView(QWidget* parent = nullptr);

  UxOverlayScroller* scroller() const { return scroller_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void placeScroller();

  UxOverlayScroller* scroller_;
};
