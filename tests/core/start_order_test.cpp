#include "start_order.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

constexpr auto kNone = EventStatus::None;
constexpr auto kDns = EventStatus::Dns;
constexpr auto kDnf = EventStatus::Dnf;

// A round of five: 1 Anna ran, 2 Bert is DNS, 3 Cleo (no bib) waits, 4 Dan is DNF, 5 Eva waits.
std::vector<StartSlot> Round() {
  return {{10, {"1", "Anna", "", ""}, kNone, 1},
          {20, {"2", "Bert", "", ""}, kDns, 0},
          {30, {"", "Cleo", "", ""}, kNone, 0},
          {40, {"4", "Dan", "", ""}, kDnf, 0},
          {50, {"5A", "Eva Berg", "", ""}, kNone, 0}};
}

TEST(StartOrder, NextAndOnDeckSkipThoseNotWaiting) {
  const std::vector<std::pair<std::int64_t, NextUp>> cases = {
      {0, {"Cleo", "5A Eva Berg"}},   // nobody selected: the first waiting one
      {99, {"Cleo", "5A Eva Berg"}},  // selected outside the order: the same
      {10, {"1 Anna", "Cleo"}},       // picked by hand: next even after a run
      {20, {"2 Bert", "Cleo"}},       // ... or with DNS
      {30, {"Cleo", "5A Eva Berg"}}, {40, {"4 Dan", "5A Eva Berg"}},
      {50, {"5A Eva Berg", ""}},  // nobody after the last: no wrap-around
  };
  for (const auto& [selected, want] : cases) {
    const NextUp got = FindNextUp(Round(), selected);
    EXPECT_EQ(got.next, want.next) << selected;
    EXPECT_EQ(got.onDeck, want.onDeck) << selected;
  }
  auto done = Round();
  done[2].runs = 2;
  done[4].status = kDns;
  EXPECT_EQ(FindNextUp(done, 0), NextUp{});  // nobody waits: nobody is shown
  EXPECT_EQ(FindNextUp({}, 10), NextUp{});
}

TEST(StartOrder, SelectionAfterARunMovesToTheNextWaiting) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> moves = {
      {10, 30}, {20, 30}, {30, 50},
      {40, 50}, {50, 50},  // the last stays selected, as the list box does
      {0, 30},             // a run of nobody in the order: the first waiting one
      {99, 30}};
  for (const auto& [ran, to] : moves) {
    EXPECT_EQ(SelectAfterRun(Round(), ran), to) << ran;
  }
  // A round walked through by its runs: each run moves the selection on, those with a
  // status are passed over, and the last competitor's run leaves the selection there.
  auto round = Round();
  round[0].runs = 0;
  std::vector<std::int64_t> walked;
  for (std::int64_t at = round[0].id;;) {
    walked.push_back(at);
    for (auto& s : round) s.runs += s.id == at ? 1 : 0;
    const auto to = SelectAfterRun(round, at);
    if (to == at) break;
    at = to;
  }
  EXPECT_EQ(walked, (std::vector<std::int64_t>{10, 30, 50}));
  EXPECT_EQ(SelectAfterRun({}, 10), 10);
}

}  // namespace
}  // namespace zelvora
