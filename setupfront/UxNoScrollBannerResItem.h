#pragma once

#include <QImage>

#include <memory>

#include "UxPlayerItem.h"

// A banner file made ready to show: a loaded image, or a video's player item.
struct UxNoScrollBannerResItem {
  bool isVideo = false;
  QImage imageRes;                           // image items
  std::shared_ptr<UxPlayerItem> playerItem;  // video items
};
