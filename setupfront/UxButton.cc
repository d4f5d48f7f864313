/*
 * Draws a flat push button as a rounded fill with a centred title. The colours are picked per
 * state, with disabled before pressed before normal. Each setter stores its value and schedules a
 * repaint. Focus events go to a UxFocusRing, which decides whether paintEvent draws the ring. Key
 * handling makes Return and Enter click the button, and it hands the vertical and paging keys to
 * the parent.
 */
#include "UxButton.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "UxTheme.h"

UxButton::UxButton(QWidget* parent) : QPushButton(parent) { customInit(); }

UxButton::UxButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  customInit();
}

void UxButton::customInit() {
  // Until the owner sets its own, the button wears the theme's primary colours, so it never
  // draws with an unset colour.
  backgroundNormalColor_ = UxTheme::NamedColor(QStringLiteral("ThemeColor"));
  backgroundHighlightColor_ = UxTheme::NamedColor(QStringLiteral("ThemeColorPressed"));
  backgroundDisabledColor_ = UxTheme::NamedColor(QStringLiteral("ThemeColorDisabled"));
  normalTitleColor_ = UxTheme::NamedColor(QStringLiteral("ButtonTitleColor"));
  highlightedTitleColor_ = UxTheme::NamedColor(QStringLiteral("ButtonTitleColorPressed"));
  disableTitleColor_ = UxTheme::NamedColor(QStringLiteral("ButtonTitleColorDisabled"));
  // Flat, so QPushButton's own frame does not add to the fill drawn in paintEvent.
  setFlat(true);
  // Only Tab gives focus, so a mouse click does not leave the button focused.
  setFocusPolicy(Qt::TabFocus);
  updateCursor();
}

void UxButton::setCornerRadius(int radius) {
  cornerRadius_ = radius;
  update();
}

void UxButton::setBackgroundNormalColor(const QColor& color) {
  backgroundNormalColor_ = color;
  update();
}

void UxButton::setBackgroundHighlightColor(const QColor& color) {
  backgroundHighlightColor_ = color;
  update();
}

void UxButton::setBackgroundDisabledColor(const QColor& color) {
  backgroundDisabledColor_ = color;
  update();
}

void UxButton::setNormalTitleColor(const QColor& color) {
  normalTitleColor_ = color;
  update();
}

void UxButton::setHighlightedTitleColor(const QColor& color) {
  highlightedTitleColor_ = color;
  update();
}

void UxButton::setDisableTitleColor(const QColor& color) {
  disableTitleColor_ = color;
  update();
}

const QColor& UxButton::pick(const QColor& normal, const QColor& pressed,
                             const QColor& disabled) const {
  // Disabled wins even while the button is held down.
  if (!isEnabled()) return disabled;
  return isDown() ? pressed : normal;
}

QColor UxButton::currentBackgroundColor() const {
  return pick(backgroundNormalColor_, backgroundHighlightColor_, backgroundDisabledColor_);
}

QColor UxButton::currentTitleColor() const {
  return pick(normalTitleColor_, highlightedTitleColor_, disableTitleColor_);
}

QSize UxButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The width is the text plus 32, and the height is the font height plus 12, with floors of 80
  // and 28. For example, text 40 wide with a font 16 high gives 80 by 28.
  return {qMax(80, metrics.horizontalAdvance(text()) + 32), qMax(28, metrics.height() + 12)};
}

void UxButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  // The radius is capped at half the shorter side. For example, radius 20 on a 30-high button
  // becomes 15, a full pill end.
  const qreal radius = qMin<qreal>(cornerRadius_, qMin(bounds.width(), bounds.height()) / 2);
  QPainterPath shape;
  shape.addRoundedRect(bounds, radius, radius);
  painter.fillPath(shape, currentBackgroundColor());

  painter.setPen(currentTitleColor());
  painter.setFont(font());
  painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
  if (focusRingVisible()) UxTheme::DrawFocusRing(painter, bounds, radius);
}

void UxButton::changeEvent(QEvent* event) {
  // The cursor follows the enabled state, so a disabled button stops showing the pointing hand.
  if (event->type() == QEvent::EnabledChange) updateCursor();
  QPushButton::changeEvent(event);
}

void UxButton::focusInEvent(QFocusEvent* event) {
  // The reason is recorded before the base handler, and update() redraws so the ring appears or
  // disappears at once.
  focusRing_.focusIn(event->reason());
  QPushButton::focusInEvent(event);
  update();
}

void UxButton::focusOutEvent(QFocusEvent* event) {
  // Losing focus clears the ring's keyboard flag, except when only the window lost activation.
  focusRing_.focusOut(event->reason());
  QPushButton::focusOutEvent(event);
  update();
}

void UxButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A plain push button outside a dialog ignores these; ours are pressed by them like by
      // Space, so the button the ring shows is the one Return presses.
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      click();
      return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      // These keys are ignored so they travel up to the parent rather than being handled by the
      // button.
      event->ignore();
      return;
    default:
      break;
  }
  QPushButton::keyPressEvent(event);
}

void UxButton::updateCursor() {
  if (isEnabled()) {
    setCursor(Qt::PointingHandCursor);
  } else {
    // Disabled buttons show whatever cursor their parent has.
    unsetCursor();
  }
}
