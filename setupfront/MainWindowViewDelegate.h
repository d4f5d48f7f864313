#pragma once

// What the download page tells the main view controller. The page calls these on the GUI
// thread; the implementation outlives the page's use of it.
class MainWindowViewDelegate {
 public:
  virtual ~MainWindowViewDelegate() = default;

  // The user pressed Retry in the page's error look (the page is back in its normal look).
  virtual void retryDownload() = 0;
  // A request to stop the download at `progress` percent. No control of the page sends it
  // today; it is part of the contract so another control can.
  virtual void stopDownload(int progress) = 0;
  // The user brought another banner item forward.
  virtual void ReportBannerSwitch() = 0;
};
