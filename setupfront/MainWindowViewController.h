#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "InstallFlowController.h"
#include "InstallFlowView.h"
#include "MainWindowViewDelegate.h"
#include "MainWindowViewDelegateForMultiLangBox.h"

class AppDelegate;
class DownloadPageViewController;
class InstallFlowBridge;
class MsgBoxController;
class MultiLangBoxController;
class UxBorderView;
class UxFakeNSAlertController;

// The main window's content: the title, the download page, the rounded frame, and the sheets
// shown over the window (the cancel confirmation and the language box; the already-installed
// box is made and kept hidden). It is the window's face of the install flow: the flow
// (InstallFlowController, owned here) decides, this view shows, and the page's, the language
// box's and the window's requests are handed to the flow.
//
// Lives on the GUI thread.
class MainWindowViewController : public QWidget,
                                 public InstallFlowView,
                                 public MainWindowViewDelegate,
                                 public MainWindowViewDelegateForMultiLangBox {
  Q_OBJECT

 public:
  static constexpr int kWidth = 800;
  static constexpr int kTitleHeight = 40;

  // `bridge` must outlive this view; `closeWindow` closes the main window without asking,
  // `terminate` quits the application as a user's quit would.
  MainWindowViewController(InstallFlowBridge& bridge, InstallFlowTimings timings,
                           std::function<void()> closeWindow, std::function<void()> terminate,
                           QWidget* parent = nullptr);
  ~MainWindowViewController() override;

  // Registers with the bridge and starts the update check.
  void startFlow();

  InstallFlowController* flow() const { return flow_.get(); }
  DownloadPageViewController* downloadPageViewController() const { return page_; }
  UxFakeNSAlertController* fakeNSAlertController() const { return fakeNSAlertController_; }
  MsgBoxController* msgBox() const { return msgBox_; }
  MultiLangBoxController* multiLangBoxController() const { return multiLangBoxController_; }
  QLabel* appTitle() const { return appTitle_; }

  // InstallFlowView
  void updateProgressBar(double percent) override;
  void updateStatus(const FlowStatus& status) override;
  int getCurrentProgress() const override;
  void setErrorStatus(int code, const QString& message) override;
  void initUxBanner(const UxBannerResList& banners) override;
  void confirmCancel(int percent, std::function<void(int result)> done) override;
  bool canChooseLanguage() const override { return true; }
  void chooseLanguage(const QString& appPath, std::function<void()> done) override;
  void dismissLanguageChoice() override;
  void applicationLaunched(const QString& path, bool launched) override;
  void closeWindow() override;
  void terminateApplication() override;

  // MainWindowViewDelegate
  void retryDownload() override;
  void stopDownload(int progress) override;
  void ReportBannerSwitch() override;

  // MainWindowViewDelegateForMultiLangBox
  void reportItemSelect(const QString& language, long rank) override;
  void reportSave(const QString& language, bool is_default, long rank) override;
  void reportCancel() override;

  // The body text of the cancel confirmation at `percent`.
  static QString CancelHintText(int percent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void viewDidLoad();

  std::function<void()> closeWindow_;
  std::function<void()> terminate_;
  QLabel* appTitle_ = nullptr;
  DownloadPageViewController* page_ = nullptr;
  UxBorderView* bkView_ = nullptr;
  UxBorderView* innerFrame_ = nullptr;
  MsgBoxController* msgBox_ = nullptr;
  UxFakeNSAlertController* fakeNSAlertController_ = nullptr;
  MultiLangBoxController* multiLangBoxController_ = nullptr;
  // The cancel question is on screen.
  bool cancelSheetOpen_ = false;
  // Last: made once the parts it shows exist, destroyed before them.
  std::unique_ptr<InstallFlowController> flow_;
};
