#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

class UxBorderView;
class UxButton;

// The content of the installer's small dialogs: a rounded dark panel with a title, a body text
// and a row of buttons, each of which ends the dialog's sheet with its own result code.
// Subclasses give the texts' keys, the buttons and the per-language font sizes.
//
// A button press writes the button's log line, then ends the sheet the panel's window is
// attached to; a window that is not shown as a sheet stays open.
//
// Keyboard: Return and Enter press the default button, or the button the user moved the focus
// to; Escape presses the cancel button; Space presses the focused button. The default button
// holds the focus when the panel is shown (without a focus ring until Tab moves it), and Tab
// goes through the buttons from left to right.
//
// Lives on the GUI thread.
class UxDialogViewController : public QWidget {
  Q_OBJECT

 public:
  // What a button stands for besides its own action.
  enum class Role {
    kPlain,
    kDefault,  // drawn in the theme colour; pressed by Return and Enter
    kCancel,   // pressed by Escape
    // The default that is also the way out: pressed by Return, Enter and Escape. For a
    // question whose other answer cannot be undone, so no key press gives that answer.
    kDefaultAndCancel,
  };
  struct ButtonInfo {
    QString field;     // object name, e.g. "btnContinue"
    QString titleKey;  // localisation key of its title
    QString logLine;   // written when it is pressed
    int result;        // the sheet's result code
    Role role;
  };
  // A font size for one named part ("msgTitle" or a button's field) in one language.
  struct FontRule {
    QString language;
    QString target;
    int pointSize;
  };

  static constexpr int kCornerRadius = 10;
  static constexpr int kPanelWidth = 400;

  QLabel* msgTitle() const { return msgTitle_; }
  QLabel* content() const { return content_; }
  UxButton* button(const QString& field) const;
  // The button that `role` presses (kDefault and kCancel also find a kDefaultAndCancel
  // button), or nullptr when the panel has none.
  UxButton* buttonWithRole(Role role) const;
  const QList<UxButton*>& buttons() const { return buttons_; }
  const QList<ButtonInfo>& buttonInfos() const { return buttonInfos_; }

  void setContentText(const QString& text);
  // Applies the font sizes of `rules` that name `language`; other parts keep the layout's.
  void applyFontRules(const QList<FontRule>& rules, const QString& language);

 protected:
  UxDialogViewController(const QString& titleKey, QList<ButtonInfo> buttonInfos, QWidget* parent);

  // Loads the texts and the language's fonts; subclasses call it once they are complete.
  void viewDidLoad(const QList<FontRule>& fontRules);
  // The action of the button at `index` of the button list.
  void pressButton(int index);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildLayout();

  QString titleKey_;
  QList<ButtonInfo> buttonInfos_;
  QLabel* msgTitle_ = nullptr;
  QLabel* content_ = nullptr;
  QList<UxButton*> buttons_;
  UxBorderView* outerBorder_ = nullptr;
  UxBorderView* innerBorder_ = nullptr;
};
