/*
 * Keeps a running record of gate edges for aligning the gates. Add updates the edge's line (count,
 * time since its previous edge, a four-slot ring of recent times), flags chatter, asks Passing
 * whether the edge ends a passage, then appends a row to a deque capped at maxRows_. Passing holds
 * at most one open passage, shared by both lines. Clear resets lines, passage and rows together.
 * The static helpers and Summary turn rows and per-line state into display text.
 */
#include "gate_check.h"

#include <cstdio>

namespace zelvora {

namespace {
constexpr double kNsPerDay = 86'400e9;
}  // namespace

std::int64_t GateCheck::Passing(const GateEdge& edge) {
  // A passage older than kPassageMaxNs is dropped before this edge is judged, so this edge starts
  // a new one.
  if (passage_ && edge.timeNs - passage_->startNs > kPassageMaxNs) passage_.reset();
  if (!passage_) {
    passage_ = Passage{edge.line, edge.timeNs};
    return -1;
  }
  // The second edge of the same pulse, or a bounce: the passage goes on.
  if (passage_->from == edge.line) return -1;
  // An entry edge at 1.0 s and an exit edge at 2.5 s give 1'500'000'000 ns.
  const std::int64_t took = edge.timeNs - passage_->startNs;
  passage_.reset();
  return took;
}

const GateCheckRow& GateCheck::Add(const GateEdge& edge) {
  Line& line = Of(edge.line);
  const std::int64_t since = line.lastNs < 0 ? -1 : edge.timeNs - line.lastNs;
  // The edge kChatterEdges - 1 before this one on the same line, from the ring.
  const std::size_t slot = static_cast<std::size_t>(line.count % kChatterEdges);
  // The count guard makes sure the slot read was written. With four slots, the fourth edge (count
  // 3) goes in slot 3 and is compared with slot 0, the first edge. If those four edges span 5 ms
  // or less, this edge is chatter.
  const bool chatter = line.count >= kChatterEdges - 1 &&
                       edge.timeNs - line.recent[(slot + 1) % kChatterEdges] <= kChatterSpanNs;
  line.recent[slot] = edge.timeNs;
  ++line.count;
  line.lastNs = edge.timeNs;
  if (chatter) line.lastChatterNs = edge.timeNs;
  rows_.push_back({edge.line, edge.level, edge.timeNs, since, line.count, chatter, Passing(edge)});
  while (rows_.size() > maxRows_) rows_.pop_front();
  return rows_.back();
}

void GateCheck::Clear() {
  // The default members put counts back to 0 and times back to -1, which also clears Chattering.
  lines_ = {};
  passage_.reset();
  rows_.clear();
}

std::string GateCheck::LineName(GateLine line) {
  return line == GateLine::Dsr ? "Entry (DSR)" : "Exit (CTS)";
}

std::string GateCheck::LevelText(bool level) {
  return level ? "on" : "off";
}

std::string GateCheck::SinceText(std::int64_t sinceNs) {
  if (sinceNs < 0) return "first";
  char text[32];
  // 12'345'000 ns shows as "12.345 ms"; 1'500'000'000 ns shows as "1.500 s".
  if (sinceNs < 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(sinceNs) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sinceNs) / 1e9);
  }
  return text;
}

std::string GateCheck::PassageText(const GateCheckRow& row) {
  if (row.passageNs < 0) return {};
  // A Duo course is run either way.
  return std::string(row.line == GateLine::Cts ? "entry to exit " : "exit to entry ") +
         SinceText(row.passageNs);
}

std::string GateCheck::Summary(GateLine line, std::int64_t nowNs, TDateTime wallNow,
                               const LocaleSeparators& seps) const {
  const int n = Count(line);
  std::string text = LineName(line) + ": " + std::to_string(n) + (n == 1 ? " edge" : " edges");
  if (Chattering(line)) {
    // Works back from the wall clock by the monotonic age of the last chatter, in days. Chatter 3
    // s before nowNs subtracts 3e9 / 8.64e13 of a day.
    const TDateTime at = wallNow - static_cast<double>(nowNs - Of(line).lastChatterNs) / kNsPerDay;
    text += ", CHATTERING, last at " + FormatDateTime("hh:nn:ss", at, seps) +
            ": lens, reflector or wire?";
  }
  return text;
}

}  // namespace zelvora
