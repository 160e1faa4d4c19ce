/*
 * Puts each run timed in a session into the event file and brings back the runs that never got
 * there. EventLog keeps a map from the course's run number to the event's id, penalty and remark.
 * Store adds a run once, then adds a penalty correction for any change in the penalty and writes
 * the remark when it differs. After a failed write, the three RunLog callbacks write nothing until
 * CatchUp restates every run and calls Healed. The journal's note for the event is marked as
 * lacking runs on the first failure and cleared on construction and on healing.
 * CatchUpFromJournals replays abandoned journals whose note names this event, matching runs by
 * session key and number.
 */
#include "event_log.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "journal.h"
#include "run_corrections.h"

namespace zelvora {

namespace {
// Notes read "event <firstNumber> <eventPath>", for example "event 12 /data/cup.event".
constexpr const char* kNotePrefix = "event ";
constexpr const char* kJournalSuffix = ".journal";
}  // namespace

EventRun EventRunOf(const TMeasurement& m, const std::string& sessionKey, std::int64_t roundId,
                    std::int64_t competitorId) {
  EventRun r;
  r.sessionKey = sessionKey;
  r.number = m.GetNumber();
  r.roundId = roundId;
  r.competitorId = competitorId;
  r.timeMs = m.RawTimeMs();
  r.penaltyMs = m.GetPenaltyMs();
  r.distance = m.RawDistance();
  r.missed = m.IsMissed();
  r.timedOut = m.IsTimedOut();
  r.name = m.GetName();
  r.remark = m.GetRemark();
  r.stamp = m.GetStamp();
  return r;
}

EventLog::EventLog(EventFile& file, std::string sessionKey, std::int32_t firstNumber,
                   RunLog* journal, std::function<Context()> context,
                   std::function<void(const EventRun&)> stored,
                   std::function<void(std::int64_t, std::int32_t)> penalized)
    : file_(file),
      sessionKey_(std::move(sessionKey)),
      firstNumber_(firstNumber),
      journal_(journal),
      context_(std::move(context)),
      stored_(std::move(stored)),
      penalized_(std::move(penalized)) {
  // Before the first run: a crash after the journal's entry and before the event's finds the
  // note at the next start.
  if (journal_) journal_->NoteSink(NoteFor(file_.Path(), firstNumber_), false);
}

std::string EventLog::NoteFor(const std::string& eventPath, std::int32_t firstNumber) {
  return kNotePrefix + std::to_string(firstNumber) + " " + eventPath;
}

// Everything after the number's single space is the path, so a path with spaces survives: "event
// 12 /a b.event" gives 12 and "/a b.event". A negative number, a missing space or an empty path is
// refused.
bool EventLog::ReadNote(const std::string& note, std::string& eventPath,
                        std::int32_t& firstNumber) {
  const std::string prefix = kNotePrefix;
  if (note.compare(0, prefix.size(), prefix) != 0) return false;
  const char* begin = note.data() + prefix.size();
  const char* end = note.data() + note.size();
  const auto [next, ec] = std::from_chars(begin, end, firstNumber);
  if (ec != std::errc{} || firstNumber < 0 || next == end || *next != ' ') return false;
  eventPath.assign(next + 1, end);
  return !eventPath.empty();
}

void EventLog::Known(std::int32_t number, std::int64_t runId, std::int32_t penaltyMs,
                     const std::string& remark) {
  // Overwrites any entry for the number; a known run is stored even when its number is below
  // firstNumber_.
  runs_[number] = {runId, penaltyMs, remark};
}

std::int64_t EventLog::RunId(std::int32_t number) const {
  const auto it = runs_.find(number);
  return it == runs_.end() ? 0 : it->second.id;
}

void EventLog::Failed(const EventError& e) {
  // Only the first failure writes the journal's lacking note; later failures just replace the
  // message.
  const bool was = failed_;
  failed_ = true;
  error_ = std::string("Event file: ") + e.what() + " - runs are kept in the journal";
  if (!was && journal_) journal_->NoteSink(NoteFor(file_.Path(), firstNumber_), true);
}

void EventLog::Healed() {
  if (!failed_) return;
  failed_ = false;
  error_.clear();
  if (journal_) journal_->NoteSink(NoteFor(file_.Path(), firstNumber_), false);
}

bool EventLog::Store(const TMeasurement& m) {
  // Test runs never enter the event; runs from before the event was opened are not its own,
  // except those adopted from it (Known).
  if (m.IsTest()) return true;
  auto it = runs_.find(m.GetNumber());
  // Unknown runs numbered below firstNumber_ are left out of the event but still count as done.
  if (it == runs_.end() && m.GetNumber() < firstNumber_) return true;
  try {
    if (it == runs_.end()) {
      // The context is read when the run is first stored, so a run retried by CatchUp takes the
      // round and competitor selected at that moment.
      const Context c = context_ ? context_() : Context{};
      EventRun run = EventRunOf(m, sessionKey_, c.roundId, c.competitorId);
      run.id = file_.AddRun(run);
      // The map entry is made only after AddRun succeeds, so a failed add is tried again, and
      // AddRun's idempotence keeps the retry from doubling the run.
      it = runs_.emplace(m.GetNumber(), Run{run.id, run.penaltyMs, run.remark}).first;
      if (stored_) stored_(run);
    }
    Run& known = it->second;
    // Example: known penalty 0 and course penalty 2000 store a +2000 correction; setting it back
    // to 0 later stores -2000.
    if (m.GetPenaltyMs() != known.penaltyMs) {
      EventCorrection c;
      c.kind = CorrectionKind::Penalty;
      c.runId = known.id;
      c.value = std::int64_t{m.GetPenaltyMs()} - known.penaltyMs;
      c.reason = kPenaltyButtonReason;
      file_.AddCorrection(c);
      known.penaltyMs = m.GetPenaltyMs();
      if (penalized_) penalized_(known.id, known.penaltyMs);
    }
    if (m.GetRemark() != known.remark) {
      file_.SetRemark(known.id, m.GetRemark());
      known.remark = m.GetRemark();
    }
    return true;
  } catch (const EventError& e) {
    Failed(e);
    return false;
  }
}

void EventLog::RunRecorded(const TMeasurement& m) {
  // While failed_ is set nothing is written; the run stays in the course and is restated by
  // CatchUp.
  if (!failed_) Store(m);
}

void EventLog::PenaltyChanged(const TMeasurement& m) {
  if (!failed_) Store(m);
}

void EventLog::RemarkChanged(const TMeasurement& m) {
  if (!failed_) Store(m);
}

void EventLog::CatchUp(const std::vector<std::unique_ptr<TMeasurement>>& runs) {
  for (const auto& m : runs) {
    // Stops at the first failing run and stays failed; Healed runs only when every run was stored.
    if (!Store(*m)) return;
  }
  Healed();
}

std::string SessionKeyOfJournal(const std::string& journalPath) {
  // Without a '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name; a
  // bare ".journal" keeps its name.
  std::string name = journalPath.substr(journalPath.rfind('/') + 1);
  const std::string suffix = kJournalSuffix;
  if (name.size() > suffix.size() && name.ends_with(suffix))
    name.resize(name.size() - suffix.size());
  return name;
}

std::size_t CatchUpFromJournals(EventFile& file, const std::string& journalDirectory) {
  if (journalDirectory.empty()) return 0;
  std::vector<HeldJournal> journals = ReadAbandonedJournals(journalDirectory);
  if (journals.empty()) return 0;
  const std::vector<EventCompetitor> competitors = file.Competitors();
  // A replayed run's competitor: the one whose label or name the run carries, if only one does.
  std::unordered_map<std::string, std::int64_t> byName;
  for (const EventCompetitor& c : competitors) {
    for (const std::string& key : {CompetitorLabel(c.row), c.row.name}) {
      const auto [it, added] = byName.emplace(key, c.id);
      // A key shared by two competitors becomes -1, which later counts as no competitor (std::max
      // with 0). The same competitor with equal label and name stays matched.
      if (!added && it->second != c.id) it->second = -1;  // ambiguous
    }
  }
  // What the event holds of each run now, by (session, number).
  std::map<std::pair<std::string, std::int32_t>, EffectiveRun> held;
  // The held penalty is the effective one after every correction, so only what the journal adds
  // beyond it becomes a new correction.
  for (EffectiveRun& r : ApplyCorrections(file.Runs(), file.Corrections(), competitors).runs) {
    auto key = std::make_pair(r.timed.sessionKey, r.timed.number);
    held.emplace(std::move(key), std::move(r));
  }
  const std::int64_t round = file.CurrentRound();
  std::size_t added = 0;
  for (const HeldJournal& j : journals) {
    std::int32_t first = -1;
    for (const auto& [note, lacking] : j.Contents().sinkNotes) {
      std::string path;
      std::int32_t from = 0;
      // When several notes name this event, the last one's first number counts.
      if (EventLog::ReadNote(note, path, from) && path == file.Path()) first = from;
    }
    if (first < 0) continue;
    const std::string key = SessionKeyOfJournal(j.Path());
    for (const auto& m : j.Contents().runs) {
      if (m->IsTest() || m->GetNumber() < first) continue;
      // The "PENALTY" steps and remark edits that the event missed come back as they were
      // made: a penalty correction and the remark; corrections with reasons were in the event
      // before the journal had them.
      std::int64_t id = 0;
      std::int32_t penalty = 0;
      std::string remark;
      if (const auto it = held.find({key, m->GetNumber()}); it != held.end()) {
        id = it->second.timed.id;
        penalty = it->second.penaltyMs;
        remark = it->second.timed.remark;
      } else {
        const auto who = byName.find(m->GetName());
        EventRun run = EventRunOf(*m, key, round,
                                  who == byName.end() ? 0 : std::max<std::int64_t>(who->second, 0));
        // A new run is stored without a penalty, and the journal's whole penalty follows as one
        // correction: penalty 4000 gives a run with 0 and a +4000 correction.
        run.penaltyMs = 0;
        id = file.AddRun(run);
        remark = run.remark;
        // Only runs new to the event are counted; corrections and remarks added to held runs are
        // not.
        ++added;
      }
      if (m->GetPenaltyMs() != penalty) {
        EventCorrection c;
        c.kind = CorrectionKind::Penalty;
        c.runId = id;
        c.value = std::int64_t{m->GetPenaltyMs()} - penalty;
        c.reason = kPenaltyButtonReason;
        file.AddCorrection(c);
      }
      if (m->GetRemark() != remark) file.SetRemark(id, m->GetRemark());
    }
  }
  return added;
}

}  // namespace zelvora
