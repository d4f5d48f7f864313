// Writes the demo server's banners into a folder: two still images (banner-1.png,
// banner-2.png) and a two-second looping video (banner-3.mp4).
//   make_demo_assets <folder>
// Run by demo/asset_maker/make-assets.sh; the files it writes are committed.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "banner_painter.h"
#include "mjpeg_mp4_writer.h"

namespace {

constexpr QSize kBannerSize(640, 360);
constexpr int kVideoFps = 10;
// Twenty frames, which is two seconds at ten frames per second.
constexpr int kVideoFrames = 2 * kVideoFps;
constexpr int kVideoQuality = 50;

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);  // Fonts need the application object.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  // The folder argument is decoded with the local 8-bit encoding that command-line arguments
  // arrive in.
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.exists()) {
    std::fprintf(stderr, "%s: no such folder: %s\n", argv[0], argv[1]);
    return 1;
  }

  const BannerDesign stills[] = {
      {QStringLiteral("QE Overseas"), QStringLiteral("Cut, grade and mix in one timeline."),
       QColor(46, 196, 206)},
      {QStringLiteral("Ready-made templates"), QStringLiteral("Titles, transitions and music."),
       QColor(236, 120, 74)},
  };
  for (int i = 0; i < 2; ++i) {
    const QString path = folder.filePath(QStringLiteral("banner-%1.png").arg(i + 1));
    // Phase 0.1 sets the rings a tenth of a turn past their start in both stills. Any failed save
    // stops the run with status 1 before the video is made.
    if (!PaintBanner(stills[i], kBannerSize, 0.1).save(path, "PNG", 9)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
  }

  const BannerDesign motion{QStringLiteral("Smooth at any speed"),
                            QStringLiteral("Real-time preview while you edit."),
                            QColor(150, 110, 240)};
  MjpegMp4Writer video(kBannerSize.width(), kBannerSize.height(), kVideoFps);
  for (int frame = 0; frame < kVideoFrames; ++frame) {
    // Phases run 0, 0.05, …, 0.95 and stop short of 1, whose frame would repeat frame 0, so the
    // loop has no doubled frame at its seam.
    const double phase = static_cast<double>(frame) / kVideoFrames;
    // Each frame is compressed as soon as it is painted, and only its JPEG bytes are kept.
    if (!video.AddFrame(PaintBanner(motion, kBannerSize, phase), kVideoQuality)) {
      std::fprintf(stderr, "cannot compress frame %d\n", frame);
      return 1;
    }
  }
  const QString path = folder.filePath(QStringLiteral("banner-3.mp4"));
  // Save refuses a writer with no frames, which cannot happen here because twenty were added.
  if (!video.Save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  std::printf("%s\n", qPrintable(path));
  return 0;
}
