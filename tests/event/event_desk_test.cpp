// The event desk on a real event file in a scratch folder, with a session on fakes and, where
// it matters, a real journal: create, record, correct, reopen; test runs; runs that only a
// crashed session's journal holds.
#include "event_desk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "event_log.h"
#include "fake_roles.h"
#include "history.h"
#include "journal.h"
#include "session.h"
#include "small_disk.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using coretest::Ms;
using coretest::SessionRig;
using testing::TempFolder;

// One program session: a session on fakes with a real journal, and its desk.
struct Program {
  Program(const TempFolder& folder, const std::string& journals) {
    journal = std::make_unique<Journal>(journals, folder.Path());
    rig.session.emplace(SessionParts{rig.view, rig.settings, rig.timers, rig.reporter, rig.clock,
                                     rig.wall, LocaleSeparators{}, &rig.lines, journal.get(),
                                     folder.Path(), journals});
    rig.settings.autoSave = false;
    rig.settings.useNames = true;
    desk.emplace(EventDeskParts{*rig.session, journal.get(), SessionKeyOfJournal(journal->Path()),
                                journals, EventHolder{"zelvora", ::getpid(), "here"},
                                [this](const std::string& path) { remembered = path; }});
    rig.session->StartUp();
  }
  ~Program() {
    desk.reset();
    if (rig.session) rig.session->Close({});
  }
  Session& session() { return *rig.session; }
  const std::vector<std::unique_ptr<TMeasurement>>& Runs() {
    return rig.session->course().Measurements();
  }
  // One run through the gates; the list box's pick names it.
  void Run(int ms, const std::string& name = {}) {
    rig.settings.name = name;
    rig.session->GateEvent(geEntry, rig.clock.nowNs);
    rig.session->GateEvent(geExit, rig.clock.nowNs + Ms(ms));
    rig.Advance(1000);
  }

  SessionRig rig;
  std::unique_ptr<Journal> journal;
  std::optional<EventDesk> desk;
  std::string remembered;
};

class EventDeskTest : public ::testing::Test {
 protected:
  std::string Journals() const { return folder_ / "journals"; }
  std::string EventPath() const { return folder_ / "cup.zev"; }
  // An event with three competitors, one round, its start order, open in `p`.
  void SetUpEvent(Program& p) {
    ASSERT_EQ(p.desk->Create(EventPath(), "Cup"), "");
    ImportPreview preview;
    preview.rows = {{"1", "Anna", "", ""}, {"2", "Bert", "", ""}, {"3", "Cleo", "", ""}};
    ASSERT_EQ(p.desk->Import(preview), "");
    ASSERT_EQ(p.desk->AddRound("Round 1"), "");
    const std::int64_t round = p.desk->Rounds().at(0).id;
    ASSERT_EQ(p.desk->SetCurrentRound(round), "");
    std::vector<std::int64_t> order;
    for (const EventCompetitor& c : p.desk->Competitors()) order.push_back(c.id);
    ASSERT_EQ(p.desk->SetStartOrder(round, order), "");
  }
  std::int64_t IdOf(Program& p, const std::string& name) {
    for (const EventCompetitor& c : p.desk->Competitors()) {
      if (c.row.name == name) return c.id;
    }
    return 0;
  }
  std::unique_ptr<EventFile> Reader() {
    return EventFile::Open(EventPath(), EventHolder{"reader", ::getpid(), "here"});
  }

  TempFolder folder_;
};

TEST_F(EventDeskTest, RunsAreStoredCorrectedWithTheirAuditAndShownAgainOnReopen) {
  {
    Program p(folder_, Journals());
    SetUpEvent(p);
    EXPECT_EQ(p.remembered, p.desk->Path());
    const std::int64_t anna = IdOf(p, "Anna"), bert = IdOf(p, "Bert");
    p.desk->SelectCompetitor(anna);
    p.Run(1500, "1 Anna");
    // The selection moves on in the start order after the selected competitor's run.
    EXPECT_EQ(p.desk->SelectedCompetitor(), bert);
    EXPECT_EQ(p.desk->Next().next, "2 Bert");
    EXPECT_EQ(p.desk->Next().onDeck, "3 Cleo");
    p.Run(1700, "2 Bert");
    ASSERT_TRUE(p.session().AddPenalty());  // "PENALTY": a correction with its own reason
    // Row 2 is Anna's run: it was Cleo, with 2 s taken off the penalty it never had, then void.
    EXPECT_EQ(p.desk->ChangeCompetitor(2, IdOf(p, "Cleo"), "wrong pick"), "");
    EXPECT_EQ(p.desk->ChangePenalty(1, -2000, "judge"), "");
    EXPECT_EQ(p.desk->SetVoid(2, true, "gate fault"), "");
    EXPECT_EQ(p.Runs()[0]->GetName(), "3 Cleo");
    EXPECT_TRUE(p.Runs()[0]->IsVoid());
    EXPECT_EQ(p.Runs()[1]->GetPenaltyMs(), 3000);
    const std::vector<EventCorrection> audit = p.desk->Audit(2);
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].kind, CorrectionKind::Competitor);
    EXPECT_EQ(audit[0].reason, "wrong pick");
    EXPECT_FALSE(audit[0].at.empty());
    EXPECT_EQ(audit[1].kind, CorrectionKind::Void);
    // The start list counts Bert's run, and Anna's no more (it is void and Cleo's now).
    std::vector<int> runs;
    for (const EventDesk::StartEntry& e : p.desk->StartList()) runs.push_back(e.runs);
    EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
  }
  // The event keeps each run as it was timed, and every correction beside it.
  {
    const std::unique_ptr<EventFile> file = Reader();
    const std::vector<EventRun> timed = file->Runs();
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_EQ(timed[0].name, "1 Anna");
    EXPECT_EQ(timed[0].timeMs, 1500);
    EXPECT_EQ(timed[1].penaltyMs, 0);
    std::vector<std::string> reasons;
    for (const EventCorrection& c : file->Corrections()) reasons.push_back(c.reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{kPenaltyButtonReason, "wrong pick", "judge",
                                                 "gate fault"}));
  }
  // Reopened by the next program session: the day as it counts.
  Program next(folder_, Journals());
  ASSERT_EQ(next.desk->Open(EventPath()), "");
  ASSERT_EQ(next.Runs().size(), 2u);
  EXPECT_EQ(next.Runs()[0]->GetName(), "3 Cleo");
  EXPECT_TRUE(next.Runs()[0]->IsVoid());
  EXPECT_EQ(next.Runs()[0]->RawTimeMs(), 1500);
  EXPECT_EQ(next.Runs()[1]->GetPenaltyMs(), 3000);
  EXPECT_EQ(next.desk->Audit(2).size(), 2u);
  EXPECT_EQ(next.desk->StartList().at(1).runs, 1);
  // "PENALTY" on the newest run, one shown again from the event: the event takes it too.
  ASSERT_TRUE(next.session().AddPenalty());
  EXPECT_EQ(next.Runs()[1]->GetPenaltyMs(), 8000);
  // The view and the sinks were told once, with the newest run, so the board shows the day.
  EXPECT_NE(std::find(next.rig.log.begin(), next.rig.log.end(), "Corrected shown 1"),
            next.rig.log.end());
  // A run of the new session is numbered after the adopted ones and goes to the event too.
  next.Run(1600, "3 Cleo");
  EXPECT_EQ(next.Runs().back()->GetNumber(), 2);
  EXPECT_EQ(next.desk->ChangePenalty(1, 1000, "late"), "");
  next.desk->CloseEvent();
  EXPECT_EQ(next.remembered, "");
  const std::unique_ptr<EventFile> file = Reader();
  EXPECT_EQ(file->Runs().size(), 3u);
  const std::vector<EventCorrection> corrections = file->Corrections();
  ASSERT_EQ(corrections.size(), 6u);
  EXPECT_EQ(corrections[4].reason, kPenaltyButtonReason);
  EXPECT_EQ(corrections[4].runId, file->Runs()[1].id);
  EXPECT_EQ(corrections[4].value, 5000);
}

TEST_F(EventDeskTest, TestRunsAreTimedAndShownButNeverEnterTheEvent) {
  Program p(folder_, Journals());
  SetUpEvent(p);
  p.Run(1500, "1 Anna");
  p.desk->SetTestRuns(true);
  EXPECT_TRUE(p.desk->TestRuns());
  p.Run(1200, "2 Bert");
  p.Run(1300);
  p.desk->SetTestRuns(false);
  p.Run(1400, "3 Cleo");
  ASSERT_EQ(p.Runs().size(), 4u);
  EXPECT_TRUE(p.Runs()[1]->IsTest());
  // Kept, not lost: the history lines mark them, and no correction reaches them.
  EXPECT_TRUE(p.session().HistoryLines()[1].ends_with(";TEST"));
  EXPECT_NE(p.desk->SetVoid(3, true, "x"), "");
  EXPECT_NE(p.desk->ChangePenalty(2, 1000, "x"), "");
  p.desk->CloseEvent();
  std::vector<std::int32_t> numbers;
  for (const EventRun& r : Reader()->Runs()) numbers.push_back(r.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{0, 3}));
}

TEST_F(EventDeskTest, ACorrectionIsRefusedWithoutAReasonAnEventOrARunInIt) {
  Program p(folder_, Journals());
  p.Run(1500);  // before any event: no correction exists without one
  EXPECT_EQ(p.desk->SetVoid(1, true, "why"), "No event is open");
  SetUpEvent(p);
  EXPECT_NE(p.desk->SetVoid(1, true, "why"), "");  // timed before the event was opened
  p.Run(1600);
  const struct {
    int row;
    const char* reason;
  } refused[] = {{1, ""}, {1, "  "}, {3, "no such row"}, {0, "no such row"}};
  for (const auto& c : refused) {
    EXPECT_NE(p.desk->SetVoid(c.row, true, c.reason), "") << c.row << c.reason;
    EXPECT_NE(p.desk->ChangePenalty(c.row, 1000, c.reason), "") << c.row << c.reason;
  }
  EXPECT_FALSE(p.Runs()[1]->IsVoid());
  EXPECT_EQ(p.Runs()[1]->GetPenaltyMs(), 0);
  p.desk->CloseEvent();
  EXPECT_TRUE(Reader()->Corrections().empty());
}

// A session that crashed between the journal's entry and the event's: its journal names the
// event, and the next opening adds what the event lacks, once, with "PENALTY" steps and remarks.
TEST_F(EventDeskTest, RunsOnlyACrashedSessionsJournalHoldsComeBackOnceAtOpen) {
  {
    Program p(folder_, Journals());
    SetUpEvent(p);
  }
  std::string key;
  {
    // What a crashed session left: runs 0 and 1 in its journal, only run 0 in the event.
    Journal journal(Journals(), folder_.Path());
    key = SessionKeyOfJournal(journal.Path());
    journal.NoteSink(EventLog::NoteFor(EventPath(), 0), false);
    std::vector<std::unique_ptr<TMeasurement>> runs;
    for (int i = 0; i < 2; ++i) {
      runs.push_back(std::make_unique<TMeasurement>(i, 1500 + i, NowDateTime()));
      runs.back()->SetName(i == 0 ? "1 Anna" : "2 Bert");
      journal.RunRecorded(*runs.back());
    }
    runs[0]->AddPenalty(5000);
    journal.PenaltyChanged(*runs[0]);
    runs[1]->SetRemark("wind");
    journal.RemarkChanged(*runs[1]);
    auto test = std::make_unique<TMeasurement>(2, 900, NowDateTime());
    test->SetTest(true);
    journal.RunRecorded(*test);
    const std::unique_ptr<EventFile> file = Reader();
    EventRun first = EventRunOf(*runs[0], key, 0, 0);
    first.penaltyMs = 0;
    file->AddRun(first);
  }  // the journal's file stays, as after a kill
  Program p(folder_, Journals());
  ASSERT_EQ(p.desk->Open(EventPath()), "");
  ASSERT_EQ(p.Runs().size(), 2u);
  EXPECT_EQ(p.Runs()[0]->GetPenaltyMs(), 5000);
  EXPECT_EQ(p.Runs()[1]->GetRemark(), "wind");
  const std::int64_t bert = IdOf(p, "Bert");
  // Opened again: nothing is doubled.
  p.desk->CloseEvent();
  Program again(folder_, Journals());
  ASSERT_EQ(again.desk->Open(EventPath()), "");
  EXPECT_EQ(again.Runs().size(), 2u);
  again.desk->CloseEvent();
  const std::unique_ptr<EventFile> file = Reader();
  const std::vector<EventRun> runs = file->Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].sessionKey, key);
  EXPECT_EQ(runs[1].competitorId, bert);  // found by the name the run carries
  EXPECT_EQ(file->Corrections().size(), 1u);
}

// The event on a disk that fills up: the run is kept in the list and the journal, the failure
// is told at once in the event's words, and once there is space again the retry gives the event
// every run it missed, each once.
TEST_F(EventDeskTest, AFullDiskIsToldAndTheEventCatchesUpOnceThereIsSpace) {
  testing::SmallDisk disk(folder_ / "disk", 512);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Why();
  const std::string event = disk.Folder() + "/cup.zev";
  Program p(folder_, Journals());
  ASSERT_EQ(p.desk->Create(event, "Cup"), "");
  p.Run(1500);
  ASSERT_TRUE(disk.Fill());
  const auto told = [&p](const std::string& start) {
    return std::count_if(p.rig.log.begin(), p.rig.log.end(),
                         [&](const std::string& e) { return e.starts_with(start); });
  };
  // SQLite may still have room in a page it holds: runs until the disk says no.
  for (int i = 0; i < 50 && told("Notice Event file: ") == 0; ++i) p.Run(1600 + i);
  ASSERT_EQ(told("Notice Event file: "), 1) << "the event never failed";
  EXPECT_EQ(told("Health Event file: "), 1);
  EXPECT_EQ(p.session().JournalHealth(), "");  // the journal is well and has every run
  p.Run(1999);                                 // told once only
  EXPECT_EQ(told("Notice Event file: "), 1);
  ASSERT_TRUE(p.rig.timers.retryDue);
  disk.Free();
  p.rig.Advance(kRunLogRetryMs);
  EXPECT_FALSE(p.rig.timers.retryDue);
  EXPECT_EQ(p.rig.log.back(), "Health ");
  const std::size_t made = p.Runs().size();
  p.desk->CloseEvent();
  std::map<std::int32_t, int> stored;
  for (const EventRun& r :
       EventFile::Open(event, EventHolder{"reader", ::getpid(), "here"})->Runs()) {
    ++stored[r.number];
  }
  EXPECT_EQ(stored.size(), made);
  for (const auto& [number, times] : stored) EXPECT_EQ(times, 1) << number;
}

// Every standings snapshot the sinks are told, in order (nullptr: cleared).
struct StandingsRecorder : ResultSink {
  void Publish(const TMeasurement&, const std::string&) override {}
  void StandingsChanged(const std::shared_ptr<const Standings>& s) override { told.push_back(s); }
  std::vector<std::shared_ptr<const Standings>> told;
};

// What the standings are computed from, field by field.
void ExpectSameSource(const StandingsInput& a, const StandingsInput& b) {
  const auto runs = [](const StandingsInput& in) {
    std::vector<std::tuple<std::int64_t, std::int64_t, int, int, bool, bool, bool>> out;
    for (const StandingsRun& r : in.runs) {
      out.emplace_back(r.competitorId, r.roundId, r.timeMs, r.penaltyMs, r.missed, r.timedOut,
                       r.voided);
    }
    return out;
  };
  const auto competitors = [](const StandingsInput& in) {
    std::vector<std::tuple<std::int64_t, std::string, std::string>> out;
    for (const StandingsCompetitor& c : in.competitors) out.emplace_back(c.id, c.label, c.group);
    return out;
  };
  const auto rounds = [](const StandingsInput& in) {
    std::vector<std::tuple<std::int64_t, int, std::string, Discipline>> out;
    for (const StandingsRound& r : in.rounds)
      out.emplace_back(r.id, r.number, r.name, r.discipline);
    return out;
  };
  const auto judged = [](const StandingsInput& in) {
    std::vector<std::tuple<std::int64_t, std::int64_t, bool, std::int64_t>> out;
    for (const JudgedResult& j : in.judged) {
      out.emplace_back(j.competitorId, j.roundId, j.isDefault, j.hundredths);
    }
    return out;
  };
  const auto profiles = [](const StandingsInput& in) {
    std::map<Discipline, std::string> out;
    for (const auto& [d, p] : in.profiles) out[d] = RuleProfileText(p);
    return out;
  };
  EXPECT_EQ(runs(a), runs(b));
  EXPECT_EQ(competitors(a), competitors(b));
  EXPECT_EQ(rounds(a), rounds(b));
  EXPECT_EQ(judged(a), judged(b));
  EXPECT_EQ(a.statuses, b.statuses);
  EXPECT_EQ(profiles(a), profiles(b));
}

// Every change of the event tells every sink the standings anew, computed from what the desk
// keeps in memory; what it keeps is what the event file gives when it is opened again, and
// closing the event clears the standings everywhere.
TEST_F(EventDeskTest, StandingsAreToldOnEveryChangeAndMatchTheEventReadAgain) {
  StandingsRecorder sink;  // first: it must outlive the program, whose close tells it
  Program p(folder_, Journals());
  p.session().AddResultSink(sink);
  SetUpEvent(p);
  ASSERT_FALSE(sink.told.empty());
  const std::int64_t anna = IdOf(p, "Anna"), bert = IdOf(p, "Bert"), cleo = IdOf(p, "Cleo");
  const std::int64_t speed = p.desk->Rounds().at(0).id;
  std::int64_t distance = 0;
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a run",
       [&] {
         p.desk->SelectCompetitor(anna);
         p.Run(1500, "1 Anna");
       }},
      {"another run", [&] { p.Run(1700, "2 Bert"); }},
      {"the PENALTY button", [&] { ASSERT_TRUE(p.session().AddPenalty()); }},
      {"a competitor changed",
       [&] { ASSERT_EQ(p.desk->ChangeCompetitor(2, cleo, "wrong pick"), ""); }},
      {"a penalty corrected", [&] { ASSERT_EQ(p.desk->ChangePenalty(1, -2000, "judge"), ""); }},
      {"a run voided", [&] { ASSERT_EQ(p.desk->SetVoid(2, true, "gate fault"), ""); }},
      {"a DNS mark",
       [&] { ASSERT_EQ(p.desk->SetStatus(anna, speed, EventStatus::Dns, "absent"), ""); }},
      {"a judged round added",
       [&] {
         ASSERT_EQ(p.desk->AddRound("Distance 1", Discipline::Distance), "");
         distance = p.desk->Rounds().at(1).id;
       }},
      {"a judge's default",
       [&] { ASSERT_EQ(p.desk->EnterJudged(bert, distance, "", true, "landed out"), ""); }},
      {"competitors imported",
       [&] {
         ImportPreview more;
         more.rows = {{"4", "Dana", "Women", ""}};
         ASSERT_EQ(p.desk->Import(more), "");
       }},
  };
  for (const auto& c : changes) {
    const std::size_t before = sink.told.size();
    c.change();
    ASSERT_GT(sink.told.size(), before) << c.what;
    EXPECT_NE(sink.told.back(), nullptr) << c.what;
    EXPECT_EQ(sink.told.back(), p.desk->CurrentStandings()) << c.what;
    EXPECT_EQ(p.session().LastStandings(), p.desk->CurrentStandings()) << c.what;
  }
  // A run timed while a judged round is current stays in the event but scores nothing.
  ASSERT_EQ(p.desk->SetCurrentRound(distance), "");
  p.Run(1800, "1 Anna");

  const StandingsInput& source = p.desk->StandingsSource();
  ASSERT_EQ(source.runs.size(), 2u);
  EXPECT_EQ(source.runs[0].competitorId, cleo);
  EXPECT_TRUE(source.runs[0].voided);
  EXPECT_EQ(source.runs[0].timeMs, 1500);
  EXPECT_EQ(source.runs[1].competitorId, bert);
  EXPECT_EQ(source.runs[1].penaltyMs, p.Runs()[1]->GetPenaltyMs());
  EXPECT_GT(source.runs[1].penaltyMs, 0);
  EXPECT_EQ(source.statuses.at({anna, speed}), EventStatus::Dns);
  ASSERT_EQ(source.judged.size(), 1u);
  EXPECT_TRUE(source.judged[0].isDefault);
  ASSERT_EQ(source.rounds.size(), 2u);
  EXPECT_EQ(source.rounds[1].discipline, Discipline::Distance);
  ASSERT_EQ(source.competitors.size(), 4u);
  EXPECT_EQ(source.competitors[3].label, "4 Dana");
  EXPECT_EQ(source.competitors[3].group, "Women");
  const StandingsInput kept = source;

  p.desk->CloseEvent();
  EXPECT_EQ(sink.told.back(), nullptr);
  EXPECT_EQ(p.desk->CurrentStandings(), nullptr);
  EXPECT_EQ(Reader()->Runs().size(), 3u);

  const std::size_t before = sink.told.size();
  ASSERT_EQ(p.desk->Open(EventPath()), "");
  ASSERT_GT(sink.told.size(), before);
  EXPECT_NE(sink.told.back(), nullptr);
  ExpectSameSource(kept, p.desk->StandingsSource());
}

// Without an event nothing of the standings happens: runs and "PENALTY" tell no sink, and every
// standings call says that no event is open.
TEST_F(EventDeskTest, NothingOfTheStandingsHappensWithoutAnEvent) {
  StandingsRecorder sink;  // first: it must outlive the program, whose close tells it
  Program p(folder_, Journals());
  p.session().AddResultSink(sink);
  p.Run(1500, "1 Anna");
  ASSERT_TRUE(p.session().AddPenalty());
  const std::string none = "No event is open";
  EXPECT_EQ(p.desk->EnterJudged(1, 1, "12.5", false, "r"), none);
  EXPECT_EQ(p.desk->EnterJudged(1, 1, "", true, "r"), none);
  EXPECT_EQ(p.desk->ClearJudged(1, 1, "r"), none);
  EXPECT_EQ(p.desk->SetProfile(Discipline::Speed, RuleProfileText(p.desk->Profile({}))), none);
  EXPECT_EQ(p.desk->DrawStartOrder(1), none);
  EXPECT_EQ(p.desk->CurrentStandings(), nullptr);
  EXPECT_EQ(p.session().LastStandings(), nullptr);
  EXPECT_TRUE(sink.told.empty());
  // An event opened and closed again leaves none behind.
  SetUpEvent(p);
  p.desk->CloseEvent();
  p.Run(1600);
  EXPECT_EQ(sink.told.back(), nullptr);
  EXPECT_EQ(p.session().LastStandings(), nullptr);
}

// The judge's entries: refused without a reason, for a round the gates time, an unknown round or
// competitor; a default and a clearing are kept with their audit, oldest first, and the latest
// counts (a cleared one as none), after reopening too.
TEST_F(EventDeskTest, JudgedEntriesAreCheckedAndKeptWithTheirAudit) {
  Program p(folder_, Journals());
  SetUpEvent(p);
  const std::int64_t anna = IdOf(p, "Anna");
  const std::int64_t speed = p.desk->Rounds().at(0).id;
  ASSERT_EQ(p.desk->AddRound("Zone 1", Discipline::ZoneAccuracy), "");
  const std::int64_t zone = p.desk->Rounds().at(1).id;
  const struct {
    std::int64_t competitor, round;
    const char* reason;
    const char* says;
  } refused[] = {
      {anna, zone, "", "reason"},     {anna, zone, " \t", "reason"},
      {anna, speed, "r", "gates"},    {anna, 777, "r", "No such round"},
      {777, zone, "r", "competitor"}, {0, zone, "r", "competitor"},
  };
  for (const auto& c : refused) {
    for (const std::string& message :
         {p.desk->EnterJudged(c.competitor, c.round, "", true, c.reason),
          p.desk->ClearJudged(c.competitor, c.round, c.reason)}) {
      EXPECT_NE(message.find(c.says), std::string::npos)
          << c.competitor << " " << c.round << ": " << message;
    }
  }
  EXPECT_TRUE(p.desk->JudgedAudit(anna, zone).empty());
  EXPECT_FALSE(p.desk->Judged(anna, zone).has_value());

  ASSERT_EQ(p.desk->EnterJudged(anna, zone, "ignored", true, "stepped out"), "");
  ASSERT_TRUE(p.desk->Judged(anna, zone).has_value());
  EXPECT_EQ(p.desk->Judged(anna, zone)->kind, JudgedKind::Default);
  ASSERT_EQ(p.desk->StandingsSource().judged.size(), 1u);
  ASSERT_EQ(p.desk->ClearJudged(anna, zone, "video shows she stayed in"), "");
  EXPECT_FALSE(p.desk->Judged(anna, zone).has_value());
  EXPECT_TRUE(p.desk->StandingsSource().judged.empty());
  for (int reopened = 0; reopened < 2; ++reopened) {
    const std::vector<JudgedEntry> audit = p.desk->JudgedAudit(anna, zone);
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].kind, JudgedKind::Default);
    EXPECT_EQ(audit[0].reason, "stepped out");
    EXPECT_EQ(audit[1].kind, JudgedKind::Cleared);
    EXPECT_EQ(audit[1].reason, "video shows she stayed in");
    EXPECT_FALSE(p.desk->Judged(anna, zone).has_value());
    p.desk->CloseEvent();
    ASSERT_EQ(p.desk->Open(EventPath()), "");
  }
}

// The labels of a table's rows, in their order.
std::vector<std::string> Labels(const StandingTable* t) {
  std::vector<std::string> out;
  if (t == nullptr) return out;
  for (const StandingRow& r : t->rows) out.push_back(r.label);
  return out;
}

// A correction that removes a penalty moves the competitor up in the standings every sink is
// told; the next round's start order is drawn from them (reversed by default: the leader starts
// last), stored, and still the timekeeper's to change.
TEST_F(EventDeskTest, ACorrectionMovesACompetitorUpAndTheNextOrderIsDrawnFromIt) {
  StandingsRecorder sink;  // first: it must outlive the program, whose close tells it
  Program p(folder_, Journals());
  p.session().AddResultSink(sink);
  SetUpEvent(p);
  const std::int64_t anna = IdOf(p, "Anna"), bert = IdOf(p, "Bert"), cleo = IdOf(p, "Cleo");
  const std::int64_t first = p.desk->Rounds().at(0).id;
  p.desk->SelectCompetitor(anna);
  p.Run(1500, "1 Anna");
  p.Run(1400, "2 Bert");
  ASSERT_TRUE(p.session().AddPenalty());
  p.Run(1600, "3 Cleo");
  const auto roundTable = [&] {
    return sink.told.back()->Find(StandingKind::Round, "", Discipline::Speed, first);
  };
  ASSERT_NE(roundTable(), nullptr);
  EXPECT_EQ(Labels(roundTable()), (std::vector<std::string>{"1 Anna", "3 Cleo", "2 Bert"}));
  ASSERT_EQ(p.desk->ChangePenalty(2, -p.Runs()[1]->GetPenaltyMs(), "judge took it back"), "");
  EXPECT_EQ(Labels(roundTable()), (std::vector<std::string>{"2 Bert", "1 Anna", "3 Cleo"}));
  EXPECT_EQ(roundTable()->rows.at(0).place, 1);

  ASSERT_EQ(p.desk->AddRound("Round 2"), "");
  const std::int64_t second = p.desk->Rounds().at(1).id;
  const struct {
    std::int64_t round;
    bool reversed;
    std::vector<std::int64_t> order;
  } draws[] = {
      {second, true, {cleo, anna, bert}},   // no order yet: the competitors' order is drawn
      {second, false, {bert, anna, cleo}},  // from the one it has now
      {first, true, {cleo, anna, bert}},
  };
  for (const auto& d : draws) {
    ASSERT_EQ(p.desk->DrawStartOrder(d.round, d.reversed), "");
    ASSERT_EQ(p.desk->SetCurrentRound(d.round), "");
    std::vector<std::int64_t> order;
    for (const EventDesk::StartEntry& e : p.desk->StartList()) order.push_back(e.competitor.id);
    EXPECT_EQ(order, d.order) << d.round << " " << d.reversed;
  }
  EXPECT_NE(p.desk->DrawStartOrder(777), "");
  ASSERT_EQ(p.desk->SetStartOrder(second, {anna, cleo, bert}), "");  // the timekeeper's change
  p.desk->CloseEvent();
  EXPECT_EQ(Reader()->StartOrder(second), (std::vector<std::int64_t>{anna, cleo, bert}));
  EXPECT_EQ(Reader()->StartOrder(first), (std::vector<std::int64_t>{cleo, anna, bert}));
}

// The judge's values are read as typed and checked against the bounds of the discipline's
// profile (or the discipline's own); the values kept score the round.
TEST_F(EventDeskTest, JudgedValuesAreCheckedAgainstTheProfileAndScoreTheRound) {
  StandingsRecorder sink;  // first: it must outlive the program, whose close tells it
  Program p(folder_, Journals());
  p.session().AddResultSink(sink);
  SetUpEvent(p);
  const std::int64_t anna = IdOf(p, "Anna"), bert = IdOf(p, "Bert");
  ASSERT_EQ(p.desk->AddRound("Distance 1", Discipline::Distance), "");
  const std::int64_t distance = p.desk->Rounds().at(1).id;
  const std::string bounded = "[Profile]\nName = Short field\nMinimum = 10\nMaximum = 50\n";
  const struct {
    const char* profile;  // nullptr: the default
    const char* value;
    std::int64_t kept;  // -1: refused
  } cases[] = {
      {nullptr, "12.34", 1234}, {nullptr, "12,5", 1250}, {nullptr, "300", 30000},
      {nullptr, "300.01", -1},  {nullptr, "-1", -1},     {nullptr, "twelve", -1},
      {nullptr, "", -1},        {nullptr, "1.234", -1},  {"bounded", "50", 5000},
      {"bounded", "10", 1000},  {"bounded", "9.99", -1}, {"bounded", "50.01", -1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(p.desk->SetProfile(Discipline::Distance,
                                 c.profile ? bounded : p.desk->ProfileText(Discipline::Speed)),
              "");
    const std::size_t audit = p.desk->JudgedAudit(anna, distance).size();
    const std::string message = p.desk->EnterJudged(anna, distance, c.value, false, "tape");
    if (c.kept < 0) {
      EXPECT_NE(message, "") << c.value;
      EXPECT_EQ(p.desk->JudgedAudit(anna, distance).size(), audit) << c.value;
    } else {
      EXPECT_EQ(message, "") << c.value;
      ASSERT_TRUE(p.desk->Judged(anna, distance).has_value()) << c.value;
      EXPECT_EQ(p.desk->Judged(anna, distance)->hundredths, c.kept) << c.value;
    }
  }
  // Anna's latest, 10 m, against Bert's 12 m: Bert leads the round.
  ASSERT_EQ(p.desk->EnterJudged(bert, distance, "12", false, "tape"), "");
  const StandingTable* t =
      sink.told.back()->Find(StandingKind::Round, "", Discipline::Distance, distance);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Labels(t).at(0), "2 Bert");
  EXPECT_EQ(Labels(t).at(1), "1 Anna");
}

// A profile that does not read is refused with its line and changes nothing; one that reads is
// kept in the event, scores from then on and comes back when the event is opened again.
TEST_F(EventDeskTest, ProfilesAreRefusedWithTheLineOrKeptAndScore) {
  StandingsRecorder sink;  // first: it must outlive the program, whose close tells it
  Program p(folder_, Journals());
  p.session().AddResultSink(sink);
  SetUpEvent(p);
  for (const Discipline d : kDisciplines) {
    EXPECT_EQ(p.desk->ProfileText(d), RuleProfileText(DefaultProfile(d)));
  }
  const std::string before = p.desk->ProfileText(Discipline::Speed);
  const std::size_t told = sink.told.size();
  const std::string message =
      p.desk->SetProfile(Discipline::Speed, "[Profile]\nName = Mine\nScoring = fastest\n");
  EXPECT_NE(message.find("Line 3"), std::string::npos) << message;
  EXPECT_EQ(p.desk->ProfileText(Discipline::Speed), before);
  EXPECT_EQ(sink.told.size(), told);

  std::string rankPoints;
  for (const ShippedProfile& s : ShippedProfiles()) {
    if (s.key == "rank-points") rankPoints = s.text;
  }
  ASSERT_FALSE(rankPoints.empty());
  ASSERT_EQ(p.desk->SetProfile(Discipline::Speed, rankPoints), "");
  EXPECT_EQ(p.desk->Profile(Discipline::Speed).scoring, RoundScoring::RankPoints);
  const std::int64_t round = p.desk->Rounds().at(0).id;
  const StandingTable* t =
      sink.told.back()->Find(StandingKind::Round, "", Discipline::Speed, round);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->profileLine, ProfileLine(p.desk->Profile(Discipline::Speed)));
  p.desk->CloseEvent();
  ASSERT_EQ(p.desk->Open(EventPath()), "");
  EXPECT_EQ(p.desk->ProfileText(Discipline::Speed), rankPoints);
  EXPECT_EQ(p.desk->Profile(Discipline::Speed).scoring, RoundScoring::RankPoints);
  EXPECT_EQ(p.desk->ProfileText(Discipline::Distance),
            RuleProfileText(DefaultProfile(Discipline::Distance)));
}

// A profile's text in the event that no longer reads (changed outside the program) is kept in
// the file as it is, and the discipline scores by the default profile meanwhile.
TEST_F(EventDeskTest, AStoredProfileThatDoesNotReadLeavesTheDefaultInForce) {
  {
    Program p(folder_, Journals());
    SetUpEvent(p);
  }
  const std::string broken = "[Profile]\nScoring = nonsense\n";
  Reader()->SetProfileText(Discipline::Speed, broken);
  Program p(folder_, Journals());
  ASSERT_EQ(p.desk->Open(EventPath()), "");
  EXPECT_EQ(p.desk->ProfileText(Discipline::Speed),
            RuleProfileText(DefaultProfile(Discipline::Speed)));
  EXPECT_EQ(p.desk->Profile(Discipline::Speed).name, DefaultProfile(Discipline::Speed).name);
  EXPECT_NE(p.desk->CurrentStandings(), nullptr);
  p.desk->CloseEvent();
  EXPECT_EQ(Reader()->ProfileText(Discipline::Speed), broken);
}

}  // namespace
}  // namespace zelvora
