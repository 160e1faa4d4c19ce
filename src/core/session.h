// The session: the course with everything around it, from start-up to close. It holds the rules
// that are neither the state machines nor the window: which machine an event goes to, the
// timers' arithmetic, the close order, recovery and its texts, and the run log's health.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clip_news.h"
#include "clock.h"
#include "course.h"
#include "course_roles.h"
#include "datetime.h"
#include "journal.h"
#include "profile.h"
#include "settings.h"

namespace zelvora {

// After a run-log failure, how long until it is tried again when no change comes first.
inline constexpr std::int64_t kRunLogRetryMs = 1000;

// The gate port's device: `override` (--port=) when given, else the stored "Port" key, else
// `fallback` (the default device unless --default-port= names another); an empty stored key
// counts as none.
std::string GatePortName(const std::string& override, const IniProfile& settings,
                         const std::string& fallback = kDefaultGateDevice);

// How one journal found at start-up is told: a message box when its runs are in a history
// file now, else the error box.
struct RecoveryNotice {
  bool error = false;
  std::string text;
};
RecoveryNotice DescribeRecovery(const Recovery& recovery);

/// @brief What a session is made of; every reference must outlive the session.
struct SessionParts {
  CourseView& view;
  const CourseSettings& settings;
  CourseTimers& timers;
  ErrorReporter& reporter;
  const MonotonicClock& clock;
  const WallClock& wallClock;
  LocaleSeparators separators{};
  GateLines* lines = nullptr;    // none: no gate port
  RunLog* runLog = nullptr;      // none: runs are not journaled
  std::string workingFolder;     // history files; "" for the current folder
  std::string journalDirectory;  // journals of unfinished sessions; "" to look for none
};

/// @brief The course and its surroundings: takes every event of the window, the gate port
/// and the timers; the course works the view, the settings, the timers and the lines itself,
/// and hands each recorded run and state here, for the run log and the result sinks. No Qt.
class Session final : private CourseOutlet {
 public:
  explicit Session(const SessionParts& parts);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One more way out for recorded results; each run goes to every sink, in the order added.
  void AddResultSink(ResultSink& sink);

  const Course& course() const { return course_; }

  // A second run log after the journal (the open event), or none. Each change goes to the
  // journal first, then to it; its failure is told in its own words (its LastError says what is
  // kept where), and it is retried and caught up like the journal's.
  void SetEventLog(RunLog* log);
  // Runs kept elsewhere (an event's runs on resume), after the course's own, numbered on from
  // them: listed and ranked but not logged again. The view and every sink hear of it once, as
  // a correction of the newest run, so that the list, the board, the live page and the monitor
  // show the day again.
  void AdoptRuns(std::vector<std::unique_ptr<TMeasurement>> runs);

  // The course at start-up: reset, armed, RTS as set. Throws when the port refuses DTR.
  void StartUp();
  // Journals of sessions that did not end cleanly become history files; each is told.
  void RecoverJournals();

  // A gate edge or a simulation box, to the machine of the swoop mode in force.
  void GateEvent(TGateEvent e, std::int64_t atNs);
  // The buttons always drive the normal machine.
  void Arm();          // "ARM"
  void ResetAndArm();  // "RESET"
  void Missed();       // "MISSED"
  // The timers' handlers.
  void MaxMeasureTimerFired();
  void QuickReloadTimerFired();
  // The longest-run setting moved: a running count starts afresh from now with the new limit.
  void MaxTimeChanged();
  // "PENALTY": the penalty step to the newest run, logged and shown; false when there is none.
  bool AddPenalty();
  // A remark being typed into row `row` of the list (1 = newest): it goes into the run and the
  // run log at once, and to the sinks once the edit is done (FinishRemarks), not at each key.
  // False when the row has no run.
  bool EditRemark(int row, const std::string& text);
  // The remark edit is done (Enter, the editor left): each run whose remark changed since the
  // sinks last heard of it goes to them, once.
  void FinishRemarks();
  // A whole remark at once: EditRemark, then FinishRemarks.
  bool SetRemark(int row, const std::string& text);

  // Corrections of the run at list row `row` (1 = newest), any run: the run changes in the list,
  // then the run log, the view (one call: list, board, and the result display for the newest)
  // and every sink hear of it. Each returns the run, or nullptr when the row has none.
  // The competitor's name as the run shows it.
  const TMeasurement* CorrectName(int row, const std::string& name);
  // The penalty moved by `deltaMs` (+/-), never below zero.
  const TMeasurement* CorrectPenalty(int row, std::int32_t deltaMs);
  // Voided (it leaves the board) or reinstated.
  const TMeasurement* SetVoid(int row, bool voided);

  // Test runs: while on, each run recorded is flagged as a test run; it is shown, logged and
  // published as any, but never ranked (and an event leaves it out).
  void SetTestRuns(bool on) { course_.SetTestRuns(on); }
  bool TestRuns() const { return course_.TestRuns(); }

  // Who is next and on deck, for every sink; told again only when it changed.
  void TellNextUp(const NextUp& n);
  const NextUp& LastNextUp() const { return nextUp_; }
  // An event's standings, for every sink (nullptr: none, the event closed).
  void TellStandings(std::shared_ptr<const Standings> s);
  const std::shared_ptr<const Standings>& LastStandings() const { return standings_; }

  // A run's clip was cut (on the GUI thread, after the maker's news was handed over): the run
  // takes the clip's name and the view and every sink hear of it. Failures and runs no longer
  // in the course change nothing.
  void ClipReady(const ClipNews& news);

  // The gate check. While it is on the course records nothing: it is reset (a run being timed
  // is dropped) and stays idle whatever the gates, the buttons and the timers say, so a walk
  // through the gates makes no run, journal entry or message. Turning it off arms the course.
  void SetGateCheck(bool on);
  bool GateCheckOn() const { return gateCheck_; }

  // The detail lines of all runs with the separator in force now, oldest first.
  std::vector<std::string> HistoryLines() const;

  // Settings, reset, the history file (with "Auto save on exit"), then the run log's
  // retirement, only once the history is safe. A step that fails is told and the close goes
  // on: the program always ends, and a settings file that cannot be written must not cost the
  // day's history. Only the first call does anything.
  void Close(const std::function<void()>& writeSettings);
  bool Closed() const { return closed_; }

  // Why runs are not protected now: "" while every run reaches the run log.
  std::string JournalHealth() const;
  // The run log's health may have moved (its own thread saw a sync fail or succeed): told and
  // shown as after a change.
  void RunLogHealthChanged();
  // The retry timer's handler: after a run-log failure, tries again to restate every run.
  void RunLogRetryFired();
  // A sink's store may have failed or recovered (on the sink's own thread): told and noted in
  // the run log as after an event.
  void ResultSinksChanged();

 private:
  // CourseOutlet: a run goes to the run log, then to every sink with its published text; a
  // state goes to every sink.
  void RunRecorded(const TMeasurement& m) override;
  void StateChanged(TMeasureState state) override;

  template <typename F>
  const TMeasurement* Corrected(int row, F&& change);
  // The view, then every sink: `m` changed after it was shown and published.
  void TellCorrected(const TMeasurement& m);
  template <typename F>
  void Told(F&& step);
  template <typename F>
  void Logged(F&& change);
  // Restates every run after a failure of the run log.
  void CatchUpRunLog();
  // Right after each change of the run log: a loss of protection is told once, the health line
  // follows the log, and the retry runs while the log needs it.
  void CheckRunLog();
  // Right after each event given to the sinks: a sink whose store fails is told once, and the
  // run log notes which sinks lack runs, to send them again from it after a restart.
  void CheckSinks();

  SessionParts parts_;
  std::vector<ResultSink*> sinks_;
  NextUp nextUp_;                               // as last told; nobody at first
  std::shared_ptr<const Standings> standings_;  // as last told; none at first
  struct SinkState {
    std::string error;  // as last told
    bool noted = false;
  };
  std::vector<SinkState> sinkStates_;  // one per sink
  bool closed_ = false;
  bool gateCheck_ = false;
  // Runs whose remark is being edited, with the remark the sinks last heard.
  struct UntoldRemark {
    const TMeasurement* run;
    std::string told;
  };
  std::vector<UntoldRemark> untoldRemarks_;
  std::string runLogError_;  // as last told
  RunLog* eventLog_ = nullptr;
  std::string eventLogError_;  // as last told
  Course course_;
};

}  // namespace zelvora
