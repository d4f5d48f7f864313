// The banner carousel: preparing the downloaded files, the timer, the dots, hover jumps and
// looping videos.
#include <gtest/gtest.h>

#include <QFile>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

#include "PageIndicatorController.h"
#include "PageIndicatorView.h"
#include "UxBannerImageView.h"
#include "UxNoScrollBanner.h"
#include "UxNoScrollBannerItem.h"
#include "UxPlayerView.h"
#include "gui_test_support.h"
#include "support/scoped_temp_dir.h"

namespace {

using setupfront_test::LogCapture;
using setupfront_test::MakeBannerImage;
using setupfront_test::SaveScreenshot;
using setupfront_test::WaitUntil;
using setupfront_test::WriteTestVideo;

class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::is_directory(dir_.path())); }

  // Turns a bare file name into its full path inside the per-test directory. The file need not
  // exist, which the missing-file cases rely on.
  QString path(const QString& name) const {
    return QString::fromStdString(dir_.Join(name.toStdString()));
  }

  // Draws a 1280x720 banner with MakeBannerImage, saves it as PNG and returns its path. The save
  // result is not checked, so a failed save only shows later as a missing or null image.
  QString writeImage(const QString& name, const QColor& accent, const QString& headline,
                     const QString& subline = QString()) {
    const QString file = path(name);
    MakeBannerImage(QSize(1280, 720), accent, headline, subline).save(file, "PNG");
    return file;
  }

  // Writes a 160x90 test video and returns its path. With the defaults, 20 frames at 10 fps last
  // two seconds. EXPECT rather than ASSERT lets the path be returned even when writing fails.
  QString writeVideo(const QString& name, int frames = 20, int fps = 10) {
    const QString file = path(name);
    EXPECT_TRUE(WriteTestVideo(file, QSize(160, 90), frames, fps));
    return file;
  }

  // Writes plain text under whatever extension the name carries, so the banner meets a file of a
  // known kind whose content cannot be decoded.
  QString writeJunk(const QString& name) {
    const QString file = path(name);
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("this is not a picture or a film");
    return file;
  }

  // Three valid images with distinct accents and indices 0, 1 and 2, in list order.
  UxBannerResList threeImages() {
    return {{writeImage("a.png", QColor(0, 193, 205), "One"), "https://cdn.test/a.png", 0},
            {writeImage("b.png", QColor(220, 90, 160), "Two"), "https://cdn.test/b.png", 1},
            {writeImage("c.png", QColor(240, 170, 40), "Three"), "https://cdn.test/c.png", 2}};
  }

  // Shows the banner in an active window so the dots answer the pointer.
  static void showActive(QWidget* view) {
    // The 640x360 size is the one the dot-row geometry checks assume.
    view->resize(640, 360);
    view->show();
    view->activateWindow();
    // A failure here returns only from this helper; the calling test records it and carries on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  }

  // Gives -1 when no dot is selected and -2 when more than one is. A single comparison against an
  // index then checks both which dot is selected and that it is alone.
  static int selectedDot(const UxNoScrollBanner& banner) {
    int selected = -1;
    for (PageIndicatorView* dot : banner.pageIndicator()->pageIndicatorViews()) {
      if (!dot->isSelected()) continue;
      if (selected != -1) return -2;  // more than one
      selected = dot->itemIndex();
    }
    return selected;
  }

  // The per-test directory that path() and the writers resolve names into.
  testing_support::ScopedTempDir dir_;
};

// Each entry exercises one rule. The .gif type is refused, the upper-case .PNG extension is
// accepted, a missing .mp4 and an undecodable .mp4 are dropped, an undecodable .png is kept, and a
// real video is kept. Three entries survive, in input order.
TEST_F(BannerTest, UnusableFilesAreSkippedWithTheirLogLineAndTheRestKeepOrder) {
  const UxBannerResList list = {
      {path("anim.gif"), "u0", 0},        {writeImage("Upper.PNG", Qt::cyan, "Caps"), "u1", 1},
      {path("missing.mp4"), "u2", 2},     {writeJunk("junk.mp4"), "u3", 3},
      {writeJunk("broken.png"), "u4", 4}, {writeVideo("clip.mp4"), "u5", 5},
  };
  // Installed before initRes, so every line the preparation writes is captured.
  LogCapture log;
  const QList<UxNoScrollBannerResItem> res = UxNoScrollBanner::initRes(list);

  // The survivors are Upper.PNG, broken.png and clip.mp4, so indices 0, 1 and 2 map to them in
  // that order.
  ASSERT_EQ(res.size(), 3);
  EXPECT_FALSE(res[0].isVideo);
  EXPECT_FALSE(res[0].imageRes.isNull());
  // A picture that does not load still takes its place.
  EXPECT_FALSE(res[1].isVideo);
  EXPECT_TRUE(res[1].imageRes.isNull());
  EXPECT_TRUE(res[2].isVideo);
  ASSERT_TRUE(res[2].playerItem);
  // The player item is built from the local-file URL of the video itself.
  EXPECT_EQ(res[2].playerItem->source(), QUrl::fromLocalFile(path("clip.mp4")));

  // Exactly three lines, in input order. broken.png writes none: a picture that fails to load is
  // kept silently, while rejected entries each log a line.
  EXPECT_EQ(log.lines(),
            QStringList({"[downloader] unsupport banner item type, " + path("anim.gif"),
                         "[UxBannerItem] video file not exist, path=" + path("missing.mp4"),
                         "[UxBannerItem] video unplayable, path=" + path("junk.mp4")}));
}

TEST_F(BannerTest, TimerAdvancesThroughTheItemsAndTheDotsFollow) {
  UxNoScrollBanner banner;
  // A 40 ms interval lets the five shown items (the first plus four advances) arrive quickly.
  banner.setAutoAdvanceInterval(40);
  QList<int> shown;
  QList<int> dotsAtSwitch;
  // Queued, so the dots are looked at once the switch has finished.
  QObject::connect(
      &banner, &UxNoScrollBanner::itemShown, &banner,
      [&](int index) {
        shown.append(index);
        dotsAtSwitch.append(selectedDot(banner));
      },
      Qt::QueuedConnection);
  // Counts itemActive, which the timer-driven switches below must not emit.
  QSignalSpy reported(&banner, &UxNoScrollBanner::itemActive);

  // Starting the carousel shows index 0 first, which is why the expected sequence begins at 0.
  banner.initBannerRes(threeImages());
  ASSERT_TRUE(WaitUntil([&] { return shown.size() >= 5; }));

  // With three items, the fourth switch wraps from 2 back to 0. Only the first five are compared,
  // because the timer keeps firing while the test waits.
  EXPECT_EQ(shown.mid(0, 5), QList<int>({0, 1, 2, 0, 1}));
  // The dot recorded at each switch equals the item, so the indicator never lags a switch.
  EXPECT_EQ(dotsAtSwitch.mid(0, 5), QList<int>({0, 1, 2, 0, 1}));
  EXPECT_TRUE(reported.isEmpty());
}

TEST_F(BannerTest, HoveringADotShowsItsItemAtOnceReportsItAndRestartsTheTimer) {
  UxNoScrollBanner banner;
  banner.initBannerRes(threeImages());
  // The window must be active for the dots to react to the pointer.
  showActive(banner.view());
  QSignalSpy reported(&banner, &UxNoScrollBanner::itemActive);
  QSignalSpy shown(&banner, &UxNoScrollBanner::itemShown);
  ASSERT_EQ(banner.selectedIndex(), 0);

  // Index 2 is the last dot, so the jump skips item 1 entirely.
  PageIndicatorView* dot2 = banner.pageIndicator()->pageIndicatorViews().at(2);
  QTest::mouseMove(dot2, dot2->rect().center());
  ASSERT_TRUE(WaitUntil([&] { return reported.size() == 1; }));

  EXPECT_EQ(reported.at(0).at(0).toInt(), 2);
  EXPECT_EQ(banner.selectedIndex(), 2);
  EXPECT_EQ(selectedDot(banner), 2);
  // One itemShown for the jump itself, and none for any item in between.
  EXPECT_EQ(shown.size(), 1);
  EXPECT_TRUE(banner.timer().isActive());
  // More than half of the full interval remains, which shows hovering restarted the timer rather
  // than leaving it running.
  EXPECT_GT(banner.timer().remainingTime(), UxNoScrollBanner::kAutoAdvanceMs / 2);

  // The next automatic switch wraps round to the first item and is not reported.
  banner.autoScroll();
  // autoScroll forces the next advance without waiting for the timer. From index 2 of three items
  // it wraps to 0.
  EXPECT_EQ(banner.selectedIndex(), 0);
  EXPECT_EQ(selectedDot(banner), 0);
  EXPECT_EQ(reported.size(), 1);

  // Entering the dot already shown switches nothing but is still reported.
  PageIndicatorView* dot0 = banner.pageIndicator()->pageIndicatorViews().at(0);
  QTest::mouseMove(dot0, dot0->rect().center());
  ASSERT_TRUE(WaitUntil([&] { return reported.size() == 2; }));
  EXPECT_EQ(reported.at(1).at(0).toInt(), 0);
  // Two itemShown in total: the hover jump and the autoScroll. Hovering the dot already shown adds
  // none.
  EXPECT_EQ(shown.size(), 2);
  EXPECT_EQ(banner.selectedIndex(), 0);
}

TEST_F(BannerTest, DotsSitCentredEightPointsAboveTheBottomAndKeepThereOnResize) {
  // Dots are 6 wide on a 10 step, so a row is (count-1)*10+6 wide: 26 for three dots, 6 for one.
  // For 640x360, x = (640-26)/2 = 307 and y = 360-8-6 = 346. For one dot in 100x50, x = (100-6)/2
  // = 47 and y = 50-14 = 36.
  EXPECT_EQ(UxNoScrollBanner::IndicatorRowGeometry(3, QSize(640, 360)), QRect(307, 346, 26, 6));
  EXPECT_EQ(UxNoScrollBanner::IndicatorRowGeometry(1, QSize(100, 50)), QRect(47, 36, 6, 6));

  UxNoScrollBanner banner;
  banner.initBannerRes(threeImages());
  const auto& dots = banner.pageIndicator()->pageIndicatorViews();
  ASSERT_EQ(dots.size(), 3);
  for (int i = 0; i < dots.size(); ++i) {
    // Positions are relative to the row. Dot i sits at x = i*10, leaving 4 points between 6-point
    // dots.
    EXPECT_EQ(dots[i]->geometry(), QRect(i * 10, 0, 6, 6));
    // Only the selected dot, index 0 after init, takes the accent colour; the others are white at
    // 12% opacity.
    EXPECT_EQ(dots[i]->fillColor(),
              i == 0 ? QColor(0, 193, 205) : QColor::fromRgbF(1, 1, 1, 0.12f));
  }
  showActive(banner.view());
  // After a resize the row re-centres: x = (800-26)/2 = 387 and y = 450-14 = 436. The item view
  // fills the whole banner.
  banner.view()->resize(800, 450);
  EXPECT_EQ(banner.pageIndicator()->view()->geometry(), QRect(387, 436, 26, 6));
  EXPECT_EQ(banner.bannerItem()->view()->geometry(), QRect(0, 0, 800, 450));
}

TEST_F(BannerTest, NothingPreparedShowsNoDotsAndTheTimerDoesNoHarm) {
  UxNoScrollBanner banner;
  // A 10 ms interval lets several ticks fire within the 50 ms wait below.
  banner.setAutoAdvanceInterval(10);
  QSignalSpy shown(&banner, &UxNoScrollBanner::itemShown);
  LogCapture log;
  // Both entries are rejected (an unsupported type and a missing file), so the banner starts with
  // no items.
  banner.initBannerRes({{path("a.gif"), "u", 0}, {path("gone.mp4"), "u", 1}});

  EXPECT_TRUE(banner.res().isEmpty());
  EXPECT_TRUE(banner.pageIndicator()->pageIndicatorViews().isEmpty());
  // With zero dots the row has zero width.
  EXPECT_EQ(banner.pageIndicator()->view()->width(), 0);
  // The timer runs even with nothing to show. Its ticks and the direct autoScroll must switch
  // nothing, emit nothing and leave the index at 0.
  EXPECT_TRUE(banner.timer().isActive());
  banner.autoScroll();
  QTest::qWait(50);
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(banner.selectedIndex(), 0);
}

class VideoBannerTest : public BannerTest {
 protected:
  // Waits for the first frame; false when this machine has no backend that plays the file.
  static bool waitForFrames(UxNoScrollBanner& banner) {
    UxPlayerView* view = banner.bannerItem()->playerView();
    QMediaPlayer* player = banner.bannerItem()->player();
    return WaitUntil([&] {
             // Either a frame or a player error ends the wait, and the final error check tells the
             // two apart. A timeout also yields false, so callers skip the test.
             return !view->currentImage().isNull() || player->error() != QMediaPlayer::NoError;
           }) &&
           player->error() == QMediaPlayer::NoError;
  }
};

TEST_F(VideoBannerTest, SingleVideoLoopsSilentlyWithOneSelectedDot) {
  UxNoScrollBanner banner;
  // 8 frames at 16 fps is half a second of film.
  banner.initBannerRes({{writeVideo("loop.mp4", 8, 16), "u", 0}});
  ASSERT_EQ(banner.res().size(), 1);
  ASSERT_EQ(banner.pageIndicator()->pageIndicatorViews().size(), 1);
  EXPECT_EQ(selectedDot(banner), 0);

  QMediaPlayer* player = banner.bannerItem()->player();
  ASSERT_NE(player, nullptr);
  // No audio output is attached, which keeps the looping video silent.
  EXPECT_EQ(player->audioOutput(), nullptr);
  // The spy is attached before any frame arrives, so no restart is missed.
  QSignalSpy restarted(banner.bannerItem(), &UxNoScrollBannerItem::videoRestarted);
  if (!waitForFrames(banner)) GTEST_SKIP() << "no media backend plays MP4 here";

  // Half a second of film: it must have started over at least twice and still be playing.
  ASSERT_TRUE(WaitUntil([&] { return restarted.size() >= 2; }));
  EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
  EXPECT_TRUE(banner.bannerItem()->playerView()->isVisibleTo(banner.view()));
}

TEST_F(VideoBannerTest, LeavingAVideoForAnImageAndBackResumesTheSamePlayerItem) {
  UxNoScrollBanner banner;
  // 40 frames at 10 fps give four seconds, so the position passes 300 ms long before the clip
  // ends.
  banner.initBannerRes({{writeVideo("long.mp4", 40, 10), "u", 0},
                        {writeImage("b.png", Qt::magenta, "Two"), "u", 1}});
  ASSERT_EQ(banner.res().size(), 2);
  UxNoScrollBannerItem* item = banner.bannerItem();
  if (!waitForFrames(banner)) GTEST_SKIP() << "no media backend plays MP4 here";
  ASSERT_TRUE(WaitUntil([&] { return item->player()->position() > 300; }));

  // Remembers the player item and position before leaving, to prove that coming back resumes them
  // rather than rebuilding them.
  const auto playerItem = item->currentPlayerItem();
  const qint64 before = item->player()->position();
  // Both items share one item widget; switching to the image hides the player view and shows the
  // image view.
  banner.switchPage(1);
  EXPECT_FALSE(item->playerView()->isVisibleTo(banner.view()));
  EXPECT_TRUE(item->image()->isVisibleTo(banner.view()));
  // Hidden, the video goes on playing.
  EXPECT_EQ(item->player()->playbackState(), QMediaPlayer::PlayingState);

  banner.switchPage(0);
  // The same item, the same source and a position that was not reset: returning does not reload
  // the video.
  EXPECT_EQ(item->currentPlayerItem(), playerItem);
  EXPECT_EQ(item->player()->source(), playerItem->source());
  EXPECT_GE(item->player()->position(), before);
  EXPECT_TRUE(item->playerView()->isVisibleTo(banner.view()));
}

TEST_F(BannerTest, Screenshot) {
  UxNoScrollBanner banner;
  banner.initBannerRes(
      {{writeImage("hero.png", QColor(0, 193, 205), "Edit faster than ever",
                   "Smart cut, auto captions and 4K export in one place."),
        "u", 0},
       {writeImage("fx.png", QColor(220, 90, 160), "Effects that move", "Hundreds of looks."), "u",
        1},
       {writeImage("team.png", QColor(240, 170, 40), "Share with your team", "Cloud projects."),
        "u", 2}});
  showActive(banner.view());
  // Renders the three captioned images and stores the shot under the name carousel. Only the
  // file's existence is checked.
  const QString path = SaveScreenshot(banner.view()->grab().toImage(), QStringLiteral("carousel"));
  EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace
