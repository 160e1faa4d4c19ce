// The course's surroundings, one small interface per role. Each is implemented by whatever
// really does the work (the window, the settings, the port, the journal, the feeds, the timers),
// and a test puts a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "course.h"
#include "gate_port.h"
#include "measurement.h"
#include "start_order.h"

namespace zelvora {

struct Standings;

/// @brief What the operator sees of the course: buttons, result, state, list and board.
class CourseView {
 public:
  virtual ~CourseView() = default;
  virtual void SetResetEnabled(bool on) = 0;   // "RESET"
  virtual void SetMissedEnabled(bool on) = 0;  // "MISSED"
  virtual void ShowTimerInfo(std::uint32_t minMs, std::uint32_t maxMs) = 0;
  virtual void DisplayState(TMeasureState state) = 0;
  // A run was recorded, `count` runs in all now: with `selectNextName` the competitor after the
  // selected one is selected, then the list, the result display, the run count and the board
  // show it; "PENALTY" is enabled and "RESET" disabled. The only call a run makes.
  virtual void RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) = 0;
  // "PENALTY" went to `m`, the newest run: the result display and the list show it again.
  virtual void PenaltyAdded(const TMeasurement& m) = 0;
  // A correction changed `m` (any run: its name, penalty or void flag): the list and the board
  // show it again, and the result display when it is the newest run.
  virtual void RunCorrected(const TMeasurement& m) = 0;
  // The gate check went on or off: while on, nothing arms the course ("ARM" stays disabled).
  virtual void ShowGateCheck(bool on) = 0;
  // The run log's health line: why runs are not protected, or "" once they are again.
  virtual void ShowJournalHealth(const std::string& line) = 0;
  // The replay clip of `m` (any run) was written: `m.Clip()` names it.
  virtual void ClipReady(const TMeasurement& m) { (void)m; }
};

/// @brief The settings the course reads, each at the moment it is needed.
class CourseSettings {
 public:
  virtual ~CourseSettings() = default;
  virtual bool AutoArm() const = 0;
  virtual bool AutoSave() const = 0;  // the history file at close
  virtual bool UseNames() const = 0;
  virtual bool AutoSelectNextName() const = 0;
  // "Normal" swoop mode; otherwise (also with neither mode checked) the Duo machine runs.
  virtual bool NormalMode() const = 0;
  virtual bool UseRts() const = 0;
  virtual std::int32_t Distance() const = 0;        // meters
  virtual std::int32_t MaxTimeSeconds() const = 0;  // the longest run allowed
  virtual std::int32_t PenaltySeconds() const = 0;  // the "PENALTY" step
  virtual Unit SelectedUnit() const = 0;
  virtual std::string SelectedName() const = 0;  // empty when nothing is selected
  virtual std::string LogSeparator() const = 0;  // "Logfile separator", 8-bit text
};

/// @brief The history file that the close is about to give its name: where, and what it holds.
struct HistoryNote {
  std::string path;        // the history file
  std::uint64_t size = 0;  // its length in bytes
  std::uint32_t crc = 0;   // the CRC-32 of its content
  std::string temporary;   // its temporary name, if it has one
};

/// @brief The run log: every run, penalty and remark as it happens, so a crash loses nothing.
class RunLog {
 public:
  virtual ~RunLog() = default;
  virtual void RunRecorded(const TMeasurement& m) = 0;
  virtual void PenaltyChanged(const TMeasurement& m) = 0;
  virtual void RemarkChanged(const TMeasurement& m) = 0;
  // A correction changed the run's name, penalty or void flag: the run as it is now.
  virtual void RunCorrected(const TMeasurement& m) { (void)m; }
  // The session ended and its history is safe: the log is no longer needed.
  virtual void Retire() = 0;
  // The last write failure, empty when the log is healthy.
  virtual std::string LastError() const = 0;
  // After a failure, entries may be missing: the next change is no use alone, and every run
  // in memory is restated instead (CatchUp).
  virtual bool NeedsCatchUp() const { return false; }
  virtual void CatchUp(const std::vector<std::unique_ptr<TMeasurement>>& runs) { (void)runs; }
  // Records, durably, the history file that the close is about to name, so that a stop then
  // costs no second copy at the next start. False when it could not.
  virtual bool NoteHistory(const HistoryNote& note) {
    (void)note;
    return false;
  }
  // Kept beside the runs: a result sink's note (ResultSink::RunLogNote) and whether that sink
  // lacks some of the runs now, so that a later start can send them again from the log. A log
  // whose sink lacks runs stays after Retire, for that start.
  virtual void NoteSink(const std::string& note, bool lacking) {
    (void)note;
    (void)lacking;
  }
};

/// @brief One way out for recorded results (the desktop feed, the web page, the broker...).
/// Every event goes to every sink, in the order the sinks were added; a sink never blocks, so
/// one that sends over a network copies what it needs and hands it to a thread of its own.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // A run was recorded. `text` is the run's detail line with the unit suffix.
  virtual void Publish(const TMeasurement& m, const std::string& text) = 0;
  // A run already published took a penalty step ("PENALTY").
  virtual void PenaltyChanged(const TMeasurement& m) { (void)m; }
  // A run already published got a new remark.
  virtual void RemarkChanged(const TMeasurement& m) { (void)m; }
  // A run already published changed its competitor, penalty or void flag (a correction).
  // `text` is its detail line with the unit suffix, as Publish would have it now.
  virtual void RunCorrected(const TMeasurement& m, const std::string& text) {
    (void)m;
    (void)text;
  }
  // The course moved to `state` (also when it is shown again unchanged).
  virtual void StateChanged(TMeasureState state) { (void)state; }
  // Who is next and on deck changed (an event's start order, the selection, a run).
  virtual void NextUpChanged(const NextUp& n) { (void)n; }
  // An event's standings changed (a run, a correction, a judge's result, a profile): the whole
  // snapshot, immutable, which a sink may keep and hand to its own thread. nullptr: no event
  // is open, so there are no standings to show.
  virtual void StandingsChanged(const std::shared_ptr<const Standings>& s) { (void)s; }
  // A run already published has its replay clip now (`m.Clip()`, a file beside the history).
  virtual void ClipReady(const TMeasurement& m) { (void)m; }
  // For a sink that keeps what it takes in a store of its own until it can send it (the
  // broker's outbox): why that store cannot keep everything now, "" while it can. It may change
  // on the sink's own thread; the session looks after each event and when told of a change.
  virtual std::string StoreError() const { return {}; }
  // What the run log keeps beside the runs for such a sink, with whether it lacks some of them:
  // enough for a later start to send them again. "" for a sink that needs nothing kept.
  virtual std::string RunLogNote() const { return {}; }
};

/// @brief The longest-run, re-arm and run-log retry timers. Each fires once, into the session's
/// handler.
class CourseTimers {
 public:
  virtual ~CourseTimers() = default;
  // (Re)starts the timer to fire `delayMs` from now.
  virtual void StartMaxMeasure(std::int64_t delayMs) = 0;
  virtual void StopMaxMeasure() = 0;
  virtual bool MaxMeasureActive() const = 0;
  virtual void StartQuickReload(std::int64_t delayMs) = 0;
  virtual void StopQuickReload() = 0;
  virtual void StartRunLogRetry(std::int64_t delayMs) = 0;
  virtual void StopRunLogRetry() = 0;
};

/// @brief How the operator is told: the error box, the same box without waiting, and the
/// plain message box.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void ShowErrorBox(const std::string& message) = 0;
  // For news that must not hold up what follows in a nested event loop.
  virtual void ShowErrorNotice(const std::string& message) = 0;
  virtual void ShowMessageBox(const std::string& message) = 0;
};

}  // namespace zelvora
