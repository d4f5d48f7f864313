// Writes a short video as an MP4 file whose samples are JPEG images, one per frame: a format
// the window's media backend plays and that needs no encoder beyond Qt's image writer.
//
// Used on one thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

class MjpegMp4Writer {
 public:
  // Frames of `width` x `height` pixels shown `fps` times a second.
  MjpegMp4Writer(int width, int height, int fps) : width_(width), height_(height), fps_(fps) {}

  // Compresses `frame` (scaled to the video's size) at JPEG `quality` (0 to 100).
  bool AddFrame(const QImage& frame, int quality);

  // Writes the whole file; false when it cannot be written or holds no frame.
  bool Save(const QString& path) const;

 private:
  QByteArray MovieBox(quint32 media_offset) const;

  int width_;
  int height_;
  int fps_;
  QList<QByteArray> samples_;
};
