// Standings: each class's results per round, per discipline and overall, scored by the rule
// profiles. Plain data in, plain data out: the event desk builds the input from the event (the
// runs as corrected, the judge's results, DNS and DNF) and hands the result to every sink as
// one immutable snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rule_profile.h"
#include "start_order.h"  // EventStatus

namespace zelvora {

struct StandingsCompetitor {
  std::int64_t id = 0;
  std::string label;  // "12 Anna Berg"
  std::string group;  // the class; "" for none
};

struct StandingsRound {
  std::int64_t id = 0;
  int number = 0;
  std::string name;
  Discipline discipline = Discipline::Speed;
};

// A timed run as it counts now (corrections applied). In a speed round a competitor's last run
// that is not void counts (a re-run replaces); a missed or timed-out run is a DNF.
struct StandingsRun {
  std::int64_t competitorId = 0;
  std::int64_t roundId = 0;
  std::int32_t timeMs = 0;
  std::int32_t penaltyMs = 0;
  bool missed = false;
  bool timedOut = false;
  bool voided = false;
};

// The judge's result for a competitor in a distance or zone-accuracy round (the latest entry).
struct JudgedResult {
  std::int64_t competitorId = 0;
  std::int64_t roundId = 0;
  bool isDefault = false;
  std::int64_t hundredths = 0;  // cm, or 1/100 point
};

struct StandingsInput {
  std::vector<StandingsCompetitor> competitors;
  std::vector<StandingsRound> rounds;  // by number
  std::vector<StandingsRun> runs;      // in the order timed
  std::vector<JudgedResult> judged;
  // (competitor, round) -> DNS or DNF, as the timekeeper marked it; a mark wins over a run.
  std::map<std::pair<std::int64_t, std::int64_t>, EventStatus> statuses;
  // A discipline without an entry scores by DefaultProfile.
  std::map<Discipline, RuleProfile> profiles;
};

enum class StandingKind : int { Round = 0, Discipline = 1, Overall = 2 };

struct StandingRow {
  int place = 0;  // 1-based, equal for a tie; 0: nothing counted yet (listed last)
  std::int64_t competitorId = 0;
  std::string label;
  std::string group;
  // One per StandingTable::columns. A round table: the result ("2.345", "45.67 m", "DNS",
  // "DNF", "DEF", "VOID"), and in a speed round the penalty ("+2" or ""). A discipline table:
  // each round's points ("0.000 DNS" for a no-result) or, scored by time, its result, in
  // brackets when it does not count. Overall: each discipline's total, or its place when the
  // places are added up. All "" where nothing is scored yet.
  std::vector<std::string> cells;
  double total = 0;       // points; seconds for time scoring
  std::string totalText;  // as printed, to the profile's decimals; "" with place 0
};

struct StandingTable {
  StandingKind kind = StandingKind::Round;
  Discipline discipline = Discipline::Speed;  // Round and Discipline tables
  std::int64_t roundId = 0;                   // Round tables
  std::string group;
  std::string title;        // "Open · Speed · Round 2", "Open · Overall"
  std::string profileLine;  // ProfileLine of the profile that scored it ("" overall)
  std::vector<std::string> columns;
  std::string totalColumn;        // "Points", "Time"
  std::vector<StandingRow> rows;  // by place; unplaced last, in the competitors' order
};

struct Standings {
  std::vector<std::string> groups;    // the classes, in the competitors' order
  std::vector<StandingTable> tables;  // per class: each round by number, each discipline, overall
  std::vector<std::pair<std::int64_t, int>> roundNumbers;  // (round id, number), by number
  const StandingTable* Find(StandingKind kind, const std::string& group,
                            Discipline discipline = Discipline::Speed,
                            std::int64_t roundId = 0) const;
  // The round's number; 0 for a round these standings do not know.
  int RoundNumber(std::int64_t roundId) const;
};

// Every table for every class. Overall sums the discipline totals when every discipline with
// rounds scores points the same way (all percentage, or all rank points), else their places
// (a discipline not scored yet counts as the place after its last); with one discipline it is
// that discipline's standing. Rank points and sum of times rank a competitor with fewer scored
// rounds after those with more, so that one who has not run yet is not ahead for it.
Standings ComputeStandings(const StandingsInput& in);

// {"groups":[...],"tables":[{"kind":"round","discipline":"Speed","round":2,"roundId":12,
// "group":"Open","title":...,"profile":...,"columns":[...],"totalColumn":...,
// "rows":[{"place":1,"competitor":7,"label":...,"cells":[...],"total":"100.000"}]}]}; discipline
// tables have no "round", overall tables neither "round" nor "discipline". Text that is not
// valid UTF-8 gets U+FFFD. With `group`, only that class (in "groups" too) and its tables.
std::string StandingsJson(const Standings& s);
std::string StandingsJson(const Standings& s, const std::string& group);
// A table as CSV (RFC 4180, comma, a header line, CR LF, opened by a UTF-8 byte-order mark as
// the runs' CSV is): Place, Competitor, the columns, the total. A field starting with = + - @
// (or a tab or CR) gets a leading ' so that a spreadsheet never runs it as a formula.
std::string StandingTableCsv(const StandingTable& t);

// The start order of a round of `d` drawn from the standings: within each class (classes in
// the order of `previous`), by the discipline's standing, or the overall one while the
// discipline has none; `reversed` puts the leader last. Competitors without a place keep the
// order of `previous` and start first; those in no standing follow `previous` as they were.
std::vector<std::int64_t> DrawStartOrder(const Standings& s, Discipline d,
                                         const std::vector<std::int64_t>& previous,
                                         bool reversed = true);

}  // namespace zelvora
