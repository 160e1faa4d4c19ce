// The gate check of the Diagnostics page: every edge of the gate port listed as it comes, with
// the time since the previous edge on its line and a count per line, and chattering flagged, so
// that one person can align the gates before the event. It only watches: runs are timed as
// always.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "gate_port.h"

namespace zelvora {

struct GateCheckRow {
  GateLine line;
  bool level;
  std::int64_t timeNs;
  std::int64_t sincePreviousNs;  // since the previous edge on the same line; -1 for the first
  int count;                     // edges on this line so far, this one included
  bool chatter;                  // one of too many edges on this line within a short span
};

class GateCheck {
 public:
  // A passage of a body through a beam is two edges some milliseconds apart; more than that on
  // one line within a few milliseconds is a dirty lens, a swaying reflector or a loose wire.
  static constexpr int kChatterEdges = 4;
  static constexpr std::int64_t kChatterSpanNs = 5'000'000;
  // How long a line is told as chattering after its last chattering edge.
  static constexpr std::int64_t kChatterShownNs = 3'000'000'000;

  explicit GateCheck(std::size_t maxRows = 500) : maxRows_(maxRows) {}

  const GateCheckRow& Add(const GateEdge& edge);
  void Clear();

  // Newest last; the oldest rows go once there are more than maxRows.
  const std::deque<GateCheckRow>& Rows() const { return rows_; }
  int Count(GateLine line) const { return Of(line).count; }
  bool Chattering(GateLine line, std::int64_t nowNs) const;

  // "Entry (DSR)", "Exit (CTS)".
  static std::string LineName(GateLine line);
  // "on", "off".
  static std::string LevelText(bool level);
  // "12.345 ms", "1.500 s", "first".
  static std::string SinceText(std::int64_t sinceNs);
  // "Entry (DSR): 12 edges", with ", CHATTERING: lens, reflector or wire?" while it chatters.
  std::string Summary(GateLine line, std::int64_t nowNs) const;

 private:
  struct Line {
    int count = 0;
    std::int64_t lastNs = -1;
    std::int64_t lastChatterNs = -1;
    std::array<std::int64_t, kChatterEdges> recent{};  // the last edges' times, a ring
  };
  Line& Of(GateLine line) { return lines_[line == GateLine::Cts ? 1 : 0]; }
  const Line& Of(GateLine line) const { return lines_[line == GateLine::Cts ? 1 : 0]; }

  std::size_t maxRows_;
  std::array<Line, 2> lines_{};
  std::deque<GateCheckRow> rows_;
};

}  // namespace zelvora
