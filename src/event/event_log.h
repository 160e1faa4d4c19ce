// The event as a run log: each run timed with an event open goes into the event file (one
// transaction, on disk before the window goes on) with the round and the competitor selected
// when it was timed; the "PENALTY" button's steps become penalty corrections and remarks follow.
// The session writes the journal first and this second: a write that fails is told, and every
// run in memory is restated from the course at the next change or retry, so nothing is lost;
// the journal notes meanwhile that the event lacks runs, so that a later start catches it up
// from the journal (CatchUpFromJournals) even after a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "course_roles.h"
#include "event_file.h"
#include "measurement.h"

namespace zelvora {

// The reason stored with a penalty correction made by the "PENALTY" button.
inline constexpr const char* kPenaltyButtonReason = "PENALTY button";

class EventLog final : public RunLog {
 public:
  // Where a run timed now belongs.
  struct Context {
    std::int64_t roundId = 0;       // 0: none
    std::int64_t competitorId = 0;  // 0: none
  };

  // Runs numbered from `firstNumber` on are this session's (earlier ones were adopted from the
  // event or timed before it was opened). `journal` (may be null) keeps a note of the event,
  // with whether it lacks runs. `sessionKey` names this program session in the event.
  // `stored` hears of each run the event took, with its id; `penalized` of each penalty change
  // of the course's (the "PENALTY" button) the event took: the run's id and its penalty now.
  EventLog(EventFile& file, std::string sessionKey, std::int32_t firstNumber, RunLog* journal,
           std::function<Context()> context, std::function<void(const EventRun&)> stored = {},
           std::function<void(std::int64_t runId, std::int32_t penaltyMs)> penalized = {});

  // A run of the course that is in the event (adopted at open, or a correction made by the
  // desk): its id, and the penalty and remark the event holds for it now.
  void Known(std::int32_t number, std::int64_t runId, std::int32_t penaltyMs,
             const std::string& remark);
  // The event's id of the course's run `number`; 0 when it is not in the event (a test run, a
  // run timed before the event was opened, or one not written yet).
  std::int64_t RunId(std::int32_t number) const;

  // RunLog
  void RunRecorded(const TMeasurement& m) override;
  void PenaltyChanged(const TMeasurement& m) override;
  void RemarkChanged(const TMeasurement& m) override;
  void Retire() override {}  // the event stays: it is the competition's record
  std::string LastError() const override { return error_; }
  bool NeedsCatchUp() const override { return failed_; }
  void CatchUp(const std::vector<std::unique_ptr<TMeasurement>>& runs) override;

  // The journal's note for an event file; NoteFor's counterpart.
  static std::string NoteFor(const std::string& eventPath, std::int32_t firstNumber);
  static bool ReadNote(const std::string& note, std::string& eventPath, std::int32_t& firstNumber);

 private:
  struct Run {
    std::int64_t id = 0;
    std::int32_t penaltyMs = 0;
    std::string remark;
  };
  // Writes what the event lacks of `m`; false (and the failure noted) when a write fails.
  bool Store(const TMeasurement& m);
  void Failed(const EventError& e);
  void Healed();

  EventFile& file_;
  std::string sessionKey_;
  std::int32_t firstNumber_;
  RunLog* journal_;
  std::function<Context()> context_;
  std::function<void(const EventRun&)> stored_;
  std::function<void(std::int64_t, std::int32_t)> penalized_;
  std::map<std::int32_t, Run> runs_;  // by the course's run number
  bool failed_ = false;
  std::string error_;
};

// The session key of the journal at `journalPath`: its file name without the folder and the
// ".journal" ending, so that a run replayed from it is recognised in the event.
std::string SessionKeyOfJournal(const std::string& journalPath);

// Runs of sessions that ended without writing all of them to the event at `file` (a crash, a
// full disk): every abandoned journal in `journalDirectory` whose note names this event gives
// its runs again; the event keeps each once. Runs come back with the event's current round and
// the competitor whose label or name the run carries (one match only). Returns how many runs
// were added; throws EventError when the event refuses a write.
std::size_t CatchUpFromJournals(EventFile& file, const std::string& journalDirectory);

// An event run for the course's `m`, timed in session `sessionKey`.
EventRun EventRunOf(const TMeasurement& m, const std::string& sessionKey, std::int64_t roundId,
                    std::int64_t competitorId);

}  // namespace zelvora
