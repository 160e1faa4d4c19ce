// Rule profiles: how a competition scores a round, a penalty, DNS, DNF and a void run, how ties
// are broken and how many rounds count. A profile is data (a small text file a user can copy and
// change); the shipped ones name the rules and the edition they follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvora {

// What a round measures. The numbers are kept in event files.
enum class Discipline : int { Speed = 0, Distance = 1, ZoneAccuracy = 2 };
inline constexpr Discipline kDisciplines[] = {Discipline::Speed, Discipline::Distance,
                                              Discipline::ZoneAccuracy};

// "Speed", "Distance", "Zone accuracy".
const char* DisciplineName(Discipline d);
// The gates time speed; distance and zone accuracy are typed in by the judge.
inline bool IsJudged(Discipline d) {
  return d != Discipline::Speed;
}

enum class RoundScoring {
  PercentOfBest,  // 100 x best / own (a time), 100 x own / best (distance, accuracy); most wins
  RankPoints,     // 1 for first place, 2 for second...; fewest wins
  BestTime,       // the best single result counts
  SumOfTimes      // the sum of the counted rounds' results
};

enum class PenaltyRule {
  AddTime,       // a speed run's penalty seconds are added to its time
  DefaultResult  // a speed run with a penalty is a default result
};

// How a result that is no result (a default, DNS, DNF, a void run) scores.
struct NoResultScore {
  bool last = true;    // placed after every result of the round (rank points: that place's points)
  double points = 0;   // otherwise these points (percentage and rank-points scoring only)
  bool rerun = false;  // Void only: the run is as if never made (the competitor may run again)
};

enum class TieRule {
  Shared,     // equal totals share a place
  BestRound,  // the better best single round decides, then shared
  LastRound   // the better result in the latest round both have decides, then shared
};

struct RuleProfile {
  std::string name;     // "Percentage of the best"
  std::string source;   // the rules it follows
  std::string edition;  // their edition ("2017", "2024")
  RoundScoring scoring = RoundScoring::PercentOfBest;
  int decimals = 3;  // points (or seconds) are printed and compared to this many decimals
  PenaltyRule penalty = PenaltyRule::AddTime;
  NoResultScore defaultResult, dns, dnf, voidRun;
  TieRule ties = TieRule::Shared;
  int countingRounds = 0;  // 0: all rounds count; N: the best N
  // Judged disciplines: the bounds a typed-in value must keep, in hundredths (cm, 1/100 point).
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;  // 0: the discipline's own bound (JudgedMaximum)
};

// A profile read from text, or why not: "Line 7: Scoring must be one of percent-of-best,
// rank-points, best-time, sum-of-times".
struct ProfileParse {
  std::optional<RuleProfile> profile;
  std::string error;
};
ProfileParse ParseRuleProfile(const std::string& text);
// The same from a file: a regular file only, at most 64 KiB; the message names the file.
ProfileParse ReadRuleProfile(const std::string& path);
// The text that reads back as `p` (a shipped profile copied to a file by the user).
std::string RuleProfileText(const RuleProfile& p);
// "Percentage of the best (USPA ..., 2024)".
std::string ProfileLine(const RuleProfile& p);

struct ShippedProfile {
  std::string key;   // file name without ".profile": "percent-of-best"
  std::string text;  // the file's text
};
// The profiles that come with the program: percent-of-best, rank-points, best-time,
// sum-of-times (also installed as share/zelvora/profiles/<key>.profile).
const std::vector<ShippedProfile>& ShippedProfiles();
// The profile an event uses for `d` until the timekeeper picks another.
RuleProfile DefaultProfile(Discipline d);

// The judge's typed value ("12.34", "12,34", "87.5") in hundredths, or the message why not
// (bounds from the profile, else the discipline's own: distance 0-300 m, accuracy 0-100).
struct JudgedValue {
  std::optional<std::int64_t> hundredths;
  std::string error;
};
JudgedValue ParseJudgedValue(Discipline d, const RuleProfile& p, const std::string& text);
std::int64_t JudgedMaximum(Discipline d);
// "12.34 m", "87.50".
std::string JudgedText(Discipline d, std::int64_t hundredths);

}  // namespace zelvora
