/*
 * Ties an open event file to the session's course. Adopt reads the file and rebuilds every cache
 * (competitors, rounds, the current start order, statuses, where each run counts, run counts per
 * competitor and round, judged results, profiles and the standings input), then hands the runs to
 * the course and installs an EventLog whose callbacks, Stored and PenaltyStored, keep those caches
 * current as runs arrive. Corrections of a run go through Correct, which writes the audit row
 * before touching the course; other edits go through Write. Most changes end in Recompute, and
 * CloseEvent clears everything and detaches the log from the session.
 */
#include "event_desk.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "event_log.h"
#include "file_error.h"
#include "run_corrections.h"
#include "session.h"

namespace zelvora {

namespace {

std::string Trimmed(const std::string& s) {
  // Returns "" for a blank string; otherwise the span from the first to the last non-blank
  // character, inclusive: "  ab " gives b = 2, last = 3, so substr(2, 2) is "ab".
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// One place for a path in notes and messages: the same event reached by two spellings is one.
std::string Absolute(const std::string& path) {
  std::error_code ignored;
  // The error_code overload returns an empty path on failure, so the original spelling is kept;
  // lexically_normal folds "." and ".." so "a/./b" and "a/b" give one path.
  const std::filesystem::path p = std::filesystem::absolute(path, ignored);
  return p.empty() ? path : p.lexically_normal().string();
}

constexpr const char* kNoEvent = "No event is open";
constexpr const char* kNotInEvent =
    "This run is not in the event (a test run, or timed before the event was opened)";
constexpr const char* kNoReason = "Give a reason for the correction";

}  // namespace

EventDesk::EventDesk(const EventDeskParts& parts) : parts_(parts) {}

EventDesk::~EventDesk() {
  // The session may outlive the desk: it must not write to a log that is gone.
  if (log_) parts_.session.SetEventLog(nullptr);
}

std::string EventDesk::Path() const {
  return file_ ? file_->Path() : std::string();
}

std::string EventDesk::Title() const {
  return file_ ? file_->Title() : std::string();
}

void EventDesk::Changed() const {
  if (changed_) changed_();
}

// Changed fires only when `write` finishes; an EventError becomes the returned message, and any
// other exception passes through uncaught.
std::string EventDesk::Write(const std::function<void()>& write) {
  if (!file_) return kNoEvent;
  try {
    write();
  } catch (const EventError& e) {
    return e.what();
  }
  Changed();
  return {};
}

std::string EventDesk::Create(const std::string& path, const std::string& title) {
  try {
    return Adopt(EventFile::Create(Absolute(path), title, parts_.me));
  } catch (const EventError& e) {
    return e.what();
  }
}

std::string EventDesk::Open(const std::string& path) {
  try {
    return Adopt(EventFile::Open(Absolute(path), parts_.me));
  } catch (const EventError& e) {
    return e.what();
  }
}

std::string EventDesk::Adopt(std::unique_ptr<EventFile> file) {
  // The previous event is closed before anything of the new one is read, so an error further on
  // leaves no event open.
  CloseEvent();
  // Runs a crash or a full disk kept from the event come back from their journals first: the
  // runs shown below are then the whole day.
  CatchUpFromJournals(*file, parts_.journalDirectory);
  competitors_ = file->Competitors();
  rounds_ = file->Rounds();
  currentRound_ = file->CurrentRound();
  startOrder_ = currentRound_ ? file->StartOrder(currentRound_) : std::vector<std::int64_t>{};
  const EffectiveEvent event = ApplyCorrections(file->Runs(), file->Corrections(), competitors_);
  statuses_ = event.statuses;
  places_.clear();
  runsIn_.clear();
  // input_ is cleared before the Keep calls below, which fill it again.
  input_ = {};
  keptRuns_.clear();
  input_.statuses = statuses_;
  KeepCompetitors();
  KeepRounds();
  judged_.clear();
  // Keyed by (competitor, round), so a later entry for the same pair replaces an earlier one.
  for (JudgedEntry& e : file->Judged()) judged_[{e.competitorId, e.roundId}] = std::move(e);
  KeepJudged();
  profileTexts_.clear();
  for (const Discipline d : kDisciplines) {
    std::string text = file->ProfileText(d);
    if (text.empty()) continue;
    ProfileParse parsed = ParseRuleProfile(text);
    // A stored text that no longer reads (edited outside, or by a later version) is left in the
    // file as it is; the discipline scores by the default profile until another is chosen.
    if (!parsed.profile) continue;
    input_.profiles[d] = std::move(*parsed.profile);
    profileTexts_[d] = std::move(text);
  }
  const Course& course = parts_.session.course();
  // The event's runs are numbered after the course's own: with 5 runs already in the course they
  // get 5, 6, ..., and `number` ends as the next free number, which the log is given.
  auto number = static_cast<std::int32_t>(course.Measurements().size());
  std::vector<std::unique_ptr<TMeasurement>> runs;
  std::vector<std::pair<std::int32_t, const EffectiveRun*>> known;
  runs.reserve(event.runs.size());
  for (const EffectiveRun& r : event.runs) {
    const EventRun& t = r.timed;
    auto m = std::make_unique<TMeasurement>(number, t.timeMs, t.stamp);
    m->SetDistance(t.distance);
    m->RestoreRaw(t.timeMs, r.penaltyMs, t.missed, t.timedOut);
    m->SetName(r.name);
    m->SetRemark(t.remark);
    m->SetVoid(r.voided);
    // These pointers into event.runs stay valid only while `event` lives; they are used below,
    // before Adopt returns.
    known.emplace_back(number, &r);
    runs.push_back(std::move(m));
    const Place place{r.competitorId, t.roundId, r.voided};
    places_[t.id] = place;
    // Count skips a voided run, so only runs that count add to runsIn_.
    Count(place, 1);
    KeepRun(t, r.competitorId, r.penaltyMs, r.voided);
    ++number;
  }
  // The file moves into the desk only after everything is read from it, since the log below keeps
  // a reference to *file_.
  file_ = std::move(file);
  log_ = std::make_unique<EventLog>(
      *file_, parts_.sessionKey, number, parts_.journal,
      [this] {
        // Read at each call, so the log always sees the current round and selection, not those at
        // opening.
        return EventLog::Context{currentRound_, selected_};
      },
      [this](const EventRun& run) { Stored(run); },
      [this](std::int64_t runId, std::int32_t penaltyMs) { PenaltyStored(runId, penaltyMs); });
  // Tells the log the course number of each adopted run with its event id, which RunIdAt later
  // looks up through log_->RunId.
  for (const auto& [n, r] : known) log_->Known(n, r->timed.id, r->penaltyMs, r->timed.remark);
  parts_.session.AdoptRuns(std::move(runs));
  parts_.session.SetEventLog(log_.get());
  if (parts_.remember) parts_.remember(file_->Path());
  Recompute();
  Changed();
  return {};
}

void EventDesk::CloseEvent() {
  if (!file_) return;
  // The session is detached before the log is destroyed, and the log before the file it refers to.
  parts_.session.SetEventLog(nullptr);
  log_.reset();
  file_.reset();
  competitors_.clear();
  rounds_.clear();
  currentRound_ = 0;
  startOrder_.clear();
  statuses_.clear();
  runsIn_.clear();
  places_.clear();
  input_ = {};
  keptRuns_.clear();
  judged_.clear();
  profileTexts_.clear();
  standings_.reset();
  parts_.session.TellStandings(nullptr);
  selected_ = 0;
  // An empty path: no event is reopened at the next start.
  if (parts_.remember) parts_.remember("");
  Changed();
}

ImportPreview EventDesk::PreviewImport(const std::string& file) const {
  try {
    return ReadCompetitorFile(file);
  } catch (const FileError& e) {
    // A file that cannot be read becomes a preview whose only problem carries 0, the file's name
    // and the error text.
    ImportPreview preview;
    preview.problems.push_back({0, file, e.what()});
    return preview;
  }
}

std::string EventDesk::Import(const ImportPreview& preview) {
  return Write([&] {
    file_->AddCompetitors(preview.rows);
    // Read back from the file, so the desk holds the competitors as the file stored them.
    competitors_ = file_->Competitors();
    KeepCompetitors();
    Recompute();
  });
}

std::string EventDesk::AddRound(const std::string& name, Discipline d) {
  return Write([&] {
    file_->AddRound(name, d);
    rounds_ = file_->Rounds();
    KeepRounds();
    Recompute();
  });
}

std::string EventDesk::SetCurrentRound(std::int64_t id) {
  return Write([&] {
    file_->SetCurrentRound(id);
    currentRound_ = id;
    // Id 0 clears the start order; the standings do not depend on the current round, so nothing is
    // recomputed.
    startOrder_ = id ? file_->StartOrder(id) : std::vector<std::int64_t>{};
  });
}

std::string EventDesk::SetStartOrder(std::int64_t roundId, const std::vector<std::int64_t>& ids) {
  return Write([&] {
    file_->SetStartOrder(roundId, ids);
    // Only the current round's order is cached; another round's order is read when it becomes
    // current.
    if (roundId == currentRound_) startOrder_ = file_->StartOrder(roundId);
  });
}

void EventDesk::Count(const Place& place, int delta) {
  if (place.voided || place.competitorId == 0) return;
  int& n = runsIn_[{place.competitorId, place.roundId}];
  // Clamped at 0, so a decrement on a pair with no count leaves 0, not -1.
  n = std::max(0, n + delta);
}

std::vector<StartSlot> EventDesk::Slots() const {
  std::vector<StartSlot> slots;
  slots.reserve(startOrder_.size());
  for (std::int64_t id : startOrder_) {
    const auto c = std::find_if(competitors_.begin(), competitors_.end(),
                                [id](const EventCompetitor& e) { return e.id == id; });
    // An id in the start order that is no longer a competitor is left out.
    if (c == competitors_.end()) continue;
    StartSlot slot;
    slot.id = id;
    slot.row = c->row;
    if (const auto s = statuses_.find({id, currentRound_}); s != statuses_.end()) {
      slot.status = s->second;
    }
    if (const auto n = runsIn_.find({id, currentRound_}); n != runsIn_.end()) slot.runs = n->second;
    slots.push_back(std::move(slot));
  }
  return slots;
}

std::vector<EventDesk::StartEntry> EventDesk::StartList() const {
  std::vector<StartEntry> out;
  for (const StartSlot& s : Slots()) out.push_back({{s.id, s.row}, s.status, s.runs});
  return out;
}

void EventDesk::SelectCompetitor(std::int64_t id) {
  // Selecting the same competitor again does not call Changed.
  if (id == selected_) return;
  selected_ = id;
  Changed();
}

NextUp EventDesk::Next() const {
  if (!file_) return {};
  return FindNextUp(Slots(), selected_);
}

void EventDesk::Stored(const EventRun& run) {
  // A run just stored is never void.
  const Place place{run.competitorId, run.roundId, false};
  places_[run.id] = place;
  // Counted before the selection moves, so SelectAfterRun sees this competitor as no longer
  // waiting and passes them.
  Count(place, 1);
  if (run.competitorId != 0 && run.competitorId == selected_ && run.roundId == currentRound_) {
    selected_ = SelectAfterRun(Slots(), run.competitorId);
  }
  KeepRun(run, run.competitorId, run.penaltyMs, false);
  Recompute();
}

void EventDesk::PenaltyStored(std::int64_t runId, std::int32_t penaltyMs) {
  StandingsRun* kept = KeptRun(runId);
  // An unknown run or an unchanged penalty skips the recompute.
  if (!kept || kept->penaltyMs == penaltyMs) return;
  kept->penaltyMs = penaltyMs;
  Recompute();
}

std::int64_t EventDesk::RunIdAt(int row) const {
  if (!log_) return 0;
  const TMeasurement* m = parts_.session.course().RunAtRow(row);
  // Row to course run, its number to the event's run id; 0 without an event log or a run at that
  // row.
  return m ? log_->RunId(m->GetNumber()) : 0;
}

template <typename F>
std::string EventDesk::Correct(int row, EventCorrection c, F&& apply) {
  if (!file_) return kNoEvent;
  if (Trimmed(c.reason).empty()) return kNoReason;
  c.runId = RunIdAt(row);
  // Checked before writing, so no audit row is written for a test run.
  if (c.runId == 0) return kNotInEvent;
  // The audit row is on disk before the list changes: a correction shown is a correction kept.
  try {
    file_->AddCorrection(c);
  } catch (const EventError& e) {
    return e.what();
  }
  Place& place = places_[c.runId];
  // Uncount at the old place, change, count at the new one: moving a run from competitor 7 to 9
  // lowers 7's count and raises 9's; voiding decrements, then Count skips the voided place;
  // reinstating does the reverse.
  Count(place, -1);
  const TMeasurement* m = apply(place);
  Count(place, 1);
  if (m) log_->Known(m->GetNumber(), c.runId, m->GetPenaltyMs(), m->GetRemark());
  // The scoring copy is patched in place, so the standings follow the correction without
  // re-reading the file.
  if (StandingsRun* kept = KeptRun(c.runId)) {
    kept->competitorId = place.competitorId;
    kept->voided = place.voided;
    if (m) kept->penaltyMs = m->GetPenaltyMs();
  }
  Recompute();
  Changed();
  return {};
}

std::string EventDesk::ChangeCompetitor(int row, std::int64_t competitorId,
                                        const std::string& reason) {
  const auto c =
      std::find_if(competitors_.begin(), competitors_.end(),
                   [competitorId](const EventCompetitor& e) { return e.id == competitorId; });
  // Without an event the check is skipped and Correct answers kNoEvent; `apply` runs only with an
  // event, when `c` has been found.
  if (file_ && c == competitors_.end()) return "No such competitor in the event";
  EventCorrection correction;
  correction.kind = CorrectionKind::Competitor;
  correction.competitorId = competitorId;
  correction.reason = reason;
  return Correct(row, correction, [&](Place& place) {
    place.competitorId = competitorId;
    return parts_.session.CorrectName(row, CompetitorLabel(c->row));
  });
}

std::string EventDesk::ChangePenalty(int row, std::int32_t deltaMs, const std::string& reason) {
  // Refused before any audit row is written.
  if (deltaMs == 0) return "The penalty change is zero";
  EventCorrection correction;
  correction.kind = CorrectionKind::Penalty;
  correction.value = deltaMs;
  correction.reason = reason;
  return Correct(row, correction,
                 [&](Place&) { return parts_.session.CorrectPenalty(row, deltaMs); });
}

std::string EventDesk::SetVoid(int row, bool voided, const std::string& reason) {
  EventCorrection correction;
  // Setting voided to false is recorded as a reinstatement.
  correction.kind = voided ? CorrectionKind::Void : CorrectionKind::Reinstate;
  correction.reason = reason;
  return Correct(row, correction, [&](Place& place) {
    place.voided = voided;
    return parts_.session.SetVoid(row, voided);
  });
}

std::string EventDesk::SetStatus(std::int64_t competitorId, std::int64_t roundId, EventStatus s,
                                 const std::string& reason) {
  if (!file_) return kNoEvent;
  if (Trimmed(reason).empty()) return kNoReason;
  EventCorrection correction;
  correction.kind = CorrectionKind::Status;
  correction.competitorId = competitorId;
  correction.roundId = roundId;
  correction.value = static_cast<std::int64_t>(s);
  correction.reason = reason;
  return Write([&] {
    file_->AddCorrection(correction);
    // None removes the mark, so the run data decides again; input_.statuses is replaced whole to
    // match.
    if (s == EventStatus::None) {
      statuses_.erase({competitorId, roundId});
    } else {
      statuses_[{competitorId, roundId}] = s;
    }
    input_.statuses = statuses_;
    Recompute();
  });
}

std::vector<EventCorrection> EventDesk::Audit(int row) const {
  const std::int64_t id = RunIdAt(row);
  std::vector<EventCorrection> out;
  // A nonzero id needs the log, which exists only while file_ is open, so file_ is set below.
  if (id == 0) return out;
  for (EventCorrection& c : file_->Corrections()) {
    if (c.runId == id) out.push_back(std::move(c));
  }
  return out;
}

void EventDesk::SetTestRuns(bool on) {
  // Only a real switch reaches the session and calls Changed.
  if (on == parts_.session.TestRuns()) return;
  parts_.session.SetTestRuns(on);
  Changed();
}

void EventDesk::SetStepHook(std::function<void(std::string_view step)> hook) {
  // Without an open event the hook is dropped.
  if (file_) file_->SetStepHook(std::move(hook));
}

bool EventDesk::TestRuns() const {
  return parts_.session.TestRuns();
}

}  // namespace zelvora
