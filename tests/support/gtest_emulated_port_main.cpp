// The main() of GoogleTest programs on the emulated gate port, without Qt: the program restarts
// itself with the emulator preloaded, so it runs the same from ctest and by hand.
#include <gtest/gtest.h>

#include "gate_emulator_client.h"

int main(int argc, char** argv) {
  zelvora::test::PreloadGateEmulator(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
