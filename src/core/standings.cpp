/*
 * Turns runs, judged results and DNS/DNF statuses into standings tables, and exports them as JSON
 * or CSV or uses them to draw a start order. ComputeStandings fills a grid with one Outcome per
 * round and competitor, applying runs, then judged results, then statuses, so a later input
 * overwrites an earlier one in the same slot. It then splits competitors into classes in
 * first-seen order and hands each class to ScoreClass. ScoreClass scores every round with
 * ScoreRound, sums each discipline's counted rounds with CountRounds, orders them with Rank and a
 * DisciplineRanker, and builds an overall table. Each class's output is its round tables by round
 * number, then its discipline tables, then its overall table.
 */
#include "standings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "run_export.h"

namespace zelvora {
namespace {

// What a competitor has in one round.
enum class Mark { None, Result, Default, Dns, Dnf, Void };

// The recorded state of one grid slot. None means nothing was recorded. For a speed result, value
// is time plus any positive penalty; timeMs and penaltyMs are kept apart for display.
struct Outcome {
  Mark mark = Mark::None;
  std::int64_t value = 0;  // the counted result: ms (penalty added if so), or hundredths
  std::int32_t timeMs = 0;
  std::int32_t penaltyMs = 0;
};

// Text for the no-result marks only; None and Result give an empty string, so callers print
// results themselves.
const char* MarkText(Mark m) {
  switch (m) {
    case Mark::Default:
      return "DEF";
    case Mark::Dns:
      return "DNS";
    case Mark::Dnf:
      return "DNF";
    case Mark::Void:
      return "VOID";
    case Mark::None:
    case Mark::Result:
      break;
  }
  return "";
}

// Callers pass 0 to 6 because ComputeStandings clamps every profile's decimals. A negative n
// yields 1.
std::int64_t Pow10(int n) {
  std::int64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// `units` of 10^-decimals as text: 12345 at 3 -> "12.345". Built in place: it runs for every
// cell of every table.
std::string UnitsText(std::int64_t units, int decimals) {
  // The magnitude is taken through unsigned arithmetic so that the most negative int64 still has
  // one.
  const bool negative = units < 0;
  const std::uint64_t v =
      negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  const auto scale = static_cast<std::uint64_t>(Pow10(decimals));
  char buf[48];
  char* end = buf;
  if (negative) *end++ = '-';
  // Writes the integer part. For example, -1205 at 2 decimals gives v = 1205, scale = 100 and
  // integer part 12.
  end = std::to_chars(end, buf + 24, v / scale).ptr;
  if (decimals > 0) {
    *end++ = '.';
    // Fraction digits are written from the right, so leading zeros are kept: 1205 % 100 = 5
    // becomes "05", giving "-12.05".
    std::uint64_t frac = v % scale;
    for (int i = decimals - 1; i >= 0; --i) {
      end[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    end += decimals;
  }
  return std::string(buf, end);
}

// A raw result (ms, or hundredths) at the profile's decimals, rounded half away from zero.
std::int64_t RawToUnits(std::int64_t raw, std::int64_t rawScale, int decimals) {
  const std::int64_t scale = Pow10(decimals);
  if (scale >= rawScale) return raw * (scale / rawScale);
  const std::int64_t div = rawScale / scale;
  return (raw + div / 2) / div;
}

// Zero or negative penalties give an empty cell. 2500 ms gives "2.500", trimmed to "+2.5". 2000 ms
// is trimmed through "2." to "+2".
std::string PenaltyText(std::int32_t ms) {
  if (ms <= 0) return {};
  std::string s = UnitsText(ms, 3);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return "+" + s;
}

// True for every mark except None and Result.
bool IsNoResult(Mark m) {
  return m == Mark::Default || m == Mark::Dns || m == Mark::Dnf || m == Mark::Void;
}

// Default, and any mark not listed, uses the default-result rule.
const NoResultScore& NoResultRule(const RuleProfile& p, Mark m) {
  switch (m) {
    case Mark::Dns:
      return p.dns;
    case Mark::Dnf:
      return p.dnf;
    case Mark::Void:
      return p.voidRun;
    default:
      return p.defaultResult;
  }
}

// Only these two scorings give points. Every other scoring is treated in this file as time
// scoring, where the raw results themselves are counted.
bool ScoresPoints(const RuleProfile& p) {
  return p.scoring == RoundScoring::PercentOfBest || p.scoring == RoundScoring::RankPoints;
}

// One competitor's score in one round, as its discipline counts it.
struct Score {
  // counted is set later by CountRounds when this round is among those summed.
  bool scored = false;     // anything in the round (a result or a no-result)
  bool isResult = false;   // a result (time scoring counts only these)
  std::int64_t units = 0;  // points, or the result, at the profile's decimals
  Mark mark = Mark::None;
  bool counted = false;
};

struct RoundInfo {
  const StandingsRound* round = nullptr;
  const RuleProfile* profile = nullptr;
  // rawScale is 1000 for speed times in ms and 100 for judged results in hundredths;
  // ComputeStandings sets both fields.
  bool lowerBetter = true;  // a time; distance and accuracy: higher is better
  std::int64_t rawScale = 1000;
};

// outcomes is a flat grid with one row of nComp slots per round, in sorted round order. profiles
// holds an entry for every discipline in kDisciplines.
struct Ctx {
  const StandingsInput& in;
  std::vector<RoundInfo> rounds;  // by number
  std::size_t nComp = 0;
  std::vector<Outcome> outcomes;  // [round * nComp + competitor]
  std::map<Discipline, RuleProfile> profiles;
};

std::string RoundLabel(const StandingsRound& r) {
  return r.name.empty() ? "Round " + std::to_string(r.number) : r.name;
}

// A speed cell shows the time without the penalty, which has its own column. Judged disciplines
// are formatted from hundredths by JudgedText.
std::string ResultText(const RoundInfo& ri, const Outcome& o) {
  if (o.mark != Mark::Result) return MarkText(o.mark);
  if (ri.round->discipline == Discipline::Speed) return UnitsText(o.timeMs, 3);
  return JudgedText(ri.round->discipline, o.value);
}

// Scores one round among a class's members (indices into the competitors); fills `scores`
// (one per member) and the round's table.
void ScoreRound(const Ctx& ctx, std::size_t roundIndex, const std::vector<std::size_t>& members,
                const std::string& groupName, std::vector<Score>& scores, StandingTable& table) {
  const RoundInfo& ri = ctx.rounds[roundIndex];
  const RuleProfile& p = *ri.profile;
  const std::int64_t scale = Pow10(p.decimals);
  const bool points = ScoresPoints(p);
  // Points at this round's row of the outcome grid.
  const Outcome* row = &ctx.outcomes[roundIndex * ctx.nComp];

  std::vector<std::size_t> results;  // member positions with a result, best first
  std::vector<std::size_t> noResults;
  // Members marked None land in neither list; they are scored zero and listed last.
  for (std::size_t m = 0; m < members.size(); ++m) {
    const Mark mark = row[members[m]].mark;
    if (mark == Mark::Result) results.push_back(m);
    if (IsNoResult(mark)) noResults.push_back(m);
  }
  // The stable sort keeps input member order among equal values, and that order decides row order
  // within a tie.
  std::stable_sort(results.begin(), results.end(), [&](std::size_t a, std::size_t b) {
    const std::int64_t va = row[members[a]].value;
    const std::int64_t vb = row[members[b]].value;
    return ri.lowerBetter ? va < vb : va > vb;
  });
  // The best value is the first after sorting. It is only read when there are results, so 0 is a
  // placeholder.
  const std::int64_t best = results.empty() ? 0 : row[members[results[0]]].value;

  scores.assign(members.size(), Score{});
  std::vector<int> places(members.size(), 0);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::size_t m = results[i];
    const bool tie = i > 0 && row[members[results[i - 1]]].value == row[members[m]].value;
    // Equal values share the earlier place. Values 10, 10 and 12 give places 1, 1 and 3.
    places[m] = tie ? places[results[i - 1]] : static_cast<int>(i) + 1;
    Score& s = scores[m];
    s.scored = s.isResult = true;
    s.mark = Mark::Result;
    const std::int64_t own = row[members[m]].value;
    if (p.scoring == RoundScoring::PercentOfBest) {
      double pct = 0;
      // Times score best/own and distances or scores own/best, so the best result always scores
      // 100. Example: best 50000 ms and own 62500 ms give 80%, which is 8000 units at 2 decimals.
      if (ri.lowerBetter) {
        pct = own > 0 ? 100.0 * static_cast<double>(best) / static_cast<double>(own) : 0;
      } else {
        pct = best > 0 ? 100.0 * static_cast<double>(own) / static_cast<double>(best) : 0;
      }
      s.units = std::llround(pct * static_cast<double>(scale));
    } else if (p.scoring == RoundScoring::RankPoints) {
      // Rank points are the place itself, so tied results get the same points.
      s.units = places[m] * scale;
    } else {
      // Time scoring keeps the result itself, rescaled to the profile's decimals.
      s.units = RawToUnits(own, ri.rawScale, p.decimals);
    }
  }
  // Every no-result shares the place after the last result. With 4 results, each no-result is
  // placed 5.
  const int lastPlace = static_cast<int>(results.size()) + 1;
  for (std::size_t m : noResults) {
    places[m] = lastPlace;
    Score& s = scores[m];
    s.scored = true;
    s.mark = row[members[m]].mark;
    const NoResultScore& rule = NoResultRule(p, s.mark);
    // Time scoring gives no units and shows the mark instead. A fixed rule gives its points. A
    // "last" rule gives the last place's rank points, or 0 under percent scoring.
    if (!points) {
      s.units = 0;
    } else if (!rule.last) {
      s.units = std::llround(rule.points * static_cast<double>(scale));
    } else {
      s.units = p.scoring == RoundScoring::RankPoints ? lastPlace * scale : 0;
    }
  }

  const Discipline d = ri.round->discipline;
  table.kind = StandingKind::Round;
  table.discipline = d;
  table.roundId = ri.round->id;
  table.group = groupName;
  table.title = (groupName.empty() ? std::string("All") : groupName) + " · " + DisciplineName(d) +
                " · " + RoundLabel(*ri.round);
  table.profileLine = ProfileLine(p);
  if (d == Discipline::Speed) {
    table.columns = {"Time", "Penalty"};
  } else {
    table.columns = {d == Discipline::Distance ? "Distance" : "Score"};
  }
  table.totalColumn = points ? "Points" : "Result";
  table.rows.reserve(members.size());
  // A member with nothing recorded keeps place 0 and gets one empty cell per column and no total.
  auto addRow = [&](std::size_t m) {
    const Outcome& o = row[members[m]];
    const StandingsCompetitor& c = ctx.in.competitors[members[m]];
    StandingRow r;
    r.place = places[m];
    r.competitorId = c.id;
    r.label = c.label;
    r.group = c.group;
    if (o.mark != Mark::None) {
      r.cells.push_back(ResultText(ri, o));
      if (d == Discipline::Speed) r.cells.push_back(PenaltyText(o.penaltyMs));
      const Score& s = scores[m];
      r.total = static_cast<double>(s.units) / static_cast<double>(scale);
      // Under time scoring a no-result shows its mark, for example "DNF", as its total instead of
      // 0.
      r.totalText = points || s.isResult ? UnitsText(s.units, p.decimals) : MarkText(o.mark);
    } else {
      r.cells.assign(table.columns.size(), std::string());
    }
    table.rows.push_back(std::move(r));
  };
  // Rows go results first (best first), then no-results, then members with nothing, each in member
  // order.
  for (std::size_t m : results) addRow(m);
  for (std::size_t m : noResults) addRow(m);
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (row[members[m]].mark == Mark::None) addRow(m);
  }
}

// A competitor's standing in one discipline of their class.
struct DisciplineEntry {
  std::size_t member = 0;
  std::vector<Score> scores;  // one per round of the discipline
  int counted = 0;            // rounds counted (time scoring: results counted)
  std::int64_t total = 0;     // units
  bool any = false;           // anything scored in the discipline
  bool hasResult = false;     // time scoring: a result among them
  int place = 0;
};

// Better first: -1 when a ranks before b, 1 after, 0 equal.
int Cmp(std::int64_t a, std::int64_t b, bool lowerBetter) {
  if (a == b) return 0;
  return (a < b) == lowerBetter ? -1 : 1;
}

struct DisciplineRanker {
  const RuleProfile& p;
  bool lowerBetter;  // of the totals and of each round's units

  // Compares totals only. Time scoring puts anyone with a result ahead of anyone without one; two
  // entries without a result are equal.
  int Primary(const DisciplineEntry& a, const DisciplineEntry& b) const {
    if (ScoresPoints(p)) {
      // Rank points: a competitor who has not run a round yet is not ahead for it.
      if (p.scoring == RoundScoring::RankPoints && a.counted != b.counted) {
        // Fewer rank points wins, so without this check a competitor with fewer rounds would lead
        // on a smaller sum.
        return a.counted > b.counted ? -1 : 1;
      }
      return Cmp(a.total, b.total, lowerBetter);
    }
    if (a.hasResult != b.hasResult) return a.hasResult ? -1 : 1;
    if (!a.hasResult) return 0;
    // Sum of times: more counted results rank first, since a shorter sum over fewer rounds is not
    // a better total.
    if (p.scoring == RoundScoring::SumOfTimes && a.counted != b.counted) {
      return a.counted > b.counted ? -1 : 1;
    }
    return Cmp(a.total, b.total, lowerBetter);
  }

  // Same test as CountRounds uses to pick candidate rounds.
  bool Usable(const Score& s) const { return s.scored && (ScoresPoints(p) || s.isResult); }

  int TieBreak(const DisciplineEntry& a, const DisciplineEntry& b) const {
    // Best round: each side's single best usable round is compared, and a side with any usable
    // round beats one with none.
    if (p.ties == TieRule::BestRound) {
      std::optional<std::int64_t> ba, bb;
      for (std::size_t i = 0; i < a.scores.size(); ++i) {
        if (Usable(a.scores[i]) && (!ba || Cmp(a.scores[i].units, *ba, lowerBetter) < 0)) {
          ba = a.scores[i].units;
        }
        if (Usable(b.scores[i]) && (!bb || Cmp(b.scores[i].units, *bb, lowerBetter) < 0)) {
          bb = b.scores[i].units;
        }
      }
      if (ba && bb) return Cmp(*ba, *bb, lowerBetter);
      if (ba || bb) return ba ? -1 : 1;
    } else if (p.ties == TieRule::LastRound) {
      // Last round: walks back from the latest round. It skips rounds where either side has
      // nothing usable and decides at the first difference. Any other tie rule leaves the pair
      // equal.
      for (std::size_t i = a.scores.size(); i-- > 0;) {
        if (!Usable(a.scores[i]) || !Usable(b.scores[i])) continue;
        if (const int c = Cmp(a.scores[i].units, b.scores[i].units, lowerBetter); c != 0) return c;
      }
    }
    return 0;
  }

  int Compare(const DisciplineEntry& a, const DisciplineEntry& b) const {
    if (const int c = Primary(a, b); c != 0) return c;
    return TieBreak(a, b);
  }
};

// Orders entries (all with something scored) best first and gives places; a tie-break that
// leaves two adjacent entries equal gives them one place.
template <typename Entry, typename Ranker>
void Rank(std::vector<Entry*>& entries, const Ranker& ranker) {
  // First pass orders by totals only; stable, so equal totals keep their input order.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Entry* a, const Entry* b) { return ranker.Primary(*a, *b) < 0; });
  // Within equal totals the tie rule orders; it compares pairs, so a plain insertion sort
  // keeps the order well defined whatever the rule.
  for (std::size_t start = 0; start < entries.size();) {
    // Finds the run of entries whose totals equal the first one in the run.
    std::size_t end = start + 1;
    while (end < entries.size() && ranker.Primary(*entries[start], *entries[end]) == 0) ++end;
    for (std::size_t i = start + 1; i < end; ++i) {
      // Moves an entry left only while it is strictly better than its neighbour, so entries the
      // tie rule leaves equal keep their order.
      for (std::size_t j = i; j > start && ranker.TieBreak(*entries[j], *entries[j - 1]) < 0; --j) {
        std::swap(entries[j], entries[j - 1]);
      }
    }
    start = end;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Places follow the full comparison with the previous entry only. Example: if only the second
    // and third are equal, places are 1, 2, 2, 4.
    const bool tie = i > 0 && ranker.Compare(*entries[i - 1], *entries[i]) == 0;
    entries[i]->place = tie ? entries[i - 1]->place : static_cast<int>(i) + 1;
  }
}

// Marks the rounds that count (the best N, earlier rounds first among equals) and sums them.
void CountRounds(const RuleProfile& p, bool lowerBetter, DisciplineEntry& e) {
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < e.scores.size(); ++i) {
    const Score& s = e.scores[i];
    if (s.scored) e.any = true;
    if (s.isResult) e.hasResult = true;
    // Usable rounds are every scored round under points scoring, but only results under time
    // scoring.
    if (s.scored && (ScoresPoints(p) || s.isResult)) usable.push_back(i);
  }
  // Best first. Indices start in round order and the sort is stable, so an earlier round wins
  // among equal units.
  std::stable_sort(usable.begin(), usable.end(), [&](std::size_t a, std::size_t b) {
    return Cmp(e.scores[a].units, e.scores[b].units, lowerBetter) < 0;
  });
  std::size_t n = usable.size();
  // Best time counts only the single best result. countingRounds caps the count when positive; 0
  // counts all usable rounds.
  if (p.scoring == RoundScoring::BestTime) n = std::min<std::size_t>(n, 1);
  if (p.countingRounds > 0) n = std::min(n, static_cast<std::size_t>(p.countingRounds));
  // Example with points, higher better, scores 80, 95, 90 and countingRounds 2: 95 and 90 count,
  // total 185, counted 2. The 80 is later shown in parentheses.
  e.total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    Score& s = e.scores[usable[k]];
    s.counted = true;
    e.total += s.units;
  }
  e.counted = static_cast<int>(n);
}

struct OverallEntry {
  std::size_t member = 0;
  std::int64_t total = 0;
  int counted = 0;
  bool any = false;
  int place = 0;
};

// TieBreak always returns 0, so Rank's tie pass changes nothing and Compare is Primary alone.
struct OverallRanker {
  bool lowerBetter;
  bool byCount;  // rank points: more counted rounds first
  int Primary(const OverallEntry& a, const OverallEntry& b) const {
    if (byCount && a.counted != b.counted) return a.counted > b.counted ? -1 : 1;
    return Cmp(a.total, b.total, lowerBetter);
  }
  int TieBreak(const OverallEntry&, const OverallEntry&) const { return 0; }
  int Compare(const OverallEntry& a, const OverallEntry& b) const { return Primary(a, b); }
};

struct DisciplineResult {
  Discipline discipline = Discipline::Speed;
  const RuleProfile* profile = nullptr;
  std::vector<DisciplineEntry> entries;  // one per member
  StandingTable table;
  // Number of entries that got a place. Sum-of-places overall scoring uses it for members with
  // nothing in the discipline.
  int placedCount = 0;
};

void ScoreClass(const Ctx& ctx, const std::string& group, const std::vector<std::size_t>& members,
                std::vector<StandingTable>& out) {
  std::vector<DisciplineResult> disciplines;
  // Discipline tables follow kDisciplines order. A discipline with no rounds gets no tables.
  for (Discipline d : kDisciplines) {
    std::vector<std::size_t> roundIdx;
    for (std::size_t r = 0; r < ctx.rounds.size(); ++r) {
      if (ctx.rounds[r].round->discipline == d) roundIdx.push_back(r);
    }
    if (roundIdx.empty()) continue;
    DisciplineResult dr;
    dr.discipline = d;
    // at() finds an entry because ComputeStandings fills profiles for every discipline.
    dr.profile = &ctx.profiles.at(d);
    dr.entries.resize(members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
      dr.entries[m].member = m;
      dr.entries[m].scores.resize(roundIdx.size());
    }
    // One score buffer is reused per round; column k of each entry takes that round's scores.
    std::vector<Score> scores;
    for (std::size_t k = 0; k < roundIdx.size(); ++k) {
      StandingTable table;
      ScoreRound(ctx, roundIdx[k], members, group, scores, table);
      for (std::size_t m = 0; m < members.size(); ++m) dr.entries[m].scores[k] = scores[m];
      out.push_back(std::move(table));
    }
    disciplines.push_back(std::move(dr));
  }
  // Round tables come first, by number, whatever their discipline.
  std::stable_sort(out.begin(), out.end(), [&](const StandingTable& a, const StandingTable& b) {
    auto number = [&](const StandingTable& t) {
      for (const RoundInfo& ri : ctx.rounds) {
        if (ri.round->id == t.roundId) return ri.round->number;
      }
      return 0;
    };
    return number(a) < number(b);
  });

  const std::string groupName = group.empty() ? std::string("All") : group;
  for (DisciplineResult& dr : disciplines) {
    const RuleProfile& p = *dr.profile;
    const bool judged = IsJudged(dr.discipline);
    // Rank points: fewest win; time scoring: a time's fewest, a distance's or score's most.
    const bool lowerBetter = p.scoring == RoundScoring::RankPoints || (!ScoresPoints(p) && !judged);
    std::vector<DisciplineEntry*> placed;
    for (DisciplineEntry& e : dr.entries) {
      CountRounds(p, lowerBetter, e);
      // Entries with nothing scored stay at place 0 and are listed after the placed ones.
      if (e.any) placed.push_back(&e);
    }
    Rank(placed, DisciplineRanker{p, lowerBetter});
    dr.placedCount = static_cast<int>(placed.size());

    StandingTable& t = dr.table;
    t.kind = StandingKind::Discipline;
    t.discipline = dr.discipline;
    t.group = group;
    t.title = groupName + " · " + DisciplineName(dr.discipline);
    t.profileLine = ProfileLine(p);
    std::vector<const RoundInfo*> rounds;
    for (const RoundInfo& ri : ctx.rounds) {
      if (ri.round->discipline == dr.discipline) {
        rounds.push_back(&ri);
        t.columns.push_back(RoundLabel(*ri.round));
      }
    }
    t.totalColumn = ScoresPoints(p)                       ? "Points"
                    : p.scoring == RoundScoring::BestTime ? "Best"
                                                          : "Total";
    const std::int64_t scale = Pow10(p.decimals);
    t.rows.reserve(members.size());
    auto addRow = [&](const DisciplineEntry& e) {
      const StandingsCompetitor& c = ctx.in.competitors[members[e.member]];
      StandingRow r;
      r.place = e.place;
      r.competitorId = c.id;
      r.label = c.label;
      r.group = c.group;
      r.cells.reserve(e.scores.size());
      // A never-scored round is an empty cell.
      for (const Score& s : e.scores) {
        std::string cell;
        if (s.scored) {
          if (ScoresPoints(p)) {
            cell = UnitsText(s.units, p.decimals);
            // Points cells name the mark of a no-result, for example "0.00 DNS".
            if (s.mark != Mark::Result) cell += std::string(" ") + MarkText(s.mark);
          } else {
            cell = s.isResult ? UnitsText(s.units, p.decimals) : MarkText(s.mark);
          }
          // Usable rounds that were not counted are wrapped in parentheses, for example "(80.00)".
          if (!s.counted && (ScoresPoints(p) || s.isResult)) {
            cell.insert(0, "(");
            cell += ")";
          }
        }
        r.cells.push_back(std::move(cell));
      }
      if (e.any) {
        r.total = static_cast<double>(e.total) / static_cast<double>(scale);
        if (ScoresPoints(p) || e.hasResult) {
          r.totalText = UnitsText(e.total, p.decimals);
        } else {
          // Time scoring without a result: the latest mark says why.
          for (const Score& s : e.scores) {
            // The loop runs to the end, so the last scored round's mark wins.
            if (s.scored) r.totalText = MarkText(s.mark);
          }
        }
      }
      t.rows.push_back(std::move(r));
    };
    // Placed entries come in rank order, then unscored members in member order.
    for (const DisciplineEntry* e : placed) addRow(*e);
    for (const DisciplineEntry& e : dr.entries) {
      if (!e.any) addRow(e);
    }
  }

  // Overall.
  StandingTable overall;
  overall.kind = StandingKind::Overall;
  overall.group = group;
  overall.title = groupName + " · Overall";
  for (const DisciplineResult& dr : disciplines)
    overall.columns.push_back(DisciplineName(dr.discipline));
  // Places are copied from the discipline table, and the only cell is the discipline's total text.
  if (disciplines.size() == 1) {
    // One discipline: its standing is the overall one, tie rule and all.
    const DisciplineResult& dr = disciplines[0];
    overall.totalColumn = dr.table.totalColumn;
    for (const StandingRow& src : dr.table.rows) {
      StandingRow r = src;
      r.cells = {src.totalText};
      overall.rows.push_back(std::move(r));
    }
  } else {
    // Points are summed only when every discipline uses the same points scoring. Otherwise places
    // are summed, with 0 decimals.
    bool allPercent = !disciplines.empty();
    bool allRank = !disciplines.empty();
    int decimals = 0;
    for (const DisciplineResult& dr : disciplines) {
      allPercent = allPercent && dr.profile->scoring == RoundScoring::PercentOfBest;
      allRank = allRank && dr.profile->scoring == RoundScoring::RankPoints;
      decimals = std::max(decimals, dr.profile->decimals);
    }
    const bool byPoints = allPercent || allRank;
    if (!byPoints) decimals = 0;
    std::vector<OverallEntry> entries(members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
      OverallEntry& e = entries[m];
      e.member = m;
      for (const DisciplineResult& dr : disciplines) {
        const DisciplineEntry& de = dr.entries[m];
        if (!de.any) continue;
        e.any = true;
        e.counted += de.counted;
        // Rescales to the largest decimals. A total of 955 at 1 decimal (95.5) becomes 9550 when
        // another discipline uses 2.
        if (byPoints) e.total += de.total * Pow10(decimals - dr.profile->decimals);
      }
      if (!byPoints && e.any) {
        // Sum of places; a discipline not yet scored counts as the place after its last.
        for (const DisciplineResult& dr : disciplines) {
          const DisciplineEntry& de = dr.entries[m];
          // Example: places 2 and 3 sum to 5. Missing the second discipline where 6 are placed
          // gives 2 + 7 = 9.
          e.total += de.any ? de.place : dr.placedCount + 1;
        }
      }
    }
    std::vector<OverallEntry*> placed;
    for (OverallEntry& e : entries) {
      if (e.any) placed.push_back(&e);
    }
    // Percent totals rank highest first. Rank-point sums and place sums rank lowest first, and
    // rank points also put more counted rounds first.
    Rank(placed, OverallRanker{!allPercent, allRank});
    overall.totalColumn = byPoints ? "Points" : "Places";
    auto addRow = [&](const OverallEntry& e) {
      const StandingsCompetitor& c = ctx.in.competitors[members[e.member]];
      StandingRow r;
      r.place = e.place;
      r.competitorId = c.id;
      r.label = c.label;
      r.group = c.group;
      for (const DisciplineResult& dr : disciplines) {
        const DisciplineEntry& de = dr.entries[e.member];
        if (!de.any) {
          r.cells.emplace_back();
        } else if (byPoints) {
          r.cells.push_back(UnitsText(de.total, dr.profile->decimals));
        } else {
          r.cells.push_back(std::to_string(de.place));
        }
      }
      if (e.any) {
        // Members with nothing in any discipline keep place 0 and an empty total.
        r.total = static_cast<double>(e.total) / static_cast<double>(Pow10(decimals));
        r.totalText = UnitsText(e.total, decimals);
      }
      overall.rows.push_back(std::move(r));
    };
    for (const OverallEntry* e : placed) addRow(*e);
    for (const OverallEntry& e : entries) {
      if (!e.any) addRow(e);
    }
  }
  for (DisciplineResult& dr : disciplines) out.push_back(std::move(dr.table));
  out.push_back(std::move(overall));
}

// JSON string of UTF-8 text; a byte that is not valid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, const std::string& s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    // Plain text goes over in one piece.
    std::size_t plain = i;
    // A run of printable ASCII, other than quote and backslash, is copied in one append.
    while (plain < n && p[plain] >= 0x20 && p[plain] < 0x7F && p[plain] != '"' &&
           p[plain] != '\\') {
      ++plain;
    }
    if (plain > i) {
      out.append(s, i, plain - i);
      i = plain;
      continue;
    }
    const unsigned char c = p[i];
    // Control characters, quote, backslash and DEL go to AppendJsonAscii.
    if (c < 0x80) {
      AppendJsonAscii(out, c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The leading byte gives the sequence length. Continuation bytes, C0, C1 and F5 to FF leave
    // len 0, so each is replaced; C2 as the lowest two-byte lead already rules out two-byte
    // overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of the string also fails.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      // Only the bad leading byte is replaced; decoding resumes at the next byte, so its followers
      // are examined again.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

const char* KindKey(StandingKind k) {
  switch (k) {
    case StandingKind::Round:
      return "round";
    case StandingKind::Discipline:
      return "discipline";
    case StandingKind::Overall:
      return "overall";
  }
  // Reached only for a value outside the listed kinds.
  return "round";
}

void AppendTable(std::string& out, const StandingTable& t, int roundNumber) {
  out += "{\"kind\":\"";
  out += KindKey(t.kind);
  out += '"';
  // Overall tables carry no discipline; only round tables carry a round number and id.
  if (t.kind != StandingKind::Overall) {
    out += ",\"discipline\":";
    AppendJsonString(out, DisciplineName(t.discipline));
  }
  if (t.kind == StandingKind::Round) {
    out += ",\"round\":" + std::to_string(roundNumber);
    out += ",\"roundId\":" + std::to_string(t.roundId);
  }
  out += ",\"group\":";
  AppendJsonString(out, t.group);
  out += ",\"title\":";
  AppendJsonString(out, t.title);
  out += ",\"profile\":";
  AppendJsonString(out, t.profileLine);
  out += ",\"columns\":[";
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, t.columns[i]);
  }
  out += "],\"totalColumn\":";
  AppendJsonString(out, t.totalColumn);
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const StandingRow& r = t.rows[i];
    if (i > 0) out += ',';
    // Row output has place, competitor id, label, cells and total text; the row's group and
    // numeric total are not written.
    out += "{\"place\":" + std::to_string(r.place);
    out += ",\"competitor\":" + std::to_string(r.competitorId);
    out += ",\"label\":";
    AppendJsonString(out, r.label);
    out += ",\"cells\":[";
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      if (k > 0) out += ',';
      AppendJsonString(out, r.cells[k]);
    }
    out += "],\"total\":";
    AppendJsonString(out, r.totalText);
    out += '}';
  }
  out += "]}";
}

// A null group writes every class. Otherwise the group list and the tables are both filtered to
// that one class.
std::string Json(const Standings& s, const std::string* group) {
  std::string out = "{\"groups\":[";
  std::size_t rows = 0;
  for (const StandingTable& t : s.tables) rows += t.rows.size() * (2 + t.columns.size());
  // The reserve is a size estimate from the cell count, to cut down on regrowth while appending.
  out.reserve(256 + rows * 24);
  bool first = true;
  for (const std::string& g : s.groups) {
    if (group && g != *group) continue;
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, g);
  }
  out += "],\"tables\":[";
  first = true;
  for (const StandingTable& t : s.tables) {
    if (group && t.group != *group) continue;
    if (!first) out += ',';
    first = false;
    AppendTable(out, t, t.kind == StandingKind::Round ? s.RoundNumber(t.roundId) : 0);
  }
  out += "]}";
  return out;
}

std::string CsvField(const std::string& text) {
  std::string field = text;
  // A spreadsheet runs a cell that starts so as a formula.
  if (!field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos) {
    field.insert(0, "'");
  }
  // Fields with a comma, quote, CR or LF are quoted and their quotes doubled: a"b,c becomes
  // "a""b,c".
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// Returns the first matching table. Discipline is ignored for overall tables and roundId is
// checked only for round tables.
const StandingTable* Standings::Find(StandingKind kind, const std::string& group,
                                     Discipline discipline, std::int64_t roundId) const {
  for (const StandingTable& t : tables) {
    if (t.kind != kind || t.group != group) continue;
    if (kind != StandingKind::Overall && t.discipline != discipline) continue;
    if (kind == StandingKind::Round && t.roundId != roundId) continue;
    return &t;
  }
  return nullptr;
}

// Linear search; an unknown id gives 0.
int Standings::RoundNumber(std::int64_t roundId) const {
  for (const auto& [id, number] : roundNumbers) {
    if (id == roundId) return number;
  }
  return 0;
}

Standings ComputeStandings(const StandingsInput& in) {
  Standings s;
  // nComp counts every competitor, duplicates included, so grid slots line up with competitor
  // indices.
  Ctx ctx{in, {}, in.competitors.size(), {}, {}};
  for (Discipline d : kDisciplines) {
    const auto it = in.profiles.find(d);
    // A discipline without a supplied profile uses DefaultProfile.
    ctx.profiles[d] = it != in.profiles.end() ? it->second : DefaultProfile(d);
    // A profile made in code may say anything; the printing and the sums keep to 0-6.
    ctx.profiles[d].decimals = std::clamp(ctx.profiles[d].decimals, 0, 6);
  }
  std::unordered_map<std::int64_t, std::size_t> roundOf;
  for (const StandingsRound& r : in.rounds) {
    // The first round with a given id is kept; the stored index is fixed after sorting.
    if (!roundOf.emplace(r.id, 0).second) continue;  // a repeated id counts once
    RoundInfo ri;
    ri.round = &r;
    ri.profile = &ctx.profiles.at(r.discipline);
    ri.lowerBetter = r.discipline == Discipline::Speed;
    ri.rawScale = r.discipline == Discipline::Speed ? 1000 : 100;
    ctx.rounds.push_back(ri);
  }
  // Stable, so rounds with equal numbers keep their input order.
  std::stable_sort(
      ctx.rounds.begin(), ctx.rounds.end(),
      [](const RoundInfo& a, const RoundInfo& b) { return a.round->number < b.round->number; });
  for (std::size_t i = 0; i < ctx.rounds.size(); ++i) {
    // roundOf must be rewritten after the sort so that ids map to grid rows.
    roundOf[ctx.rounds[i].round->id] = i;
    s.roundNumbers.emplace_back(ctx.rounds[i].round->id, ctx.rounds[i].round->number);
  }
  std::unordered_map<std::int64_t, std::size_t> competitorOf;
  std::vector<bool> duplicate(in.competitors.size(), false);
  for (std::size_t i = 0; i < in.competitors.size(); ++i) {
    // A repeated competitor id keeps the first index. Later copies are flagged and left out of
    // every class.
    if (!competitorOf.emplace(in.competitors[i].id, i).second) duplicate[i] = true;
  }
  ctx.outcomes.assign(ctx.rounds.size() * ctx.nComp, Outcome{});
  // Returns null for an unknown competitor or round, so such inputs are dropped.
  auto slot = [&](std::int64_t competitorId,
                  std::int64_t roundId) -> std::pair<Outcome*, std::size_t> {
    const auto c = competitorOf.find(competitorId);
    const auto r = roundOf.find(roundId);
    if (c == competitorOf.end() || r == roundOf.end()) return {nullptr, 0};
    return {&ctx.outcomes[r->second * ctx.nComp + c->second], r->second};
  };

  // Runs apply in input order, and each overwrites the slot, so the last run given for a round
  // counts. Runs for judged rounds are ignored.
  for (const StandingsRun& run : in.runs) {
    const auto [o, r] = slot(run.competitorId, run.roundId);
    if (!o || IsJudged(ctx.rounds[r].round->discipline)) continue;
    const RuleProfile& p = *ctx.rounds[r].profile;
    if (run.voided) {
      // A void run is as if never made, or scores as a no-result, and a later run replaces it.
      if (!p.voidRun.rerun) *o = Outcome{Mark::Void, 0, run.timeMs, run.penaltyMs};
      continue;
    }
    Outcome next{Mark::Result, 0, run.timeMs, run.penaltyMs};
    // A missed or timed-out run, or a time of 0 or less, is a DNF.
    if (run.missed || run.timedOut || run.timeMs <= 0) {
      next.mark = Mark::Dnf;
    } else if (run.penaltyMs > 0 && p.penalty == PenaltyRule::DefaultResult) {
      next.mark = Mark::Default;
    } else {
      // Negative penalties count as zero. Example: 41250 ms with a 2000 ms penalty gives value
      // 43250.
      next.value = static_cast<std::int64_t>(run.timeMs) + std::max<std::int32_t>(run.penaltyMs, 0);
    }
    *o = next;
  }
  for (const JudgedResult& j : in.judged) {
    const auto [o, r] = slot(j.competitorId, j.roundId);
    if (!o || !IsJudged(ctx.rounds[r].round->discipline)) continue;
    *o = j.isDefault ? Outcome{Mark::Default, 0, 0, 0} : Outcome{Mark::Result, j.hundredths, 0, 0};
  }
  // Statuses apply last and override any run or judged result in their slot; a None status leaves
  // it alone.
  for (const auto& [key, status] : in.statuses) {
    const auto [o, r] = slot(key.first, key.second);
    if (!o || status == EventStatus::None) continue;
    *o = Outcome{status == EventStatus::Dns ? Mark::Dns : Mark::Dnf, 0, 0, 0};
  }

  // Classes come in first-seen order, and members holds competitor indices in input order.
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < in.competitors.size(); ++i) {
    if (duplicate[i]) continue;
    const std::string& g = in.competitors[i].group;
    const auto it = std::find(s.groups.begin(), s.groups.end(), g);
    if (it == s.groups.end()) {
      s.groups.push_back(g);
      members.push_back({i});
    } else {
      members[static_cast<std::size_t>(it - s.groups.begin())].push_back(i);
    }
  }
  for (std::size_t g = 0; g < s.groups.size(); ++g) {
    std::vector<StandingTable> tables;
    ScoreClass(ctx, s.groups[g], members[g], tables);
    // Each class's tables are appended together, so tables stay grouped by class.
    for (StandingTable& t : tables) s.tables.push_back(std::move(t));
  }
  return s;
}

std::string StandingsJson(const Standings& s) {
  return Json(s, nullptr);
}

std::string StandingsJson(const Standings& s, const std::string& group) {
  return Json(s, &group);
}

std::string StandingTableCsv(const StandingTable& t) {
  // Output starts with the UTF-8 byte order mark and every row ends in CRLF.
  std::string out = "\xEF\xBB\xBF";
  auto row = [&](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      out += CsvField(fields[i]);
    }
    out += "\r\n";
  };
  std::vector<std::string> fields = {"Place", "Competitor"};
  fields.insert(fields.end(), t.columns.begin(), t.columns.end());
  fields.push_back(t.totalColumn);
  row(fields);
  for (const StandingRow& r : t.rows) {
    // An unplaced row has an empty place field.
    fields = {r.place > 0 ? std::to_string(r.place) : std::string(), r.label};
    fields.insert(fields.end(), r.cells.begin(), r.cells.end());
    fields.push_back(r.totalText);
    row(fields);
  }
  return out;
}

std::vector<std::int64_t> DrawStartOrder(const Standings& s, Discipline d,
                                         const std::vector<std::int64_t>& previous, bool reversed) {
  // Each competitor's class, from the overall tables (which list every competitor).
  std::unordered_map<std::int64_t, const std::string*> classOf;
  // A competitor id keeps the class of the first overall table that lists it.
  for (const StandingTable& t : s.tables) {
    if (t.kind != StandingKind::Overall) continue;
    for (const StandingRow& r : t.rows) classOf.emplace(r.competitorId, &t.group);
  }
  std::unordered_set<std::int64_t> wanted(previous.begin(), previous.end());
  std::vector<const std::string*> classes;
  // Classes are taken in the order their members first appear in previous.
  for (std::int64_t id : previous) {
    const auto it = classOf.find(id);
    if (it != classOf.end() &&
        std::find(classes.begin(), classes.end(), it->second) == classes.end()) {
      classes.push_back(it->second);
    }
  }
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> taken;
  for (const std::string* g : classes) {
    const StandingTable* table = s.Find(StandingKind::Discipline, *g, d);
    // The discipline table is used when anyone in it is placed; otherwise the class's overall
    // places are used.
    const bool anyPlaced = table && std::any_of(table->rows.begin(), table->rows.end(),
                                                [](const StandingRow& r) { return r.place > 0; });
    if (!anyPlaced) table = s.Find(StandingKind::Overall, *g);
    std::unordered_set<std::int64_t> placedIds;
    std::vector<std::int64_t> placed;
    if (table) {
      // Placed ids are kept in table order, best first, and only if they appear in previous; each
      // is taken once.
      for (const StandingRow& r : table->rows) {
        if (r.place > 0 && wanted.count(r.competitorId) &&
            placedIds.insert(r.competitorId).second) {
          placed.push_back(r.competitorId);
        }
      }
    }
    // Those without a place start first, in their previous order.
    for (std::int64_t id : previous) {
      const auto it = classOf.find(id);
      if (it != classOf.end() && it->second == g && !placedIds.count(id) &&
          taken.insert(id).second) {
        out.push_back(id);
      }
    }
    // With reversed set, the best-placed competitor starts last.
    if (reversed) std::reverse(placed.begin(), placed.end());
    for (std::int64_t id : placed) {
      if (taken.insert(id).second) out.push_back(id);
    }
  }
  // Ids in previous that no overall table lists go at the end, in their previous order.
  for (std::int64_t id : previous) {
    if (taken.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace zelvora
