#include "session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "history.h"
#include "settings.h"

namespace zelvora {

std::string GatePortName(const std::string& override, const IniProfile& settings,
                         const std::string& fallback) {
  if (!override.empty()) return override;
  const std::string stored = ReadProfileText(settings, "Hardware", "Port", "");
  return stored.empty() ? fallback : stored;
}

RecoveryNotice DescribeRecovery(const Recovery& r) {
  if (!r.historyFile.empty()) {
    return {false, "A session that did not end cleanly was recovered: " + std::to_string(r.runs) +
                       " runs written to " + r.historyFile};
  }
  return {true, r.error + " (unfinished session kept in " + r.journal + ")"};
}

Session::Session(const SessionParts& parts)
    : parts_(parts),
      course_(CourseRoles{parts.view, parts.settings, parts.timers, parts.lines, parts.clock,
                          parts.wallClock, *this}) {}

void Session::AddResultSink(ResultSink& sink) {
  sinks_.push_back(&sink);
  sinkStates_.emplace_back();
}

void Session::TellNextUp(const NextUp& n) {
  if (n == nextUp_) return;
  nextUp_ = n;
  for (ResultSink* sink : sinks_) sink->NextUpChanged(n);
}

void Session::TellStandings(std::shared_ptr<const Standings> s) {
  if (!s && !standings_) return;
  standings_ = std::move(s);
  for (ResultSink* sink : sinks_) sink->StandingsChanged(standings_);
}

void Session::ResultSinksChanged() {
  if (!closed_) CheckSinks();
}

void Session::CheckSinks() {
  for (std::size_t i = 0; i < sinks_.size(); ++i) {
    SinkState& state = sinkStates_[i];
    const std::string error = sinks_[i]->StoreError();
    const bool lackingChanged = error.empty() != state.error.empty();
    // Told once when the store fails; the sink's own status line follows it from there.
    if (state.error.empty() && !error.empty()) parts_.reporter.ShowErrorNotice(error);
    state.error = error;
    if (!parts_.runLog || (state.noted && !lackingChanged)) continue;
    const std::string note = sinks_[i]->RunLogNote();
    if (note.empty()) continue;
    // The log restates the note itself after a failure of its own.
    parts_.runLog->NoteSink(note, !error.empty());
    state.noted = true;
  }
}

void Session::SetEventLog(RunLog* log) {
  eventLog_ = log;
  CheckRunLog();
}

template <typename F>
void Session::Logged(F&& change) {
  if (!parts_.runLog && !eventLog_) return;
  // The journal first: what the event misses after a crash comes back from it.
  for (RunLog* log : {parts_.runLog, eventLog_}) {
    if (!log) continue;
    // After a failure the change alone is not enough: every run in memory is restated.
    if (log->NeedsCatchUp()) {
      log->CatchUp(course_.Measurements());
    } else {
      change(*log);
    }
  }
  CheckRunLog();
}

void Session::CatchUpRunLog() {
  if (closed_) return;
  for (RunLog* log : {parts_.runLog, eventLog_}) {
    if (log && log->NeedsCatchUp()) log->CatchUp(course_.Measurements());
  }
}

void Session::RunLogRetryFired() {
  CatchUpRunLog();
  CheckRunLog();
}

void Session::RunLogHealthChanged() {
  CheckRunLog();
}

void Session::CheckRunLog() {
  if (!parts_.runLog && !eventLog_) return;
  const std::string error = parts_.runLog ? parts_.runLog->LastError() : std::string();
  const std::string eventError = eventLog_ ? eventLog_->LastError() : std::string();
  const bool changed = error != runLogError_ || eventError != eventLogError_;
  // Each is told once when it fails; the line stays until both are well again.
  if (runLogError_.empty() && !error.empty()) {
    parts_.reporter.ShowErrorNotice(error + "; runs are not protected");
  }
  if (eventLogError_.empty() && !eventError.empty()) parts_.reporter.ShowErrorNotice(eventError);
  runLogError_ = error;
  eventLogError_ = eventError;
  if (changed) {
    parts_.view.ShowJournalHealth(!error.empty()        ? "Runs are not protected: " + error
                                  : !eventError.empty() ? eventError
                                                        : std::string());
  }
  // The logs keep trying, with each change and on their own.
  const bool due =
      (parts_.runLog && parts_.runLog->NeedsCatchUp()) || (eventLog_ && eventLog_->NeedsCatchUp());
  if (due && !closed_) {
    parts_.timers.StartRunLogRetry(kRunLogRetryMs);
  } else {
    parts_.timers.StopRunLogRetry();
  }
}

template <typename F>
void Session::Told(F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    parts_.reporter.ShowErrorBox(e.what());
  }
}

void Session::StartUp() {
  course_.StateMachine(geReset);
  course_.ResetStatistics();
  course_.StateMachine(geArm);
  if (parts_.lines) parts_.lines->SetRTS(parts_.settings.UseRts());
  // Each sink's note is in the log before the first run, and a store that failed as the
  // program started is told now.
  CheckSinks();
}

void Session::RecoverJournals() {
  if (parts_.journalDirectory.empty()) return;
  for (const Recovery& r : RecoverAbandonedJournals(
           parts_.journalDirectory, parts_.settings.LogSeparator(), parts_.separators)) {
    if (r.alreadySaved) continue;  // its close had finished the history: nothing to tell
    const RecoveryNotice notice = DescribeRecovery(r);
    if (notice.error) {
      parts_.reporter.ShowErrorBox(notice.text);
    } else {
      parts_.reporter.ShowMessageBox(notice.text);
    }
  }
}

void Session::GateEvent(TGateEvent e, std::int64_t atNs) {
  if (gateCheck_) return;
  if (parts_.settings.NormalMode()) {
    course_.StateMachine(e, atNs);
  } else {
    course_.DuoStateMachine(e, atNs);
  }
}

void Session::Arm() {
  if (gateCheck_) return;
  course_.StateMachine(geArm);
}

void Session::ResetAndArm() {
  if (gateCheck_) return;
  course_.StateMachine(geReset);
  course_.StateMachine(geArm);
}

void Session::Missed() {
  if (gateCheck_) return;
  course_.StateMachine(geMissed);
}

void Session::SetGateCheck(bool on) {
  if (on == gateCheck_ || closed_) return;
  gateCheck_ = on;
  if (on) {
    course_.StateMachine(geReset);
    // A re-arm that "Auto arm" asked for at the last result would arm the course again.
    parts_.timers.StopQuickReload();
    parts_.view.SetResetEnabled(false);
    parts_.view.SetMissedEnabled(false);
    parts_.view.ShowGateCheck(true);
  } else {
    parts_.view.ShowGateCheck(false);
    course_.StateMachine(geReset);
    course_.StateMachine(geArm);
  }
}

void Session::MaxMeasureTimerFired() {
  GateEvent(geTimeout, parts_.clock.NowNs());
}

void Session::QuickReloadTimerFired() {
  parts_.timers.StopQuickReload();
  GateEvent(geArm, parts_.clock.NowNs());
}

void Session::MaxTimeChanged() {
  if (parts_.timers.MaxMeasureActive()) {
    parts_.timers.StartMaxMeasure(std::int64_t{parts_.settings.MaxTimeSeconds()} * 1000);
  }
}

bool Session::AddPenalty() {
  TMeasurement* m = course_.AddPenaltyToLast(parts_.settings.PenaltySeconds() * 1000);
  if (!m) return false;
  Logged([m](RunLog& log) { log.PenaltyChanged(*m); });
  parts_.view.PenaltyAdded(*m);
  for (ResultSink* sink : sinks_) sink->PenaltyChanged(*m);
  CheckSinks();
  return true;
}

bool Session::EditRemark(int row, const std::string& text) {
  const TMeasurement* m = course_.RunAtRow(row);
  if (!m) return false;
  if (m->GetRemark() == text) return true;
  const bool untold = std::any_of(untoldRemarks_.begin(), untoldRemarks_.end(),
                                  [m](const UntoldRemark& u) { return u.run == m; });
  if (!untold) untoldRemarks_.push_back({m, m->GetRemark()});
  course_.SetRemarkOfRow(row, text);
  // The run log takes every change: a crash in the middle of a remark loses none of it.
  Logged([m](RunLog& log) { log.RemarkChanged(*m); });
  return true;
}

void Session::FinishRemarks() {
  // Taken first: a sink that calls back finds nothing left to tell.
  const std::vector<UntoldRemark> untold = std::exchange(untoldRemarks_, {});
  if (closed_) return;  // the close told them; the sinks may be gone
  for (const UntoldRemark& u : untold) {
    if (u.run->GetRemark() == u.told) continue;  // typed and taken back
    for (ResultSink* sink : sinks_) sink->RemarkChanged(*u.run);
  }
  if (!untold.empty()) CheckSinks();
}

bool Session::SetRemark(int row, const std::string& text) {
  if (!EditRemark(row, text)) return false;
  FinishRemarks();
  return true;
}

template <typename F>
const TMeasurement* Session::Corrected(int row, F&& change) {
  TMeasurement* m = course_.RunAtRow(row);
  if (!m || closed_) return nullptr;
  change(*m);
  Logged([m](RunLog& log) { log.RunCorrected(*m); });
  TellCorrected(*m);
  return m;
}

void Session::AdoptRuns(std::vector<std::unique_ptr<TMeasurement>> runs) {
  if (runs.empty() || closed_) return;
  for (auto& m : runs) course_.AdoptRun(std::move(m));
  TellCorrected(*course_.RunAtRow(1));
}

void Session::TellCorrected(const TMeasurement& m) {
  parts_.view.RunCorrected(m);
  const std::string text = FormatDetailStr(m, parts_.settings.LogSeparator(), parts_.separators) +
                           UnitSuffix(parts_.settings.SelectedUnit());
  for (ResultSink* sink : sinks_) sink->RunCorrected(m, text);
  CheckSinks();
}

const TMeasurement* Session::CorrectName(int row, const std::string& name) {
  return Corrected(row, [&name](TMeasurement& m) { m.SetName(name); });
}

const TMeasurement* Session::CorrectPenalty(int row, std::int32_t deltaMs) {
  return Corrected(row, [deltaMs](TMeasurement& m) { m.ChangePenalty(deltaMs); });
}

const TMeasurement* Session::SetVoid(int row, bool voided) {
  return Corrected(row, [voided](TMeasurement& m) { m.SetVoid(voided); });
}

std::vector<std::string> Session::HistoryLines() const {
  return ArchiveAll(course_.Measurements(), parts_.settings.LogSeparator(), parts_.separators);
}

void Session::Close(const std::function<void()>& writeSettings) {
  if (closed_) return;
  // A remark still being edited reaches the sinks before they go.
  FinishRemarks();
  // Whether a sink lacks runs decides whether the run log outlives the close.
  CheckSinks();
  closed_ = true;
  if (writeSettings) Told(writeSettings);
  Told([this] { course_.StateMachine(geReset); });
  bool historySafe = true;
  if (parts_.settings.AutoSave()) {
    historySafe = false;
    Told([this, &historySafe] {
      const std::string folder = parts_.workingFolder.empty() ? "." : parts_.workingFolder;
      if (parts_.runLog && parts_.runLog->NeedsCatchUp()) {
        parts_.runLog->CatchUp(course_.Measurements());
      }
      // The event takes what it lacks before the close: else the journal stays for the next
      // start to catch it up.
      if (eventLog_ && eventLog_->NeedsCatchUp()) eventLog_->CatchUp(course_.Measurements());
      // The log notes the file before it takes its name: a stop in between costs no second
      // copy at the next start.
      HistoryCommit(parts_.runLog, folder + "/" + HistoryFileName(parts_.wallClock.Now()),
                    HistoryText(HistoryLines()))
          .Run();
      historySafe = true;
    });
  }
  // Otherwise the journal stays, and the next start recovers it.
  if (historySafe && parts_.runLog) parts_.runLog->Retire();
  // Results a sink could not keep go with the program unless a run log keeps their runs.
  if (!parts_.runLog || parts_.runLog->NeedsCatchUp()) {
    for (const SinkState& state : sinkStates_) {
      if (!state.error.empty()) {
        parts_.reporter.ShowErrorBox(state.error + "; they are lost with the close");
      }
    }
  }
  parts_.timers.StopMaxMeasure();
  parts_.timers.StopQuickReload();
  parts_.timers.StopRunLogRetry();
}

std::string Session::JournalHealth() const {
  return parts_.runLog ? parts_.runLog->LastError() : std::string();
}

// ---- CourseOutlet -----------------------------------------------------------------------

void Session::ClipReady(const ClipNews& news) {
  if (!news.ok || news.fileName.empty() || closed_) return;
  // Runs keep their place and number for the session; an event's adopted runs are numbered on
  // from the course's own, so a number finds at most one run.
  for (const auto& run : course_.Measurements()) {
    if (run->GetNumber() != news.number) continue;
    run->SetClip(news.fileName);
    parts_.view.ClipReady(*run);
    for (ResultSink* sink : sinks_) sink->ClipReady(*run);
    CheckSinks();
    return;
  }
}

void Session::RunRecorded(const TMeasurement& m) {
  Logged([&m](RunLog& log) { log.RunRecorded(m); });
  const std::string text = FormatDetailStr(m, parts_.settings.LogSeparator(), parts_.separators) +
                           UnitSuffix(parts_.settings.SelectedUnit());
  for (ResultSink* sink : sinks_) sink->Publish(m, text);
  CheckSinks();
}

void Session::StateChanged(TMeasureState state) {
  for (ResultSink* sink : sinks_) sink->StateChanged(state);
}

}  // namespace zelvora
