#pragma once

#include "UxDialogViewController.h"

// The panel of the already-installed message box: a title, the body text, and the buttons
// Install (result 1), Open (result 2) and Cancel (result 3).
//
// Lives on the GUI thread.
class MsgBoxViewController : public UxDialogViewController {
  Q_OBJECT

 public:
  static constexpr int kResultInstall = 1;
  static constexpr int kResultOpen = 2;
  static constexpr int kResultCancel = 3;

  explicit MsgBoxViewController(QWidget* parent = nullptr);

  UxButton* btnInstall() const;
  UxButton* btnOpen() const;
  UxButton* btnCancel() const;
  QLabel* textContent() const { return content(); }

  // Font sizes of this panel by language code.
  static QList<FontRule> FontRules();

 public slots:
  void installBtn();
  void launchBtn();
  void cancelBtn();
};
