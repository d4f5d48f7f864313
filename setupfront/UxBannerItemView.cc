/*
 * Keeps each direct child widget stretched over the whole view, both when the view is resized and
 * when a new child is polished. It lets mouse events through and installs the accessibility
 * factory when it is made.
 */
#include "UxBannerItemView.h"

#include "UxAccessible.h"

#include <QChildEvent>

UxBannerItemView::UxBannerItemView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  InstallUxAccessibility();
}

void UxBannerItemView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fillWithChildren();
}

void UxBannerItemView::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // A child added after the last resize is fitted here, once it is polished and before it shows.
  if (event->type() == QEvent::ChildPolished) fillWithChildren();
}

void UxBannerItemView::fillWithChildren() {
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    child->setGeometry(rect());
  }
}
