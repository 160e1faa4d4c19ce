#include "scoreboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zelvora {
namespace {

enum Flag { kValid, kMissed, kTimedOut };

struct RunSpec {
  int timeMs;
  int distance = 30;
  int penaltyMs = 0;
  Flag flag = kValid;
};

std::vector<std::unique_ptr<TMeasurement>> MakeRuns(const std::vector<RunSpec>& runs) {
  std::vector<std::unique_ptr<TMeasurement>> out;
  for (const RunSpec& r : runs) {
    auto m = std::make_unique<TMeasurement>(static_cast<int>(out.size()), r.timeMs, 0);
    m->SetDistance(r.distance);
    if (r.flag == kMissed) m->SetMissed();
    if (r.flag == kTimedOut) m->SetTimedOut();
    if (r.penaltyMs) m->AddPenalty(r.penaltyMs);
    out.push_back(std::move(m));
  }
  return out;
}

// The board's order as the recording numbers of the runs, best first.
std::vector<int> BoardOrder(const std::vector<std::unique_ptr<TMeasurement>>& runs,
                            bool speedMode) {
  std::vector<const TMeasurement*> list;
  for (const auto& m : runs) list.push_back(m.get());  // oldest first, as recorded
  SortScoreList(list, speedMode);
  std::vector<int> order;
  for (const TMeasurement* m : list) order.push_back(m->GetNumber());
  return order;
}

// Expected orders below are worked by hand through the board's quicksort: the pivot is the
// entry in the middle of the range when the pass begins, equal entries are swapped, the left
// part is sorted first and the right part after it.
struct BoardCase {
  const char* name;
  bool speedMode;
  std::vector<RunSpec> runs;
  std::vector<int> order;
};

class Board : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Board, RanksAsTheBoardsQuicksortDoes) {
  const BoardCase& c = GetParam();
  EXPECT_EQ(BoardOrder(MakeRuns(c.runs), c.speedMode), c.order);
}

constexpr bool kSpeed = true;
constexpr bool kSeconds = false;

INSTANTIATE_TEST_SUITE_P(
    Table, Board,
    ::testing::Values(
        BoardCase{"Empty", kSpeed, {}, {}}, BoardCase{"OneRun", kSeconds, {{1234}}, {0}},
        // 72.0, 90.0 and 60.0 km/h; 1.5, 1.6 and 1.2 s.
        BoardCase{"FastestFirst", kSpeed, {{1500, 30}, {1600, 40}, {1200, 20}}, {1, 0, 2}},
        BoardCase{"ShortestFirst", kSeconds, {{1500, 30}, {1600, 40}, {1200, 20}}, {2, 0, 1}},
        // Ties: no second key, the sort's swaps decide.
        BoardCase{"TwoEqualNewerFirst", kSeconds, {{1500}, {1500}}, {1, 0}},
        BoardCase{"TwoEqualSpeedsNewerFirst", kSpeed, {{1500, 30}, {3000, 60}}, {1, 0}},
        BoardCase{"ThreeEqual", kSeconds, {{1500}, {1500}, {1500}}, {2, 1, 0}},
        BoardCase{"FourEqual", kSeconds, {{1500}, {1500}, {1500}, {1500}}, {2, 3, 0, 1}},
        BoardCase{"FiveEqual", kSpeed, {{1500}, {1500}, {1500}, {1500}, {1500}}, {3, 4, 2, 0, 1}},
        // Of the 1 s pair the newer ranks first, of the 2 s pair the older.
        BoardCase{"TwoPairs", kSeconds, {{2000}, {1000}, {2000}, {1000}}, {3, 1, 0, 2}},
        // 72, 90, 72, 72 km/h from different distances and times.
        BoardCase{"EqualSpeedsAroundAFaster",
                  kSpeed,
                  {{1500, 30}, {1600, 40}, {3000, 60}, {1000, 20}},
                  {1, 3, 2, 0}},
        // Missed runs have no speed, and a penalty on one changes nothing.
        BoardCase{"MissedBelowTheSlowestRun",
                  kSpeed,
                  {{999, 30, 5000, kMissed}, {15000, 1}, {999, 30, 0, kMissed}},
                  {1, 2, 0}},
        BoardCase{"TimedOutBelowAValidRun", kSpeed, {{999, 30, 0, kTimedOut}, {20000, 30}}, {1, 0}},
        // By time they count 30 s plus penalty, whatever the flags.
        BoardCase{"MissedAmongTimes",
                  kSeconds,
                  {{31000}, {999, 30, 0, kMissed}, {1234}, {999, 30, 5000, kTimedOut}},
                  {2, 1, 0, 3}},
        BoardCase{"PenaltyDropsARunBelowAMissedOne",
                  kSeconds,
                  {{26000, 30, 5000}, {999, 30, 0, kMissed}},
                  {1, 0}},
        BoardCase{"PenaltyLowersTheSpeed", kSpeed, {{1234, 30, 5000}, {1500, 30}}, {1, 0}},
        BoardCase{"TwelveRuns",
                  kSpeed,
                  {{1700},
                   {1200},
                   {1900},
                   {1100},
                   {1500},
                   {2100},
                   {1300},
                   {1800},
                   {1000},
                   {1600},
                   {2000},
                   {1400}},
                  {8, 3, 1, 6, 11, 4, 9, 0, 7, 2, 10, 5}}),
    [](const ::testing::TestParamInfo<BoardCase>& info) { return info.param.name; });

TEST(ScoreCompare, SpeedModeFastestFirstSecondsModeShortestFirst) {
  auto runs = MakeRuns({{1500, 30}, {1200, 20}, {1500, 30}});  // 72, 60, 72 km/h; 1.5, 1.2, 1.5 s
  const TMeasurement* a = runs[0].get();
  const TMeasurement* b = runs[1].get();
  EXPECT_LT(ScoreCompare(a, b, true), 0);
  EXPECT_GT(ScoreCompare(b, a, true), 0);
  EXPECT_GT(ScoreCompare(a, b, false), 0);
  EXPECT_LT(ScoreCompare(b, a, false), 0);
  EXPECT_EQ(ScoreCompare(a, runs[2].get(), true), 0);
  EXPECT_EQ(ScoreCompare(a, runs[2].get(), false), 0);
}

TEST(SpeedMode, TheUnitAloneDecides) {
  EXPECT_TRUE(SpeedMode(Unit::Kmh));
  EXPECT_TRUE(SpeedMode(Unit::Mph));
  EXPECT_FALSE(SpeedMode(Unit::Sec));
  EXPECT_FALSE(SpeedMode(Unit::None));  // no unit button checked: by time
}

// The board's rows: the unit's order, at most ten, each with its rank and its texts.
struct RowsCase {
  const char* name;
  Unit unit;
  char decimal;
  std::vector<RunSpec> runs;
  std::vector<std::string> rows;  // "rank number name kmh mph seconds", number from 0
};

class Rows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(Rows, AreTheBoardsRanksAndTexts) {
  const RowsCase& c = GetParam();
  auto runs = MakeRuns(c.runs);
  const char* names[] = {"Anna", "J\xfcrgen", "Li"};  // the second in Windows-1252
  std::vector<const TMeasurement*> list;
  for (const auto& m : runs) {
    m->SetName(names[m->GetNumber() % 3]);
    list.push_back(m.get());
  }
  LocaleSeparators seps;
  seps.decimal = c.decimal;
  std::vector<std::string> rows;
  for (const BoardRow& r : BoardRows(list, c.unit, seps)) {
    rows.push_back(std::to_string(r.rank) + " " + std::to_string(r.run->GetNumber()) + " " +
                   r.name + " " + r.kmh + " " + r.mph + " " + r.seconds);
  }
  EXPECT_EQ(rows, c.rows);
}

// 72, 90 and 60 km/h (mph by the factor 1.609); 1.5, 1.6 and 1.2 s.
const std::vector<RunSpec> kThree = {{1500, 30}, {1600, 40}, {1200, 20}};
const std::vector<std::string> kBySpeed = {"1 1 J\xc3\xbcrgen 90.00 55.94 1.600",
                                           "2 0 Anna 72.00 44.75 1.500",
                                           "3 2 Li 60.00 37.29 1.200"};
const std::vector<std::string> kByTime = {"1 2 Li 60.00 37.29 1.200", "2 0 Anna 72.00 44.75 1.500",
                                          "3 1 J\xc3\xbcrgen 90.00 55.94 1.600"};

INSTANTIATE_TEST_SUITE_P(
    Table, Rows,
    ::testing::Values(RowsCase{"NoRuns", Unit::Kmh, '.', {}, {}},
                      RowsCase{"KmhBySpeed", Unit::Kmh, '.', kThree, kBySpeed},
                      RowsCase{"MphBySpeedToo", Unit::Mph, '.', kThree, kBySpeed},
                      RowsCase{"SecondsByTime", Unit::Sec, '.', kThree, kByTime},
                      RowsCase{"NoUnitByTime", Unit::None, '.', kThree, kByTime},
                      RowsCase{"TheLocalesDecimalSeparator",
                               Unit::Sec,
                               ',',
                               {{1234, 30}},
                               {"1 0 Anna 87,52 54,39 1,234"}},
                      // Duo runs have no distance: by time with "Time (sec.)", all equal by speed.
                      RowsCase{"DuoRunsByTime",
                               Unit::Sec,
                               '.',
                               {{1500, 0}, {1200, 0}},
                               {"1 1 J\xc3\xbcrgen 0.00 0.00 1.200", "2 0 Anna 0.00 0.00 1.500"}}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

TEST(BoardLength, IsTheBestTenOfMoreOrEveryRunWhenAsked) {
  std::vector<RunSpec> specs;
  for (int i = 0; i < 12; ++i) specs.push_back({1000 + 100 * ((i * 7) % 12)});  // 1.0 to 2.1 s
  const auto runs = MakeRuns(specs);
  std::vector<const TMeasurement*> list;
  for (const auto& m : runs) list.push_back(m.get());
  std::vector<int> ranks, numbers;
  for (const BoardRow& r : BoardRows(list, Unit::Sec, {})) {
    ranks.push_back(r.rank);
    numbers.push_back(r.run->GetNumber());
  }
  EXPECT_EQ(ranks, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // 2.0 s (run 10) and 2.1 s (run 5) are not shown.
  EXPECT_EQ(numbers, (std::vector<int>{0, 7, 2, 9, 4, 11, 6, 1, 8, 3}));
  EXPECT_EQ(BoardRows(list, Unit::Sec, {}, kEveryRun).size(), 12u);
}

// A void run and a test run are listed but never ranked: the runs behind them move up.
TEST(BoardRowsOf, LeaveOutVoidAndTestRuns) {
  const auto runs = MakeRuns({{1000}, {1100}, {1200}, {1300}});
  runs[0]->SetVoid(true);
  runs[2]->SetTest(true);
  std::vector<const TMeasurement*> list;
  for (const auto& m : runs) list.push_back(m.get());
  std::vector<int> numbers, ranks;
  for (const BoardRow& r : BoardRows(list, Unit::Sec, {})) {
    numbers.push_back(r.run->GetNumber());
    ranks.push_back(r.rank);
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  EXPECT_EQ(ranks, (std::vector<int>{1, 2}));
  runs[0]->SetVoid(false);  // reinstated: ranked again
  EXPECT_EQ(BoardRows(list, Unit::Sec, {}).front().run, runs[0].get());
}

// A second reading of the board's sort, written from its description: both halves recurse.
void ReferenceSort(std::vector<const TMeasurement*>& v, int first, int last, bool speedMode) {
  auto order = [speedMode](const TMeasurement* a, const TMeasurement* b) {
    if (speedMode) {
      const float ka = a->Kmh(), kb = b->Kmh();
      return ka > kb ? -1 : ka < kb ? 1 : 0;
    }
    const float sa = a->Seconds(), sb = b->Seconds();
    return sa < sb ? -1 : sa > sb ? 1 : 0;
  };
  const TMeasurement* pivot = v[(first + last) / 2];
  int i = first;
  int j = last;
  while (i <= j) {
    while (order(v[i], pivot) < 0) ++i;
    while (order(v[j], pivot) > 0) --j;
    if (i <= j) {
      const TMeasurement* t = v[i];
      v[i] = v[j];
      v[j] = t;
      ++i;
      --j;
    }
  }
  if (first < j) ReferenceSort(v, first, j, speedMode);
  if (i < last) ReferenceSort(v, i, last, speedMode);
}

TEST(ScoreBoardSort, MatchesASecondReadingOnRandomDaysFullOfTies) {
  std::mt19937 rng(20240611);
  for (int day = 0; day < 2000; ++day) {
    std::uniform_int_distribution<int> count(0, 40);
    // Few distinct values, so most runs tie with others.
    std::uniform_int_distribution<int> time(0, 5);
    std::uniform_int_distribution<int> dist(0, 2);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<RunSpec> runs(count(rng));
    for (RunSpec& r : runs) {
      r.timeMs = 1000 + 250 * time(rng);
      r.distance = 20 + 10 * dist(rng);
      const int k = kind(rng);
      r.flag = k == 0 ? kMissed : k == 1 ? kTimedOut : kValid;
      r.penaltyMs = k == 2 ? 5000 : 0;
    }
    const auto records = MakeRuns(runs);
    for (const bool speedMode : {true, false}) {
      std::vector<const TMeasurement*> expected;
      for (const auto& m : records) expected.push_back(m.get());
      std::vector<const TMeasurement*> actual = expected;
      if (expected.size() > 1) {
        ReferenceSort(expected, 0, static_cast<int>(expected.size()) - 1, speedMode);
      }
      SortScoreList(actual, speedMode);
      ASSERT_EQ(actual, expected) << "day " << day << ", speed mode " << speedMode;
    }
  }
}

}  // namespace
}  // namespace zelvora
