// Counts each gate line's edges over the last second, so that a chattering gate or a loose wire
// is told on the Diagnostics page ("exit gate: 4096 edges in the last second").
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "gate_port.h"

namespace zelvora {

class GateStormMeter {
 public:
  // More edges than this in one second on one line are a storm: a passage is two edges, and no
  // course sees ten passages a second at one gate.
  static constexpr int kStormEdges = 20;

  void Add(GateLine line, std::int64_t timeNs);
  // Edges of the line stamped within the second before nowNs.
  int EdgesInLastSecond(GateLine line, std::int64_t nowNs);
  // One line per storming gate, entry first; empty when neither storms.
  std::string StormText(std::int64_t nowNs);

 private:
  // Edges counted together by the watcher share one stamp: one entry per stamp keeps the memory
  // bounded by the stamps of one second, however many edges come.
  using Stamps = std::deque<std::pair<std::int64_t, int>>;
  Stamps& Of(GateLine line) { return line == GateLine::Cts ? exit_ : entry_; }
  Stamps entry_, exit_;
  int entryCount_ = 0, exitCount_ = 0;
};

}  // namespace zelvora
