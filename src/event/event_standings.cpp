// The event's standings, judge's results and rule profiles (the desk's part that scores).
#include <algorithm>

#include "event_desk.h"
#include "run_corrections.h"
#include "session.h"

namespace zelvora {

namespace {

// Returned by Judge, SetProfile and DrawStartOrder when no event file is open.
constexpr const char* kNoEvent = "No event is open";

// True for the empty string as well, because find_first_not_of then finds nothing: "" and " \t"
// are both blank, while " x" is not.
bool Blank(const std::string& s) {
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// The pointer points into rounds_, so a caller must not keep it past a change to rounds_; nullptr
// means the id is not in this event.
const EventRound* EventDesk::FindRound(std::int64_t id) const {
  const auto r = std::find_if(rounds_.begin(), rounds_.end(),
                              [id](const EventRound& e) { return e.id == id; });
  return r == rounds_.end() ? nullptr : &*r;
}

bool EventDesk::HasCompetitor(std::int64_t id) const {
  return std::any_of(competitors_.begin(), competitors_.end(),
                     [id](const EventCompetitor& e) { return e.id == id; });
}

void EventDesk::KeepRun(const EventRun& timed, std::int64_t competitorId, std::int32_t penaltyMs,
                        bool voided) {
  // A run timed while the current round is a judged one stays in the event as it was timed,
  // but scores nothing: distance and accuracy come from the judge only. A round never changes
  // its discipline and a run never changes its round, so it is left out for good.
  if (const EventRound* round = FindRound(timed.roundId); round && IsJudged(round->discipline)) {
    return;
  }
  StandingsRun run;
  run.competitorId = competitorId;
  run.roundId = timed.roundId;
  run.timeMs = timed.timeMs;
  run.penaltyMs = penaltyMs;
  run.missed = timed.missed;
  run.timedOut = timed.timedOut;
  run.voided = voided;
  // The index is taken before push_back, so it is the position of the run about to be appended;
  // KeptRun looks the run up through this map.
  keptRuns_[timed.id] = input_.runs.size();
  input_.runs.push_back(run);
}

// The pointer points into input_.runs, so a later KeepRun that grows the vector can move it. It is
// nullptr for runs that KeepRun left out because they were timed in a judged round.
StandingsRun* EventDesk::KeptRun(std::int64_t runId) {
  const auto found = keptRuns_.find(runId);
  return found == keptRuns_.end() ? nullptr : &input_.runs[found->second];
}

// Rebuilt from scratch from competitors_, so it must be called again after any change to the
// competitor list for the standings to see it.
void EventDesk::KeepCompetitors() {
  input_.competitors.clear();
  input_.competitors.reserve(competitors_.size());
  for (const EventCompetitor& c : competitors_) {
    input_.competitors.push_back({c.id, CompetitorLabel(c.row), c.row.group});
  }
}

void EventDesk::KeepRounds() {
  input_.rounds.clear();
  input_.rounds.reserve(rounds_.size());
  for (const EventRound& r : rounds_) {
    input_.rounds.push_back({r.id, r.number, r.name, r.discipline});
  }
}

// Cleared entries are dropped here, so a cleared (competitor, round) pair scores nothing from the
// judge. The order follows the order of judged_, not the order of entry.
void EventDesk::KeepJudged() {
  input_.judged.clear();
  for (const auto& [pair, e] : judged_) {
    if (e.kind == JudgedKind::Cleared) continue;
    input_.judged.push_back(
        {e.competitorId, e.roundId, e.kind == JudgedKind::Default, e.hundredths});
  }
}

// Each call builds a new immutable snapshot; anyone still holding the previous pointer keeps the
// old standings unchanged.
void EventDesk::Recompute() {
  standings_ = std::make_shared<const Standings>(ComputeStandings(input_));
  parts_.session.TellStandings(standings_);
}

std::string EventDesk::Judge(std::int64_t competitorId, std::int64_t roundId, JudgedKind kind,
                             const std::string& value, const std::string& reason) {
  // The checks run in this order, so a bad round is reported before a bad competitor, and a reason
  // is required even for a clear.
  if (!file_) return kNoEvent;
  const EventRound* round = FindRound(roundId);
  if (!round) return "No such round in the event";
  if (!IsJudged(round->discipline)) {
    return "Round " + std::to_string(round->number) +
           " is timed by the gates; the judge enters distance and zone accuracy rounds only";
  }
  if (!HasCompetitor(competitorId)) return "No such competitor in the event";
  if (Blank(reason)) return "Give a reason for the judge's entry";
  JudgedEntry e;
  e.competitorId = competitorId;
  e.roundId = roundId;
  e.kind = kind;
  e.reason = reason;
  // Only a Result carries a value; Default and Cleared keep the entry's default hundredths and
  // ignore `value`.
  if (kind == JudgedKind::Result) {
    // The value is parsed under the discipline's stored profile, or its default profile when none
    // has been set.
    const JudgedValue v = ParseJudgedValue(round->discipline, Profile(round->discipline), value);
    if (!v.hundredths) return v.error;
    e.hundredths = *v.hundredths;
  }
  // The file stores the entry first and hands back its id. judged_ then keeps only the latest
  // entry per pair, while the file keeps every entry for JudgedAudit; KeepJudged must run before
  // Recompute so the new standings include the entry.
  return Write([&] {
    e.id = file_->AddJudged(e);
    judged_[{competitorId, roundId}] = e;
    KeepJudged();
    Recompute();
  });
}

std::string EventDesk::EnterJudged(std::int64_t competitorId, std::int64_t roundId,
                                   const std::string& value, bool isDefault,
                                   const std::string& reason) {
  return Judge(competitorId, roundId, isDefault ? JudgedKind::Default : JudgedKind::Result, value,
               reason);
}

std::string EventDesk::ClearJudged(std::int64_t competitorId, std::int64_t roundId,
                                   const std::string& reason) {
  // The empty value is never parsed, because Judge parses only for JudgedKind::Result.
  return Judge(competitorId, roundId, JudgedKind::Cleared, {}, reason);
}

std::optional<JudgedEntry> EventDesk::Judged(std::int64_t competitorId,
                                             std::int64_t roundId) const {
  const auto found = judged_.find({competitorId, roundId});
  // A clear is kept in judged_ as an entry of its own, so it has to read here as no entry.
  if (found == judged_.end() || found->second.kind == JudgedKind::Cleared) return std::nullopt;
  return found->second;
}

std::vector<JudgedEntry> EventDesk::JudgedAudit(std::int64_t competitorId,
                                                std::int64_t roundId) const {
  std::vector<JudgedEntry> out;
  if (!file_) return out;
  try {
    // Reads the whole trail from the file, clears included, and returns the entries for this pair
    // in the order the file gives them.
    for (JudgedEntry& e : file_->Judged()) {
      if (e.competitorId == competitorId && e.roundId == roundId) out.push_back(std::move(e));
    }
  } catch (const EventError&) {
    // What the desk keeps still shows the entry that counts; the trail needs a readable file.
    out.clear();
  }
  return out;
}

std::string EventDesk::SetProfile(Discipline d, const std::string& text) {
  if (!file_) return kNoEvent;
  // The text is parsed before anything is written, so a text that does not parse changes neither
  // the file nor the desk.
  ProfileParse parsed = ParseRuleProfile(text);
  if (!parsed.profile) return parsed.error;
  return Write([&] {
    // The raw text is kept beside the parsed profile, so ProfileText returns exactly what was
    // entered rather than a re-rendered form.
    file_->SetProfileText(d, text);
    input_.profiles[d] = std::move(*parsed.profile);
    profileTexts_[d] = text;
    Recompute();
  });
}

RuleProfile EventDesk::Profile(Discipline d) const {
  const auto found = input_.profiles.find(d);
  // Returns a copy, falling back to DefaultProfile for a discipline with no profile set.
  return found == input_.profiles.end() ? DefaultProfile(d) : found->second;
}

std::string EventDesk::ProfileText(Discipline d) const {
  const auto found = profileTexts_.find(d);
  return found == profileTexts_.end() ? RuleProfileText(DefaultProfile(d)) : found->second;
}

std::shared_ptr<const Standings> EventDesk::CurrentStandings() const {
  return standings_;
}

std::string EventDesk::DrawStartOrder(std::int64_t roundId, bool reversed) {
  // Needs the standings as well as the file, because the draw ranks the competitors by
  // *standings_.
  if (!file_ || !standings_) return kNoEvent;
  const EventRound* round = FindRound(roundId);
  if (!round) return "No such round in the event";
  std::vector<std::int64_t> previous;
  try {
    previous = file_->StartOrder(roundId);
  } catch (const EventError& e) {
    return e.what();
  }
  // With no stored order for the round yet, the event's competitor order stands in as the previous
  // order.
  if (previous.empty()) {
    for (const EventCompetitor& c : competitors_) previous.push_back(c.id);
  }
  // Qualified with the namespace so the free drawing function is called and not this member of the
  // same name.
  return SetStartOrder(roundId,
                       zelvora::DrawStartOrder(*standings_, round->discipline, previous, reversed));
}

}  // namespace zelvora
