#pragma once

#include <QString>
#include <QUrl>

#include <utility>

// A playable video of the carousel: its source and where its playback stands. Made once per
// video and reused, so a video visited again resumes where it was.
//
// Used on the GUI thread.
class UxPlayerItem {
 public:
  explicit UxPlayerItem(QUrl source) : source_(std::move(source)) {}

  const QUrl& source() const { return source_; }
  qint64 position() const { return position_; }
  void setPosition(qint64 position) { position_ = position; }

  // Whether the file at `path` is a video the player can open: it is readable and its content
  // (not only its name) is a video container.
  static bool IsPlayable(const QString& path);

 private:
  QUrl source_;
  qint64 position_ = 0;
};
