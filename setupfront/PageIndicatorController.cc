/*
 * Builds the dot row lazily and highlights one dot at a time. loadView makes one PageIndicatorView
 * per page, laid out left to right inside a plain widget, and wires each dot's selection and
 * pointer-entry signals back to this controller. A dot that selects itself reaches
 * onIndicatorSelection, which calls setCurSelected to clear the other dots and publish the new
 * index. Pointer entry is also forwarded unchanged as itemActive.
 */
#include "PageIndicatorController.h"

#include "PageIndicatorView.h"

PageIndicatorController::PageIndicatorController(int pageCount, QObject* parent)
    : QObject(parent), pageCount_(qMax(0, pageCount)) {}

// collectionView_ is a QPointer, so if a parent view already deleted the row, data() is null and
// this delete does nothing.
PageIndicatorController::~PageIndicatorController() { delete collectionView_.data(); }

QWidget* PageIndicatorController::view() {
  if (!collectionView_) loadView();
  return collectionView_;
}

int PageIndicatorController::RowWidth(int pageCount) {
  if (pageCount <= 0) return 0;
  // Example: 3 pages give 3 * 6 + 2 * 4 = 26 pixels.
  return pageCount * IndicatorSize + (pageCount - 1) * IndicatorIntervalSize;
}

void PageIndicatorController::loadView() {
  collectionView_ = new QWidget;
  collectionView_->setAttribute(Qt::WA_NoSystemBackground);
  collectionView_->resize(RowWidth(pageCount_), IndicatorSize);
  pageIndicatorViews_.clear();
  for (int i = 0; i < pageCount_; ++i) addIndicator(i);
  curSelectedItemIndex_ = 0;
  // With no pages there are no dots, so nothing is emitted and the index stays 0.
  setCurSelected(0);
}

void PageIndicatorController::addIndicator(int index) {
  if (!collectionView_) return;
  // Dot `index` sits at x = index * 10 (a 6 pixel dot plus a 4 pixel gap), so dot 2 starts at x
  // 20.
  const QRect frame(index * (IndicatorSize + IndicatorIntervalSize), 0, IndicatorSize,
                    IndicatorSize);
  auto* indicator = new PageIndicatorView(frame, collectionView_);
  indicator->setItemIndex(index);
  // The lambda captures the dot so the handler knows which one spoke; with `this` as context the
  // connection goes away with either object.
  connect(indicator, &PageIndicatorView::isSelectedChanged, this,
          [this, indicator](bool selected) { onIndicatorSelection(indicator, selected); });
  connect(indicator, &PageIndicatorView::mouseEntered, this,
          &PageIndicatorController::OnMouseEntered);
  indicator->show();
  pageIndicatorViews_.append(indicator);
}

void PageIndicatorController::setCurSelected(int index) {
  for (PageIndicatorView* indicator : pageIndicatorViews_) {
    if (indicator->itemIndex() == index) {
      // The index is published before setSelect(true), so the isSelectedChanged(true) echo finds a
      // matching index in onIndicatorSelection and stops there instead of recursing.
      setCurSelectedItemIndex(index);
      if (!indicator->isSelected()) indicator->setSelect(true);
    } else {
      // Each other dot is set false even when it already is, and each emits
      // isSelectedChanged(false), which onIndicatorSelection ignores.
      indicator->setSelect(false);
    }
  }
}

void PageIndicatorController::setCurSelectedItemIndex(int index) {
  curSelectedItemIndex_ = index;
  emit curSelectedItemIndexChanged(index);
}

void PageIndicatorController::onIndicatorSelection(PageIndicatorView* indicator, bool selected) {
  // Ignoring deselections and the current index stops the echo of setCurSelected's own setSelect
  // calls.
  if (selected && indicator->itemIndex() != curSelectedItemIndex_) {
    setCurSelected(indicator->itemIndex());
  }
}

void PageIndicatorController::OnMouseEntered(int index) { emit itemActive(index); }
