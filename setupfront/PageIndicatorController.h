#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class PageIndicatorView;

// The carousel's row of dots: one per page, the current one highlighted. Selecting a page here
// (from the carousel, or by the pointer entering a dot) updates `curSelectedItemIndex`, which
// the carousel follows; a dot the pointer entered is also passed on as `itemActive`.
//
// Lives on the GUI thread. Owns its view until a parent view takes it.
class PageIndicatorController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int curSelectedItemIndex READ curSelectedItemIndex NOTIFY curSelectedItemIndexChanged)

 public:
  static constexpr int IndicatorSize = 6;
  static constexpr int IndicatorIntervalSize = 4;

  // initWithPageCount
  explicit PageIndicatorController(int pageCount, QObject* parent = nullptr);
  ~PageIndicatorController() override;

  // The dot row; made, with its dots, on first use.
  QWidget* view();
  // Width of a row of `pageCount` dots.
  static int RowWidth(int pageCount);

  int pageCount() const { return pageCount_; }
  int curSelectedItemIndex() const { return curSelectedItemIndex_; }
  const QList<PageIndicatorView*>& pageIndicatorViews() const { return pageIndicatorViews_; }

  void addIndicator(int index);
  // Highlights dot `index` alone and makes it current; notifies even when it already was.
  void setCurSelected(int index);

 public slots:
  void OnMouseEntered(int index);

 signals:
  void curSelectedItemIndexChanged(int index);
  void itemActive(int index);

 private:
  void loadView();
  void setCurSelectedItemIndex(int index);
  void onIndicatorSelection(PageIndicatorView* indicator, bool selected);

  int pageCount_;
  int curSelectedItemIndex_ = 0;
  QPointer<QWidget> collectionView_;
  QList<PageIndicatorView*> pageIndicatorViews_;
};
