/*
 * Draws one row of the language list and turns a left click into the clicked signal. The row
 * paints its own rounded background, lighter while selected; SetSelected toggles the check-mark
 * label, repaints and, when an accessibility client is active, reports the checked state as
 * changed.
 */
#include "MultiLangItemView.h"

#include "UxAccessible.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor kListColor(18, 18, 18);
// Alpha 20 of 255.
const QColor kSelectedColor(255, 255, 255, 20);  // white at 8 %
constexpr qreal kCornerRadius = 4;
constexpr int kTextX = 28;
constexpr int kTextY = 6;
constexpr int kTextWidth = 200;
constexpr int kTextHeight = 16;

}  // namespace

MultiLangItemView::MultiLangItemView(const QString& identifier, QWidget* parent)
    : QWidget(parent), identifier_(identifier) {
  setObjectName(identifier);
  setFixedHeight(kHeight);
  setMinimumWidth(kWidth);
  setCursor(Qt::PointingHandCursor);
  // A project helper; it is called before the child labels exist.
  InstallUxAccessibility();

  icon_ = new QLabel(this);
  icon_->setGeometry(0, 0, kHeight, kHeight);
  icon_->setAlignment(Qt::AlignCenter);
  QPixmap check(QStringLiteral(":/images/lang_selected_icon@2x.png"));
  // The image is a double-resolution file, so ratio 2 draws it at half its pixel size.
  check.setDevicePixelRatio(2);
  icon_->setPixmap(check);
  icon_->hide();

  text_ = new QLabel(this);
  // A little taller than the 16-point line so accents and CJK glyphs are never cut.
  text_->setGeometry(kTextX, kTextY - 2, kTextWidth + 60, kTextHeight + 4);
  QFont font;
  font.setPixelSize(12);
  text_->setFont(font);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  text_->setPalette(palette);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text_->setTextInteractionFlags(Qt::NoTextInteraction);
  // Clicks pass through the label so mousePressEvent on the row sees them.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MultiLangItemView::setText(const QString& text) { text_->setText(text); }

void MultiLangItemView::SetSelected(bool selected) {
  selected_ = selected;
  icon_->setVisible(selected);
  update();
  // Skipped when no client listens, which avoids building the event for nothing.
  if (QAccessible::isActive()) {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
}

QColor MultiLangItemView::backgroundColor() const {
  return selected_ ? kSelectedColor : kListColor;
}

QSize MultiLangItemView::sizeHint() const { return {kWidth, kHeight}; }

void MultiLangItemView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath row;
  // The rounded rectangle fills the whole row, so the selected tint follows the corners.
  row.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(row, backgroundColor());
}

void MultiLangItemView::mousePressEvent(QMouseEvent* event) {
  // Only the left button selects; other buttons go to the base class, unaccepted here.
  if (event->button() == Qt::LeftButton) {
    emit clicked();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}
