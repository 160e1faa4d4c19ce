// kill -9 at every step of an event write: a child process times runs with the journal and
// the event (a session on a fake clock, runs made by gate events), and kills itself at one step
// of one write of the event. The parent starts again as the program does (the event reopened,
// which catches it up from the journals, then the journals recovered): no run is lost, none is
// doubled, and the event's runs agree with the journal's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_desk.h"
#include "event_log.h"
#include "fake_roles.h"
#include "journal.h"
#include "run_corrections.h"
#include "session.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using coretest::Ms;
using coretest::SessionRig;
using testing::TempFolder;

constexpr const char* kSteps[] = {"begin", "insert", "commit", "committed"};
// The child's writes to the event, in order: run 0, run 1, "PENALTY" on run 1, run 2.
constexpr int kWrites = 4;

struct Program {
  Program(const std::string& work, const std::string& journals) {
    journal = std::make_unique<Journal>(journals, work);
    rig.settings.autoSave = false;
    rig.session.emplace(SessionParts{rig.view, rig.settings, rig.timers, rig.reporter, rig.clock,
                                     rig.wall, LocaleSeparators{}, &rig.lines, journal.get(), work,
                                     journals});
    desk.emplace(EventDeskParts{*rig.session,
                                journal.get(),
                                SessionKeyOfJournal(journal->Path()),
                                journals,
                                EventHolder{"crash test", ::getpid(), "here"},
                                {}});
    rig.session->StartUp();
  }
  ~Program() {
    desk.reset();
    rig.session->Close({});
  }
  void Run(int ms) {
    rig.session->GateEvent(geEntry, rig.clock.nowNs);
    rig.session->GateEvent(geExit, rig.clock.nowNs + Ms(ms));
    rig.Advance(1000);
  }
  SessionRig rig;
  std::unique_ptr<Journal> journal;
  std::optional<EventDesk> desk;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Journals(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".journal") out.push_back(e.path().string());
  }
  return out;
}

class EventCrash : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EventCrash, NoRunIsLostOrDoubledAndTheEventAgreesWithTheJournal) {
  const auto [write, step] = GetParam();
  TempFolder folder;
  const std::string journals = folder / "journals";
  const std::string work = folder / "work";
  std::filesystem::create_directories(work);
  const std::string event = folder / "cup.zev";
  {
    Program setup(work, journals);
    ASSERT_EQ(setup.desk->Create(event, "Cup"), "");
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: no gtest assertions, only its own end.
    Program p(work, journals);
    if (!p.desk->Open(event).empty()) ::_exit(3);
    int writes = -1;
    p.desk->SetStepHook([&, write = write, step = step](std::string_view s) {
      if (s == "begin") ++writes;
      if (writes == write && s == kSteps[step]) ::raise(SIGKILL);
    });
    p.Run(1500);
    p.Run(1600);
    p.rig.session->AddPenalty();
    p.Run(1700);
    ::_exit(4);  // the kill never came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;

  // What the crashed session's journal holds: the truth of what was timed.
  const std::vector<std::string> left = Journals(journals);
  ASSERT_EQ(left.size(), 1u);
  const std::string key = SessionKeyOfJournal(left[0]);
  const JournalContents timed = ReadJournal(ReadAll(left[0]));
  ASSERT_TRUE(timed.valid);
  // The journal is written first: the write that was killed had its run in it.
  EXPECT_EQ(timed.runs.size(), static_cast<std::size_t>(write < 2 ? write + 1 : write));

  // The program's start: the event reopened, then the journals recovered.
  Program next(work, journals);
  ASSERT_EQ(next.desk->Open(event), "");
  next.rig.session->RecoverJournals();
  const auto& shown = next.rig.session->course().Measurements();
  ASSERT_EQ(shown.size(), timed.runs.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i]->RawTimeMs(), timed.runs[i]->RawTimeMs()) << i;
    EXPECT_EQ(shown[i]->GetPenaltyMs(), timed.runs[i]->GetPenaltyMs()) << i;
  }
  next.desk->CloseEvent();
  const std::unique_ptr<EventFile> file =
      EventFile::Open(event, EventHolder{"reader", ::getpid(), "here"});
  std::map<std::int32_t, int> seen;
  for (const EventRun& r : file->Runs()) {
    EXPECT_EQ(r.sessionKey, key);
    ++seen[r.number];
  }
  for (const auto& m : timed.runs) EXPECT_EQ(seen[m->GetNumber()], 1) << m->GetNumber();
  EXPECT_EQ(seen.size(), timed.runs.size());
  // The "PENALTY" step is in the event exactly once when the journal has it.
  const EffectiveEvent counted = ApplyCorrections(file->Runs(), file->Corrections(), {});
  for (const EffectiveRun& r : counted.runs) {
    EXPECT_EQ(r.penaltyMs, r.timed.number == 1 && write >= 2 ? 5000 : 0) << r.timed.number;
  }
  // The journal became a history file, once.
  EXPECT_TRUE(Journals(journals).size() == 1u);  // the new session's own
}

INSTANTIATE_TEST_SUITE_P(Event, EventCrash, ::testing::ValuesIn([] {
                           std::vector<std::pair<int, int>> cases;
                           for (int w = 0; w < kWrites; ++w) {
                             for (int s = 0; s < 4; ++s) cases.emplace_back(w, s);
                           }
                           return cases;
                         }()),
                         [](const auto& info) {
                           return "write" + std::to_string(info.param.first) + "_" +
                                  kSteps[info.param.second];
                         });

}  // namespace
}  // namespace zelvora
