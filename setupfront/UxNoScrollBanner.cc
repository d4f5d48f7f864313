/*
 * Drives a banner carousel without scrolling. initBannerRes keeps the png and mp4 files that load
 * and builds the page indicator and one item view. The indicator's selection signal then shows a
 * page in the item view, and the timer moves on by one page. The view is unparented and owned
 * here. Its resize events, caught by the event filter, lay out the item and the dot row.
 */
#include "UxNoScrollBanner.h"

#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <memory>

#include "PageIndicatorController.h"
#include "UxLog.h"
#include "UxNoScrollBannerItem.h"

namespace {

void LogPath(const char* format, const QString& path) {
  UxLog(UxLogFormat(QString::fromUtf8(format), path));
}

}  // namespace

// view_ has no parent; the destructor deletes it.
UxNoScrollBanner::UxNoScrollBanner(QObject* parent) : QObject(parent), view_(new QWidget) {
  view_->setObjectName(QStringLiteral("UxNoScrollBanner"));
  view_->setAutoFillBackground(true);
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Window, QColor(27, 27, 28));
  view_->setPalette(palette);
  view_->resize(640, 360);
  // Resizes of the view are watched here so the children can be laid out again.
  view_->installEventFilter(this);
  timer_.setInterval(kAutoAdvanceMs);
  connect(&timer_, &QTimer::timeout, this, &UxNoScrollBanner::autoScroll);
}

UxNoScrollBanner::~UxNoScrollBanner() {
  timer_.stop();
  if (view_) view_->removeEventFilter(this);
  delete view_.data();
}

QWidget* UxNoScrollBanner::view() const { return view_; }

void UxNoScrollBanner::setAutoAdvanceInterval(int milliseconds) {
  timer_.setInterval(milliseconds);
}

QList<UxNoScrollBannerResItem> UxNoScrollBanner::initRes(const UxBannerResList& list) {
  QList<UxNoScrollBannerResItem> prepared;
  for (const UxBannerResItem& info : list) {
    const QString& path = info.path;
    const QString extension = QFileInfo(path).suffix().toLower();
    // Case is ignored: "Banner.PNG" counts as png. Any other type is logged and dropped.
    if (extension != QLatin1String("png") && extension != QLatin1String("mp4")) {
      LogPath("[downloader] unsupport banner item type, %@", path);
      continue;
    }
    UxNoScrollBannerResItem item;
    // After the filter above, anything that is not png is mp4.
    item.isVideo = extension != QLatin1String("png");
    const QUrl url = QUrl::fromLocalFile(path);
    if (!item.isVideo) {
      if (path.isEmpty() || !url.isValid()) {
        LogPath("[UxBannerItem] image path url nil, path=%@", path);
        continue;
      }
      // Kept even when the file does not load: the page then shows an empty frame for it.
      QImageReader reader(path);
      reader.setAutoTransform(true);
      // setAutoTransform applies the image's own orientation metadata when reading.
      item.imageRes = reader.read();
      prepared.append(item);
      continue;
    }
    if (path.isEmpty() || !url.isValid()) {
      LogPath("[UxBannerItem] video path url nil, path=%@", path);
      continue;
    }
    // A rejected video is logged as missing or as unplayable, depending on whether the file
    // exists, and then dropped.
    if (!UxPlayerItem::IsPlayable(path)) {
      LogPath(QFileInfo::exists(path) ? "[UxBannerItem] video unplayable, path=%@"
                                      : "[UxBannerItem] video file not exist, path=%@",
              path);
      continue;
    }
    // It is a shared_ptr, so copies of the list share one player item.
    item.playerItem = std::make_shared<UxPlayerItem>(url);
    prepared.append(item);
  }
  return prepared;
}

QRect UxNoScrollBanner::IndicatorRowGeometry(int pageCount, const QSize& bannerSize) {
  const int width = PageIndicatorController::RowWidth(pageCount);
  const int height = PageIndicatorController::IndicatorSize;
  // For example, a row 60 wide on a 641-wide banner gives x = 290.5, truncated to 290.
  const int x = static_cast<int>((bannerSize.width() - width) * 0.5);
  return {x, bannerSize.height() - kIndicatorBottomMargin - height, width, height};
}

void UxNoScrollBanner::initBannerRes(const UxBannerResList& list) {
  // Later calls are ignored, whatever list they carry.
  if (pageIndicator_) return;  // built once
  selectedIndex_ = 0;
  resInfoList_ = list;
  // Dropped entries shorten res_, so page indices count only the accepted files.
  res_ = initRes(list);
  const int count = static_cast<int>(res_.size());

  pageIndicator_ = new PageIndicatorController(count, this);
  QWidget* dots = pageIndicator_->view();
  dots->setParent(view_);
  dots->show();
  connect(pageIndicator_, &PageIndicatorController::itemActive, this,
          &UxNoScrollBanner::OnItemActive);
  // The page is only shown from this signal; switchPage and autoScroll just set the indicator's
  // selection.
  connect(pageIndicator_, &PageIndicatorController::curSelectedItemIndexChanged, this,
          [this](int index) {
            selectedIndex_ = index;
            switchItemToIndex(index);
          });

  // The timer is started even with no pages; autoScroll then asks for page 0.
  refreshTimer();

  bannerItem_ = new UxNoScrollBannerItem(this);
  bannerItem_->view()->setParent(view_);
  bannerItem_->view()->show();
  // The dots stay drawn above the item.
  dots->raise();
  layoutChildren();
  // With no accepted files, no page is selected and the item stays empty.
  if (count > 0) switchPage(0);
}

void UxNoScrollBanner::switchPage(int index) {
  if (pageIndicator_) pageIndicator_->setCurSelected(index);
}

void UxNoScrollBanner::switchItemToIndex(int index) {
  // Indices outside res_, including any index when it is empty, are ignored.
  if (index < 0 || index >= res_.size() || !bannerItem_) return;
  const UxNoScrollBannerResItem& item = res_.at(index);
  if (item.isVideo) {
    bannerItem_->swichToVideo(item.playerItem);
  } else {
    bannerItem_->swichToImage(item.imageRes);
  }
  // Restarting the timer gives every shown page, even one the user picked, a full interval.
  refreshTimer();
  emit itemShown(index);
}

void UxNoScrollBanner::refreshTimer() { timer_.start(); }

void UxNoScrollBanner::autoScroll() {
  const int next = selectedIndex_ + 1;
  // This wraps around. With 3 pages and page 2 shown, next is 3, which is not below 3, so page 0
  // follows.
  switchPage(next < res_.size() ? next : 0);
}

void UxNoScrollBanner::OnItemActive(int index) { emit itemActive(index); }

bool UxNoScrollBanner::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and still goes on to the view.
  if (watched == view_ && event->type() == QEvent::Resize) layoutChildren();
  return QObject::eventFilter(watched, event);
}

void UxNoScrollBanner::layoutChildren() {
  if (!view_) return;
  if (bannerItem_) bannerItem_->view()->setGeometry(view_->rect());
  if (pageIndicator_) {
    pageIndicator_->view()->setGeometry(
        IndicatorRowGeometry(pageIndicator_->pageCount(), view_->size()));
  }
}
