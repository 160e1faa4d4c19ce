// The session's surroundings for tests: every role as a plain fake writing to one shared log,
// so a test sees the order of effects across roles, and timers that fire on a fake clock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "course_roles.h"
#include "fake_course.h"
#include "session.h"

namespace zelvora::coretest {

using EffectLog = std::vector<std::string>;

// Writes to the shared log, so view effects interleave with those of the lines, run logs, sinks
// and reporter. ShowTimerInfo leaves no trace.
class FakeView final : public CourseView {
 public:
  explicit FakeView(EffectLog& log) : log_(log) {}
  void SetResetEnabled(bool on) override { log_.push_back(on ? "Reset on" : "Reset off"); }
  void SetMissedEnabled(bool on) override { log_.push_back(on ? "Missed on" : "Missed off"); }
  void ShowTimerInfo(std::uint32_t, std::uint32_t) override {}
  void DisplayState(TMeasureState state) override {
    log_.push_back(std::string("State ") + StateName(state));
  }
  // "NextName" goes in before "Shown", so the log shows the next name chosen ahead of the run's
  // display.
  void RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) override {
    if (selectNextName) log_.push_back("NextName");
    log_.push_back("Shown " + std::to_string(m.GetNumber()) + " of " + std::to_string(count));
  }
  void PenaltyAdded(const TMeasurement& m) override {
    log_.push_back("Penalty shown " + std::to_string(m.GetNumber()));
  }
  void RunCorrected(const TMeasurement& m) override {
    log_.push_back("Corrected shown " + std::to_string(m.GetNumber()));
  }
  void ShowGateCheck(bool on) override { log_.push_back(on ? "Check on" : "Check off"); }
  void ShowJournalHealth(const std::string& line) override { log_.push_back("Health " + line); }
  void ClipReady(const TMeasurement& m) override {
    log_.push_back("Clip shown " + std::to_string(m.GetNumber()) + " " + m.Clip());
  }

 private:
  EffectLog& log_;
};

// Defaults: auto arm and auto save on, distance 30, 7 s maximum time, 5 s penalty, ";" separator.
struct FakeSettings final : public CourseSettings {
  bool autoArm = true;
  bool autoSave = true;
  bool useNames = false;
  bool nextName = false;
  bool normalMode = true;
  bool useRts = false;
  std::int32_t distance = 30;
  std::int32_t maxTime = 7;
  std::int32_t penalty = 5;
  Unit unit = Unit::Kmh;
  std::string name;
  std::string separator = ";";

  bool AutoArm() const override { return autoArm; }
  bool AutoSave() const override { return autoSave; }
  bool UseNames() const override { return useNames; }
  bool AutoSelectNextName() const override { return nextName; }
  bool NormalMode() const override { return normalMode; }
  bool UseRts() const override { return useRts; }
  std::int32_t Distance() const override { return distance; }
  std::int32_t MaxTimeSeconds() const override { return maxTime; }
  std::int32_t PenaltySeconds() const override { return penalty; }
  Unit SelectedUnit() const override { return unit; }
  std::string SelectedName() const override { return name; }
  std::string LogSeparator() const override { return separator; }
};

// When failDtr is set, SetDTR throws before touching `dtr` or the log, so a failed write leaves no
// entry here; SetRTS never fails.
class FakeLines final : public GateLines {
 public:
  explicit FakeLines(EffectLog& log) : log_(log) {}
  void SetDTR(bool on) override {
    if (failDtr) throw std::runtime_error("EscapeCommFunction function failed (win error code: 5)");
    dtr = on;
    log_.push_back(on ? "DTR 1" : "DTR 0");
  }
  void SetRTS(bool on) override {
    rts = on;
    log_.push_back(on ? "RTS 1" : "RTS 0");
  }
  bool dtr = false;
  bool rts = false;
  bool failDtr = false;

 private:
  EffectLog& log_;
};

// Entries start with `prefix`, so a journal and a second log can share one EffectLog. `failed` and
// `error` model a log that cannot write: Write copies `full` into `failed`, and CatchUp clears the
// error once the disk is mended.
class FakeRunLog final : public RunLog {
 public:
  // `prefix` starts each entry: "Log" for the journal, another for a second log.
  explicit FakeRunLog(EffectLog& log, std::string prefix = "Log")
      : log_(log), prefix_(std::move(prefix)) {}
  void RunRecorded(const TMeasurement& m) override {
    Write(prefix_ + " run " + std::to_string(m.GetNumber()));
  }
  void PenaltyChanged(const TMeasurement& m) override {
    Write(prefix_ + " penalty " + std::to_string(m.GetNumber()));
  }
  void RemarkChanged(const TMeasurement& m) override {
    Write(prefix_ + " remark " + std::to_string(m.GetNumber()) + " " + m.GetRemark());
  }
  void RunCorrected(const TMeasurement& m) override {
    Write(prefix_ + " corrected " + std::to_string(m.GetNumber()));
  }
  // beforeRetire runs first, so whatever it logs appears ahead of "Retire".
  void Retire() override {
    if (beforeRetire) beforeRetire();
    log_.push_back("Retire");
  }
  std::string LastError() const override { return error; }
  bool NeedsCatchUp() const override { return failed; }
  // Goes through Write, so it too resets `failed` to `full`. Example: with full set, a run write
  // sets failed and error = "No space left on device". The test clears full, and CatchUp of 3 runs
  // logs "Log catch-up 3", clears failed and, since full is now off, clears the error.
  void CatchUp(const std::vector<std::unique_ptr<TMeasurement>>& runs) override {
    Write(prefix_ + " catch-up " + std::to_string(runs.size()));
    if (!full) error.clear();
  }
  // Says whether the history file already had its name when it was noted.
  bool NoteHistory(const HistoryNote& note) override {
    // stat succeeds only if a file already exists at the note's path when the note is taken. The
    // note is always accepted.
    struct stat st {};
    log_.push_back(::stat(note.path.c_str(), &st) == 0 ? "Note after the name"
                                                       : "Note before the name");
    return true;
  }
  void NoteSink(const std::string& note, bool lacking) override {
    // The flag is shown as the word " lacking" or " whole".
    log_.push_back("Log note " + note + (lacking ? " lacking" : " whole"));
  }
  std::string error;
  bool failed = false;  // a write failed: the next change restates everything
  bool full = false;    // every write fails, as on a full disk
  std::string fullError = "No space left on device";
  std::function<void()> beforeRetire;  // sees the world as it is when the log goes

 private:
  // `failed` follows `full` after each write, but with full off a write leaves `error` as it was,
  // so only CatchUp clears it.
  void Write(const std::string& entry) {
    log_.push_back(entry);
    failed = full;
    if (full) error = fullError;
  }

  EffectLog& log_;
  std::string prefix_;
};

class FakeSink final : public ResultSink {
 public:
  // `name` starts each entry, so several sinks can be told apart in one log.
  FakeSink(EffectLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void Publish(const TMeasurement& m, const std::string& text) override {
    log_.push_back(name_ + " " + std::to_string(m.GetNumber()) + " " + text);
  }
  void RunCorrected(const TMeasurement& m, const std::string& text) override {
    log_.push_back(name_ + " corrected " + std::to_string(m.GetNumber()) + " " + text);
  }
  void NextUpChanged(const NextUp& n) override {
    log_.push_back(name_ + " next " + n.next + " / " + n.onDeck);
  }
  void ClipReady(const TMeasurement& m) override {
    log_.push_back(name_ + " clip " + std::to_string(m.GetNumber()) + " " + m.Clip());
  }

 private:
  EffectLog& log_;
  std::string name_;
};

// A sink with a store of its own that the test breaks and mends.
class FakeStoreSink final : public ResultSink {
 public:
  // Publishing records nothing; the sink serves only its store error and run-log note.
  void Publish(const TMeasurement&, const std::string&) override {}
  std::string StoreError() const override { return error; }
  std::string RunLogNote() const override { return "broker zelvora/a/run/s/"; }
  // Empty while the store is whole; a test sets it to break the store and clears it to mend it.
  std::string error;
};

class FakeReporter final : public ErrorReporter {
 public:
  explicit FakeReporter(EffectLog& log) : log_(log) {}
  void ShowErrorBox(const std::string& message) override { log_.push_back("Error " + message); }
  void ShowErrorNotice(const std::string& message) override { log_.push_back("Notice " + message); }
  void ShowMessageBox(const std::string& message) override { log_.push_back("Message " + message); }

 private:
  EffectLog& log_;
};

// Wall time stays fixed until a test writes `now`.
struct FakeWallClock final : public WallClock {
  TDateTime Now() const override { return now; }
  TDateTime now = EncodeDateTime(2024, 5, 17, 14, 3, 9);
};

// Single-shot timers that fire when the fake clock passes their time (see SessionRig::Advance).
class FakeTimers final : public CourseTimers {
 public:
  // Nothing fires here: each timer is one optional due time, and SessionRig::Advance fires and
  // clears it. Starting a timer again overwrites its due time. Example: clock at 5e12 ns,
  // StartMaxMeasure(7000) sets maxDue to 5e12 + 7e9.
  explicit FakeTimers(const FakeClock& clock) : clock_(clock) {}
  void StartMaxMeasure(std::int64_t delayMs) override {
    maxDue = clock_.NowNs() + delayMs * kNsPerMs;
  }
  void StopMaxMeasure() override { maxDue.reset(); }
  // True from start until a stop, or until Advance clears the due time just before firing.
  bool MaxMeasureActive() const override { return maxDue.has_value(); }
  void StartQuickReload(std::int64_t delayMs) override {
    quickDue = clock_.NowNs() + delayMs * kNsPerMs;
  }
  void StopQuickReload() override { quickDue.reset(); }
  void StartRunLogRetry(std::int64_t delayMs) override {
    retryDue = clock_.NowNs() + delayMs * kNsPerMs;
  }
  void StopRunLogRetry() override { retryDue.reset(); }

  std::optional<std::int64_t> maxDue;
  std::optional<std::int64_t> quickDue;
  std::optional<std::int64_t> retryDue;

 private:
  const FakeClock& clock_;
};

// A session with every role faked.
struct SessionRig {
  // The log and the clock are declared before the fakes that take references to them, because
  // members are built in declaration order.
  EffectLog log;
  FakeClock clock;
  FakeWallClock wall;
  FakeSettings settings;
  FakeView view{log};
  FakeLines lines{log};
  FakeRunLog runLog{log};
  FakeReporter reporter{log};
  FakeTimers timers{clock};
  FakeSink feed{log, "Feed"};
  std::string workingFolder;
  std::string journalDirectory;

  // Emplacing replaces any session made before. Without a run log the session gets a null RunLog,
  // and the feed sink is added after construction.
  Session& Make(bool withRunLog = true) {
    session.emplace(SessionParts{view, settings, timers, reporter, clock, wall, LocaleSeparators{},
                                 &lines, withRunLog ? &runLog : nullptr, workingFolder,
                                 journalDirectory});
    session->AddResultSink(feed);
    return *session;
  }

  // Moves the clock on by `ms`, firing each timer at its own moment, earliest first, as the
  // event loop would.
  void Advance(double ms) {
    // The end point is fixed from the clock before any timer fires, so handlers that move time do
    // not stretch the advance.
    const std::int64_t until = clock.nowNs + Ms(ms);
    for (;;) {
      std::optional<std::int64_t>* next = nullptr;
      for (auto* due : {&timers.maxDue, &timers.quickDue, &timers.retryDue}) {
        // The strict "<" keeps the earlier one in list order on a tie: the max-measure timer, then
        // quick reload, then run-log retry.
        if (*due && **due <= until && (!next || **due < **next)) next = due;
      }
      if (!next) break;
      // std::max keeps the clock from going back when a due time is already behind it.
      clock.nowNs = std::max(clock.nowNs, **next);
      const std::optional<std::int64_t>* fired = next;
      // The due time is cleared before the handler runs, so a handler that restarts the same timer
      // sets a fresh due time, which fires within this call if it is no later than `until`.
      next->reset();
      if (fired == &timers.maxDue) {
        session->MaxMeasureTimerFired();
      } else if (fired == &timers.quickDue) {
        session->QuickReloadTimerFired();
      } else {
        session->RunLogRetryFired();
      }
    }
    // The clock always ends exactly at `until`: Advance(2.5) from 5e12 ns ends at 5e12 + 2,500,000
    // ns, whether or not anything fired.
    clock.nowNs = until;
  }

  // Valid only after Make; it reads the optional session unchecked.
  TMeasureState State() const { return session->course().State(); }

  // Declared last, so it is destroyed before the fakes and log it refers to.
  std::optional<Session> session;
};

}  // namespace zelvora::coretest
