// The audience screen's turns between the last result and the standings, on a made-up clock,
// and its reading of the standings it is sent; the feed's cut of the standings to its bound.
#include "monitor_standings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "feed_standings.h"
#include "standings_turns.h"

namespace zelvora {
namespace {

using Shown = StandingsTurns::Shown;
// Short names keep the case table below readable.
constexpr Shown R = Shown::Result;
constexpr Shown S = Shown::Standings;

// One input to StandingsTurns at clock time at, with the state expected right after it.
struct Step {
  enum What { Result, Standings, NoStandings, Tick } what;
  std::int64_t at;
  Shown shown;            // what shows after the step
  std::int64_t nextTurn;  // when the turn after it ends; -1: none
};

// period is passed to the StandingsTurns constructor; label and step number name a failing step.
struct TurnCase {
  const char* label;
  std::int64_t period;
  std::vector<Step> steps;
};

// Traced with period 8000: a result at 0 with standings at 5 keeps the result until 8000, then
// standings until 16000. A change at 9000 does not restart that turn. A result at 10000 shows at
// once until 18000. Standings at 60000 show at once, because the result's turn ended long before.
// A tick at 80000 makes one switch, next at 88000. Period 0 never shows standings.
TEST(StandingsTurnsTest, TakesTurnsAsTheRulesSay) {
  const TurnCase cases[] = {
      {"no standings: the result always",
       8000,
       {{Step::Result, 0, R, -1}, {Step::Tick, 8000, R, -1}, {Step::Result, 9000, R, -1}}},
      {"a result keeps its turn when standings come just after it",
       8000,
       {{Step::Result, 0, R, -1},
        {Step::Standings, 5, R, 8000},
        {Step::Tick, 7999, R, 8000},
        {Step::Tick, 8000, S, 16000},
        {Step::Standings, 9000, S, 16000},  // a change keeps the turn
        {Step::Tick, 16000, R, 24000},
        {Step::Tick, 24000, S, 32000}}},
      {"a new result is shown at once, for a whole turn",
       8000,
       {{Step::Result, 0, R, -1},
        {Step::Standings, 0, R, 8000},
        {Step::Tick, 8000, S, 16000},
        {Step::Result, 10000, R, 18000},
        {Step::Tick, 16000, R, 18000},
        {Step::Tick, 18000, S, 26000}}},
      {"standings long after the last result: shown at once",
       8000,
       {{Step::Result, 0, R, -1}, {Step::Standings, 60000, S, 68000}}},
      {"standings before any result: nothing else to show",
       8000,
       {{Step::Standings, 0, S, -1}, {Step::Tick, 50000, S, -1}, {Step::Result, 50001, R, 58001}}},
      {"standings gone (event closed): the result at once, no more turns",
       8000,
       {{Step::Result, 0, R, -1},
        {Step::Standings, 0, R, 8000},
        {Step::Tick, 8000, S, 16000},
        {Step::NoStandings, 9000, R, -1},
        {Step::Tick, 16000, R, -1}}},
      {"a long pause takes one turn, not one per period missed",
       8000,
       {{Step::Result, 0, R, -1}, {Step::Standings, 0, R, 8000}, {Step::Tick, 80000, S, 88000}}},
      {"period 0: results only",
       0,
       {{Step::Standings, 0, R, -1}, {Step::Result, 1, R, -1}, {Step::Tick, 100000, R, -1}}},
  };
  // A fresh object per case, so no case inherits another's state.
  for (const TurnCase& c : cases) {
    StandingsTurns turns(c.period);
    int n = 0;
    for (const Step& s : c.steps) {
      switch (s.what) {
        case Step::Result:
          turns.ResultArrived(s.at);
          break;
        case Step::Standings:
          turns.StandingsChanged(true, s.at);
          break;
        case Step::NoStandings:
          turns.StandingsChanged(false, s.at);
          break;
        case Step::Tick:
          turns.Tick(s.at);
          break;
      }
      EXPECT_EQ(turns.Current(), s.shown) << c.label << ", step " << n;
      EXPECT_EQ(turns.NextTurnAt(), s.nextTurn) << c.label << ", step " << n;
      ++n;
    }
  }
}

// Places run from 1 to count and the total is 100 minus the place, so row 1 is "99.000" and row 12
// is "88.000". A comma goes before every row but the first.
std::string RowsJson(int count, const std::string& label = "Competitor") {
  std::string rows;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) rows += ",";
    rows += R"({"place":)" + std::to_string(i) + R"(,"competitor":)" + std::to_string(i) +
            R"(,"label":")" + label + " " + std::to_string(i) + R"(","cells":["1"],"total":")" +
            std::to_string(100 - i) + R"(.000"})";
  }
  return rows;
}

TEST(MonitorStandingsTest, TakesTheTopOfEachOverallTable) {
  // A round table, which is skipped, then Open's overall table with 12 rows, then Women's single
  // unplaced row. The label holds a JSON-escaped line break.
  const std::string json =
      R"({"groups":["Open","Women"],"tables":[)"
      R"({"kind":"round","discipline":"Speed","round":1,"group":"Open","title":"Open · Speed · Round 1","rows":[]},)"
      R"({"kind":"overall","group":"Open","title":"Open · Overall","totalColumn":"Points","rows":[)" +
      RowsJson(12) +
      R"(]},{"kind":"overall","group":"Women","title":"Women · Overall","totalColumn":"Points","rows":[)"
      R"({"place":0,"label":"Eve\nStone","total":""}]}]})";
  const MonitorStandings s = ParseMonitorStandings(QByteArray::fromStdString(json));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].group, "Open");
  EXPECT_EQ(s[0].title, "Open · Overall");
  // The 12 rows are cut to kMonitorStandingRows. Row index 7, "Competitor 8", is read, so the cut
  // keeps at least 8.
  ASSERT_EQ(s[0].rows.size(), std::size_t{kMonitorStandingRows});
  EXPECT_EQ(s[0].rows[0].place, "1");
  EXPECT_EQ(s[0].rows[0].label, "Competitor 1");
  EXPECT_EQ(s[0].rows[0].total, "99.000");
  EXPECT_EQ(s[0].rows[7].label, "Competitor 8");
  // Not placed: no place printed; a line break never reaches the screen.
  EXPECT_EQ(s[1].rows.at(0).place, "");
  // The line break in the label is replaced by a blank.
  EXPECT_EQ(s[1].rows.at(0).label, "Eve Stone");

  // An exact group match wins. An empty or unknown group falls back to the first table, and no
  // tables gives null.
  EXPECT_EQ(ChooseStandingTable(s, "Women"), &s[1]);
  EXPECT_EQ(ChooseStandingTable(s, ""), &s[0]);
  EXPECT_EQ(ChooseStandingTable(s, "Juniors"), &s[0]);
  EXPECT_EQ(ChooseStandingTable({}, "Open"), nullptr);
}

TEST(MonitorStandingsTest, AnythingElseIsNoStandings) {
  const char* cases[] = {"",
                         "not json",
                         "[1,2]",
                         R"({"groups":[],"tables":[]})",
                         R"({"tables":[{"kind":"round","group":"Open","rows":[]}]})",
                         R"({"tables":"overall"})"};
  // Empty text, non-JSON, an array, no tables, only round tables and a non-array tables value all
  // give empty standings.
  for (const char* c : cases) EXPECT_TRUE(ParseMonitorStandings(c).empty()) << c;
}

// 100 overall classes, each with a 1000-character title and a 5000-character label, are cut to
// kMonitorStandingClasses classes and kMonitorStandingText characters.
TEST(MonitorStandingsTest, LongTextsAndManyClassesAreCut) {
  std::string tables;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) tables += ",";
    tables += R"({"kind":"overall","group":"C)" + std::to_string(i) + R"(","title":")" +
              std::string(1000, 'T') + R"(","rows":[)" + RowsJson(1, std::string(5000, 'n')) + "]}";
  }
  const MonitorStandings s =
      ParseMonitorStandings(QByteArray::fromStdString(R"({"tables":[)" + tables + "]}"));
  ASSERT_EQ(s.size(), std::size_t{kMonitorStandingClasses});
  EXPECT_EQ(s[0].title.size(), std::size_t{kMonitorStandingText});
  EXPECT_EQ(s[0].rows.at(0).label.size(), std::size_t{kMonitorStandingText});
}

// Each class gets a round table and an overall table with the same rows. Totals are 1000 minus the
// place, so place 1 is "999.000".
Standings ManyClasses(int classes, int rows, const std::string& name) {
  Standings s;
  for (int c = 0; c < classes; ++c) {
    const std::string group = "Class " + std::to_string(c);
    s.groups.push_back(group);
    StandingTable round;
    round.kind = StandingKind::Round;
    round.group = group;
    round.title = group + " round";
    StandingTable overall;
    overall.kind = StandingKind::Overall;
    overall.group = group;
    overall.title = group + " overall";
    overall.totalColumn = "Points";
    for (int r = 1; r <= rows; ++r) {
      StandingRow row;
      row.place = r;
      row.competitorId = r;
      row.label = name + " " + std::to_string(r);
      row.totalText = std::to_string(1000 - r) + ".000";
      overall.rows.push_back(row);
      round.rows.push_back(row);
    }
    s.tables.push_back(round);
    s.tables.push_back(overall);
  }
  return s;
}

TEST(FeedStandingsTest, CarriesEachClassesOverallTopWithinItsBound) {
  EXPECT_EQ(FeedStandingsText(nullptr), "");

  const Standings small = ManyClasses(2, 30, "Anna");
  const MonitorStandings read =
      ParseMonitorStandings(QByteArray::fromStdString(FeedStandingsText(&small)));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].group, "Class 1");
  EXPECT_EQ(read[1].rows.size(), std::size_t{kMonitorStandingRows});
  EXPECT_EQ(read[1].rows[0].total, "999.000");
  const std::string text = FeedStandingsText(&small);
  // The text holds rows up to "Anna 10" and none from 11, so the feed carries 10 rows per class.
  EXPECT_EQ(text.find("Class 0 round"), std::string::npos);  // only the overall standings
  EXPECT_NE(text.find("Anna 10"), std::string::npos);
  EXPECT_EQ(text.find("Anna 11"), std::string::npos);

  // Long names in many classes: fewer rows, then fewer classes, never over the bound.
  const Standings large = ManyClasses(200, 30, std::string(2000, 'x'));
  // 200 classes of 30 rows with 2000-character names are far over the bound. The cut text stays
  // within it and still parses to at least one table.
  const std::string cut = FeedStandingsText(&large);
  EXPECT_LE(cut.size(), kFeedMaxStandingsBytes);
  EXPECT_FALSE(ParseMonitorStandings(QByteArray::fromStdString(cut)).empty());
}

}  // namespace
}  // namespace zelvora
