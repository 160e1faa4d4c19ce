// An event's runs as they count: each run as timed, with the corrections made to it since
// applied in the order they were stored, and each competitor's DNS/DNF in each round. The
// stored runs are never changed; this is the one place that reads the corrections.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "competitor_row.h"
#include "event_file.h"

namespace zelvora {

// A competitor as the list box, the runs and next/on deck name them: "12 Anna Berg", or the
// name alone without a bib.
std::string CompetitorLabel(const CompetitorRow& row);

// One run as it counts now, beside the run as it was timed.
struct EffectiveRun {
  EventRun timed;                 // as stored, never changed
  std::int64_t competitorId = 0;  // 0: none
  std::string name;               // the competitor's label after a change, else as timed
  std::int32_t penaltyMs = 0;     // never below zero
  bool voided = false;
};

struct EffectiveEvent {
  std::vector<EffectiveRun> runs;  // in the order stored
  // (competitor, round) -> DNS or DNF; pairs without a status are left out.
  std::map<std::pair<std::int64_t, std::int64_t>, EventStatus> statuses;

  EventStatus StatusOf(std::int64_t competitorId, std::int64_t roundId) const;
};

// Applies `corrections` in their order: a competitor change sets the competitor and its label
// (a competitor no longer in `competitors` keeps the run's name), a penalty adds its delta and
// holds at zero at each step as the list does, void and reinstate set the flag, a status sets
// (or with None clears) the pair's status. A correction naming no run of `runs` is skipped.
EffectiveEvent ApplyCorrections(const std::vector<EventRun>& runs,
                                const std::vector<EventCorrection>& corrections,
                                const std::vector<EventCompetitor>& competitors);

}  // namespace zelvora
