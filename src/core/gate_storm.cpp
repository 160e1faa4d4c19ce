/*
 * Counts each line's edges over a sliding one-second window. Add merges an edge into the newest
 * stamp or appends a new stamp, and raises the line's running count. EdgesInLastSecond drops
 * stamps that have left the window and subtracts their edges. StormText reports each line above
 * kStormEdges.
 */
#include "gate_storm.h"

namespace zelvora {

namespace {
constexpr std::int64_t kSecondNs = 1'000'000'000;
}

void GateStormMeter::Add(GateLine line, std::int64_t timeNs) {
  Stamps& stamps = Of(line);
  // Only the newest stamp is compared, so equal stamps merge only when they arrive one after
  // another.
  if (!stamps.empty() && stamps.back().first == timeNs) {
    ++stamps.back().second;
  } else {
    stamps.emplace_back(timeNs, 1);
  }
  ++(line == GateLine::Cts ? exitCount_ : entryCount_);
}

int GateStormMeter::EdgesInLastSecond(GateLine line, std::int64_t nowNs) {
  Stamps& stamps = Of(line);
  int& count = line == GateLine::Cts ? exitCount_ : entryCount_;
  // A stamp exactly one second old is out: at nowNs 2e9, a stamp at 1e9 is dropped and one at 1e9
  // + 1 is kept.
  while (!stamps.empty() && stamps.front().first <= nowNs - kSecondNs) {
    count -= stamps.front().second;
    stamps.pop_front();
  }
  return count;
}

std::string GateStormMeter::StormText(std::int64_t nowNs) {
  std::string text;
  for (const auto& [line, name] :
       {std::pair{GateLine::Dsr, "entry gate"}, std::pair{GateLine::Cts, "exit gate"}}) {
    const int n = EdgesInLastSecond(line, nowNs);
    // Exactly kStormEdges edges is not a storm; one more is.
    if (n <= kStormEdges) continue;
    if (!text.empty()) text += "\n";
    text += std::string(name) + ": " + std::to_string(n) + " edges in the last second";
  }
  return text;
}

}  // namespace zelvora
