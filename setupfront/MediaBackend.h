#pragma once

// Chooses the media backend before the application object exists: the FFmpeg one, which plays
// the banners' MP4 videos with the libraries every installation of Qt Multimedia brings.
// An explicit QT_MEDIA_BACKEND in the environment wins.
void PreferFfmpegMediaBackend();
