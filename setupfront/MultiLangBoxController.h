#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class BorderlessWindow;
class MainWindowViewDelegateForMultiLangBox;
class MultiLangViewController;

// The language box: a borderless window holding the language list, shown by the main view
// controller as a sheet (UxSheet::Begin) over the main window after a fresh install. Save ends
// the sheet with 1, Cancel with 2, each after the choice (or the default) was written to the
// keychain.
//
// The window and its view controller are made the first time window() is asked for; the
// application path may be given before that and is handed on.
//
// Lives on the GUI thread. Owns its window.
class MultiLangBoxController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSaveResult = 1;
  static constexpr int kCancelResult = 2;

  // `delegate` is not owned and must outlive the box.
  explicit MultiLangBoxController(MainWindowViewDelegateForMultiLangBox* delegate,
                                  QObject* parent = nullptr);
  ~MultiLangBoxController() override;

  // The installed application, trusted to read the keychain entry.
  void setAppPath(const QString& path);
  const QString& appPath() const { return appPath_; }

  // The box's window, made on first use.
  BorderlessWindow* window();
  MultiLangViewController* multiLangViewController();

 private:
  void windowDidLoad();

  MainWindowViewDelegateForMultiLangBox* mainWindowViewMultiLangDelegate_;
  QString appPath_;
  QPointer<BorderlessWindow> window_;
  QPointer<MultiLangViewController> multiLangViewController_;
};
