// The event desk: what the window works when an event is open. It opens or creates the event
// file, shows the event's runs again in the course (resume), writes each run of the course to
// the event through the session's second run log, and makes every correction: first the audit
// row in the event (on disk before the call returns), then the run in the course's list, which
// every view and sink follows. Without an open event it does nothing and the program behaves as
// it does without one. Qt-free; every method on the GUI thread. A method that returns a string
// returns "" when done, else the message to show.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "competitor_import.h"
#include "event_file.h"
#include "rule_profile.h"
#include "standings.h"
#include "start_order.h"

namespace zelvora {

class EventLog;
class RunLog;
class Session;

/// @brief What a desk works with; every reference must outlive the desk.
struct EventDeskParts {
  Session& session;
  RunLog* journal = nullptr;     // the session's journal: it notes the event beside the runs
  std::string sessionKey;        // this program session's name in events
  std::string journalDirectory;  // unfinished sessions' journals, to catch an event up from
  EventHolder me;                // named to a second program that opens the same event
  // The event open now ("" for none), for the settings file to reopen it at the next start.
  std::function<void(const std::string& path)> remember;
};

class EventDesk {
 public:
  explicit EventDesk(const EventDeskParts& parts);
  ~EventDesk();
  EventDesk(const EventDesk&) = delete;
  EventDesk& operator=(const EventDesk&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  std::string Path() const;
  std::string Title() const;
  // A new event file at `path` (which must not exist yet), open from now on.
  std::string Create(const std::string& path, const std::string& title);
  // Opens the event at `path`: runs that unfinished sessions' journals hold and the event lacks
  // are added to it first, then the event's runs, as corrected, are shown again after the
  // course's own (resume). An event open before is closed.
  std::string Open(const std::string& path);
  // The runs stay in the list; runs from now on go to no event.
  void CloseEvent();

  ImportPreview PreviewImport(const std::string& file) const;  // *.txt or *.csv by extension
  std::string Import(const ImportPreview& preview);            // adds preview.rows

  std::vector<EventCompetitor> Competitors() const { return competitors_; }
  std::vector<EventRound> Rounds() const { return rounds_; }
  std::int64_t CurrentRound() const { return currentRound_; }
  std::string AddRound(const std::string& name, Discipline d = Discipline::Speed);
  std::string SetCurrentRound(std::int64_t id);
  std::string SetStartOrder(std::int64_t roundId, const std::vector<std::int64_t>& ids);

  struct StartEntry {
    EventCompetitor competitor;
    EventStatus status = EventStatus::None;
    int runs = 0;  // runs in the round that count (void ones do not)
  };
  std::vector<StartEntry> StartList() const;  // the current round, in start order
  // The competitor of the next run (the list box's pick); 0 for none. After a run by the
  // selected competitor the selection moves on in the start order, past DNS, DNF and those
  // who ran.
  void SelectCompetitor(std::int64_t id);
  std::int64_t SelectedCompetitor() const { return selected_; }
  NextUp Next() const;

  // Corrections of the run at list row `row` (1 = newest, as the list shows it), each with a
  // reason; a run that is not in the event (a test run, one timed before the event was opened)
  // is refused.
  std::string ChangeCompetitor(int row, std::int64_t competitorId, const std::string& reason);
  std::string ChangePenalty(int row, std::int32_t deltaMs, const std::string& reason);
  std::string SetVoid(int row, bool voided, const std::string& reason);
  std::string SetStatus(std::int64_t competitorId, std::int64_t roundId, EventStatus s,
                        const std::string& reason);
  std::vector<EventCorrection> Audit(int row) const;  // that run's corrections, oldest first
  // The event's id of the run at list row `row`; 0 when it is not in the event.
  std::int64_t RunIdAt(int row) const;

  // The judge's results (distance, zone accuracy) for a competitor in a judged round: `value`
  // as typed ("12.34"), checked against the discipline's profile; with `isDefault` a default
  // result and `value` is ignored. Each needs a reason and is kept with the earlier ones.
  std::string EnterJudged(std::int64_t competitorId, std::int64_t roundId, const std::string& value,
                          bool isDefault, const std::string& reason);
  std::string ClearJudged(std::int64_t competitorId, std::int64_t roundId,
                          const std::string& reason);
  std::optional<JudgedEntry> Judged(std::int64_t competitorId, std::int64_t roundId) const;
  std::vector<JudgedEntry> JudgedAudit(std::int64_t competitorId, std::int64_t roundId) const;

  // The rule profile of each discipline, kept in the event: `text` is a profile's text (a
  // shipped one, or a file the timekeeper chose); a text that does not read is refused with
  // the message naming its line.
  std::string SetProfile(Discipline d, const std::string& text);
  RuleProfile Profile(Discipline d) const;
  std::string ProfileText(Discipline d) const;

  // The standings as they are now, recomputed on every run, correction, judge's result, mark
  // and profile and told to every sink (Session::TellStandings); nullptr without an event.
  std::shared_ptr<const Standings> CurrentStandings() const;
  // Sets the start order of `roundId` drawn from the standings (DrawStartOrder); the
  // timekeeper may change it after.
  std::string DrawStartOrder(std::int64_t roundId, bool reversed = true);
  // What the standings are computed from now (for tests and the bench).
  const StandingsInput& StandingsSource() const { return input_; }

  // Test runs: while on, runs are timed and shown but never enter the event.
  void SetTestRuns(bool on);
  bool TestRuns() const;
  // Called after anything above changed (window refresh). A run moves the selection on without
  // it: the view reads Next() and SelectedCompetitor() when it shows the run.
  void SetChanged(std::function<void()> f) { changed_ = std::move(f); }
  // For the crash tests: the open event's step hook (EventFile::SetStepHook).
  void SetStepHook(std::function<void(std::string_view step)> hook);

 private:
  // Where each of the event's runs counts now, by its id.
  struct Place {
    std::int64_t competitorId = 0;
    std::int64_t roundId = 0;
    bool voided = false;
  };

  std::string Adopt(std::unique_ptr<EventFile> file);
  // A run the event took: counted for its competitor in its round, the selection moved on.
  void Stored(const EventRun& run);
  // The "PENALTY" button's step, now in the event.
  void PenaltyStored(std::int64_t runId, std::int32_t penaltyMs);
  // The scoring's copy of a run as it counts now.
  void KeepRun(const EventRun& timed, std::int64_t competitorId, std::int32_t penaltyMs,
               bool voided);
  StandingsRun* KeptRun(std::int64_t runId);
  void KeepCompetitors();
  void KeepRounds();
  void KeepJudged();
  // ComputeStandings on what is kept, told to every sink.
  void Recompute();
  const EventRound* FindRound(std::int64_t id) const;
  bool HasCompetitor(std::int64_t id) const;
  std::string Judge(std::int64_t competitorId, std::int64_t roundId, JudgedKind kind,
                    const std::string& value, const std::string& reason);
  // Writes `c` for the run at `row`, then `apply` changes the course's run.
  template <typename F>
  std::string Correct(int row, EventCorrection c, F&& apply);
  // Runs `write` with an event open; "" or its EventError's message, then Changed().
  std::string Write(const std::function<void()>& write);
  void Changed() const;
  void Count(const Place& place, int delta);
  std::vector<StartSlot> Slots() const;

  EventDeskParts parts_;
  std::unique_ptr<EventFile> file_;
  std::unique_ptr<EventLog> log_;
  std::vector<EventCompetitor> competitors_;
  std::vector<EventRound> rounds_;
  std::int64_t currentRound_ = 0;
  std::vector<std::int64_t> startOrder_;  // of the current round
  std::map<std::pair<std::int64_t, std::int64_t>, EventStatus> statuses_;
  std::map<std::pair<std::int64_t, std::int64_t>, int> runsIn_;  // (competitor, round) -> runs
  std::map<std::int64_t, Place> places_;
  // What the standings are computed from, kept up to date with every change (never re-read
  // from the file for a run), and what they are now.
  StandingsInput input_;
  std::map<std::int64_t, std::size_t> keptRuns_;  // run id -> index in input_.runs
  std::map<std::pair<std::int64_t, std::int64_t>, JudgedEntry> judged_;  // the latest entries
  std::map<Discipline, std::string> profileTexts_;                       // as stored
  std::shared_ptr<const Standings> standings_;
  std::int64_t selected_ = 0;
  std::function<void()> changed_;
};

}  // namespace zelvora
