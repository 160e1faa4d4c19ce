/*
 * Builds the runs of an event as they count now. Each stored run is copied with its penalty held
 * at zero or above, and the corrections are then replayed in the order given onto those copies,
 * found by run id. Penalties add up across corrections, while competitor, void and reinstate
 * corrections overwrite the field they set, so the last one wins. Status corrections need no run
 * and fill a separate (competitor, round) map that holds only DNS and DNF. The competitor list is
 * used only to relabel a run moved to another competitor.
 */
#include "run_corrections.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace zelvora {
namespace {
// Bounds of int32, used to clamp a correction's 64-bit value before it is added to a penalty.
constexpr std::int64_t kLeast = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
}  // namespace

std::string CompetitorLabel(const CompetitorRow& row) {
  // "12" and "Anna Berg" give "12 Anna Berg"; an empty bib gives the name alone.
  return row.bib.empty() ? row.name : row.bib + " " + row.name;
}

EventStatus EffectiveEvent::StatusOf(std::int64_t competitorId, std::int64_t roundId) const {
  const auto it = statuses.find({competitorId, roundId});
  return it == statuses.end() ? EventStatus::None : it->second;
}

EffectiveEvent ApplyCorrections(const std::vector<EventRun>& runs,
                                const std::vector<EventCorrection>& corrections,
                                const std::vector<EventCompetitor>& competitors) {
  EffectiveEvent out;
  out.runs.reserve(runs.size());
  std::unordered_map<std::int64_t, std::size_t> byId;
  for (const EventRun& r : runs) {
    // emplace keeps the first index if two stored runs share an id, so corrections apply to the
    // earlier one.
    byId.emplace(r.id, out.runs.size());
    out.runs.push_back({r, r.competitorId, r.name, std::max(0, r.penaltyMs), false});
  }
  std::unordered_map<std::int64_t, const CompetitorRow*> rows;
  for (const EventCompetitor& c : competitors) rows.emplace(c.id, &c.row);
  for (const EventCorrection& c : corrections) {
    if (c.kind == CorrectionKind::Status) {
      // Any status other than DNS or DNF, None included, removes the pair's entry, so StatusOf
      // then returns None.
      const auto status = static_cast<EventStatus>(c.value);
      if (status == EventStatus::Dns || status == EventStatus::Dnf) {
        out.statuses[{c.competitorId, c.roundId}] = status;
      } else {
        out.statuses.erase({c.competitorId, c.roundId});
      }
      continue;
    }
    const auto at = byId.find(c.runId);
    if (at == byId.end()) continue;
    EffectiveRun& run = out.runs[at->second];
    switch (c.kind) {
      case CorrectionKind::Competitor: {
        run.competitorId = c.competitorId;
        if (const auto row = rows.find(c.competitorId); row != rows.end()) {
          run.name = CompetitorLabel(*row->second);
        }
        break;
      }
      case CorrectionKind::Penalty:
        // The sum is formed in 64 bits and held between 0 and int32 max at each step. For example,
        // 2000 plus a delta of -5000 gives 0, and a later +1000 then gives 1000, not -2000.
        run.penaltyMs = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{run.penaltyMs} + std::clamp<std::int64_t>(c.value, kLeast, kMost), 0,
            kMost));
        break;
      case CorrectionKind::Void:
        run.voided = true;
        break;
      case CorrectionKind::Reinstate:
        run.voided = false;
        break;
      // Status corrections were handled before the run lookup; this case only keeps the switch
      // complete.
      case CorrectionKind::Status:
        break;
    }
  }
  return out;
}

}  // namespace zelvora
