#include "standings.h"

namespace zelvora {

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

Standings ComputeStandings(const StandingsInput& in) {
  (void)in;
  return {};
}

std::string StandingsJson(const Standings& s) {
  (void)s;
  return R"({"groups":[],"tables":[]})";
}

std::string StandingsJson(const Standings& s, const std::string& group) {
  (void)group;
  return StandingsJson(s);
}

std::string StandingTableCsv(const StandingTable& t) {
  (void)t;
  return {};
}

std::vector<std::int64_t> DrawStartOrder(const Standings& s, Discipline d,
                                         const std::vector<std::int64_t>& previous, bool reversed) {
  (void)s;
  (void)d;
  (void)reversed;
  return previous;
}

}  // namespace zelvora
