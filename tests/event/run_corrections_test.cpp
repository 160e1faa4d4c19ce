// An event's corrections applied to its runs: each kind, their order, and what is skipped.
#include "run_corrections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvora {
namespace {

// Each run's number equals its id, and every run is in round 1 at 1500 ms; corrections below name
// runs by this id.
EventRun Timed(std::int64_t id, std::int64_t competitorId, std::string name) {
  EventRun r;
  r.id = id;
  r.sessionKey = "s";
  r.number = static_cast<std::int32_t>(id);
  r.roundId = 1;
  r.competitorId = competitorId;
  r.timeMs = 1500;
  r.name = std::move(name);
  return r;
}

// A runId of 0 names no run: the status corrections use it, and the "unknown_run_skipped" case
// checks that a penalty on it is ignored.
EventCorrection Kind(CorrectionKind kind, std::int64_t runId, std::int64_t value = 0,
                     std::int64_t competitorId = 0, std::int64_t roundId = 0) {
  EventCorrection c;
  c.kind = kind;
  c.runId = runId;
  c.value = value;
  c.competitorId = competitorId;
  c.roundId = roundId;
  c.reason = "r";
  return c;
}

// The expected fields describe only run 1 after the corrections; run 2 is checked the same way in
// every case.
struct Case {
  const char* label;
  std::vector<EventCorrection> corrections;
  // Run 1 as it counts afterwards.
  std::int64_t competitorId;
  std::string name;
  std::int32_t penaltyMs;
  bool voided;
};

class Corrections : public ::testing::TestWithParam<Case> {};

TEST_P(Corrections, GiveEachRunAsItCountsAndKeepTheRunAsTimed) {
  const Case& c = GetParam();
  // No case names run 2, so its unchanged name, penalty and void flag show that a correction
  // reaches only the run it names.
  const std::vector<EventRun> runs = {Timed(1, 10, "1 Anna"), Timed(2, 20, "2 Bert")};
  // Competitor 30 has an empty bib: "competitor" expects "2 Bert" (bib, blank, name) while
  // "competitor_without_bib" expects "Cleo" with no leading blank. Id 99 is in no list, so that
  // case keeps the timed name.
  const std::vector<EventCompetitor> competitors = {
      {10, {"1", "Anna", "", ""}}, {20, {"2", "Bert", "", ""}}, {30, {"", "Cleo", "", ""}}};
  // One effective run comes back per timed run, in the order given, so got.runs[0] is run 1.
  const EffectiveEvent got = ApplyCorrections(runs, c.corrections, competitors);
  ASSERT_EQ(got.runs.size(), 2u);
  const EffectiveRun& first = got.runs[0];
  EXPECT_EQ(first.competitorId, c.competitorId);
  EXPECT_EQ(first.name, c.name);
  EXPECT_EQ(first.penaltyMs, c.penaltyMs);
  EXPECT_EQ(first.voided, c.voided);
  // The record as timed is never touched, and the other run is left alone.
  EXPECT_EQ(first.timed.competitorId, 10);
  EXPECT_EQ(first.timed.name, "1 Anna");
  EXPECT_EQ(got.runs[1].name, "2 Bert");
  EXPECT_EQ(got.runs[1].penaltyMs, 0);
  EXPECT_FALSE(got.runs[1].voided);
}

// In "penalty_out_of_range" a value of 2^40 ms comes out as the largest int32, so the sum is
// clamped instead of wrapping. In "penalty_never_below_zero" the total goes 2000, then 0 (not
// -3000), then 1000.
INSTANTIATE_TEST_SUITE_P(
    Event, Corrections,
    ::testing::Values(
        Case{"none", {}, 10, "1 Anna", 0, false},
        Case{"competitor", {Kind(CorrectionKind::Competitor, 1, 0, 20)}, 20, "2 Bert", 0, false},
        Case{"competitor_without_bib",
             {Kind(CorrectionKind::Competitor, 1, 0, 30)},
             30,
             "Cleo",
             0,
             false},
        // A competitor no longer known: the run keeps its name, as the list shows it.
        Case{"unknown_competitor",
             {Kind(CorrectionKind::Competitor, 1, 0, 99)},
             99,
             "1 Anna",
             0,
             false},
        Case{"penalties_add",
             {Kind(CorrectionKind::Penalty, 1, 5000), Kind(CorrectionKind::Penalty, 1, 2000)},
             10,
             "1 Anna",
             7000,
             false},
        // Held at zero at each step, as the list holds it: -5 s, then +1 s gives 1 s.
        Case{"penalty_never_below_zero",
             {Kind(CorrectionKind::Penalty, 1, 2000), Kind(CorrectionKind::Penalty, 1, -5000),
              Kind(CorrectionKind::Penalty, 1, 1000)},
             10,
             "1 Anna",
             1000,
             false},
        Case{"penalty_out_of_range",
             {Kind(CorrectionKind::Penalty, 1, std::int64_t{1} << 40)},
             10,
             "1 Anna",
             2147483647,
             false},
        Case{"void", {Kind(CorrectionKind::Void, 1)}, 10, "1 Anna", 0, true},
        Case{"void_then_reinstated",
             {Kind(CorrectionKind::Void, 1), Kind(CorrectionKind::Reinstate, 1)},
             10,
             "1 Anna",
             0,
             false},
        Case{"unknown_run_skipped",
             {Kind(CorrectionKind::Void, 7), Kind(CorrectionKind::Penalty, 0, 1000)},
             10,
             "1 Anna",
             0,
             false}),
    [](const auto& info) { return std::string(info.param.label); });

// Statuses are kept per pair of competitor and round, and a later correction for the same pair
// replaces the earlier one: (10, 1) goes Dns then Dnf.
TEST(Corrections, StatusIsPerCompetitorAndRoundAndTheLastOneCounts) {
  const std::vector<EventCorrection> corrections = {
      Kind(CorrectionKind::Status, 0, static_cast<int>(EventStatus::Dns), 10, 1),
      Kind(CorrectionKind::Status, 0, static_cast<int>(EventStatus::Dnf), 20, 1),
      Kind(CorrectionKind::Status, 0, static_cast<int>(EventStatus::Dns), 20, 2),
      Kind(CorrectionKind::Status, 0, static_cast<int>(EventStatus::None), 20, 2),  // cleared
      Kind(CorrectionKind::Status, 0, static_cast<int>(EventStatus::Dnf), 10, 1),
  };
  // No runs are passed, since statuses come from corrections alone.
  const EffectiveEvent got = ApplyCorrections({}, corrections, {});
  EXPECT_EQ(got.StatusOf(10, 1), EventStatus::Dnf);
  EXPECT_EQ(got.StatusOf(20, 1), EventStatus::Dnf);
  EXPECT_EQ(got.StatusOf(20, 2), EventStatus::None);
  EXPECT_EQ(got.StatusOf(10, 2), EventStatus::None);
  // Only two entries remain, so setting None removes the (20, 2) entry instead of storing it;
  // StatusOf gives None for any pair it does not hold, such as (10, 2).
  EXPECT_EQ(got.statuses.size(), 2u);
}

}  // namespace
}  // namespace zelvora
