#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include "GuiThread.h"
#include "MultiLangItemInfo.h"
#include "UxFocusRing.h"

class MainWindowViewDelegateForMultiLangBox;
class MultiLangListFrame;
class MultiLangItemView;
class UxBorderView;
class UxButton;
class UxOverlayScrollView;

// The content of the language box: a title, the list of 25 languages with the user's own
// language preselected, and Save / Cancel.
//
// Save stores the selected language's number in the keychain, Cancel the preselected one;
// either then ends the sheet the box's window is attached to (1 for Save, 2 for Cancel). Every
// selection, the save and the cancel are reported to the delegate. The list always keeps one
// row selected: choosing the selected row again changes nothing.
//
// Keyboard: the list holds the focus when the box is shown; Up, Down, Page Up, Page Down, Home
// and End move the selection (and keep it in sight) wherever the focus is in the box; Return
// and Enter save (or press the button Tab moved the focus to), Escape cancels. The list shows
// a focus ring around it when Tab brought the focus there.
//
// Lives on the GUI thread. The keychain is written synchronously before the sheet ends.
class MultiLangViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSaveResult = 1;
  static constexpr int kCancelResult = 2;
  static constexpr int kRowHeight = 28;
  static constexpr int kRowSpacing = 2;

  // `delegate` is not owned and may be null (then nothing is reported).
  MultiLangViewController(MainWindowViewDelegateForMultiLangBox* delegate, const QString& appPath,
                          QWidget* parent = nullptr);

  void setAppPath(const QString& path) { appPath_ = path; }
  const QString& appPath() const { return appPath_; }

  // The language number for a preferred-language tag ("fr-CA" gives 8, "zh-Hant-HK" 2); 0
  // (English) for an empty tag or a language the list does not offer.
  static long getLanguageType(const QString& language);

  const QList<MultiLangItemInfo>& items() const { return items_; }
  long defualtType() const { return defualtType_; }
  // The selected row, or -1 before the list is set up.
  long selectedRow() const { return selectedRow_; }

  // Makes `row` the selected one, as a click on it does; out-of-range rows are ignored.
  void selectRow(long row);
  // The row's view (every row has one).
  MultiLangItemView* itemView(long row) const;

  int numberOfRows() const { return static_cast<int>(items_.size()); }
  int heightOfRow() const { return kRowHeight; }

  QLabel* titleText() const { return titleText_; }
  UxButton* btnSave() const { return btnSave_; }
  UxButton* btnCancel() const { return btnCancel_; }
  UxOverlayScrollView* scrollView() const { return scrollView_; }
  // The list's focus ring shows: the list holds focus the keyboard gave it.
  bool listFocusRingVisible() const;

 public slots:
  void saveBtn();
  void cancelBtn();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Moves the selection as `key` asks; false when `key` is not a list key.
  bool moveSelectionByKey(int key);
  void scrollToSelectedRow();
  void buildLayout();
  void viewDidLoad();
  void tableViewSelectionDidChange();
  void saveLanguageInfoToKeychain(bool save);
  void endSheet(int result);

  MainWindowViewDelegateForMultiLangBox* mainWindowViewMultiLangDelegate_;
  QString appPath_;
  QList<MultiLangItemInfo> items_;
  QList<MultiLangItemView*> rows_;
  long previousSelectedRow_ = 0;
  long selectedRow_ = -1;
  long defualtType_ = 0;

  QWidget* mainContentView_ = nullptr;
  QLabel* titleText_ = nullptr;
  UxButton* btnSave_ = nullptr;
  UxButton* btnCancel_ = nullptr;
  UxOverlayScrollView* scrollView_ = nullptr;
  MultiLangListFrame* listFrame_ = nullptr;
  UxFocusRing listFocusRing_;
  QWidget* tableView_ = nullptr;
  UxBorderView* bkView_ = nullptr;
  UxBorderView* innerBorder_ = nullptr;
  GuiTaskQueue tasks_{this};
};
