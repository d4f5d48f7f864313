// Test programs of the window pieces: one application object for every test, on the offscreen
// platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>

#include "MediaBackend.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }
  PreferFfmpegMediaBackend();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
