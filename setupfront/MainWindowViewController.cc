/*
 * The main window's content and the InstallFlowView that the window's flow talks to. It builds the
 * title, the download page, the two border rims and the hidden dialogs, then creates the
 * InstallFlowController with itself as the view. Flow calls become page updates, log lines and
 * sheets; requests from the page and the language box go back to the flow. The flow only starts
 * when startFlow() is called.
 */
#include "MainWindowViewController.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include "BorderlessWindow.h"
#include "DownloadPageViewController.h"
#include "GuiThread.h"
#include "LocalizedStrings.h"
#include "MsgBoxController.h"
#include "MultiLangBoxController.h"
#include "MultiLangViewController.h"
#include "UxBorderView.h"
#include "UxFakeNSAlertController.h"
#include "UxLog.h"
#include "UxNoScrollBanner.h"
#include "UxSheet.h"
#include "UxTheme.h"

namespace {

const QColor kBackgroundColor(41, 41, 45);
const QColor kInnerFrameColor(58, 58, 61);

}  // namespace

MainWindowViewController::MainWindowViewController(InstallFlowBridge& bridge,
                                                   InstallFlowTimings timings,
                                                   std::function<void()> closeWindow,
                                                   std::function<void()> terminate, QWidget* parent)
    : QWidget(parent), closeWindow_(std::move(closeWindow)), terminate_(std::move(terminate)) {
  // The widgets are built before the flow, so every view method the flow calls finds page_ and the
  // dialogs already in place.
  viewDidLoad();
  flow_ = std::make_unique<InstallFlowController>(bridge, *this, timings);
}

MainWindowViewController::~MainWindowViewController() = default;

void MainWindowViewController::viewDidLoad() {
  setObjectName(QStringLiteral("mainWindowView"));
  // The height is the title strip plus the page, 0 to kTitleHeight for the title and the rest for
  // the page.
  setFixedSize(kWidth, kTitleHeight + DownloadPageViewController::kPageHeight);

  appTitle_ = new QLabel(UxLocalized(QStringLiteral("QeAppTitle")), this);
  appTitle_->setObjectName(QStringLiteral("appTitle"));
  appTitle_->setAlignment(Qt::AlignCenter);
  QFont titleFont = appTitle_->font();
  titleFont.setPixelSize(13);
  appTitle_->setFont(titleFont);
  QPalette titlePalette = appTitle_->palette();
  titlePalette.setColor(QPalette::WindowText,
                        UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));
  appTitle_->setPalette(titlePalette);
  appTitle_->setGeometry(0, 0, kWidth, kTitleHeight);
  // Drags on the title reach the window, which moves.
  appTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);

  page_ = new DownloadPageViewController(this);
  // The page sends its retry, stop and banner requests here, and they are forwarded to the flow.
  page_->seMainWindowViewDelegate(this);
  page_->setGeometry(0, kTitleHeight, kWidth, DownloadPageViewController::kPageHeight);

  // The rounded rim over everything: a black edge and a lighter one a point inside it.
  bkView_ = new UxBorderView(Qt::black, 10, this);
  // The inner rim is one point smaller all round, hence a radius of 9 against 10.
  innerFrame_ = new UxBorderView(kInnerFrameColor, 9, this);

  // The dialogs exist from the start and stay hidden until needed.
  msgBox_ = new MsgBoxController(this);
  msgBox_->window()->hide();
  fakeNSAlertController_ = new UxFakeNSAlertController(this);
  fakeNSAlertController_->window()->hide();
  multiLangBoxController_ = new MultiLangBoxController(this, this);
  // Called directly to place and raise the rims once; resizeEvent never reads its argument.
  resizeEvent(nullptr);
}

void MainWindowViewController::startFlow() { flow_->start(); }

void MainWindowViewController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // A radius of 10 matches MainWindow::kCornerRadius, so the content's corners follow the
  // window's.
  shape.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(shape, kBackgroundColor);
}

void MainWindowViewController::resizeEvent(QResizeEvent*) {
  bkView_->setGeometry(rect());
  innerFrame_->setGeometry(rect().adjusted(1, 1, -1, -1));
  // The rims are raised again on every resize so they stay above the title and the page.
  bkView_->raise();
  innerFrame_->raise();
}

// InstallFlowView

void MainWindowViewController::updateProgressBar(double percent) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  page_->updateProgressBar(percent);
  // The open question names the share downloaded so far; it keeps up with the bar.
  if (cancelSheetOpen_) {
    // The value is clamped and then truncated, so 57.8 shows as 57 and -3 as 0.
    const int whole = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    fakeNSAlertController_->setContentStr(CancelHintText(whole));
  }
}

void MainWindowViewController::updateStatus(const FlowStatus& status) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  page_->setFlowStatus(status);
}

// This only reads, so it has no thread check; the page holds the value.
int MainWindowViewController::getCurrentProgress() const { return page_->getCurrentProgress(); }

void MainWindowViewController::setErrorStatus(int code, const QString& message) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  UxLog(QStringLiteral("[downloader] error %1: %2").arg(code).arg(message));
  page_->setErrorStatus(code, message);
}

void MainWindowViewController::initUxBanner(const UxBannerResList& banners) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  page_->initUxBanner(banners);
}

QString MainWindowViewController::CancelHintText(int percent) {
  // The translated text carries one integer placeholder. It is filled in here rather than
  // handed to a printf-style formatter, so a translation can never bring in a conversion
  // that reads arguments which are not there.
  const QString format = UxLocalized(QStringLiteral("CancelDownloadMsgHintText"));
  // Every "%d" becomes the number and every "%%" one '%'; any other '%', or a '%' at the very end,
  // is copied as it stands. For example, "Stopped at %d%%?" with 42 gives "Stopped at 42%?".
  QString text;
  text.reserve(format.size() + 4);
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format.at(i) == QLatin1Char('%') && i + 1 < format.size()) {
      const QChar next = format.at(i + 1);
      if (next == QLatin1Char('d')) {
        text += QString::number(percent);
        ++i;
        continue;
      }
      if (next == QLatin1Char('%')) {
        text += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    text += format.at(i);
  }
  return text;
}

void MainWindowViewController::confirmCancel(int percent, std::function<void(int)> done) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  fakeNSAlertController_->setContentStr(CancelHintText(percent));
  // cancelSheetOpen_ is set before the sheet begins, so progress reports that arrive while it is
  // open rewrite its text. The sheet's callback clears the flag before passing the result on.
  auto completion = std::make_shared<std::function<void(int)>>(std::move(done));
  cancelSheetOpen_ = true;
  if (!UxSheet::Begin(window(), fakeNSAlertController_->window(), [this, completion](int code) {
        cancelSheetOpen_ = false;
        (*completion)(code);
      })) {
    // Nothing could be shown, so nothing was asked: carry on as before.
    cancelSheetOpen_ = false;
    (*completion)(kContinueResult);
  }
}

void MainWindowViewController::chooseLanguage(const QString& appPath, std::function<void()> done) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The box is told the application's path before it is shown.
  multiLangBoxController_->setAppPath(appPath);
  auto completion = std::make_shared<std::function<void()>>(std::move(done));
  // Whatever the result, the choice (or the default) is stored by the time the sheet ends.
  if (!UxSheet::Begin(window(), multiLangBoxController_->window(),
                      [completion](int) { (*completion)(); })) {
    (*completion)();
  }
}

void MainWindowViewController::dismissLanguageChoice() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  BorderlessWindow* box = multiLangBoxController_->window();
  // If the box is missing or hidden there is nothing to dismiss. Otherwise its list's Cancel runs
  // just as the button would.
  if (box == nullptr || !box->isVisible()) return;
  if (MultiLangViewController* list = multiLangBoxController_->multiLangViewController()) {
    list->cancelBtn();
  }
}

void MainWindowViewController::applicationLaunched(const QString& path, bool launched) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // Only a failed start is logged; a successful one needs nothing here.
  if (!launched) UxLog(QStringLiteral("[downloader] could not start %1").arg(path));
}

void MainWindowViewController::closeWindow() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The stored callbacks are optional; MainWindowController passes a forced close of its window.
  if (closeWindow_) closeWindow_();
}

void MainWindowViewController::terminateApplication() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  if (terminate_) terminate_();
}

// Requests from the page and the language box go to the flow.

void MainWindowViewController::retryDownload() { flow_->retryDownload(); }
// The page's requests go to the flow unchanged; the flow decides what they mean in its current
// state.
void MainWindowViewController::stopDownload(int progress) { flow_->stopDownload(progress); }
void MainWindowViewController::ReportBannerSwitch() { flow_->ReportBannerSwitch(); }

// The language box's reports are passed on with their rank as given.
void MainWindowViewController::reportItemSelect(const QString& language, long rank) {
  flow_->reportItemSelect(language, rank);
}
void MainWindowViewController::reportSave(const QString& language, bool is_default, long rank) {
  flow_->reportSave(language, is_default, rank);
}
void MainWindowViewController::reportCancel() { flow_->reportCancel(); }
