#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "FlowProgress.h"
#include "GuiThread.h"
#include "UxBannerResItem.h"

class MainWindowViewDelegate;
class QShortcut;
class UxButton;
class UxNoScrollBanner;
class UxProgressBar;

// The installer window's one page: the banner area (a default image until the banner list
// arrives, then the carousel), the progress bar with its percentage text, and in place of
// the bar, when something failed, an error hint with a Retry button.
//
// Keyboard: in the error look Return or Enter retries wherever the focus is in the window, and
// Tab brings the focus (and its ring) to Retry, which Space then presses.
//
// The page holds no flow logic: the main view controller pushes progress, errors and the banner
// list in, and hears Retry and banner switches back through MainWindowViewDelegate.
//
// Lives on the GUI thread. updateProgressBar(), setErrorStatus() and setNormalStatus() may be
// called from any thread: they queue their work onto the GUI thread and return at once. All
// other calls are GUI-thread only.
class DownloadPageViewController : public QWidget {
  Q_OBJECT

 public:
  // The page's size in the main window, which puts its title bar above the page.
  static constexpr int kPageWidth = 800;
  static constexpr int kPageHeight = 500;

  explicit DownloadPageViewController(QWidget* parent = nullptr);
  ~DownloadPageViewController() override;

  // Not owned; may be null (then nothing is reported).
  void seMainWindowViewDelegate(MainWindowViewDelegate* delegate);

  // Shows `percent` (0 to 100, fractional allowed) on the bar and its integer part, truncated,
  // as "N%". Queued onto the GUI thread.
  void updateProgressBar(double percent);
  // Switches to the error look. The hint depends on the code (6: not enough disk space; 25
  // and 40: a folder that cannot be written; any other: the general hint); the line under it
  // gives the cause named in `message`, when it names one. Queued onto the GUI thread.
  void setErrorStatus(int code, const QString& message);
  // Switches back to the normal look. Queued onto the GUI thread.
  void setNormalStatus();
  // The line under the bar: the stage and, while downloading, size, rate and time left.
  // Queued onto the GUI thread.
  void setFlowStatus(const FlowStatus& status);
  // The status line's text for `status`, from the localized strings.
  static QString StatusText(const FlowStatus& status);
  // The error look's hint and details texts for an error; the details name `logFile` when
  // it is not empty.
  static QString ErrorHintText(int code);
  static QString ErrorDetailsText(const QString& message, const QString& logFile = QString());

  // The bar's current value truncated toward zero.
  int getCurrentProgress() const;
  // Builds the banner carousel from the bridge's list and hides the default image. Called once.
  void initUxBanner(const UxBannerResList& list);

  bool isErrorStatus() const { return isErrorStatus_; }

  // The page's parts, for the window's layout and for tests.
  UxProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressText() const { return progressText_; }
  QLabel* errorMsg() const { return errorMsg_; }
  // The status line in the normal look, the error's details in the error look.
  QLabel* statusLine() const { return statusLine_; }
  UxButton* retryBtn() const { return retryBtn_; }
  QLabel* defaultImage() const { return defaultImage_; }
  QWidget* bannerContainer() const { return bannerContainer_; }
  UxNoScrollBanner* banner() const { return banner_; }

 public slots:
  // The Retry button's action: only in the error look, back to the normal look, then
  // retryDownload to the delegate.
  void retryDownloadBtn();
  // From the banner: the user brought item `index` forward.
  void OnItemActive(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void viewDidLoad();
  void applyErrorStatus(int code, const QString& message);
  void applyNormalStatus();
  void applyProgress(double percent);
  void layoutBanner();

  MainWindowViewDelegate* mainWindowViewDelegate_ = nullptr;
  QWidget* bannerContainer_ = nullptr;
  QLabel* defaultImage_ = nullptr;
  UxProgressBar* progressBar_ = nullptr;
  QLabel* progressText_ = nullptr;
  QLabel* errorMsg_ = nullptr;
  QLabel* statusLine_ = nullptr;
  // The last status, shown again when the error look ends.
  QString statusText_;
  UxButton* retryBtn_ = nullptr;
  // Return and Enter, live in the error look.
  QList<QShortcut*> retryKeys_;
  QPointer<UxNoScrollBanner> banner_;
  bool isErrorStatus_ = false;
  // The any-thread setters' way onto the GUI thread.
  GuiTaskQueue tasks_{this};
};
