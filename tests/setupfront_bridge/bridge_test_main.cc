// The bridge's test program: one application object for every test (the bridge queues its
// window work onto the GUI thread), on the offscreen platform unless the environment names
// another, with every log line kept for the tests to look at.
#include <gtest/gtest.h>

#include <QApplication>

#include "bridge_test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests with none of the tests' environment; a window system
  // started then would leave its runtime folder in the temporary folder.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }
  bridge_test::LogLines::Install();
  QApplication app(argc, argv);
  // The bridge's library runs threads; a forked child must start afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
