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
// Lives on the GUI thread.
class UxDialogViewController : public QWidget {
  Q_OBJECT

 public:
  struct ButtonInfo {
    QString field;     // object name, e.g. "btnContinue"
    QString titleKey;  // localisation key of its title
    QString logLine;   // written when it is pressed
    int result;        // the sheet's result code
    bool primary;      // drawn in the theme colour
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
