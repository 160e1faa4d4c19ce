// The main() of GoogleTest programs that build the real window on the emulated gate port:
// offscreen, and in the C locale whose separators ("." "/" ":") the tests read in its texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "gate_emulator_client.h"

int main(int argc, char** argv) {
  zelvora::test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LC_ALL", "C", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
