#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "UxBannerResItem.h"
#include "UxNoScrollBannerResItem.h"

class PageIndicatorController;
class UxNoScrollBannerItem;

// The banner carousel of the download page: shows the downloaded banner images and looping
// videos one at a time, moves on to the next every 8 seconds, and shows a row of dots for the
// current item. The pointer entering a dot shows that item at once and is announced as
// `itemActive`; switches made by the timer are not announced. Every switch restarts the timer,
// so each item stays 8 seconds after it was last chosen.
//
// Files that cannot be shown are left out with a log line; the rest keep their order.
//
// Lives on the GUI thread. Owns its view until a parent view takes it.
class UxNoScrollBanner : public QObject {
  Q_OBJECT

 public:
  static constexpr int kAutoAdvanceMs = 8000;
  // Gap between the dot row and the bottom of the banner.
  static constexpr int kIndicatorBottomMargin = 8;

  explicit UxNoScrollBanner(QObject* parent = nullptr);
  ~UxNoScrollBanner() override;

  QWidget* view() const;

  // Builds the carousel from the bridge's list; called once.
  void initBannerRes(const UxBannerResList& list);
  // Selects item `index` through the dots.
  void switchPage(int index);
  // Shows item `index` and restarts the timer.
  void switchItemToIndex(int index);
  void autoScroll();
  void refreshTimer();

  // Makes the files of `list` ready to show, in list order, leaving out (with a log line) every
  // file of an unsupported type, a missing or unplayable video.
  static QList<UxNoScrollBannerResItem> initRes(const UxBannerResList& list);
  // Where the dot row of `pageCount` dots sits in a banner of `bannerSize`.
  static QRect IndicatorRowGeometry(int pageCount, const QSize& bannerSize);

  void setAutoAdvanceInterval(int milliseconds);

  int selectedIndex() const { return selectedIndex_; }
  const UxBannerResList& resInfoList() const { return resInfoList_; }
  const QList<UxNoScrollBannerResItem>& res() const { return res_; }
  PageIndicatorController* pageIndicator() const { return pageIndicator_; }
  UxNoScrollBannerItem* bannerItem() const { return bannerItem_; }
  const QTimer& timer() const { return timer_; }

 public slots:
  // From the dots: the pointer entered dot `index`.
  void OnItemActive(int index);

 signals:
  // The user brought item `index` forward.
  void itemActive(int index);
  // Item `index` is now on show, whoever chose it.
  void itemShown(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutChildren();

  QPointer<QWidget> view_;
  UxBannerResList resInfoList_;
  QList<UxNoScrollBannerResItem> res_;
  PageIndicatorController* pageIndicator_ = nullptr;
  UxNoScrollBannerItem* bannerItem_ = nullptr;
  QTimer timer_;
  int selectedIndex_ = 0;
};
