#pragma once

// Chooses the media backend before the application object exists: the FFmpeg one, which plays
// the banners' MP4 videos with the libraries every installation of Qt Multimedia brings.
// An explicit QT_MEDIA_BACKEND in the environment wins.
void PreferFfmpegMediaBackend();

// The video libraries' own messages (hardware decoders they could not load, and the like) go
// to the installer's log instead of straight to the terminal. Before the application object
// exists; nothing when the libraries are not installed.
void LogMediaLibraryMessages();
