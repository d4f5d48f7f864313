/*
 * Shows one carousel item at a time in a single view by toggling between its image view and its
 * video view. The media player is created on the first video and reused after that. When a
 * different video is chosen, the outgoing video's position is saved into its player item, and the
 * incoming video's saved position is applied once its media has loaded. Frames reach the video
 * view through a sink owned by this object, which both the player and the view use.
 */
#include "UxNoScrollBannerItem.h"

#include "UxBannerImageView.h"
#include "UxBannerItemView.h"
#include "UxLog.h"
#include "UxPlayerView.h"

UxNoScrollBannerItem::UxNoScrollBannerItem(QObject* parent)
    : QObject(parent),
      view_(new UxBannerItemView),
      image_(new UxBannerImageView(view_)),
      playerView_(new UxPlayerView(view_)) {
  // The view watches the sink from the start, but frames only arrive once a player exists and
  // feeds it.
  playerView_->setVideoSink(&sink_);
  playerView_->hide();
}

UxNoScrollBannerItem::~UxNoScrollBannerItem() {
  // Stops the player and detaches it from the sink here, because the sink member is destroyed
  // before the base class deletes the player as a child.
  if (player_) {
    player_->stop();
    player_->setVideoSink(nullptr);
  }
  // The view has no QObject parent here, so it is deleted explicitly; if a parent view already
  // deleted it, the QPointer is null and the delete does nothing.
  delete view_.data();
}

QWidget* UxNoScrollBannerItem::view() const { return view_; }

UxBannerImageView* UxNoScrollBannerItem::image() const { return image_; }

UxPlayerView* UxNoScrollBannerItem::playerView() const { return playerView_; }

void UxNoScrollBannerItem::swichToImage(const QImage& image) {
  if (!image_) return;
  // A video that was showing keeps playing unseen, so it goes on from there when it returns.
  image_->setImage(image);
  if (playerView_) playerView_->hide();
  image_->show();
}

void UxNoScrollBannerItem::swichToVideo(const std::shared_ptr<UxPlayerItem>& item) {
  if (!playerView_ || !item) return;
  if (!player_) createPlayer();
  // Choosing the same item again only resumes playback at its current position; a different item
  // swaps the source and defers its seek to onMediaStatus.
  if (item != current_) {
    if (current_) current_->setPosition(player_->position());
    current_ = item;
    pendingSeek_ = item->position();
    player_->setSource(item->source());
  }
  player_->play();
  playerView_->show();
  if (image_) image_->hide();
}

void UxNoScrollBannerItem::createPlayer() {
  player_ = new QMediaPlayer(this);
  // No audio output is attached: banner videos are always silent.
  player_->setVideoSink(&sink_);
  player_->setLoops(QMediaPlayer::Infinite);
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, &UxNoScrollBannerItem::onMediaStatus);
  // On a playback error the item stays shown as it is; only the path is logged.
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString&) {
    const QString path = current_ ? current_->source().toLocalFile() : QString();
    UxLog(UxLogFormat(QStringLiteral("[UxBannerItem] video unplayable, path=%@"), path));
  });
}

void UxNoScrollBannerItem::onMediaStatus(QMediaPlayer::MediaStatus status) {
  switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
      // Applies the deferred seek once and clears it so later buffering does not jump back; e.g.
      // an item left at 4200 ms is loaded and set to 4200.
      if (pendingSeek_ > 0) player_->setPosition(pendingSeek_);
      pendingSeek_ = 0;
      break;
    case QMediaPlayer::EndOfMedia:
      loopRunTheVideo();
      break;
    default:
      break;
  }
}

// Not every media backend repeats by itself; starting over at the end keeps the loop endless.
void UxNoScrollBannerItem::loopRunTheVideo() {
  player_->setPosition(0);
  runTheVideo();
}

void UxNoScrollBannerItem::runTheVideo() {
  if (!view_) return;
  player_->play();
  emit videoRestarted();
}
