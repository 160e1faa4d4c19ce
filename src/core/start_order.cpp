/*
 * Decides from a round's start order who runs next, who is on deck and whom to select after a run.
 * Find locates a slot by competitor id and FirstWaiting scans forward for a slot with no DNS, DNF
 * and no run yet. FindNextUp and SelectAfterRun both combine the two, searching only forward from
 * a position and never wrapping back to the start.
 */
#include "start_order.h"

#include <algorithm>

#include "run_export.h"

namespace zelvora {

namespace {

using Slots = std::vector<StartSlot>;

Slots::const_iterator Find(const Slots& order, std::int64_t id) {
  // Id 0 means no selection, so it never matches a slot, even one that carries id 0.
  if (id == 0) return order.end();
  return std::find_if(order.begin(), order.end(), [id](const StartSlot& s) { return s.id == id; });
}

Slots::const_iterator FirstWaiting(Slots::const_iterator from, Slots::const_iterator end) {
  return std::find_if(from, end, IsWaiting);
}

}  // namespace

std::string BibAndName(const CompetitorRow& row) {
  return row.bib.empty() ? row.name : row.bib + " " + row.name;
}

std::string NextUpJson(const NextUp& n) {
  return "{\"next\":" + JsonString(n.next) + ",\"onDeck\":" + JsonString(n.onDeck) + "}";
}

bool IsWaiting(const StartSlot& slot) {
  return slot.status == EventStatus::None && slot.runs == 0;
}

NextUp FindNextUp(const std::vector<StartSlot>& order, std::int64_t selected) {
  auto next = Find(order, selected);
  if (next == order.end()) next = FirstWaiting(order.begin(), order.end());
  if (next == order.end()) return {};
  const auto onDeck = FirstWaiting(next + 1, order.end());
  return {BibAndName(next->row), onDeck == order.end() ? std::string() : BibAndName(onDeck->row)};
}

std::int64_t SelectAfterRun(const std::vector<StartSlot>& order, std::int64_t ran) {
  const auto at = Find(order, ran);
  const auto to = FirstWaiting(at == order.end() ? order.begin() : at + 1, order.end());
  return to == order.end() ? ran : to->id;
}

}  // namespace zelvora
