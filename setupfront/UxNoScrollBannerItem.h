#pragma once

#include <QImage>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QVideoSink>

#include <memory>

#include "UxPlayerItem.h"

class UxBannerImageView;
class UxBannerItemView;
class UxPlayerView;

// Shows one carousel item at a time in a single view: an image in the image view, or a video
// in the video view. Videos play silently, without controls, in an endless loop; the player is
// made on the first video and reused, and a video that is left keeps its position for the next
// visit.
//
// Lives on the GUI thread. Owns its view until a parent view takes it.
class UxNoScrollBannerItem : public QObject {
  Q_OBJECT

 public:
  explicit UxNoScrollBannerItem(QObject* parent = nullptr);
  ~UxNoScrollBannerItem() override;

  QWidget* view() const;
  UxBannerImageView* image() const;
  UxPlayerView* playerView() const;
  // nullptr until the first video is shown.
  QMediaPlayer* player() const { return player_; }
  const std::shared_ptr<UxPlayerItem>& currentPlayerItem() const { return current_; }

  void swichToImage(const QImage& image);
  void swichToVideo(const std::shared_ptr<UxPlayerItem>& item);

 signals:
  // The video started again from its beginning after it had played to the end.
  void videoRestarted();

 private:
  void createPlayer();
  void onMediaStatus(QMediaPlayer::MediaStatus status);
  void loopRunTheVideo();
  void runTheVideo();

  QPointer<UxBannerItemView> view_;
  QPointer<UxBannerImageView> image_;
  QPointer<UxPlayerView> playerView_;
  QVideoSink sink_;
  QMediaPlayer* player_ = nullptr;
  std::shared_ptr<UxPlayerItem> current_;
  qint64 pendingSeek_ = 0;
};
