// Test programs of the window pieces: one application object for every test, on the offscreen
// platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>

#include "MediaBackend.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests with none of the tests' environment; a window system
  // started then would leave its runtime folder in the temporary folder.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }
  PreferFfmpegMediaBackend();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
