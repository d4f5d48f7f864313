/*
 * Draws the frameless main window: a rounded dark background, three painted round buttons at the
 * top left, and a 40-point strip that drags the window. Every close that is not forced runs
 * through closeEvent and the optional shouldClose_ predicate. A forced close sets a flag for the
 * length of one close() call. The Quit shortcut only emits quitRequested and leaves the decision
 * to the window's owner.
 */
#include "MainWindow.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include "LocalizedStrings.h"

namespace {

// One of the three round window buttons, drawn in the colours users know them by.
class WindowButton : public QAbstractButton {
 public:
  // The button is fixed at 12 by 12 and never takes keyboard focus, so the focus stays with the
  // content.
  WindowButton(const QColor& color, const QString& name, QWidget* parent)
      : QAbstractButton(parent), color_(color) {
    setObjectName(name);
    setFixedSize(kDiameter, kDiameter);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
  }

  static constexpr int kDiameter = 12;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button is grey whatever its colour. A pressed button is darkened by 130 and
    // outlined in a shade darker by 120.
    QColor fill = isEnabled() ? color_ : QColor(77, 77, 80);
    if (isDown()) fill = fill.darker(130);
    painter.setPen(QPen(fill.darker(120), 0.5));
    painter.setBrush(fill);
    // The ellipse is inset by half a pixel so that the 0.5-wide pen stays inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  QColor color_;
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : BorderlessWindow(parent) {
  closeButton_ = new WindowButton(QColor(255, 95, 87), QStringLiteral("closeButton"), this);
  miniaturizeButton_ =
      new WindowButton(QColor(254, 188, 46), QStringLiteral("miniaturizeButton"), this);
  zoomButton_ = new WindowButton(QColor(40, 200, 64), QStringLiteral("zoomButton"), this);
  // The window has one fixed size; there is nothing to zoom to.
  zoomButton_->setEnabled(false);
  // Accessible names come from the string table, since the buttons show no text.
  closeButton_->setAccessibleName(UxLocalized(QStringLiteral("A11y_CloseWindow")));
  miniaturizeButton_->setAccessibleName(UxLocalized(QStringLiteral("A11y_MinimizeWindow")));
  zoomButton_->setAccessibleName(UxLocalized(QStringLiteral("A11y_ZoomWindow")));
  connect(closeButton_, &QAbstractButton::clicked, this, &QWidget::close);
  connect(miniaturizeButton_, &QAbstractButton::clicked, this, &QWidget::showMinimized);

  auto* close = new QShortcut(QKeySequence::Close, this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  auto* quit = new QShortcut(QKeySequence::Quit, this);
  // Quit does not close the window; the signal lets the owner decide.
  connect(quit, &QShortcut::activated, this, &MainWindow::quitRequested);
  relayoutWindowButtons();
}

// close() delivers closeEvent synchronously, so the flag is seen there. It is reset straight
// afterwards so that later closes by the user are asked again.
void MainWindow::closeWithoutAsking() {
  closingWithoutAsking_ = true;
  close();
  closingWithoutAsking_ = false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // With no predicate set, the window closes without asking. A predicate returning false ignores
  // the event, the window stays open and closed() is not emitted.
  if (!closingWithoutAsking_ && shouldClose_ && !shouldClose_()) {
    event->ignore();
    return;
  }
  event->accept();
  emit closed();
}

void MainWindow::paintEvent(QPaintEvent*) {
  // The content paints itself; the window only clips its corners to the rounded shape.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.fillPath(shape, QColor(41, 41, 45));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The base class handles the resize first; the buttons are then placed again.
  BorderlessWindow::resizeEvent(event);
  relayoutWindowButtons();
}

void MainWindow::relayoutWindowButtons() {
  // Top-left, 12 points from the top and 8 from the left, 20 points apart.
  closeButton_->move(8, 12);
  miniaturizeButton_->move(28, 12);
  zoomButton_->move(48, 12);
  // Raising the buttons keeps them above sibling widgets created before this call.
  for (QAbstractButton* button : {closeButton_, miniaturizeButton_, zoomButton_}) {
    button->raise();
  }
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  // Only left presses in the top kTitleBarHeight points start a drag; any other press goes to the
  // base class.
  if (event->button() == Qt::LeftButton && event->position().y() < kTitleBarHeight) {
    dragging_ = true;
    // The offset keeps the grab point under the cursor. With the frame at (100,100) and a press at
    // (130,110), the offset is (30,10); moving the cursor to (230,210) then moves the window to
    // (200,200).
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  BorderlessWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  // The window moves only while the left button is still held, so a release the window never saw
  // does not leave it following the cursor.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
    return;
  }
  BorderlessWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Any release, of any button, ends the drag.
  dragging_ = false;
  BorderlessWindow::mouseReleaseEvent(event);
}
