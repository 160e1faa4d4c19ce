// The gate check of the Diagnostics page: every edge of the gate port listed as it comes, with
// the time since the previous edge on its line and a count per line, each passage from one gate
// to the other with its time, and chattering flagged, so that one person can align the gates
// before the event. While it is on the course records nothing (Session::SetGateCheck).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "datetime.h"
#include "gate_port.h"

namespace zelvora {

struct GateCheckRow {
  GateLine line = GateLine::Cts;
  bool level = false;
  std::int64_t timeNs = 0;
  std::int64_t sincePreviousNs = -1;  // since the previous edge on the same line; -1 for the first
  int count = 0;                      // edges on this line so far, this one included
  bool chatter = false;               // one of too many edges on this line within a short span
  // On the edge that ends a passage, the time since the other gate's edge that began it;
  // -1 on every other edge.
  std::int64_t passageNs = -1;
};

class GateCheck {
 public:
  // A passage of a body through a beam is two edges some milliseconds apart; more than that on
  // one line within a few milliseconds is a dirty lens, a swaying reflector or a loose wire.
  static constexpr int kChatterEdges = 4;
  static constexpr std::int64_t kChatterSpanNs = 5'000'000;
  // A passage begun this long ago without reaching the other gate is given up: the next edge
  // begins a new one. Longer than any run, and than a walk through a long course.
  static constexpr std::int64_t kPassageMaxNs = 60'000'000'000;

  explicit GateCheck(std::size_t maxRows = 500) : maxRows_(maxRows) {}

  const GateCheckRow& Add(const GateEdge& edge);
  // Forgets every row, count, passage and chattering.
  void Clear();

  // Newest last; the oldest rows go once there are more than maxRows.
  const std::deque<GateCheckRow>& Rows() const { return rows_; }
  int Count(GateLine line) const { return Of(line).count; }
  // Told from the first chattering edge until Clear(): a flag that went by unseen is no use.
  bool Chattering(GateLine line) const { return Of(line).lastChatterNs >= 0; }

  // "Entry (DSR)", "Exit (CTS)".
  static std::string LineName(GateLine line);
  // "on", "off".
  static std::string LevelText(bool level);
  // "12.345 ms", "1.500 s", "first".
  static std::string SinceText(std::int64_t sinceNs);
  // "entry to exit 1.500 s" on the edge that ends a passage, "" on the others.
  static std::string PassageText(const GateCheckRow& row);
  // "Entry (DSR): 12 edges", with ", CHATTERING, last at 14:03:09: lens, reflector or wire?"
  // once it chattered. The time of day is found from the wall clock's `wallNow`, read at `nowNs`.
  std::string Summary(GateLine line, std::int64_t nowNs, TDateTime wallNow,
                      const LocaleSeparators& seps) const;

 private:
  struct Line {
    int count = 0;
    std::int64_t lastNs = -1;
    std::int64_t lastChatterNs = -1;
    std::array<std::int64_t, kChatterEdges> recent{};  // the last edges' times, a ring
  };
  struct Passage {
    GateLine from;
    std::int64_t startNs;
  };
  Line& Of(GateLine line) { return lines_[line == GateLine::Cts ? 1 : 0]; }
  const Line& Of(GateLine line) const { return lines_[line == GateLine::Cts ? 1 : 0]; }
  // The passage `edge` ends, if any; otherwise `edge` may begin one.
  std::int64_t Passing(const GateEdge& edge);

  std::size_t maxRows_;
  std::array<Line, 2> lines_{};
  std::optional<Passage> passage_;
  std::deque<GateCheckRow> rows_;
};

}  // namespace zelvora
