// Telling a storm of gate edges: per line, over a sliding second, on the edges' own stamps.
#include "gate_storm.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(GateStorm, CountsEachLineOverTheLastSecondAndTellsOnlyStorms) {
  GateStormMeter meter;
  const std::int64_t t0 = 5'000 * kMs;
  // Real passages: a pulse at each gate.
  for (GateLine line : {GateLine::Dsr, GateLine::Dsr, GateLine::Cts, GateLine::Cts}) {
    meter.Add(line, t0);
  }
  EXPECT_EQ(meter.StormText(t0), "");

  // 4096 exit edges within 820 ms, counted by fives under one stamp as the watcher does.
  const std::int64_t storm = t0 + 2'000 * kMs;
  for (int i = 0; i < 4096; ++i) meter.Add(GateLine::Cts, storm + (i / 5) * kMs);
  const std::int64_t end = storm + 819 * kMs;
  EXPECT_EQ(meter.EdgesInLastSecond(GateLine::Cts, end), 4096);
  EXPECT_EQ(meter.StormText(end), "exit gate: 4096 edges in the last second");

  // Both lines storming: entry first, one line each.
  for (int i = 0; i < 21; ++i) meter.Add(GateLine::Dsr, end);
  EXPECT_EQ(meter.StormText(end),
            "entry gate: 21 edges in the last second\n"
            "exit gate: 4096 edges in the last second");

  // A second on, the older stamps have left the window.
  EXPECT_EQ(meter.EdgesInLastSecond(GateLine::Cts, end + 500 * kMs), 4096 - 320 * 5);
  EXPECT_EQ(meter.EdgesInLastSecond(GateLine::Dsr, end + 999 * kMs), 21);
  EXPECT_EQ(meter.StormText(end + 1000 * kMs), "");
}

TEST(GateStorm, TheThresholdIsMoreThanTwentyEdges) {
  GateStormMeter meter;
  for (int i = 0; i < GateStormMeter::kStormEdges; ++i) meter.Add(GateLine::Dsr, i * kMs);
  EXPECT_EQ(meter.StormText(100 * kMs), "");
  meter.Add(GateLine::Dsr, 50 * kMs);
  EXPECT_EQ(meter.StormText(100 * kMs), "entry gate: 21 edges in the last second");
}

}  // namespace
}  // namespace zelvora
