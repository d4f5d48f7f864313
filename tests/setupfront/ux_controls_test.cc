// The custom controls: button colours per state and corner radius, the progress bar's fill,
// the borderless window and the overlay scroll view.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "BorderlessWindow.h"
#include "UxButton.h"
#include "UxOverlayScrollView.h"
#include "UxOverlayScroller.h"
#include "UxProgressBar.h"
#include "UxTheme.h"
#include "gui_test_support.h"

namespace {

using setupfront_test::PixelAt;
using setupfront_test::SaveScreenshot;
using setupfront_test::WaitUntil;

// Any pixel of this colour was left unpainted by the control on top.
const QColor kParentColor(10, 20, 30);

// A window of a known colour to put a control on, so what the control leaves unpainted shows.
class Backdrop {
 public:
  // Auto-filling from the palette's Window role paints kParentColor under the children, which the
  // corner and edge checks depend on.
  Backdrop() {
    window_.setAutoFillBackground(true);
    QPalette palette = window_.palette();
    palette.setColor(QPalette::Window, kParentColor);
    window_.setPalette(palette);
    window_.resize(320, 120);
  }
  QWidget* widget() { return &window_; }
  // Grabs the window with its children rendered, so pixel coordinates match child geometry in
  // parent coordinates.
  QImage grab() { return window_.grab().toImage(); }

 private:
  QWidget window_;
};

// Places a 120x40 button at (20,20) with a distinct colour for each state, so one sampled pixel
// tells which state was drawn. The parent widget owns the returned button.
UxButton* MakeColouredButton(QWidget* parent) {
  auto* button = new UxButton(QStringLiteral("Go"), parent);
  button->setGeometry(20, 20, 120, 40);
  button->setBackgroundNormalColor(QColor(0, 200, 0));
  button->setBackgroundHighlightColor(QColor(0, 0, 200));
  button->setBackgroundDisabledColor(QColor(90, 90, 90));
  button->setNormalTitleColor(QColor(255, 255, 255));
  button->setHighlightedTitleColor(QColor(255, 255, 0));
  button->setDisableTitleColor(QColor(30, 30, 30));
  return button;
}

// One button state: the enabled and pressed flags to set, and the colours that state must show.
struct ButtonStateCase {
  const char* name;
  bool enabled;
  bool pressed;
  QColor background;
  QColor title;
};

TEST(UxButtonTest, EachStateDrawsItsBackgroundAndTitleColours) {
  // A disabled button shows its disabled colours whether or not it is held down, so disabled wins
  // over pressed.
  const ButtonStateCase cases[] = {
      {"normal", true, false, QColor(0, 200, 0), QColor(255, 255, 255)},
      {"pressed", true, true, QColor(0, 0, 200), QColor(255, 255, 0)},
      {"disabled", false, false, QColor(90, 90, 90), QColor(30, 30, 30)},
      {"disabled and pressed", false, true, QColor(90, 90, 90), QColor(30, 30, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backdrop and button per case, so no state carries over between rows.
    Backdrop backdrop;
    UxButton* button = MakeColouredButton(backdrop.widget());
    button->setEnabled(c.enabled);
    button->setDown(c.pressed);
    EXPECT_EQ(button->currentBackgroundColor(), c.background);
    EXPECT_EQ(button->currentTitleColor(), c.title);
    // Left of the centred title, inside the rounded corners: plain background.
    EXPECT_EQ(PixelAt(backdrop.grab(), button->geometry().topLeft() + QPoint(10, 20)),
              c.background);
  }
}

// A real press through events, unlike setDown above. The backdrop must be exposed for the button
// to receive the mouse.
TEST(UxButtonTest, MousePressShowsThePressedColoursUntilRelease) {
  Backdrop backdrop;
  UxButton* button = MakeColouredButton(backdrop.widget());
  backdrop.widget()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop.widget()));

  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_EQ(button->currentBackgroundColor(), QColor(0, 0, 200));
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_EQ(button->currentBackgroundColor(), QColor(0, 200, 0));
}

// The sampled point is the button's own top-left pixel. With radius 0 it shows the background;
// with radius 12 the rounded corner leaves it to the parent. Each grab repaints, so the new radius
// shows without re-creating the button.
TEST(UxButtonTest, CornerRadiusChangedAfterCreationShowsAtTheNextRepaint) {
  Backdrop backdrop;
  UxButton* button = MakeColouredButton(backdrop.widget());
  const QPoint corner = button->geometry().topLeft();

  button->setCornerRadius(0);
  EXPECT_EQ(PixelAt(backdrop.grab(), corner), QColor(0, 200, 0));

  button->setCornerRadius(12);
  EXPECT_EQ(PixelAt(backdrop.grab(), corner), kParentColor);
}

TEST(UxButtonTest, KeyboardFocusDrawsTheRingAndOtherFocusDoesNot) {
  Backdrop backdrop;
  UxButton* first = MakeColouredButton(backdrop.widget());
  UxButton* second = MakeColouredButton(backdrop.widget());
  // Moved to x=160 so the two identically coloured buttons do not overlap.
  second->move(160, 20);
  backdrop.widget()->show();
  ASSERT_TRUE(setupfront_test::WaitForActive(backdrop.widget()));
  // The ring colour is taken from the theme by name, so the test follows whatever the theme
  // defines.
  const QColor ring = UxTheme::NamedColor(QStringLiteral("FocusRingColor"));
  // On the edge, half-way down: the ring's colour when it shows, the background when not.
  const auto edge = [&](UxButton* button) {
    // x=1 lies on the border where the ring is drawn. y=20 is mid-height of the 40-high button,
    // away from its corners.
    return PixelAt(backdrop.grab(), button->geometry().topLeft() + QPoint(1, 20));
  };

  // Focus that the window's activation, a click or the program gives shows no ring.
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_FALSE(second->focusRingVisible());
  first->setFocus();
  ASSERT_TRUE(first->hasFocus());
  EXPECT_FALSE(first->focusRingVisible());
  EXPECT_EQ(edge(first), QColor(0, 200, 0));

  // Tab moves the focus and the ring shows, on the focused button only.
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_TRUE(second->focusRingVisible());
  EXPECT_EQ(edge(second), ring);
  EXPECT_EQ(edge(first), QColor(0, 200, 0));
  // Shift+Backtab moves focus back to the first button, and the ring moves with it.
  QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(first->focusRingVisible());
  EXPECT_EQ(edge(first), ring);
  EXPECT_EQ(edge(second), QColor(0, 200, 0));
}

TEST(UxButtonTest, ReturnEnterAndSpacePressTheFocusedButton) {
  // Return, keypad Enter and Space each give one click. Ctrl+Return and Down give none.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, 1}, {Qt::Key_Enter, Qt::KeypadModifier, 1},
      {Qt::Key_Space, Qt::NoModifier, 1},  {Qt::Key_Return, Qt::ControlModifier, 0},
      {Qt::Key_Down, Qt::NoModifier, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Backdrop backdrop;
    UxButton* button = MakeColouredButton(backdrop.widget());
    int clicks = 0;
    QObject::connect(button, &UxButton::clicked, [&] { ++clicks; });
    backdrop.widget()->show();
    // Keys reach the button only once its window is active, so focus is set after activation.
    ASSERT_TRUE(setupfront_test::WaitForActive(backdrop.widget()));
    button->setFocus();
    QTest::keyClick(button, c.key, c.modifiers);
    EXPECT_EQ(clicks, c.clicks);
  }
}

// The value to set, the value the bar must report after clamping, and the fill width in pixels, or
// nullopt when no fill is drawn.
struct FillCase {
  const char* name;
  double value;
  double expectedValue;
  std::optional<double> fillWidth;
};

TEST(UxProgressBarTest, FillFollowsTheValueAndStaysInsideTheBar) {
  constexpr int kWidth = 200;
  // Values are clamped to 0..100 and NaN becomes 0. Fill width = value/100*200, so 50 gives 100
  // and 94.05 gives 188.1. A value of 0 or below draws no fill at all.
  const FillCase cases[] = {
      {"minimum", 0, 0, std::nullopt},
      {"half", 50, 50, 100},
      {"fractional", 94.05, 94.05, 0.9405f * kWidth},
      {"maximum", 100, 100, 200},
      {"below the range", -20, 0, std::nullopt},
      {"above the range", 150, 100, 200},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt},
  };
  const QColor track(37, 37, 40);
  const QColor fill(0, 193, 205);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Backdrop backdrop;
    auto* bar = new UxProgressBar(backdrop.widget());
    bar->setGeometry(10, 10, kWidth, 8);
    bar->setDoubleValue(c.value);
    EXPECT_DOUBLE_EQ(bar->doubleValue(), c.expectedValue);

    // FillRect depends only on value, range and size; it returns no rect when nothing is to be
    // filled.
    const auto rect = UxProgressBar::FillRect(bar->doubleValue(), 0, 100, bar->size());
    ASSERT_EQ(rect.has_value(), c.fillWidth.has_value());
    if (rect) {
      EXPECT_NEAR(rect->width(), *c.fillWidth, 1e-3);
      EXPECT_EQ(rect->left(), 0);
      EXPECT_EQ(rect->height(), UxProgressBar::kBarHeight);
    }

    const QImage image = backdrop.grab();
    // Truncation gives 188 for 94.05. Samples at x = 8, 96, 104 and 192 then read fill, fill, fill
    // and track.
    const int filledUpTo = c.fillWidth ? static_cast<int>(*c.fillWidth) : 0;
    // Sample the middle row, away from the rounded ends.
    for (int x : {8, kWidth / 2 - 4, kWidth / 2 + 4, kWidth - 8}) {
      SCOPED_TRACE(x);
      // The bar sits at (10,10) and is 8 high, so y=14 is its middle row; x is offset by the same
      // 10.
      EXPECT_EQ(PixelAt(image, QPoint(10 + x, 14)), x < filledUpTo ? fill : track);
    }
  }
}

TEST(UxProgressBarTest, TrackStartsOnePointInAndBarIsEightHighCentredOnItsCell) {
  // The track starts one point in and is one narrower: 200 becomes 199. A cell centres the 8-high
  // bar: y = 20+(30-8)/2 = 31, and for the cell at 100 high 20, y = 100+6 = 106.
  EXPECT_EQ(UxProgressBar::TrackRect(QSizeF(200, 8)), QRectF(1, 0, 199, 8));
  EXPECT_EQ(UxProgressBar::BarRectInCell(QRect(10, 20, 300, 30)), QRect(10, 31, 300, 8));

  UxProgressBar bar;
  bar.placeInCell(QRect(0, 100, 240, 20));
  EXPECT_EQ(bar.geometry(), QRect(0, 106, 240, 8));
}

TEST(UxProgressBarTest, EmptyRangeDrawsTrackOnly) {
  UxProgressBar bar;
  // With a maximum of 0 the range is empty. FillRect then gives no rect, so only the track is
  // drawn.
  bar.setMaxValue(0);
  bar.setDoubleValue(10);
  EXPECT_FALSE(UxProgressBar::FillRect(bar.doubleValue(), 0, 0, QSizeF(100, 8)));
}

TEST(BorderlessWindowTest, RequestedFramesAreIgnored) {
  // The frame and button hints passed in are dropped and FramelessWindowHint is added, while the
  // window type is kept.
  BorderlessWindow window(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowMinMaxButtonsHint);
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(window.isWindow());
}

TEST(UxOverlayScrollViewTest, ScrollerTakesNoSpaceAndFadesInAndOutWithScrolling) {
  UxOverlayScrollView view;
  auto* content = new QWidget;
  // 1000 points of content in a 200-high view leave room to scroll.
  content->setMinimumHeight(1000);
  view.setWidget(content);
  // Away from the pointer, which would keep the scroller shown.
  view.setGeometry(QRect(QCursor::pos() + QPoint(200, 200), QSize(300, 200)));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  // The viewport and the content keep the full 300 width: the scroller overlays them instead of
  // reserving a column.
  EXPECT_EQ(view.viewport()->width(), 300);
  EXPECT_EQ(content->width(), 300);
  UxOverlayScroller* scroller = view.scroller();
  // The scroller's right edge matches the viewport's, so it is drawn inside it.
  EXPECT_EQ(scroller->geometry().right(), view.viewport()->geometry().right());
  EXPECT_FALSE(scroller->isRevealed());

  // Scrolling from code reveals the scroller, and its opacity then animates up to 1.
  view.verticalScrollBar()->setValue(400);
  EXPECT_TRUE(scroller->isRevealed());
  EXPECT_TRUE(WaitUntil([&] { return scroller->opacity() == 1; }));
  // At value 400 the handle has moved down from the top of the track.
  EXPECT_GT(scroller->handleRect().top(), 0);

  // Left alone, it fades away again.
  EXPECT_TRUE(WaitUntil([&] { return !scroller->isRevealed() && scroller->opacity() == 0; }));
}

TEST(UxControlsScreenshot, ButtonsAndProgressBar) {
  QWidget panel;
  panel.setAutoFillBackground(true);
  QPalette palette = panel.palette();
  palette.setColor(QPalette::Window, QColor(27, 27, 28));
  panel.setPalette(palette);
  panel.resize(420, 110);
  auto* bar = new UxProgressBar(&panel);
  // A bar at 62.5% placed in a 24-high cell above three buttons, 128 points apart, in the normal,
  // pressed and disabled states.
  bar->placeInCell(QRect(24, 16, 372, 24));
  bar->setDoubleValue(62.5);
  const char* titles[] = {"Retry", "Pressed", "Disabled"};
  for (int i = 0; i < 3; ++i) {
    auto* button = new UxButton(QString::fromLatin1(titles[i]), &panel);
    button->setGeometry(24 + i * 128, 56, 116, 32);
    button->setCornerRadius(6);
    if (i == 1) button->setDown(true);
    if (i == 2) button->setEnabled(false);
  }
  const QString path = SaveScreenshot(panel.grab().toImage(), QStringLiteral("controls"));
  EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace
