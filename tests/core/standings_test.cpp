/*
 * Exercises ComputeStandings end to end. Each test builds a StandingsInput through the chained
 * Event builder, computes the standings and compares tables rendered by Rows as "place label cells
 * = total" strings. Tables are looked up by kind, group, discipline and round through thin
 * wrappers over Standings::Find. Rule profiles start from the shipped profile texts via Shipped
 * and are changed one field at a time, so each table-driven case varies a single rule. The last
 * tests cover DrawStartOrder and the JSON and CSV exports, which are checked by running a Python 3
 * interpreter over files written to a temporary folder.
 */
#include "standings.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "temp_folder.h"

namespace zelvora {
namespace {

using zelvora::testing::TempFolder;

constexpr auto kSpeed = Discipline::Speed;
constexpr auto kDistance = Discipline::Distance;

// Parses the text of the first shipped profile whose key matches. On an unknown key it records a
// non-fatal failure and returns a default-constructed RuleProfile, so the test keeps running and
// fails on its later comparisons.
RuleProfile Shipped(const std::string& key) {
  for (const ShippedProfile& s : ShippedProfiles()) {
    if (s.key == key) return *ParseRuleProfile(s.text).profile;
  }
  ADD_FAILURE() << "no shipped profile " << key;
  return {};
}

// An event's results as the desk hands them over, built a line at a time.
struct Event {
  // Accumulates the input in call order. Tests read it as e.in and may edit it between
  // computations, as the first test does with a run's time.
  StandingsInput in;
  // Every builder method returns *this so calls chain. A competitor left with the empty group
  // lands in the tables titled "All".
  Event& Competitor(std::int64_t id, const std::string& label, const std::string& group = "") {
    in.competitors.push_back({id, label, group});
    return *this;
  }
  Event& Round(std::int64_t id, int number, Discipline d = kSpeed, const std::string& name = "") {
    in.rounds.push_back({id, number, name, d});
    return *this;
  }
  // A plain timed run with all three flags false; the penalty is also in milliseconds.
  Event& Run(std::int64_t c, std::int64_t r, std::int32_t ms, std::int32_t penaltyMs = 0) {
    in.runs.push_back({c, r, ms, penaltyMs, false, false, false});
    return *this;
  }
  // Sets the first flag with no time; the tables show such a run as DNF.
  Event& Missed(std::int64_t c, std::int64_t r) {
    in.runs.push_back({c, r, 0, 0, true, false, false});
    return *this;
  }
  // Sets the third flag; how the time then counts depends on the profile's voidRun rule.
  Event& VoidRun(std::int64_t c, std::int64_t r, std::int32_t ms) {
    in.runs.push_back({c, r, ms, 0, false, false, true});
    return *this;
  }
  // The value is in hundredths: 8000 prints as "80.00 m" in a distance round.
  Event& Judge(std::int64_t c, std::int64_t r, std::int64_t hundredths) {
    in.judged.push_back({c, r, false, hundredths});
    return *this;
  }
  // Sets the default flag with no value; the tables show it as DEF.
  Event& JudgeDefault(std::int64_t c, std::int64_t r) {
    in.judged.push_back({c, r, true, 0});
    return *this;
  }
  // Keyed by (competitor, round), so a second mark for the same pair replaces the first. A mark
  // outranks a run for that pair.
  Event& Mark(std::int64_t c, std::int64_t r, EventStatus s) {
    in.statuses[{c, r}] = s;
    return *this;
  }
  // Disciplines left without a profile are scored with a default; for Speed that default is
  // percent-of-best, as the first test checks.
  Event& Profile(Discipline d, const RuleProfile& p) {
    in.profiles[d] = p;
    return *this;
  }
  Event& Profile(Discipline d, const std::string& key) { return Profile(d, Shipped(key)); }
};

// "2 12 Anna 10.000|+2 = 80.000": place, label, cells, total.
std::vector<std::string> Rows(const StandingTable* t) {
  std::vector<std::string> out;
  if (!t) {
    ADD_FAILURE() << "no such table";
    return out;
  }
  for (const StandingRow& r : t->rows) {
    std::string line = std::to_string(r.place) + " " + r.label + " ";
    // Cells are joined with "|" and no leading separator. An empty penalty cell still leaves its
    // separator, which is why rows read like "8.000|".
    for (std::size_t i = 0; i < r.cells.size(); ++i) line += (i ? "|" : "") + r.cells[i];
    out.push_back(line + " = " + r.totalText);
  }
  return out;
}

using Lines = std::vector<std::string>;

// Round tables are also keyed by the round id. The empty group stands for competitors with no
// class.
const StandingTable* RoundTable(const Standings& s, std::int64_t roundId,
                                const std::string& group = "", Discipline d = kSpeed) {
  return s.Find(StandingKind::Round, group, d, roundId);
}
const StandingTable* DisciplineTable(const Standings& s, const std::string& group = "",
                                     Discipline d = kSpeed) {
  return s.Find(StandingKind::Discipline, group, d);
}
const StandingTable* OverallTable(const Standings& s, const std::string& group = "") {
  return s.Find(StandingKind::Overall, group);
}

// Points are best time over own time times 100. Cleo's 8 s is best, so Anna gets 8/10 × 100 = 80
// and Bert 8/12.5 × 100 = 64.
TEST(Standings, PercentOfBestGivesTheWinner100AndACorrectionMovesEverybody) {
  Event e;
  e.Competitor(1, "1 Anna").Competitor(2, "2 Bert").Competitor(3, "3 Cleo").Round(100, 1);
  e.Run(1, 100, 10000).Run(2, 100, 12500).Run(3, 100, 8000);
  Standings s = ComputeStandings(e.in);
  EXPECT_EQ(Rows(RoundTable(s, 100)),
            (Lines{"1 3 Cleo 8.000| = 100.000", "2 1 Anna 10.000| = 80.000",
                   "3 2 Bert 12.500| = 64.000"}));
  EXPECT_EQ(Rows(OverallTable(s)), (Lines{"1 3 Cleo 100.000 = 100.000", "2 1 Anna 80.000 = 80.000",
                                          "3 2 Bert 64.000 = 64.000"}));

  // Cleo's time corrected: the best time is Anna's now, and every competitor's points move.
  e.in.runs[2].timeMs = 16000;
  // Standings are recomputed from the edited input. With Cleo at 16 s, Anna's 10 s becomes best,
  // Bert gets 10/12.5 = 80 and Cleo 10/16 = 62.5.
  s = ComputeStandings(e.in);
  EXPECT_EQ(Rows(RoundTable(s, 100)),
            (Lines{"1 1 Anna 10.000| = 100.000", "2 2 Bert 12.500| = 80.000",
                   "3 3 Cleo 16.000| = 62.500"}));
  EXPECT_EQ(Rows(DisciplineTable(s)),
            (Lines{"1 1 Anna 100.000 = 100.000", "2 2 Bert 80.000 = 80.000",
                   "3 3 Cleo 62.500 = 62.500"}));
  const StandingTable* round = RoundTable(s, 100);
  // Titles read group, discipline and round name, joined by " · "; a round with no name is titled
  // by its number.
  EXPECT_EQ(round->title, "All · Speed · Round 1");
  EXPECT_EQ(round->columns, (Lines{"Time", "Penalty"}));
  EXPECT_EQ(round->totalColumn, "Points");
  EXPECT_EQ(round->profileLine, ProfileLine(Shipped("percent-of-best")));
  // The total field holds the unrounded number behind totalText.
  EXPECT_DOUBLE_EQ(round->rows[2].total, 62.5);
}

TEST(Standings, APenaltyAddsItsTimeOrMakesADefaultResult) {
  RuleProfile addTime = Shipped("percent-of-best");
  // Under AddTime the penalty joins the time. Anna's 10 s + 2 s = 12 s is best, Bert scores
  // 12/12.5 = 96 and Cleo 12/13.5 = 88.889.
  addTime.penalty = PenaltyRule::AddTime;
  const struct {
    RuleProfile profile;
    Lines rows;
  } cases[] = {
      // 10.000 + 2 s is 12.000, better than 12.500.
      {addTime,
       {"1 1 Anna 10.000|+2 = 100.000", "2 2 Bert 12.500| = 96.000",
        "3 3 Cleo 13.000|+0.5 = 88.889"}},
      // A penalty makes a default result, placed after every result with no points.
      {Shipped("percent-of-best"),
       {"1 2 Bert 12.500| = 100.000", "2 1 Anna DEF|+2 = 0.000", "2 3 Cleo DEF|+0.5 = 0.000"}},
  };
  for (const auto& c : cases) {
    Event e;
    e.Competitor(1, "1 Anna").Competitor(2, "2 Bert").Competitor(3, "3 Cleo").Round(100, 1);
    // Runs 1 and 3 carry penalties, which under the unmodified profile turn into DEF.
    e.Run(1, 100, 10000, 2000).Run(2, 100, 12500).Run(3, 100, 13000, 500);
    e.Profile(kSpeed, c.profile);
    EXPECT_EQ(Rows(RoundTable(ComputeStandings(e.in), 100)), c.rows) << RuleProfileText(c.profile);
  }
}

TEST(Standings, DnsDnfAndDefaultAreLastOrTheProfilesPoints) {
  RuleProfile fixed = Shipped("rank-points");
  // Gives DNS a fixed 10 points and DNF 8 instead of the place after the results.
  fixed.dns = {false, 10, false};
  fixed.dnf = {false, 8, false};
  const struct {
    RuleProfile profile;
    Lines round;
    Lines discipline;
  } cases[] = {
      // Rank points: two results, so every no-result shares third place and its 3 points.
      {Shipped("rank-points"),
       {"1 1 Anna 10.000| = 1", "2 5 Eve 11.000| = 2", "3 2 Bert DNS| = 3", "3 3 Cleo DNF| = 3",
        "3 4 Dan DEF|+1.5 = 3"},
       {"1 1 Anna 1 = 1", "2 5 Eve 2 = 2", "3 2 Bert 3 DNS = 3", "3 3 Cleo 3 DNF = 3",
        "3 4 Dan 3 DEF = 3"}},
      // DNS 10 and DNF 8 points; a default stays last (3).
      {fixed,
       {"1 1 Anna 10.000| = 1", "2 5 Eve 11.000| = 2", "3 2 Bert DNS| = 10", "3 3 Cleo DNF| = 8",
        "3 4 Dan DEF|+1.5 = 3"},
       {"1 1 Anna 1 = 1", "2 5 Eve 2 = 2", "3 4 Dan 3 DEF = 3", "4 3 Cleo 8 DNF = 8",
        "5 2 Bert 10 DNS = 10"}},
      // Percentage: the no-results score nothing.
      {Shipped("percent-of-best"),
       {"1 1 Anna 10.000| = 100.000", "2 5 Eve 11.000| = 90.909", "3 2 Bert DNS| = 0.000",
        "3 3 Cleo DNF| = 0.000", "3 4 Dan DEF|+1.5 = 0.000"},
       {"1 1 Anna 100.000 = 100.000", "2 5 Eve 90.909 = 90.909", "3 2 Bert 0.000 DNS = 0.000",
        "3 3 Cleo 0.000 DNF = 0.000", "3 4 Dan 0.000 DEF = 0.000"}},
  };
  for (const auto& c : cases) {
    Event e;
    e.Competitor(1, "1 Anna").Competitor(2, "2 Bert").Competitor(3, "3 Cleo");
    e.Competitor(4, "4 Dan").Competitor(5, "5 Eve").Round(100, 1);
    // Bert's run was made but he is marked DNS: the mark wins.
    e.Run(1, 100, 10000).Run(2, 100, 9000).Mark(2, 100, EventStatus::Dns).Missed(3, 100);
    // Dan's 9 s with a 1.5 s penalty becomes DEF under each of these profiles. Eve's 11 s keeps
    // Eve behind Anna.
    e.Run(4, 100, 9000, 1500).Run(5, 100, 11000);
    e.Profile(kSpeed, c.profile);
    const Standings s = ComputeStandings(e.in);
    EXPECT_EQ(Rows(RoundTable(s, 100)), c.round) << c.profile.name;
    // Lower rank points are better, so with fixed points the discipline table orders Dan 3, Cleo
    // 8, Bert 10 and places them 3, 4, 5, while the round keeps them sharing place 3.
    EXPECT_EQ(Rows(DisciplineTable(s)), c.discipline) << c.profile.name;
  }
}

TEST(Standings, AVoidRunIsRerunOrScoresAsTheProfileSays) {
  RuleProfile last = Shipped("percent-of-best");
  // The first field set makes a void run stand as a last-place no-result, scoring 0 here. The copy
  // below instead awards a fixed 50 points.
  last.voidRun = {true, 0, false};
  RuleProfile fifty = last;
  fifty.voidRun = {false, 50, false};
  const struct {
    RuleProfile profile;
    Lines rows;
  } cases[] = {
      // As if never run: Anna's re-run counts, Cleo has nothing yet.
      {Shipped("percent-of-best"),
       {"1 2 Bert 10.000| = 100.000", "2 1 Anna 11.000| = 90.909", "0 3 Cleo | = "}},
      // Last: the re-run still replaces Anna's void run; Cleo's stands as a no-result.
      {last, {"1 2 Bert 10.000| = 100.000", "2 1 Anna 11.000| = 90.909", "3 3 Cleo VOID| = 0.000"}},
      {fifty,
       {"1 2 Bert 10.000| = 100.000", "2 1 Anna 11.000| = 90.909", "3 3 Cleo VOID| = 50.000"}},
  };
  for (const auto& c : cases) {
    Event e;
    e.Competitor(1, "1 Anna").Competitor(2, "2 Bert").Competitor(3, "3 Cleo").Round(100, 1);
    // Order matters: Anna's void 9 s comes before her 11 s re-run, which is what replaces it.
    // Cleo's void 8 s has no re-run.
    e.VoidRun(1, 100, 9000).Run(2, 100, 10000).Run(1, 100, 11000).VoidRun(3, 100, 8000);
    e.Profile(kSpeed, c.profile);
    EXPECT_EQ(Rows(RoundTable(ComputeStandings(e.in), 100)), c.rows) << RuleProfileText(c.profile);
  }

  // A void re-run never takes away the run it was to replace when void runs are rerun.
  Event e;
  // Here the void run comes after a good run. The 11 s result stays, and as the only result it
  // scores 100.
  e.Competitor(1, "1 Anna").Round(100, 1).Run(1, 100, 11000).VoidRun(1, 100, 9000);
  EXPECT_EQ(Rows(RoundTable(ComputeStandings(e.in), 100)), (Lines{"1 1 Anna 11.000| = 100.000"}));
}

// Round places are A 1 then 3, B 2 then 2, and C 3 then 1, all summing to 4.
TEST(Standings, TiesAreSharedOrBrokenByTheBestOrTheLastRound) {
  // Rank points over two rounds: every competitor has 4 points.
  const struct {
    TieRule ties;
    Lines rows;
    Lines overall;  // one discipline: its standing, tie-break included
  } cases[] = {
      {TieRule::Shared,
       {"1 A 1|3 = 4", "1 B 2|2 = 4", "1 C 3|1 = 4"},
       {"1 A 4 = 4", "1 B 4 = 4", "1 C 4 = 4"}},
      // Anna and Cleo each won a round; Bert's best is a second place.
      {TieRule::BestRound,
       {"1 A 1|3 = 4", "1 C 3|1 = 4", "3 B 2|2 = 4"},
       {"1 A 4 = 4", "1 C 4 = 4", "3 B 4 = 4"}},
      {TieRule::LastRound,
       {"1 C 3|1 = 4", "2 B 2|2 = 4", "3 A 1|3 = 4"},
       {"1 C 4 = 4", "2 B 4 = 4", "3 A 4 = 4"}},
  };
  for (const auto& c : cases) {
    RuleProfile p = Shipped("rank-points");
    p.ties = c.ties;
    Event e;
    // Under Shared the tied rows keep competitor input order. Under BestRound the tie skips place
    // 2, so B is third. Under LastRound round 2 decides: C, B, A.
    e.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Round(100, 1).Round(200, 2);
    e.Run(1, 100, 10000).Run(2, 100, 11000).Run(3, 100, 12000);
    e.Run(1, 200, 12000).Run(2, 200, 11000).Run(3, 200, 10000).Profile(kSpeed, p);
    const Standings s = ComputeStandings(e.in);
    EXPECT_EQ(Rows(DisciplineTable(s)), c.rows) << RuleProfileText(p);
    // With a single discipline the overall table mirrors the discipline standing, tie-break
    // included.
    EXPECT_EQ(Rows(OverallTable(s)), c.overall) << RuleProfileText(p);
  }
}

// Whole points print 91 for both B and C, so they share place 2 in the standing, listed in input
// order. The round still ranks C's 10.99 s ahead of B's 11 s.
TEST(Standings, PointsTieOnlyWhenTheyPrintTheSameAtTheProfilesDecimals) {
  // 100 x 10 / 11 = 90.909..., 100 x 10 / 10.99 = 90.991...: equal as whole points only.
  // The round ranks the times; the standing ranks the points as printed.
  const struct {
    int decimals;
    Lines round;
    Lines discipline;
  } cases[] = {
      {0,
       {"1 A 10.000| = 100", "2 C 10.990| = 91", "3 B 11.000| = 91"},
       {"1 A 100 = 100", "2 B 91 = 91", "2 C 91 = 91"}},
      {3,
       {"1 A 10.000| = 100.000", "2 C 10.990| = 90.992", "3 B 11.000| = 90.909"},
       {"1 A 100.000 = 100.000", "2 C 90.992 = 90.992", "3 B 90.909 = 90.909"}},
      // Beyond what a profile file may say: kept to 6.
      {40,
       {"1 A 10.000| = 100.000000", "2 C 10.990| = 90.991811", "3 B 11.000| = 90.909091"},
       {"1 A 100.000000 = 100.000000", "2 C 90.991811 = 90.991811", "3 B 90.909091 = 90.909091"}},
  };
  for (const auto& c : cases) {
    RuleProfile p = Shipped("percent-of-best");
    p.decimals = c.decimals;
    Event e;
    e.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Round(100, 1);
    // The case of 40 decimals is clamped to 6, which separates 90.991811 from 90.909091.
    e.Run(1, 100, 10000).Run(2, 100, 11000).Run(3, 100, 10990).Profile(kSpeed, p);
    const Standings s = ComputeStandings(e.in);
    EXPECT_EQ(Rows(RoundTable(s, 100)), c.round) << c.decimals;
    EXPECT_EQ(Rows(DisciplineTable(s)), c.discipline) << c.decimals;
  }
}

// Each class is scored only against its own members. Open gives Anna 100 and Bert 10/20 = 50; Zed,
// with no class, is alone in "All" with 100.
TEST(Standings, EachClassIsScoredApart) {
  Event e;
  e.Competitor(1, "1 Anna", "Open").Competitor(2, "2 Wanda", "Women");
  e.Competitor(3, "3 Bert", "Open").Competitor(4, "4 Xena", "Women").Competitor(5, "5 Zed");
  e.Round(100, 1, kSpeed, "Final");
  e.Run(1, 100, 10000).Run(2, 100, 15000).Run(3, 100, 20000).Run(4, 100, 30000).Run(5, 100, 5000);
  const Standings s = ComputeStandings(e.in);
  // Classes keep their first-seen order with the ungrouped class last.
  EXPECT_EQ(s.groups, (Lines{"Open", "Women", ""}));
  EXPECT_EQ(Rows(RoundTable(s, 100, "Open")),
            (Lines{"1 1 Anna 10.000| = 100.000", "2 3 Bert 20.000| = 50.000"}));
  EXPECT_EQ(Rows(RoundTable(s, 100, "Women")),
            (Lines{"1 2 Wanda 15.000| = 100.000", "2 4 Xena 30.000| = 50.000"}));
  EXPECT_EQ(Rows(OverallTable(s, "")), (Lines{"1 5 Zed 100.000 = 100.000"}));
  EXPECT_EQ(RoundTable(s, 100, "Women")->title, "Women · Speed · Final");
  EXPECT_EQ(OverallTable(s, "")->title, "All · Overall");
  // Per class: the rounds, the disciplines, then the overall table.
  Lines titles;
  for (const StandingTable& t : s.tables) titles.push_back(t.title);
  // Table order within a class is its rounds, then its disciplines, then its overall table.
  EXPECT_EQ(titles, (Lines{"Open · Speed · Final", "Open · Speed", "Open · Overall",
                           "Women · Speed · Final", "Women · Speed", "Women · Overall",
                           "All · Speed · Final", "All · Speed", "All · Overall"}));
}

// A scores 100, 50, 80 and B 80, 100, 100. Counting the best two drops A's 50 and B's 80, giving
// 180 and 200; dropped cells print in parentheses. Zero counts all rounds: 230 and 280.
TEST(Standings, OnlyTheBestCountingRoundsCount) {
  const struct {
    int counting;
    Lines rows;
  } cases[] = {
      {2, {"1 B (80.000)|100.000|100.000 = 200.000", "2 A 100.000|(50.000)|80.000 = 180.000"}},
      {0, {"1 B 80.000|100.000|100.000 = 280.000", "2 A 100.000|50.000|80.000 = 230.000"}},
  };
  for (const auto& c : cases) {
    RuleProfile p = Shipped("percent-of-best");
    p.countingRounds = c.counting;
    Event e;
    e.Competitor(1, "A").Competitor(2, "B").Round(100, 1).Round(200, 2).Round(300, 3);
    e.Run(1, 100, 10000).Run(2, 100, 12500).Run(1, 200, 20000).Run(2, 200, 10000);
    e.Run(1, 300, 12500).Run(2, 300, 10000).Profile(kSpeed, p);
    EXPECT_EQ(Rows(DisciplineTable(ComputeStandings(e.in))), c.rows) << c.counting;
  }
}

TEST(Standings, BestTimeAndSumOfTimesRankResultsBeforeNoResults) {
  Event best;
  best.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Competitor(4, "D");
  // Under best-time the total is the best single time. A's 10.5 s is dropped for 9.8 s, and B
  // keeps 9.9 s despite the DNF.
  best.Round(100, 1).Round(200, 2).Profile(kSpeed, "best-time");
  best.Run(1, 100, 10500).Run(1, 200, 9800).Run(2, 100, 9900).Missed(2, 200);
  best.Mark(3, 100, EventStatus::Dns).Mark(3, 200, EventStatus::Dns);
  Standings s = ComputeStandings(best.in);
  EXPECT_EQ(Rows(DisciplineTable(s)), (Lines{"1 A (10.500)|9.800 = 9.800", "2 B 9.900|DNF = 9.900",
                                             "3 C DNS|DNS = DNS", "0 D | = "}));
  EXPECT_EQ(DisciplineTable(s)->totalColumn, "Best");
  EXPECT_EQ(Rows(RoundTable(s, 200)),
            (Lines{"1 A 9.800| = 9.800", "2 B DNF| = DNF", "2 C DNS| = DNS", "0 D | = "}));
  EXPECT_EQ(RoundTable(s, 200)->totalColumn, "Result");

  // Sum of times, penalties added: a competitor with fewer times ranks after all with more.
  Event sum;
  sum.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Round(100, 1).Round(200, 2);
  sum.Profile(kSpeed, "sum-of-times");
  // With the penalty, A's round 2 is 9 + 2 = 11 s, so A totals 21 s. C totals 21.1 s. B's 9 s
  // alone ranks last because B has fewer times.
  sum.Run(1, 100, 10000).Run(1, 200, 9000, 2000).Run(2, 100, 9000).Missed(2, 200);
  sum.Run(3, 100, 10500).Run(3, 200, 10600);
  s = ComputeStandings(sum.in);
  EXPECT_EQ(
      Rows(DisciplineTable(s)),
      (Lines{"1 A 10.000|11.000 = 21.000", "2 C 10.500|10.600 = 21.100", "3 B 9.000|DNF = 9.000"}));
  EXPECT_EQ(DisciplineTable(s)->totalColumn, "Total");
}

TEST(Standings, TheJudgesLatestEntryScoresADistanceRound) {
  Event e;
  e.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Competitor(4, "D");
  e.Round(100, 1, kDistance, "Distance 1");
  // A's second entry, 8000, replaces the 7000, so A has 80 m against B's best 100 m and scores 80.
  // C's default scores 0 but is still placed.
  e.Judge(1, 100, 7000).Judge(1, 100, 8000).Judge(2, 100, 10000).JudgeDefault(3, 100);
  // D has only a timed run, so D stays unplaced in the judged round.
  e.Run(4, 100, 9000);  // a timed run does not score a judged round
  Standings s = ComputeStandings(e.in);
  const StandingTable* t = RoundTable(s, 100, "", kDistance);
  EXPECT_EQ(Rows(t), (Lines{"1 B 100.00 m = 100.000", "2 A 80.00 m = 80.000", "3 C DEF = 0.000",
                            "0 D  = "}));
  EXPECT_EQ(t->columns, (Lines{"Distance"}));
  EXPECT_EQ(t->title, "All · Distance · Distance 1");

  // Nobody beyond zero: nobody scores.
  Event zero;
  zero.Competitor(1, "A").Competitor(2, "B").Round(100, 1, Discipline::ZoneAccuracy);
  // With a best of zero, nobody gets points and both share place 1. ZoneAccuracy values print
  // without the metre unit.
  zero.Judge(1, 100, 0).Judge(2, 100, 0);
  s = ComputeStandings(zero.in);
  EXPECT_EQ(Rows(RoundTable(s, 100, "", Discipline::ZoneAccuracy)),
            (Lines{"1 A 0.00 = 0.000", "1 B 0.00 = 0.000"}));
}

TEST(Standings, OverallSumsPointsOfTheSameKindElsePlaces) {
  // Speed: A 10 s, B 20 s, C 15 s. Distance: A 10 m, B 40 m, C 50 m (C may lack it).
  const struct {
    std::string speed, distance;
    bool cMissesDistance;
    std::string totalColumn;
    Lines rows;
  } cases[] = {
      // Percent: speed A 100, B 50, C 66.667; distance A 25, B 100 (C none).
      {"percent-of-best",
       "percent-of-best",
       true,
       "Points",
       {"1 B 50.000|100.000 = 150.000", "2 A 100.000|25.000 = 125.000", "3 C 66.667| = 66.667"}},
      // Rank points: A 1+2, B 3+1; C, with one round only, after both.
      {"rank-points", "rank-points", true, "Points", {"1 A 1|2 = 3", "2 B 3|1 = 4", "3 C 2| = 2"}},
      // Best time and percentage do not add up: places do. A 1+3, B 3+2, C 2+1.
      {"best-time",
       "percent-of-best",
       false,
       "Places",
       {"1 C 2|1 = 3", "2 A 1|3 = 4", "3 B 3|2 = 5"}},
      // A discipline not scored yet counts as the place after its last (C: 2 + 3).
      {"best-time",
       "percent-of-best",
       true,
       "Places",
       {"1 A 1|2 = 3", "2 B 3|1 = 4", "3 C 2| = 5"}},
  };
  for (const auto& c : cases) {
    Event e;
    e.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Round(100, 1);
    e.Round(200, 2, kDistance).Profile(kSpeed, c.speed).Profile(kDistance, c.distance);
    e.Run(1, 100, 10000).Run(2, 100, 20000).Run(3, 100, 15000).Judge(1, 200, 1000);
    e.Judge(2, 200, 4000);
    // When C has no distance entry, only two competitors are placed there, so C counts as place 3
    // and totals 2 + 3 = 5.
    if (!c.cMissesDistance) e.Judge(3, 200, 5000);
    const Standings s = ComputeStandings(e.in);
    const StandingTable* t = OverallTable(s);
    EXPECT_EQ(Rows(t), c.rows) << c.speed << " " << c.distance;
    EXPECT_EQ(t->columns, (Lines{"Speed", "Distance"}));
    EXPECT_EQ(t->totalColumn, c.totalColumn);
    EXPECT_EQ(t->profileLine, "");
  }
}

TEST(Standings, CompetitorsWithNothingYetAreListedLastUnplaced) {
  Event e;
  e.Competitor(1, "A").Competitor(2, "B").Competitor(3, "C").Round(100, 1).Round(200, 2);
  // Only C has a result. A and B are listed after C with place 0 and empty cells, in input order,
  // and a round with no entries lists everyone that way.
  e.Run(3, 100, 10000);
  const Standings s = ComputeStandings(e.in);
  EXPECT_EQ(Rows(DisciplineTable(s)), (Lines{"1 C 100.000| = 100.000", "0 A | = ", "0 B | = "}));
  EXPECT_EQ(Rows(RoundTable(s, 200)), (Lines{"0 A | = ", "0 B | = ", "0 C | = "}));

  // No competitors, or no rounds: nothing, or an overall table of nobody placed.
  EXPECT_TRUE(ComputeStandings(StandingsInput{}).tables.empty());
  Event noRounds;
  noRounds.Competitor(1, "A");
  const Standings none = ComputeStandings(noRounds.in);
  ASSERT_EQ(none.tables.size(), 1u);
  EXPECT_EQ(Rows(OverallTable(none)), (Lines{"0 A  = "}));
}

TEST(Standings, DrawStartOrderPutsTheLeaderLastUnlessAskedNot) {
  Event e;
  e.Competitor(1, "A", "Open").Competitor(2, "B", "Open").Competitor(3, "C", "Open");
  e.Competitor(4, "D", "Open").Competitor(5, "W1", "Women").Competitor(6, "W2", "Women");
  e.Round(100, 1).Round(200, 2, kDistance);
  e.Run(1, 100, 10000).Run(2, 100, 11000).Run(3, 100, 12000).Run(5, 100, 9000).Run(6, 100, 8000);
  const Standings s = ComputeStandings(e.in);
  // Women first, as they were; D has no place and starts first; 99 is in no standing.
  const std::vector<std::int64_t> previous = {5, 1, 2, 6, 3, 4, 99};
  const struct {
    Discipline d;
    bool reversed;
    // Reversed: W2 leads Women with 8 s, so 5 starts before 6. In Open, unplaced D starts first,
    // then C, B and leader A last. Not reversed puts the leader first after D.
    std::vector<std::int64_t> order;
  } cases[] = {
      {kSpeed, true, {5, 6, 4, 3, 2, 1, 99}},
      {kSpeed, false, {6, 5, 4, 1, 2, 3, 99}},
      // Distance has no standing yet: the overall one draws it.
      {kDistance, true, {5, 6, 4, 3, 2, 1, 99}},
      {Discipline::ZoneAccuracy, false, {6, 5, 4, 1, 2, 3, 99}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DrawStartOrder(s, c.d, previous, c.reversed), c.order)
        << DisciplineName(c.d) << " " << c.reversed;
  }
  // Only those in `previous` are ordered; a repeated id is kept once.
  EXPECT_EQ(DrawStartOrder(s, kSpeed, {3, 1, 3}), (std::vector<std::int64_t>{3, 1}));
  EXPECT_TRUE(DrawStartOrder(s, kSpeed, {}).empty());
}

// Runs Python's own reader over `path`; its output, or "" when it failed.
std::string RunPython(const std::string& script, const std::string& path) {
  const std::string command = std::string(ZELVORA_PYTHON3) + " -c '" + script + "' " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  // A nonzero exit status, such as a Python exception, fails the test, but the captured output is
  // still returned.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(Standings, JsonAndCsvCarryHostileTextSafely) {
  Event e;
  // Labels start with "=", contain commas, quotes, a newline and a non-ASCII letter, and one
  // carries invalid UTF-8 and a control byte. A group name contains a quote.
  e.Competitor(1, "=HYPERLINK(\"x\")", "Open").Competitor(2, "Berg, \"Anna\"\nÅse", "Open");
  e.Competitor(3, std::string("Bad \xFF\xC0\x80 byte\x01"), "Wo\"men");
  e.Round(100, 1).Run(1, 100, 10000, 2000).Run(2, 100, 12500).Run(3, 100, 9000);
  RuleProfile p = Shipped("percent-of-best");
  p.penalty = PenaltyRule::AddTime;
  e.Profile(kSpeed, p);
  const Standings s = ComputeStandings(e.in);

  TempFolder folder;
  // The whole standings are exported; the script finds the quoted group's round table and prints
  // its first label as hex bytes.
  folder.Write("all.json", StandingsJson(s));
  // Python's strict UTF-8 and JSON readers take it; hostile bytes became U+FFFD.
  EXPECT_EQ(RunPython("import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                      "t=[x for x in d[\"tables\"] if x[\"group\"]==\"Wo\\\"men\"][0]; "
                      "print(d[\"groups\"]); print(t[\"kind\"], t[\"round\"], "
                      "t[\"rows\"][0][\"label\"].encode().hex(), t[\"rows\"][0][\"total\"])",
                      folder / "all.json"),
            "['Open', 'Wo\"men']\nround 1 " + std::string("42616420efbfbdefbfbdefbfbd2062797465") +
                "01 100.000\n");
  // Restricting the export to one group keeps only that class's three tables. Table 2 is the
  // overall one, where Anna's label comes first with 100 points.
  folder.Write("open.json", StandingsJson(s, "Open"));
  EXPECT_EQ(RunPython("import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                      "print(d[\"groups\"], [t[\"kind\"] for t in d[\"tables\"]], "
                      "[r[\"label\"] for r in d[\"tables\"][2][\"rows\"]])",
                      folder / "open.json"),
            "['Open'] ['round', 'discipline', 'overall'] ['=HYPERLINK(\"x\")', "
            "'Berg, \"Anna\"\\nÅse']\n");

  // CSV: quoted where needed, and no cell a spreadsheet would run as a formula.
  const std::string csv = StandingTableCsv(*RoundTable(s, 100, "Open"));
  // The CSV starts with a UTF-8 byte order mark and ends each row with CRLF. A cell starting with
  // "=" or "+" gets an apostrophe prefix. Quoted cells double their inner quotes and keep the
  // newline.
  EXPECT_EQ(csv,
            "\xEF\xBB\xBFPlace,Competitor,Time,Penalty,Points\r\n"
            "1,\"'=HYPERLINK(\"\"x\"\")\",10.000,'+2,100.000\r\n"
            "2,\"Berg, \"\"Anna\"\"\nÅse\",12.500,,96.000\r\n");
  folder.Write("open.csv", csv);
  // utf-8-sig strips the byte order mark and strict mode rejects malformed quoting. Row 2, column
  // 1 is Berg's label, read back intact.
  EXPECT_EQ(RunPython("import csv,sys; print(list(csv.reader(open(sys.argv[1],encoding="
                      "\"utf-8-sig\",newline=\"\"),strict=True))[2][1])",
                      folder / "open.csv"),
            "Berg, \"Anna\"\nÅse\n");
}

}  // namespace
}  // namespace zelvora
