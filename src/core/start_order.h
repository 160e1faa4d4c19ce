// Who runs next in a round: the round's start order with each competitor's status and runs,
// and the competitor the timekeeper selected. Pure rules; the event and the window use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "competitor_row.h"

namespace zelvora {

// A competitor's status in a round, as the event stores it (its numbers are kept in files).
enum class EventStatus : int { None = 0, Dns = 1, Dnf = 2 };

// The texts the window and the live page show: "12 Anna Berg" (the name alone without a bib),
// "" for nobody.
struct NextUp {
  std::string next;
  std::string onDeck;
};
inline bool operator==(const NextUp& a, const NextUp& b) {
  return a.next == b.next && a.onDeck == b.onDeck;
}

// {"next":"12 Anna Berg","onDeck":""}: what the live page and the broker give of it.
std::string NextUpJson(const NextUp& n);

// One place of a round's start order.
struct StartSlot {
  std::int64_t id = 0;  // the competitor's id in the event
  CompetitorRow row;
  EventStatus status = EventStatus::None;
  int runs = 0;  // runs already made in the round
};

// "12 Anna Berg", or "Anna Berg" without a bib.
std::string BibAndName(const CompetitorRow& row);

// Whether the start order still waits for `slot`: no DNS or DNF and no run yet.
bool IsWaiting(const StartSlot& slot);

// Next is the selected competitor (`selected`, 0: none) when the order holds them, whatever
// their status: the timekeeper picked them. Otherwise next is the first waiting competitor.
// On deck is the first waiting competitor after next in the order (no wrap-around).
NextUp FindNextUp(const std::vector<StartSlot>& order, std::int64_t selected);

// The competitor to select after `ran` made a run: the first waiting one after `ran` in the
// order; `ran` itself when none follows (no wrap-around, as the list box does). When `ran` is
// not in the order (or 0), the first waiting one, else `ran`.
std::int64_t SelectAfterRun(const std::vector<StartSlot>& order, std::int64_t ran);

}  // namespace zelvora
