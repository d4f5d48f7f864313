/*
 * Shows the download page: a rounded dark panel with a banner area above a fixed-height status
 * strip. The strip has two looks: the normal one with progress bar, percentage and status line,
 * and the error one with hint text, a details line and a Retry button. The public setters only
 * post work to tasks_, and the matching apply* methods change the widgets when that work runs.
 * setFlowStatus keeps the latest status text even in the error look, so leaving that look can put
 * it back. A default picture fills the banner area until initUxBanner lays a banner view over it
 * in the same grid cell.
 */
#include "DownloadPageViewController.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QShortcut>
#include <QStringList>
#include <QVBoxLayout>

#include "LocalizedStrings.h"
#include "MainWindowViewDelegate.h"
#include "RunLog.h"
#include "UxBannerImageView.h"
#include "UxButton.h"
#include "UxLog.h"
#include "UxNoScrollBanner.h"
#include "UxProgressBar.h"
#include "UxTheme.h"

namespace {

// Used both to fill the page and behind the default picture, so any transparent part of that
// picture blends into the panel.
const QColor kPageColor(27, 27, 28);
constexpr qreal kPageCornerRadius = 10;
constexpr int kMargin = 24;
constexpr int kStatusStripHeight = 76;
// Codes that get their own hint in ErrorHintText; any other code falls back to the generic hint.
constexpr int kDiskSpaceErrorCode = 6;
// The package could not be put into the applications folder; the folder is not writable.
constexpr int kInstallMoveErrorCode = 25;
constexpr int kFolderNotWritableErrorCode = 40;
constexpr int kAppRunningErrorCode = 41;

const QString kDefaultBannerPath = QStringLiteral(":/images/default_banner@2x.png");

// Sizes are in pixels rather than points, so the text keeps the same size against the fixed page
// size.
QFont SystemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

void SetTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// The default banner cropped and scaled to cover `size`, as the carousel shows its images.
QPixmap CoverPixmap(const QImage& image, const QSize& size, qreal devicePixelRatio) {
  // A null image or an empty label, as before the first layout pass, gives a null pixmap and the
  // label shows nothing.
  if (image.isNull() || size.isEmpty()) return {};
  // The canvas is in device pixels: a 600x300 label at ratio 2.0 gets a 1200x600 pixmap, marked
  // with the ratio below so it draws back at 600x300.
  const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
  QPixmap pixmap(pixels);
  pixmap.fill(kPageColor);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(UxBannerImageView::CoverRect(image.size(), QRectF(QPointF(), pixels)), image);
  painter.end();
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

// Keeps the default image's picture covering the label whatever its size.
class CoverOnResize : public QObject {
 public:
  // Parented to the label, so the filter is destroyed with it and needs no other owner.
  CoverOnResize(QLabel* label, QImage image) : QObject(label), image_(std::move(image)) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      auto* label = static_cast<QLabel*>(watched);
      label->setPixmap(CoverPixmap(image_, label->size(), label->devicePixelRatioF()));
    }
    // Returning false lets the label handle its own resize as usual; the filter only swaps the
    // pixmap.
    return false;
  }

 private:
  QImage image_;
};

}  // namespace

DownloadPageViewController::DownloadPageViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownloadPageViewController"));
  setAttribute(Qt::WA_TranslucentBackground);

  bannerContainer_ = new QWidget(this);
  bannerContainer_->setObjectName(QStringLiteral("bannerContainer"));
  defaultImage_ = new QLabel(bannerContainer_);
  defaultImage_->setObjectName(QStringLiteral("defaultImage"));
  // An ignored size policy with a 1x1 minimum keeps the pixmap from setting the label's size hint.
  // Without it, each resize would set a pixmap that pushes the layout to grow the label again.
  defaultImage_->setMinimumSize(1, 1);
  defaultImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  defaultImage_->setAccessibleName(UxLocalized(QStringLiteral("A11y_Banner")));
  // No reference is kept; the label owns the filter, which redraws the picture on every resize.
  new CoverOnResize(defaultImage_, QImage(kDefaultBannerPath));
  auto* bannerLayout = new QGridLayout(bannerContainer_);
  bannerLayout->setContentsMargins(0, 0, 0, 0);
  bannerLayout->addWidget(defaultImage_, 0, 0);

  progressBar_ = new UxProgressBar;
  progressBar_->setObjectName(QStringLiteral("progressBar"));
  progressBar_->setMinValue(0);
  progressBar_->setMaxValue(100);
  progressBar_->setAccessibleName(UxLocalized(QStringLiteral("A11y_DownloadProgress")));
  progressText_ = new QLabel;
  progressText_->setObjectName(QStringLiteral("progressText"));
  progressText_->setFont(SystemFont(13, QFont::Medium));
  progressText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for "100%" so the bar does not move while the number grows.
  progressText_->setFixedWidth(
      progressText_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 8);
  SetTextColor(progressText_, UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));

  errorMsg_ = new QLabel;
  errorMsg_->setObjectName(QStringLiteral("errorMsg"));
  errorMsg_->setFont(SystemFont(13));
  errorMsg_->setWordWrap(true);
  errorMsg_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetTextColor(errorMsg_, UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));

  statusLine_ = new QLabel;
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  statusLine_->setFont(SystemFont(12));
  statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  SetTextColor(statusLine_, UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));

  retryBtn_ = new UxButton;
  retryBtn_->setObjectName(QStringLiteral("retryBtn"));
  retryBtn_->setFont(SystemFont(13, QFont::Medium));
  retryBtn_->setCornerRadius(6);
  retryBtn_->setMinimumSize(96, 32);
  retryBtn_->setNormalTitleColor(UxTheme::NamedColor(QStringLiteral("ButtonTitleColor")));
  retryBtn_->setHighlightedTitleColor(
      UxTheme::NamedColor(QStringLiteral("ButtonTitleColorPressed")));
  retryBtn_->setDisableTitleColor(UxTheme::NamedColor(QStringLiteral("ButtonTitleColorDisabled")));
  connect(retryBtn_, &UxButton::clicked, this, &DownloadPageViewController::retryDownloadBtn);
  // Retry is the page's only button in the error look, so it is the default one: the keys work
  // without the focus on it (the window has nothing else that takes the focus).
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    // Off until the error look turns them on, so Return and Enter do nothing during a normal
    // download.
    shortcut->setEnabled(false);
    connect(shortcut, &QShortcut::activated, this, &DownloadPageViewController::retryDownloadBtn);
    retryKeys_.append(shortcut);
  }

  // The progress bar with its text and the error hint with Retry share one row; only one pair is
  // visible at a time, and each pair's stretch fills the row.
  auto* statusRow = new QHBoxLayout;
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(12);
  statusRow->addWidget(progressBar_, 1, Qt::AlignVCenter);
  statusRow->addWidget(progressText_, 0, Qt::AlignVCenter);
  statusRow->addWidget(errorMsg_, 1, Qt::AlignVCenter);
  statusRow->addWidget(retryBtn_, 0, Qt::AlignVCenter);
  auto* statusColumn = new QVBoxLayout;
  statusColumn->setContentsMargins(0, 0, 0, 0);
  statusColumn->setSpacing(4);
  statusColumn->addStretch(1);
  statusColumn->addLayout(statusRow);
  statusColumn->addWidget(statusLine_);
  statusColumn->addStretch(1);
  auto* statusStrip = new QWidget;
  // A fixed height means that switching looks or wrapping the error hint never changes the size of
  // the banner area.
  statusStrip->setFixedHeight(kStatusStripHeight);
  statusStrip->setLayout(statusColumn);

  auto* layout = new QVBoxLayout(this);
  // No bottom margin: the status strip's own height gives the space under the text.
  layout->setContentsMargins(kMargin, kMargin, kMargin, 0);
  layout->setSpacing(0);
  layout->addWidget(bannerContainer_, 1);
  layout->addWidget(statusStrip);

  resize(kPageWidth, kPageHeight);
  // Puts the widgets into the normal look before any status arrives.
  viewDidLoad();
}

DownloadPageViewController::~DownloadPageViewController() = default;

// Sets the first look directly instead of through tasks_, so it is in place before the page is
// shown.
void DownloadPageViewController::viewDidLoad() {
  errorMsg_->hide();
  isErrorStatus_ = false;

  retryBtn_->setText(UxLocalized(QStringLiteral("BtnText_Retry")));
  retryBtn_->setBackgroundNormalColor(UxTheme::NamedColor(QStringLiteral("ThemeColor")));
  retryBtn_->setBackgroundHighlightColor(UxTheme::NamedColor(QStringLiteral("ThemeColorPressed")));
  retryBtn_->setBackgroundDisabledColor(UxTheme::NamedColor(QStringLiteral("ThemeColorDisabled")));
  retryBtn_->hide();

  errorMsg_->setText(UxLocalized(QStringLiteral("DownloadErrorHintText")));
  progressText_->setText(QStringLiteral("0%"));
}

// The delegate may stay null; every use below checks it first.
void DownloadPageViewController::seMainWindowViewDelegate(MainWindowViewDelegate* delegate) {
  mainWindowViewDelegate_ = delegate;
}

void DownloadPageViewController::updateProgressBar(double percent) {
  tasks_.post([this, percent] { applyProgress(percent); });
}

void DownloadPageViewController::setErrorStatus(int code, const QString& message) {
  tasks_.post([this, code, message] { applyErrorStatus(code, message); });
}

// The text is built now, from the status as it is at this call, and only the ready string is
// captured.
void DownloadPageViewController::setFlowStatus(const FlowStatus& status) {
  tasks_.post([this, text = StatusText(status)] {
    statusText_ = text;
    // In the error look the line shows error details instead; the text is kept and
    // applyNormalStatus shows it again.
    if (!isErrorStatus_) statusLine_->setText(text);
  });
}

QString DownloadPageViewController::StatusText(const FlowStatus& status) {
  switch (status.stage) {
    case FlowStage::kChecking:
      // During a retried check the text carries the attempt and its limit, for example attempt 2
      // of 5.
      if (status.isRetryingCheck()) {
        return UxLocalized(QStringLiteral("StatusText_CheckingAttempt"))
            .arg(status.attempt)
            .arg(status.maxAttempts);
      }
      return UxLocalized(QStringLiteral("StatusText_Checking"));
    case FlowStage::kVerifying:
      return UxLocalized(QStringLiteral("StatusText_Verifying"));
    case FlowStage::kInstalling:
      return UxLocalized(QStringLiteral("StatusText_Installing"));
    case FlowStage::kLaunching:
      return UxLocalized(QStringLiteral("StatusText_Launching"));
    case FlowStage::kDownloading:
      break;
  }
  // Only the downloading stage gets here; other stages have already returned.
  if (!status.hasBytes()) return UxLocalized(QStringLiteral("StatusText_Downloading"));
  QStringList parts{UxLocalized(QStringLiteral("StatusText_DownloadingBytes"))
                        .arg(MegabytesText(status.doneBytes), MegabytesText(status.totalBytes))};
  // A negative rate or time means it is not known, and that part is left out.
  if (status.bytesPerSecond >= 0) {
    parts << UxLocalized(QStringLiteral("StatusText_Rate"))
                 .arg(MegabytesText(static_cast<qint64>(status.bytesPerSecond)));
  }
  const int left = status.secondsLeft;
  // Example: 3725 seconds gives 1 hour and 2 minutes (3725 % 3600 = 125, and 125 / 60 = 2); 125
  // seconds gives 2 minutes and 5 seconds.
  if (left >= 3600) {
    parts << UxLocalized(QStringLiteral("StatusText_HoursLeft"))
                 .arg(left / 3600)
                 .arg(left % 3600 / 60);
  } else if (left >= 60) {
    parts << UxLocalized(QStringLiteral("StatusText_MinutesLeft")).arg(left / 60).arg(left % 60);
  } else if (left >= 0) {
    parts << UxLocalized(QStringLiteral("StatusText_SecondsLeft")).arg(left);
  }
  // Parts join with a spaced middle dot, so a status without rate or time is just the byte count.
  return parts.join(QStringLiteral("  \u00b7  "));
}

QString DownloadPageViewController::ErrorHintText(int code) {
  switch (code) {
    case kDiskSpaceErrorCode:
      return UxLocalized(QStringLiteral("DownloadErrorHintText_Code6"));
    case kInstallMoveErrorCode:
    // Both codes give the same permission hint.
    case kFolderNotWritableErrorCode:
      return UxLocalized(QStringLiteral("DownloadErrorHintText_Permission"));
    case kAppRunningErrorCode:
      return UxLocalized(QStringLiteral("DownloadErrorHintText_AppRunning"));
    default:
      return UxLocalized(QStringLiteral("DownloadErrorHintText"));
  }
}

// Returns an empty string when the message has no cause and there is no log file, so the status
// line is cleared.
QString DownloadPageViewController::ErrorDetailsText(const QString& message,
                                                     const QString& logFile) {
  QStringList lines;
  const QString cause = ErrorCauseOf(message);
  if (!cause.isEmpty()) lines << UxLocalized(QStringLiteral("ErrorDetailsText")).arg(cause);
  if (!logFile.isEmpty()) lines << UxLocalized(QStringLiteral("ErrorLogText")).arg(logFile);
  return lines.join(QLatin1Char('\n'));
}

void DownloadPageViewController::setNormalStatus() {
  tasks_.post([this] { applyNormalStatus(); });
}

// Truncates: 99.7 shows as 99, so 100% appears only when the bar holds exactly 100.
int DownloadPageViewController::getCurrentProgress() const {
  return static_cast<int>(progressBar_->doubleValue());
}

void DownloadPageViewController::applyProgress(double percent) {
  progressBar_->setDoubleValue(percent);
  // The text follows the bar, which keeps its value inside 0 to 100, so a stray value never
  // shows as "-3%" or "250%".
  progressText_->setText(QStringLiteral("%1%").arg(getCurrentProgress()));
}

void DownloadPageViewController::applyErrorStatus(int code, const QString& message) {
  isErrorStatus_ = true;
  errorMsg_->setText(ErrorHintText(code));
  // The status line's old text is overwritten but not lost, since statusText_ still holds the
  // latest flow status.
  statusLine_->setText(ErrorDetailsText(message, RunLog::FilePath()));
  progressBar_->hide();
  progressText_->hide();
  errorMsg_->show();
  retryBtn_->show();
  // Retry is the only button here, so Return and Enter activate it without focus.
  for (QShortcut* key : retryKeys_) key->setEnabled(true);
}

void DownloadPageViewController::applyNormalStatus() {
  isErrorStatus_ = false;
  // Restores the latest flow status, which setFlowStatus may have updated during the error look.
  statusLine_->setText(statusText_);
  progressBar_->show();
  progressText_->show();
  errorMsg_->hide();
  retryBtn_->hide();
  for (QShortcut* key : retryKeys_) key->setEnabled(false);
}

void DownloadPageViewController::retryDownloadBtn() {
  // Shortcuts are disabled outside the error look, so this guard mainly stops a click that arrives
  // after the look has changed.
  if (!isErrorStatus_) return;
  // Switch at once rather than through the queue: the delegate's reaction (progress 0) is
  // queued after this and must land on the normal look.
  applyNormalStatus();
  if (mainWindowViewDelegate_) mainWindowViewDelegate_->retryDownload();
}

// Builds the banner once; a later list is logged and dropped rather than replacing the running
// banner.
void DownloadPageViewController::initUxBanner(const UxBannerResList& list) {
  if (banner_) {
    UxLog(QStringLiteral("[downloader] banner already built, list ignored."));
    return;
  }
  banner_ = new UxNoScrollBanner(this);
  connect(banner_, &UxNoScrollBanner::itemActive, this, &DownloadPageViewController::OnItemActive);
  QWidget* view = banner_->view();
  // Same cell as the default picture, so the banner view lies over it; the default picture is
  // hidden below, not removed.
  static_cast<QGridLayout*>(bannerContainer_->layout())->addWidget(view, 0, 0);
  view->setGeometry(bannerContainer_->rect());
  banner_->initBannerRes(list);
  defaultImage_->hide();
  view->show();
}

void DownloadPageViewController::OnItemActive(int /*index*/) {
  // The index is not passed on; the delegate is only told that the banner switched.
  if (mainWindowViewDelegate_) mainWindowViewDelegate_->ReportBannerSwitch();
}

void DownloadPageViewController::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Insetting by half a pixel puts the 1-pixel border on pixel centers, so it is not clipped at
  // the widget edges.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath page;
  page.addRoundedRect(bounds, kPageCornerRadius, kPageCornerRadius);
  // Outside the rounded path nothing is drawn, and the translucent background leaves those corners
  // see-through.
  painter.fillPath(page, kPageColor);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawPath(page);
}

void DownloadPageViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The base class runs first, so the container already has its new size when the banner view is
  // matched to it.
  layoutBanner();
}

void DownloadPageViewController::layoutBanner() {
  // Before initUxBanner there is no banner, and this does nothing.
  if (banner_ && banner_->view()) banner_->view()->setGeometry(bannerContainer_->rect());
}
