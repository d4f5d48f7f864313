#pragma once

#include "UxDialogViewController.h"

// The panel of the cancel-download confirmation: a title, the body text, and the buttons
// Continue (result 1) and Cancel (result 2).
//
// Lives on the GUI thread.
class UxFakeNSAlertViewController : public UxDialogViewController {
  Q_OBJECT

 public:
  static constexpr int kResultContinue = 1;
  static constexpr int kResultCancel = 2;

  explicit UxFakeNSAlertViewController(QWidget* parent = nullptr);

  UxButton* btnContinue() const;
  UxButton* btnCancel() const;
  QLabel* contentStr() const { return content(); }

  // Font sizes of this panel by language code.
  static QList<FontRule> FontRules();

 public slots:
  void confirmBtn();
  void cancelBtn();
};
