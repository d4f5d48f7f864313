#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtMessageHandler>

#include <functional>

namespace setupfront_test {

// Collects the lines the window logs while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  bool contains(const QString& line) const { return lines_.contains(line); }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

  QStringList lines_;
  QtMessageHandler previous_;
};

// Runs the event loop until `condition` holds or a generous time-out passes.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

// Waits until `window` is the active window, the one the keyboard goes to. (Qt's own wait
// can return early under the offscreen platform.)
bool WaitForActive(QWidget* window);

// Types `key` as the user would: to the widget of `window` that has the focus, or to the
// window itself when nothing in it has.
void TypeKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Saves `image` as <build>/screenshots/<name>.png and returns the path.
QString SaveScreenshot(const QImage& image, const QString& name);

// A banner picture in the installer's style: a dark gradient washed with `accent`, soft shapes
// and a headline, the kind a marketing team would ship.
QImage MakeBannerImage(const QSize& size, const QColor& accent, const QString& headline,
                       const QString& subline);

// Writes a short MP4 video (Motion-JPEG frames in an MP4 container) of `frames` frames at
// `fps`, each a frame of a slowly shifting gradient. Returns false when the file cannot be
// written.
bool WriteTestVideo(const QString& path, const QSize& size, int frames, int fps);

// The colour of the pixel at `point` of `image`, without alpha premultiplication surprises.
QColor PixelAt(const QImage& image, const QPoint& point);

}  // namespace setupfront_test
