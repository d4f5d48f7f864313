/*
 * Builds the dialog panel: a title label, a body label, and a right-aligned row of UxButtons, one
 * per ButtonInfo, with two border overlays on top. viewDidLoad fills in the localized texts and
 * the language's font sizes, then raises the borders above the content. Clicks, Return/Enter and
 * Escape all end in pressButton or click(). pressButton logs the button's line and ends the sheet
 * with its result code. Roles link keys to buttons through buttonWithRole.
 */
#include "UxDialogViewController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <iterator>
#include <utility>

#include "LocalizedStrings.h"
#include "UxBorderView.h"
#include "UxButton.h"
#include "UxLog.h"
#include "UxSheet.h"
#include "UxTheme.h"

namespace {

// The panel fill, painted inside the rounded rect.
const QColor kPanelColor(27, 27, 28);
const QColor kInnerBorderColor(58, 58, 61);

// This is the default application font with only its pixel size and weight changed.
QFont SystemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

// Non-default buttons get the theme's secondary palette; default ones keep UxButton's theme
// colours.
void StyleSecondary(UxButton* button) {
  button->setBackgroundNormalColor(UxTheme::NamedColor(QStringLiteral("SecondaryButtonColor")));
  button->setBackgroundHighlightColor(
      UxTheme::NamedColor(QStringLiteral("SecondaryButtonColorPressed")));
  button->setBackgroundDisabledColor(
      UxTheme::NamedColor(QStringLiteral("SecondaryButtonColorDisabled")));
  button->setNormalTitleColor(UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));
  button->setHighlightedTitleColor(UxTheme::NamedColor(QStringLiteral("TextSecondaryColor")));
  button->setDisableTitleColor(
      UxTheme::NamedColor(QStringLiteral("SecondaryButtonTitleColorDisabled")));
}

}  // namespace

UxDialogViewController::UxDialogViewController(const QString& titleKey,
                                               QList<ButtonInfo> buttonInfos, QWidget* parent)
    : QWidget(parent), titleKey_(titleKey), buttonInfos_(std::move(buttonInfos)) {
  // Translucent, so the area outside the rounded corners painted in paintEvent stays see-through.
  setAttribute(Qt::WA_TranslucentBackground);
  buildLayout();
}

void UxDialogViewController::buildLayout() {
  msgTitle_ = new QLabel(this);
  msgTitle_->setObjectName(QStringLiteral("msgTitle"));
  msgTitle_->setFont(SystemFont(15, QFont::DemiBold));
  msgTitle_->setWordWrap(true);

  content_ = new QLabel(this);
  content_->setObjectName(QStringLiteral("contentStr"));
  content_->setFont(SystemFont(13));
  content_->setWordWrap(true);
  content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, UxTheme::NamedColor(QStringLiteral("TextPrimaryColor")));
  msgTitle_->setPalette(palette);
  palette.setColor(QPalette::WindowText, UxTheme::NamedColor(QStringLiteral("TextSecondaryColor")));
  content_->setPalette(palette);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setSpacing(10);
  buttonRow->addStretch(1);
  for (int i = 0; i < buttonInfos_.size(); ++i) {
    const ButtonInfo& info = buttonInfos_.at(i);
    auto* button = new UxButton(this);
    button->setObjectName(info.field);
    button->setFont(SystemFont(13, QFont::Medium));
    button->setCornerRadius(6);
    button->setMinimumSize(88, 30);
    if (info.role != Role::kDefault && info.role != Role::kDefaultAndCancel) StyleSecondary(button);
    // The index is captured by value, so each button presses its own entry of buttonInfos_.
    connect(button, &UxButton::clicked, this, [this, i] { pressButton(i); });
    buttons_.append(button);
  }
  // The primary action sits at the right end of the row, where the eye ends; Tab follows the
  // row as it reads.
  for (auto it = buttons_.crbegin(); it != buttons_.crend(); ++it) {
    buttonRow->addWidget(*it);
    if (std::next(it) != buttons_.crend()) setTabOrder(*it, *std::next(it));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(26, 24, 26, 22);
  layout->setSpacing(0);
  layout->addWidget(msgTitle_);
  layout->addSpacing(10);
  layout->addWidget(content_);
  layout->addSpacing(24);
  // The stretch pushes the button row to the bottom when the panel is taller than its content.
  layout->addStretch(1);
  layout->addLayout(buttonRow);

  // Only the width is fixed; the height comes from the layout and the wrapped text.
  setFixedWidth(kPanelWidth);

  // The inner border gets a radius one less, because resizeEvent insets it by one pixel.
  outerBorder_ = new UxBorderView(Qt::black, kCornerRadius, this);
  innerBorder_ = new UxBorderView(kInnerBorderColor, kCornerRadius - 1, this);
}

void UxDialogViewController::viewDidLoad(const QList<FontRule>& fontRules) {
  msgTitle_->setText(UxLocalized(titleKey_));
  for (int i = 0; i < buttonInfos_.size(); ++i) {
    buttons_.at(i)->setText(UxLocalized(buttonInfos_.at(i).titleKey));
  }
  applyFontRules(fontRules, LocalizedStrings::Shared().languageCode());
  // The borders were made before the layout's children got their texts, and raising them keeps
  // them drawn over the labels and buttons.
  outerBorder_->raise();
  innerBorder_->raise();
}

UxButton* UxDialogViewController::button(const QString& field) const {
  for (UxButton* button : buttons_) {
    // Returns the first button whose object name matches, or nullptr when none does.
    if (button->objectName() == field) return button;
  }
  return nullptr;
}

UxButton* UxDialogViewController::buttonWithRole(Role role) const {
  for (int i = 0; i < buttonInfos_.size(); ++i) {
    const Role own = buttonInfos_.at(i).role;
    // For example, asking for kCancel finds a kDefaultAndCancel button, while kPlain matches only
    // kPlain. When several buttons fit, the first in the list wins.
    if (own == role || (own == Role::kDefaultAndCancel && role != Role::kPlain)) {
      return buttons_.at(i);
    }
  }
  return nullptr;
}

void UxDialogViewController::setContentText(const QString& text) {
  content_->setText(text);
  // Read out with the dialog's title by a screen reader.
  window()->setAccessibleDescription(text);
  // The panel grows or shrinks to the new wrapped height; the fixed-size window follows it.
  adjustSize();
}

void UxDialogViewController::applyFontRules(const QList<FontRule>& rules, const QString& language) {
  for (const FontRule& rule : rules) {
    if (rule.language != language) continue;
    // A rule whose target equals the title's object name sets the title. Any other name is looked
    // up among the buttons, and an unknown name yields nullptr and is skipped.
    QWidget* target = rule.target == msgTitle_->objectName()
                          ? static_cast<QWidget*>(msgTitle_)
                          : static_cast<QWidget*>(button(rule.target));
    if (!target) continue;
    QFont font = target->font();
    // The rule's number is applied as a pixel size, like the sizes SystemFont sets.
    font.setPixelSize(rule.pointSize);
    target->setFont(font);
  }
}

void UxDialogViewController::pressButton(int index) {
  const ButtonInfo& info = buttonInfos_.at(index);
  // The line is logged before the sheet ends, so it is written even when the window is not a
  // sheet.
  UxLog(info.logLine);
  QWidget* sheet = window();
  // Only a window attached as a sheet is ended with this button's result; otherwise the press only
  // logs.
  if (UxSheet::ParentOf(sheet)) UxSheet::End(sheet, info.result);
}

// Focus is given with OtherFocusReason, which makes UxFocusRing drop its keyboard flag, so the
// default button starts without a ring.
void UxDialogViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing starts on the default button, whatever had the focus the last time.
  if (UxButton* preferred = buttonWithRole(Role::kDefault))
    preferred->setFocus(Qt::OtherFocusReason);
}

void UxDialogViewController::keyPressEvent(QKeyEvent* event) {
  // Reached when the focused button left the key alone (a focused button takes Return itself).
  const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
  Role role = Role::kPlain;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    role = Role::kDefault;
  } else if (plain && event->key() == Qt::Key_Escape) {
    role = Role::kCancel;
  }
  UxButton* target = role == Role::kPlain ? nullptr : buttonWithRole(role);
  // Unmapped keys, a missing button or a disabled one go to QWidget's handler, which passes the
  // key on to the parent.
  if (!target || !target->isEnabled()) {
    QWidget::keyPressEvent(event);
    return;
  }
  // click() runs the button's clicked connection, which calls pressButton for it.
  target->click();
}

void UxDialogViewController::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  // Only the rounded shape is filled; the corners stay transparent because of
  // WA_TranslucentBackground.
  panel.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(panel, kPanelColor);
}

void UxDialogViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  outerBorder_->setGeometry(rect());
  // The inner border sits one pixel inside the outer one, on every side.
  innerBorder_->setGeometry(rect().adjusted(1, 1, -1, -1));
}
