// The main() of GoogleTest programs on the emulated gate port that need Qt's event loop but no
// GUI: the program restarts itself with the emulator preloaded, then runs a QCoreApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "gate_emulator_client.h"

int main(int argc, char** argv) {
  zelvora::test::PreloadGateEmulator(argv);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
