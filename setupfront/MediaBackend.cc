#include "MediaBackend.h"

#include <dlfcn.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdarg>
#include <cstdio>

#include "UxLog.h"

namespace {

// The FFmpeg utility library Qt's media backend is built against, and the two functions of
// its logging used here, declared as FFmpeg declares them.
constexpr const char* kAvUtilNames[] = {"libavutil.so.57", "libavutil.so.58", "libavutil.so.59"};
using AvLogCallback = void (*)(void* object, int level, const char* format, va_list arguments);
using AvLogSetCallbackFn = void (*)(AvLogCallback callback);
// FFmpeg's AV_LOG_VERBOSE: anything chattier is not even formatted.
constexpr int kMostVerboseLevel = 40;

void LogMediaLibraryMessage(void* /*object*/, int level, const char* format, va_list arguments) {
  if (level > kMostVerboseLevel) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  const QString line = QString::fromUtf8(text).trimmed();
  if (!line.isEmpty()) UxLog(QStringLiteral("[media] ") + line);
}

}  // namespace

void PreferFfmpegMediaBackend() {
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
    qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

void LogMediaLibraryMessages() {
  for (const char* name : kAvUtilNames) {
    // Kept loaded: the media backend loads the same library later and finds the callback set.
    void* library = ::dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) continue;
    if (auto set = reinterpret_cast<AvLogSetCallbackFn>(::dlsym(library, "av_log_set_callback"))) {
      set(&LogMediaLibraryMessage);
    }
    return;
  }
}
