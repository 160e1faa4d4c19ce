// The session's rules on a fake clock, with every role faked: the timers' arithmetic, re-arm,
// the close order, recovery and its texts, the gate port's name, the result sinks.
#include "session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_roles.h"
#include "history.h"
#include "journal.h"
#include "result_feed.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using coretest::Ms;
using coretest::SessionRig;
using Log = std::vector<std::string>;

// ---- The gate port's name ---------------------------------------------------------------

struct PortNameCase {
  const char* override;
  const char* stored;  // nullptr: no "Port" key
  const char* expected;
  const char* fallback = kDefaultGateDevice;  // --default-port=
};

class PortName : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(PortName, OverrideThenStoredKeyThenTheDefaultDevice) {
  const PortNameCase& c = GetParam();
  IniProfile ini("/nonexistent/zelvora.ini");
  if (c.stored) ini.Write("Hardware", "Port", c.stored);
  EXPECT_EQ(GatePortName(c.override, ini, c.fallback), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Session, PortName,
    ::testing::Values(PortNameCase{"", nullptr, "/dev/ttyS0"},
                      PortNameCase{"", "/dev/ttyUSB0", "/dev/ttyUSB0"},
                      PortNameCase{"", "", "/dev/ttyS0"},  // an emptied key is no device
                      PortNameCase{"simulated", "/dev/ttyUSB0", "simulated"},
                      PortNameCase{"/dev/ttyACM0", nullptr, "/dev/ttyACM0"},
                      // The start script's fallback yields to any choice the user made.
                      PortNameCase{"", nullptr, "simulated", "simulated"},
                      PortNameCase{"", "", "simulated", "simulated"},
                      PortNameCase{"", "/dev/ttyUSB0", "/dev/ttyUSB0", "simulated"},
                      PortNameCase{"/dev/ttyACM0", nullptr, "/dev/ttyACM0", "simulated"}),
    [](const ::testing::TestParamInfo<PortNameCase>& info) {
      // "override_ttyACM0_stored_none_fallback_simulated"
      auto part = [](const char* v) {
        std::string s = v == nullptr ? "none" : *v == 0 ? "empty" : v;
        if (s.rfind("/dev/", 0) == 0) s = s.substr(5);
        return s;
      };
      const PortNameCase& c = info.param;
      return "override_" + part(c.override) + "_stored_" + part(c.stored) + "_fallback_" +
             part(c.fallback);
    });

// ---- The longest run ----------------------------------------------------------------------

struct DelayCase {
  std::int32_t limitS;
  double handledLateMs;  // how long after the entry edge the report was handled
  std::int64_t expectedMs;
};

class LongestRunDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(LongestRunDelay, CountsFromTheEntryEdge) {
  const DelayCase& c = GetParam();
  const std::int64_t start = Ms(10'000);
  EXPECT_EQ(MaxMeasureDelayMs(c.limitS, start, start + Ms(c.handledLateMs)), c.expectedMs);
}

INSTANTIATE_TEST_SUITE_P(Session, LongestRunDelay,
                         ::testing::Values(DelayCase{7, 0, 7000}, DelayCase{7, 400, 6600},
                                           DelayCase{7, 0.9, 7000},  // whole ms late only
                                           DelayCase{1, 999, 1}, DelayCase{1, 1000, 0},
                                           DelayCase{1, 5000, 0},  // fires at once, never < 0
                                           DelayCase{15, 2500, 12500}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) {
                           // "limit7s_late400us": the fraction of a millisecond in us
                           const DelayCase& c = info.param;
                           return "limit" + std::to_string(c.limitS) + "s_late" +
                                  std::to_string(static_cast<long>(c.handledLateMs * 1000)) + "us";
                         });

class SessionTest : public ::testing::Test {
 protected:
  Session& Start() {
    Session& s = rig.Make();
    s.StartUp();
    rig.log.clear();
    return s;
  }
  SessionRig rig;
};

TEST_F(SessionTest, StartUpResetsArmsAndSetsRts) {
  rig.settings.useRts = true;
  Session& s = rig.Make();
  s.StartUp();
  EXPECT_EQ(rig.State(), msArmed);
  EXPECT_TRUE(rig.lines.dtr);
  EXPECT_EQ(rig.log, (Log{"DTR 0", "Reset off", "Missed on", "DTR 1", "State ARMED", "RTS 1"}));
}

TEST_F(SessionTest, StartUpFailsWhenThePortRefusesDtr) {
  rig.lines.failDtr = true;
  Session& s = rig.Make();
  EXPECT_THROW(s.StartUp(), std::runtime_error);
}

TEST_F(SessionTest, TheTimeoutFiresTheLimitAfterTheEntryEdgeEvenWhenHandledLate) {
  Session& s = Start();
  rig.settings.autoArm = false;
  const std::int64_t edge = rig.clock.nowNs;
  rig.clock.nowNs += Ms(400);  // a busy window handles the report 400 ms late
  s.GateEvent(geEntry, edge);
  ASSERT_TRUE(rig.timers.maxDue.has_value());
  EXPECT_EQ(*rig.timers.maxDue, edge + Ms(7000));
  rig.Advance(6599);
  EXPECT_EQ(rig.State(), msMeasuring);
  rig.Advance(1);
  EXPECT_EQ(rig.State(), msIdle);
  const TMeasurement& m = *s.course().Measurements().back();
  EXPECT_TRUE(m.IsTimedOut());
  EXPECT_FALSE(rig.timers.MaxMeasureActive());
  EXPECT_FALSE(rig.lines.dtr);
}

TEST_F(SessionTest, ANewLimitDuringARunCountsAfreshFromTheMove) {
  Session& s = Start();
  s.GateEvent(geEntry, rig.clock.nowNs);
  rig.Advance(3000);
  rig.settings.maxTime = 1;
  s.MaxTimeChanged();
  rig.Advance(999);
  EXPECT_EQ(rig.State(), msMeasuring);
  rig.Advance(1);
  EXPECT_EQ(rig.State(), msIdle);
  // With no run being timed a new limit only waits for the next run.
  s.MaxTimeChanged();
  EXPECT_FALSE(rig.timers.MaxMeasureActive());
}

TEST_F(SessionTest, TheExitStopsTheLongestRunTimer) {
  Session& s = Start();
  s.GateEvent(geEntry, rig.clock.nowNs);
  rig.Advance(1500);
  s.GateEvent(geExit, rig.clock.nowNs);
  EXPECT_FALSE(rig.timers.MaxMeasureActive());
  EXPECT_EQ(s.course().Measurements().back()->RawTimeMs(), 1500);
}

struct ReArmCase {
  bool autoArm;
  bool normalMode;
  double waitMs;
  TMeasureState expected;
};

class ReArm : public ::testing::TestWithParam<ReArmCase> {};

TEST_P(ReArm, HalfASecondAfterTheResultWithAutoArm) {
  const ReArmCase& c = GetParam();
  SessionRig rig;
  rig.settings.autoArm = c.autoArm;
  rig.settings.normalMode = c.normalMode;
  Session& s = rig.Make();
  s.StartUp();
  s.GateEvent(geEntry, rig.clock.nowNs);
  rig.Advance(1200);
  s.GateEvent(geExit, rig.clock.nowNs);
  ASSERT_EQ(rig.State(), msDisplaying);
  rig.Advance(c.waitMs);
  EXPECT_EQ(rig.State(), c.expected);
  EXPECT_EQ(rig.lines.dtr, c.expected == msArmed);
}

TEST(SessionReArm, TheTimerCountsFromTheResultsEdge) {
  // Handled late, or with a clock that went back: never longer than 500 ms, never negative.
  const std::int64_t edge = Ms(10'000);
  EXPECT_EQ(QuickReloadDelayMs(edge, edge), 500);
  EXPECT_EQ(QuickReloadDelayMs(edge, edge + Ms(120)), 380);
  EXPECT_EQ(QuickReloadDelayMs(edge, edge + Ms(800)), 0);
  EXPECT_EQ(QuickReloadDelayMs(edge, edge - Ms(5)), 500);
}

TEST_F(SessionTest, AResultHandledLateStillReArmsHalfASecondAfterItsEdge) {
  Session& s = Start();
  s.GateEvent(geEntry, rig.clock.nowNs);
  rig.Advance(1000);
  const std::int64_t exitEdge = rig.clock.nowNs;
  rig.Advance(200);  // the exit's report waited 200 ms
  s.GateEvent(geExit, exitEdge);
  rig.Advance(299);
  EXPECT_EQ(rig.State(), msDisplaying);
  rig.Advance(1);
  EXPECT_EQ(rig.State(), msArmed);
}

INSTANTIATE_TEST_SUITE_P(Session, ReArm,
                         ::testing::Values(ReArmCase{true, true, 499, msDisplaying},
                                           ReArmCase{true, true, 500, msArmed},
                                           ReArmCase{true, false, 500, msArmed},  // Duo
                                           ReArmCase{false, true, 60'000, msDisplaying}),
                         [](const ::testing::TestParamInfo<ReArmCase>& info) {
                           const ReArmCase& c = info.param;
                           return std::string(c.autoArm ? "AutoArm" : "NoAutoArm") +
                                  (c.normalMode ? "_Normal_" : "_Duo_") +
                                  std::to_string(static_cast<long>(c.waitMs)) + "ms";
                         });

TEST_F(SessionTest, TheSwoopModePicksTheMachineForGateEventsButNotForButtons) {
  rig.settings.normalMode = false;  // Duo: a run may start at either gate
  Session& s = Start();
  s.GateEvent(geExit, rig.clock.nowNs);
  EXPECT_EQ(rig.State(), msMeasuring);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(10));  // the same gate again changes nothing
  EXPECT_EQ(rig.State(), msMeasuring);
  s.GateEvent(geEntry, rig.clock.nowNs + Ms(900));
  EXPECT_EQ(rig.State(), msDisplaying);
  EXPECT_EQ(s.course().Measurements().back()->RawTimeMs(), 900);
  // "MISSED" drives the normal machine, which records nothing from DISPLAYING.
  s.Missed();
  EXPECT_EQ(s.course().Measurements().size(), 1u);
  s.Arm();
  EXPECT_EQ(rig.State(), msArmed);
}

TEST_F(SessionTest, ResetDropsTheRunBeingTimedAndArmsAgain) {
  Session& s = Start();
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.ResetAndArm();
  EXPECT_EQ(rig.State(), msArmed);
  EXPECT_TRUE(s.course().Measurements().empty());
  EXPECT_FALSE(rig.timers.MaxMeasureActive());
}

TEST_F(SessionTest, OneRunGoesToTheRunLogThenToEverySinkInOrder) {
  coretest::FakeSink web(rig.log, "Web");
  Session& s = rig.Make();
  s.AddResultSink(web);
  s.StartUp();
  rig.log.clear();
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
  const TMeasurement& m = *s.course().Measurements().back();
  const std::string text = FormatDetailStr(m, ";", LocaleSeparators{}) + ",KMH";
  const auto at = std::find(rig.log.begin(), rig.log.end(), "Log run 0");
  ASSERT_NE(at, rig.log.end());
  ASSERT_GE(rig.log.end() - at, 4);
  EXPECT_EQ(at[1], "Feed 0 " + text);
  EXPECT_EQ(at[2], "Web 0 " + text);
  EXPECT_EQ(at[3], "Shown 0 of 1");  // the view after them all
}

TEST_F(SessionTest, NextAndOnDeckReachEverySinkOnceForEachChange) {
  coretest::FakeSink web(rig.log, "Web");
  Session& s = rig.Make();
  s.AddResultSink(web);
  s.StartUp();
  rig.log.clear();
  s.TellNextUp({});  // nobody, as at the start: nothing to tell
  s.TellNextUp({"12 Anna Berg", "7 Bert Ek"});
  s.TellNextUp({"12 Anna Berg", "7 Bert Ek"});  // told again unchanged (a refresh)
  s.TellNextUp({"7 Bert Ek", ""});
  s.TellNextUp({});
  EXPECT_EQ(rig.log, (Log{"Feed next 12 Anna Berg / 7 Bert Ek", "Web next 12 Anna Berg / 7 Bert Ek",
                          "Feed next 7 Bert Ek / ", "Web next 7 Bert Ek / ", "Feed next  / ",
                          "Web next  / "}));
  EXPECT_EQ(s.LastNextUp(), NextUp{});
}

TEST_F(SessionTest, PublishedTextCarriesTheUnitSelectedWhenTheRunIsRecorded) {
  const struct {
    Unit unit;
    const char* suffix;
  } cases[] = {{Unit::Kmh, ",KMH"}, {Unit::Mph, ",MPH"}, {Unit::Sec, ",SEC"}, {Unit::None, ""}};
  rig.settings.separator = "|";
  Session& s = Start();
  for (const auto& c : cases) {
    rig.settings.unit = c.unit;
    rig.log.clear();
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(1234));
    rig.Advance(1000);  // re-armed
    const TMeasurement& m = *s.course().Measurements().back();
    const std::string line = FormatDetailStr(m, "|", LocaleSeparators{}) + c.suffix;
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(),
                        "Feed " + std::to_string(m.GetNumber()) + " " + line),
              rig.log.end())
        << c.suffix;
  }
}

TEST_F(SessionTest, PenaltyAndRemarkAreLoggedAndShown) {
  Session& s = Start();
  EXPECT_FALSE(s.AddPenalty());  // no run yet
  EXPECT_FALSE(s.SetRemark(1, "x"));
  EXPECT_TRUE(rig.log.empty());
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(2000));
  rig.log.clear();
  rig.settings.penalty = 3;
  EXPECT_TRUE(s.AddPenalty());
  EXPECT_EQ(s.course().Measurements().back()->RawTimeMs(), 2000);
  EXPECT_EQ(rig.log, (Log{"Log penalty 0", "Penalty shown 0"}));
  rig.log.clear();
  EXPECT_TRUE(s.SetRemark(1, "wind"));
  EXPECT_FALSE(s.SetRemark(2, "no such row"));
  EXPECT_EQ(rig.log, (Log{"Log remark 0 wind"}));
}

// A sink hears every event a remote view needs, each once and in the order it happened:
// the course's states, the run, then changes made to it afterwards.
TEST_F(SessionTest, SinksHearStatesRunsPenaltiesAndRemarksInOrder) {
  struct Recorder final : ResultSink {
    Log events;
    void Publish(const TMeasurement& m, const std::string&) override {
      events.push_back("run " + std::to_string(m.GetNumber()));
    }
    void PenaltyChanged(const TMeasurement& m) override {
      events.push_back("penalty " + std::to_string(m.GetPenaltyMs()));
    }
    void RemarkChanged(const TMeasurement& m) override {
      events.push_back("remark " + m.GetRemark());
    }
    void StateChanged(TMeasureState state) override {
      events.push_back("state " + std::to_string(state));
    }
  } sink;
  Session& s = rig.Make();
  s.AddResultSink(sink);
  s.StartUp();
  sink.events.clear();
  rig.settings.penalty = 2;
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
  ASSERT_TRUE(s.AddPenalty());
  ASSERT_TRUE(s.SetRemark(1, "gusty"));
  EXPECT_EQ(sink.events,
            (Log{"state " + std::to_string(msMeasuring), "run 0",
                 "state " + std::to_string(msDisplaying), "penalty 2000", "remark gusty"}));
}

// A remark is typed a key at a time: the run and the run log take each change at once, so a
// crash loses none of it, but the sinks hear the remark once, when the edit is done.
TEST_F(SessionTest, ARemarkTypedKeyByKeyReachesTheSinksOnceTheEditIsDone) {
  struct Recorder final : ResultSink {
    Log remarks;
    void Publish(const TMeasurement&, const std::string&) override {}
    void RemarkChanged(const TMeasurement& m) override {
      remarks.push_back(std::to_string(m.GetNumber()) + " " + m.GetRemark());
    }
  } sink;
  Session& s = rig.Make();
  s.AddResultSink(sink);
  s.StartUp();
  for (int ms : {1500, 1600}) {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(ms));
    s.Arm();
  }
  rig.log.clear();
  EXPECT_FALSE(s.EditRemark(3, "x"));  // no such row
  std::string typed;
  for (char c : std::string("gusty")) {
    typed += c;
    ASSERT_TRUE(s.EditRemark(2, typed));
  }
  EXPECT_EQ(s.course().Measurements()[0]->GetRemark(), "gusty");
  EXPECT_TRUE(sink.remarks.empty());
  EXPECT_EQ(rig.log, (Log{"Log remark 0 g", "Log remark 0 gu", "Log remark 0 gus",
                          "Log remark 0 gust", "Log remark 0 gusty"}));
  s.FinishRemarks();
  EXPECT_EQ(sink.remarks, (Log{"0 gusty"}));
  s.FinishRemarks();  // Enter, then the editor losing the focus: one edit
  EXPECT_EQ(sink.remarks, (Log{"0 gusty"}));

  // Typed and taken back: the sinks have it already. Unchanged text logs nothing either.
  rig.log.clear();
  ASSERT_TRUE(s.EditRemark(1, "w"));
  ASSERT_TRUE(s.EditRemark(1, ""));
  ASSERT_TRUE(s.EditRemark(1, ""));
  s.FinishRemarks();
  EXPECT_EQ(sink.remarks, (Log{"0 gusty"}));
  EXPECT_EQ(rig.log, (Log{"Log remark 1 w", "Log remark 1 "}));

  // An edit still open at the close reaches the sinks before they go.
  ASSERT_TRUE(s.EditRemark(1, "late"));
  rig.settings.autoSave = false;  // no history file in the test's folder
  s.Close({});
  EXPECT_EQ(sink.remarks, (Log{"0 gusty", "1 late"}));
}

// ---- The gate check ------------------------------------------------------------------------

// While the gate check is on, passages through the gates, the buttons and the timers record
// nothing: no run, no run log entry, nothing to a sink, no next name. Turned off, the course is
// armed as at start-up and times again.
// A correction may reach any run, not only the newest: the run changes in the list, then the
// run log, the view (one call) and every sink hear of it, with the run's line as it is now.
TEST_F(SessionTest, ACorrectionOfAnyRunReachesTheRunLogTheViewAndEverySink) {
  struct Case {
    const char* what;
    std::function<const TMeasurement*(Session&)> correct;
    std::function<void(const TMeasurement&)> check;
  } cases[] = {
      {"name", [](Session& s) { return s.CorrectName(2, "Anna Berg"); },
       [](const TMeasurement& m) { EXPECT_EQ(m.GetName(), "Anna Berg"); }},
      {"penalty up", [](Session& s) { return s.CorrectPenalty(2, 2000); },
       [](const TMeasurement& m) { EXPECT_EQ(m.GetPenaltyMs(), 2000); }},
      {"penalty never below zero", [](Session& s) { return s.CorrectPenalty(2, -7000); },
       [](const TMeasurement& m) { EXPECT_EQ(m.GetPenaltyMs(), 0); }},
      {"void", [](Session& s) { return s.SetVoid(2, true); },
       [](const TMeasurement& m) { EXPECT_TRUE(m.IsVoid()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionRig r;
    Session& s = r.Make();
    s.StartUp();
    for (int i = 0; i < 2; ++i) {
      s.GateEvent(geEntry, r.clock.nowNs);
      s.GateEvent(geExit, r.clock.nowNs + Ms(1500));
      r.Advance(1000);
    }
    r.log.clear();
    const TMeasurement* m = c.correct(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, s.course().Measurements()[0].get());  // row 2: the older run
    EXPECT_EQ(m->RawTimeMs(), 1500);                   // the time is never touched
    c.check(*m);
    const std::string text = FormatDetailStr(*m, ";", LocaleSeparators{}) + ",KMH";
    EXPECT_EQ(r.log, (Log{"Log corrected 0", "Corrected shown 0", "Feed corrected 0 " + text}));
  }
}

// The desktop feed holds the newest result: its correction is published again, an older run's
// correction leaves the feed as it is.
TEST_F(SessionTest, TheFeedFollowsACorrectionOfTheNewestRunOnly) {
  NullResultFeed feed;
  Session& s = rig.Make();
  s.AddResultSink(feed);
  s.StartUp();
  for (int i = 0; i < 2; ++i) {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
    rig.Advance(1000);
  }
  const std::string newest = feed.Text();
  ASSERT_NE(s.CorrectName(2, "Older"), nullptr);
  EXPECT_EQ(feed.Text(), newest);
  const TMeasurement* m = s.SetVoid(1, true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(feed.Text(), FormatDetailStr(*m, ";", LocaleSeparators{}) + ",KMH");
  EXPECT_TRUE(feed.Text().ends_with(";VOID,KMH"));
}

// Runs shown again from elsewhere (an event's day) are listed after the course's own and told
// once to the view and the sinks, as the newest run; the run log is not told (they are not this
// session's), and the next run is numbered after them.
TEST_F(SessionTest, AdoptedRunsAreShownAndPublishedOnceButNotLogged) {
  Session& s = Start();
  std::vector<std::unique_ptr<TMeasurement>> day;
  for (int i = 0; i < 3; ++i) day.push_back(std::make_unique<TMeasurement>(i, 1500 + i, 45000.5));
  day[1]->SetVoid(true);
  s.AdoptRuns(std::move(day));
  const TMeasurement& newest = *s.course().Measurements().back();
  const std::string text = FormatDetailStr(newest, ";", LocaleSeparators{}) + ",KMH";
  EXPECT_EQ(rig.log, (Log{"Corrected shown 2", "Feed corrected 2 " + text}));
  EXPECT_TRUE(s.course().Measurements()[1]->IsVoid());
  rig.log.clear();
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
  EXPECT_EQ(s.course().Measurements().back()->GetNumber(), 3);
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Log run 3"), rig.log.end());
}

// A clip's news names the run by its number: that run, and only it, takes the clip, then the
// view and every sink hear of it once. Failed news, a run not in the course and a closed
// session change nothing and tell nobody; nothing is logged (a clip is never journaled).
TEST_F(SessionTest, AClipReachesItsRunThenTheViewAndEverySink) {
  Session& s = Start();
  for (int i = 0; i < 3; ++i) {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
    rig.Advance(1000);
  }
  rig.log.clear();
  s.ClipReady(ClipNews{1, "17_05_2024_14_03_09_2.mkv", true, ""});
  EXPECT_EQ(rig.log, (Log{"Clip shown 1 17_05_2024_14_03_09_2.mkv",
                          "Feed clip 1 17_05_2024_14_03_09_2.mkv"}));
  const auto& runs = s.course().Measurements();
  EXPECT_EQ(runs[0]->Clip(), "");
  EXPECT_EQ(runs[1]->Clip(), "17_05_2024_14_03_09_2.mkv");
  EXPECT_EQ(runs[2]->Clip(), "");

  rig.log.clear();
  s.ClipReady(ClipNews{0, "x.mkv", false, "the disk is full"});
  s.ClipReady(ClipNews{3, "gone.mkv", true, ""});
  s.ClipReady(ClipNews{-1, "gone.mkv", true, ""});
  EXPECT_EQ(rig.log, Log{});
  EXPECT_EQ(runs[0]->Clip(), "");

  rig.settings.autoSave = false;  // no history file in the test's folder
  s.Close({});
  rig.log.clear();
  s.ClipReady(ClipNews{2, "late.mkv", true, ""});
  EXPECT_EQ(rig.log, Log{});
  EXPECT_EQ(runs[2]->Clip(), "");
}

TEST_F(SessionTest, ACorrectionOfARowWithoutARunChangesNothing) {
  Session& s = Start();
  EXPECT_EQ(s.CorrectName(1, "x"), nullptr);
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
  rig.log.clear();
  for (int row : {0, 2, -1}) {
    EXPECT_EQ(s.CorrectPenalty(row, 1000), nullptr) << row;
    EXPECT_EQ(s.SetVoid(row, true), nullptr) << row;
  }
  EXPECT_TRUE(rig.log.empty());
}

TEST_F(SessionTest, AVoidedRunIsReinstatedAndAPenaltyTakenBack) {
  Session& s = Start();
  s.GateEvent(geEntry, rig.clock.nowNs);
  s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
  ASSERT_TRUE(s.AddPenalty());  // 5 s
  ASSERT_NE(s.SetVoid(1, true), nullptr);
  const TMeasurement& m = *s.course().Measurements().back();
  EXPECT_TRUE(m.IsVoid());
  ASSERT_NE(s.SetVoid(1, false), nullptr);
  EXPECT_FALSE(m.IsVoid());
  ASSERT_NE(s.CorrectPenalty(1, -3000), nullptr);
  EXPECT_EQ(m.GetPenaltyMs(), 2000);
}

// Test runs are timed, shown, logged and published as any run, flagged from the moment the
// switch goes on until it goes off.
TEST_F(SessionTest, RunsRecordedWhileTestRunsAreOnAreFlagged) {
  Session& s = Start();
  const bool switches[] = {false, true, true, false};
  for (bool on : switches) {
    s.SetTestRuns(on);
    EXPECT_EQ(s.TestRuns(), on);
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
    rig.Advance(1000);
  }
  const auto& runs = s.course().Measurements();
  ASSERT_EQ(runs.size(), std::size(switches));
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]->IsTest(), switches[i]) << i;
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Log run 1"), rig.log.end());
  EXPECT_NE(std::find_if(rig.log.begin(), rig.log.end(),
                         [](const std::string& e) {
                           return e.starts_with("Feed 1 ") && e.find(";TEST") != std::string::npos;
                         }),
            rig.log.end());
}

TEST_F(SessionTest, TheGateCheckRecordsNothingAndArmsTheCourseWhenTurnedOff) {
  struct Case {
    const char* name;
    bool normalMode;
    bool measuring;  // a run being timed when the check goes on
  };
  for (const Case& c : {Case{"normal, armed", true, false}, Case{"normal, measuring", true, true},
                        Case{"Duo, armed", false, false}}) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.settings.normalMode = c.normalMode;
    rig.settings.nextName = true;
    Session& s = rig.Make();
    s.StartUp();
    if (c.measuring) s.GateEvent(geEntry, rig.clock.nowNs);
    rig.log.clear();

    s.SetGateCheck(true);
    EXPECT_TRUE(s.GateCheckOn());
    EXPECT_EQ(rig.State(), msIdle);
    EXPECT_FALSE(rig.lines.dtr);
    EXPECT_FALSE(rig.timers.MaxMeasureActive());
    EXPECT_EQ(rig.log.back(), "Check on");
    rig.log.clear();
    // A walk through the gates, a chattering entry gate, the buttons, the timers.
    for (int i = 0; i < 3; ++i) {
      s.GateEvent(geEntry, rig.clock.nowNs);
      rig.Advance(1);
      s.GateEvent(geEntry, rig.clock.nowNs);
      rig.Advance(4150);
      s.GateEvent(geExit, rig.clock.nowNs);
      rig.Advance(20'000);
    }
    s.Arm();
    s.Missed();
    s.ResetAndArm();
    s.MaxMeasureTimerFired();
    s.QuickReloadTimerFired();
    EXPECT_TRUE(s.course().Measurements().empty());
    EXPECT_EQ(rig.State(), msIdle);
    EXPECT_FALSE(rig.lines.dtr);
    EXPECT_TRUE(rig.log.empty()) << rig.log.front();

    s.SetGateCheck(false);
    EXPECT_FALSE(s.GateCheckOn());
    EXPECT_EQ(rig.State(), msArmed);
    EXPECT_TRUE(rig.lines.dtr);
    EXPECT_EQ(rig.log.front(), "Check off");
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(1200));
    ASSERT_EQ(s.course().Measurements().size(), 1u);
    EXPECT_EQ(s.course().Measurements()[0]->RawTimeMs(), 1200);
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Log run 0"), rig.log.end());
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "NextName"), rig.log.end());
  }
}

// "Auto arm" asked for a re-arm at the last result; the check, turned on meanwhile, keeps the
// course idle all the same.
TEST_F(SessionTest, TheGateCheckCancelsAReArmThatWasDue) {
  Session& s = Start();
  s.GateEvent(geEntry, rig.clock.nowNs);
  rig.Advance(1000);
  s.GateEvent(geExit, rig.clock.nowNs);
  ASSERT_TRUE(rig.timers.quickDue.has_value());
  s.SetGateCheck(true);
  EXPECT_FALSE(rig.timers.quickDue.has_value());
  rig.Advance(600);
  s.GateEvent(geEntry, rig.clock.nowNs);  // would find the course re-armed without the check
  s.GateEvent(geExit, rig.clock.nowNs + Ms(900));
  EXPECT_EQ(rig.State(), msIdle);
  EXPECT_EQ(s.course().Measurements().size(), 1u);
  s.SetGateCheck(true);  // no change: nothing happens
  EXPECT_EQ(rig.State(), msIdle);
}

// The run log's health is looked at right after each change: a loss of protection is told once
// at the change that met it, the line stays while the log retries on its own, and goes once
// a retry gets through.
TEST_F(SessionTest, ARunLogFailureIsToldAtItsChangeOnceAndRetriedUntilItHeals) {
  Session& s = Start();
  auto run = [&](int ms) {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(ms));
    s.Arm();
  };
  auto told = [&] {
    Log lines;
    for (const std::string& line : rig.log) {
      if (line.rfind("Log", 0) == 0 || line.rfind("Notice", 0) == 0 ||
          line.rfind("Health", 0) == 0) {
        lines.push_back(line);
      }
    }
    rig.log.clear();
    return lines;
  };
  const std::string why = "No space left on device";
  run(1500);
  EXPECT_EQ(told(), (Log{"Log run 0"}));
  EXPECT_FALSE(rig.timers.retryDue);

  rig.runLog.full = true;
  run(1600);
  EXPECT_EQ(told(), (Log{"Log run 1", "Notice " + why + "; runs are not protected",
                         "Health Runs are not protected: " + why}));
  EXPECT_EQ(s.JournalHealth(), why);
  EXPECT_TRUE(s.AddPenalty());
  EXPECT_EQ(told(), (Log{"Log catch-up 2"}));  // not told again
  rig.Advance(kRunLogRetryMs);
  EXPECT_EQ(told(), (Log{"Log catch-up 2"}));
  ASSERT_TRUE(rig.timers.retryDue);

  rig.runLog.full = false;
  rig.Advance(kRunLogRetryMs);
  EXPECT_EQ(told(), (Log{"Log catch-up 2", "Health "}));
  EXPECT_FALSE(rig.timers.retryDue);
  EXPECT_EQ(s.JournalHealth(), "");

  // A sync that fails on the log's own thread is told as well, once.
  rig.runLog.error = "Input/output error";
  s.RunLogHealthChanged();
  s.RunLogHealthChanged();
  EXPECT_EQ(told(), (Log{"Notice Input/output error; runs are not protected",
                         "Health Runs are not protected: Input/output error"}));
}

// The event is a second run log after the journal: each change goes to the journal first; its
// failure is told once in its own words, it alone is caught up and retried, and the journal
// goes on as before.
TEST_F(SessionTest, ASecondRunLogTakesEachChangeAfterTheJournalAndHealsOnItsOwn) {
  coretest::FakeRunLog event(rig.log, "Event");
  event.fullError = "Event file: disk full - runs are kept in the journal";
  Session& s = Start();
  s.SetEventLog(&event);
  auto run = [&](int ms) {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(ms));
    s.Arm();
  };
  auto told = [&] {
    Log lines;
    for (const std::string& line : rig.log) {
      for (const char* kind : {"Log", "Event", "Notice", "Health"}) {
        if (line.starts_with(kind)) lines.push_back(line);
      }
    }
    rig.log.clear();
    return lines;
  };
  run(1500);
  EXPECT_EQ(told(), (Log{"Log run 0", "Event run 0"}));
  event.full = true;
  run(1600);
  EXPECT_EQ(told(), (Log{"Log run 1", "Event run 1", "Notice " + event.fullError,
                         "Health " + event.fullError}));
  EXPECT_EQ(s.JournalHealth(), "");  // the journal is well
  ASSERT_TRUE(rig.timers.retryDue);
  EXPECT_TRUE(s.SetRemark(1, "w"));
  EXPECT_EQ(told(), (Log{"Log remark 1 w", "Event catch-up 2"}));  // not told again
  event.full = false;
  rig.Advance(kRunLogRetryMs);
  EXPECT_EQ(told(), (Log{"Event catch-up 2", "Health "}));
  EXPECT_FALSE(rig.timers.retryDue);
  ASSERT_NE(s.CorrectPenalty(1, 1000), nullptr);
  EXPECT_EQ(told(), (Log{"Log corrected 1", "Event corrected 1"}));
}

// After a failure of the run log the next change alone is no use: every run in memory is
// restated, and changes go one by one again afterwards.
TEST_F(SessionTest, AfterARunLogFailureTheNextChangeRestatesEveryRun) {
  Session& s = Start();
  for (int ms : {1500, 1600}) {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(ms));
    s.Arm();
  }
  rig.runLog.failed = true;
  rig.log.clear();
  EXPECT_TRUE(s.AddPenalty());
  EXPECT_TRUE(s.SetRemark(1, "wind"));
  s.RunLogRetryFired();  // nothing left to catch up
  Log logged;
  for (const std::string& line : rig.log) {
    if (line.rfind("Log", 0) == 0) logged.push_back(line);
  }
  EXPECT_EQ(logged, (Log{"Log catch-up 2", "Log remark 1 wind"}));
  rig.runLog.failed = true;
  rig.log.clear();
  s.RunLogRetryFired();
  EXPECT_EQ(rig.log, (Log{"Log catch-up 2"}));
}

// A sink whose store fails (the broker's outbox on a full disk) is told once, as the run log's
// own failure is, and the run log notes whether that sink lacks runs: from the start, at the
// event that broke it, and when it mends on its own thread. A close without a run log that
// could keep those runs says they are lost.
TEST_F(SessionTest, ASinkWhoseStoreFailsIsToldOnceAndTheRunLogNotesWhatItLacks) {
  coretest::FakeStoreSink broker;
  Session& s = rig.Make();
  s.AddResultSink(broker);
  const auto told = [&] {
    Log lines;
    for (const std::string& line : rig.log) {
      if (line.rfind("Log note", 0) == 0 || line.rfind("Notice", 0) == 0 ||
          line.rfind("Error", 0) == 0) {
        lines.push_back(line);
      }
    }
    rig.log.clear();
    return lines;
  };
  const auto run = [&] {
    s.GateEvent(geEntry, rig.clock.nowNs);
    s.GateEvent(geExit, rig.clock.nowNs + Ms(1500));
    s.Arm();
  };
  s.StartUp();
  EXPECT_EQ(told(), (Log{"Log note broker zelvora/a/run/s/ whole"}));
  run();
  EXPECT_EQ(told(), Log{});

  const std::string why = "The broker's outbox /x cannot be written: No space left on device";
  broker.error = why;
  run();
  EXPECT_EQ(told(), (Log{"Notice " + why, "Log note broker zelvora/a/run/s/ lacking"}));
  run();
  EXPECT_TRUE(s.AddPenalty());
  EXPECT_EQ(told(), Log{});  // told once

  broker.error.clear();  // filed again by the sink's own thread
  s.ResultSinksChanged();
  EXPECT_EQ(told(), (Log{"Log note broker zelvora/a/run/s/ whole"}));
  broker.error = why;
  EXPECT_TRUE(s.SetRemark(1, "wind"));
  EXPECT_EQ(told(), (Log{"Notice " + why, "Log note broker zelvora/a/run/s/ lacking"}));
}

TEST(SessionSinkStore, ACloseWithoutARunLogSaysWhatTheSinkLoses) {
  for (const bool withRunLog : {true, false}) {
    SCOPED_TRACE(withRunLog);
    SessionRig rig;
    rig.settings.autoSave = false;
    coretest::FakeStoreSink broker;
    Session& s = rig.Make(withRunLog);
    s.AddResultSink(broker);
    s.StartUp();
    broker.error = "The broker's outbox /x is not a folder";
    rig.log.clear();
    s.Close({});
    const bool lost = std::find(rig.log.begin(), rig.log.end(),
                                "Error The broker's outbox /x is not a folder; they are lost "
                                "with the close") != rig.log.end();
    // With a run log the runs stay in it for the next start (see the journal's tests).
    EXPECT_EQ(lost, !withRunLog);
  }
}

// ---- Close -------------------------------------------------------------------------------

struct CloseCase {
  const char* name;
  bool autoSave;
  bool settingsFail;
  bool historyFails;  // the working folder is gone
  bool runLog;
  Log expected;  // "Settings" "History" and the other roles' lines, in order
};

class CloseOrder : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseOrder, SettingsResetHistoryThenTheJournalOnlyOnceTheHistoryIsSafe) {
  const CloseCase& c = GetParam();
  testing::TempFolder folder;
  SessionRig rig;
  rig.settings.autoSave = c.autoSave;
  rig.workingFolder = c.historyFails ? folder / "gone" : folder.Path();
  const std::string history = rig.workingFolder + "/" + HistoryFileName(rig.wall.now);
  const auto historyOnDisk = [&] {
    struct stat st {};
    return ::stat(history.c_str(), &st) == 0;
  };
  rig.runLog.beforeRetire = [&] { rig.log.push_back(historyOnDisk() ? "History" : "No history"); };
  Session& s = rig.Make(c.runLog);
  s.StartUp();
  s.GateEvent(geEntry, rig.clock.nowNs);  // a run being timed when the window closes
  rig.log.clear();

  s.Close([&] {
    rig.log.push_back("Settings");
    if (c.settingsFail) throw FileError("Unable to write to /x/zelvora.ini");
  });
  if (!c.runLog && historyOnDisk()) rig.log.push_back("History");
  // The roles' lines, not the view's.
  Log got;
  for (const std::string& line : rig.log) {
    if (line.rfind("State", 0) == 0 || line.rfind("Reset", 0) == 0) continue;
    got.push_back(line == "Error Cannot create file " + history ? "Error Cannot create file"
                                                                : line);
  }
  EXPECT_EQ(got, c.expected) << c.name;
  EXPECT_EQ(rig.State(), msIdle);
  EXPECT_FALSE(rig.timers.MaxMeasureActive());
  EXPECT_FALSE(rig.timers.quickDue.has_value());

  // A second close does nothing.
  rig.log.clear();
  s.Close([&] { rig.log.push_back("Settings"); });
  EXPECT_TRUE(rig.log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Session, CloseOrder,
    ::testing::Values(
        CloseCase{"all well",
                  true,
                  false,
                  false,
                  true,
                  {"Settings", "DTR 0", "Note before the name", "History", "Retire"}},
        CloseCase{"settings fail, the rest goes on",
                  true,
                  true,
                  false,
                  true,
                  {"Settings", "Error Unable to write to /x/zelvora.ini", "DTR 0",
                   "Note before the name", "History", "Retire"}},
        CloseCase{"history fails: the journal stays for recovery",
                  true,
                  false,
                  true,
                  true,
                  {"Settings", "DTR 0", "Error Cannot create file"}},
        CloseCase{"no auto save: nothing to keep the journal for",
                  false,
                  false,
                  false,
                  true,
                  {"Settings", "DTR 0", "No history", "Retire"}},
        CloseCase{"no journal", true, false, false, false, {"Settings", "DTR 0", "History"}}),
    [](const ::testing::TestParamInfo<CloseCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// ---- Recovery ----------------------------------------------------------------------------

struct NoticeCase {
  Recovery recovery;
  bool error;
  const char* text;
};

class RecoveryTexts : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(RecoveryTexts, AMessageWhenRecoveredElseTheErrorBox) {
  const NoticeCase& c = GetParam();
  const RecoveryNotice n = DescribeRecovery(c.recovery);
  EXPECT_EQ(n.error, c.error);
  EXPECT_EQ(n.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Session, RecoveryTexts,
    ::testing::Values(
        NoticeCase{Recovery{"/s/j1.journal", "/w/recovered_01_02_2024_10_00_00.history", 3, ""},
                   false,
                   "A session that did not end cleanly was recovered: 3 runs written to "
                   "/w/recovered_01_02_2024_10_00_00.history"},
        NoticeCase{Recovery{"/s/j2.journal", "", 0, "Cannot create file /w/x.history"}, true,
                   "Cannot create file /w/x.history (unfinished session kept in "
                   "/s/j2.journal)"}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) {
      return std::string(info.param.error ? "NotWritten" : "Recovered");
    });

TEST(SessionRecovery, AJournalLeftBehindIsToldAtStartUp) {
  testing::TempFolder state, work;
  {
    Journal left(state.Path(), work.Path());
    TMeasurement m(0, 1234, EncodeDateTime(2024, 2, 1, 10, 0, 0));
    left.RunRecorded(m);
  }  // gone without a close
  SessionRig rig;
  rig.journalDirectory = state.Path();
  Session& s = rig.Make();
  s.RecoverJournals();
  ASSERT_EQ(rig.log.size(), 1u);
  EXPECT_EQ(rig.log[0].rfind("Message A session that did not end cleanly was recovered: 1 runs "
                             "written to " +
                                 work.Path() + "/recovered_",
                             0),
            0u)
      << rig.log[0];
  // Nothing is left to recover at the next start.
  rig.log.clear();
  s.RecoverJournals();
  EXPECT_TRUE(rig.log.empty());
}

}  // namespace
}  // namespace zelvora
