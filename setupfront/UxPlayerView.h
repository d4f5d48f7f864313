#pragma once

#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

// Shows the frames of a video sink, covering the view like the banner images do. It has no
// playback controls: the carousel's videos play by themselves.
//
// Lives on the GUI thread. The sink belongs to whoever drives the player; the view only
// watches it.
class UxPlayerView : public QWidget {
  Q_OBJECT

 public:
  explicit UxPlayerView(QWidget* parent = nullptr);

  void setVideoSink(QVideoSink* sink);
  QVideoSink* videoSink() const { return sink_; }
  // The frame the view shows now, as an image (null before the first frame).
  QImage currentImage() const;

 signals:
  void frameShown();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onFrame(const QVideoFrame& frame);

  QPointer<QVideoSink> sink_;
  QVideoFrame frame_;
};
