// Nothing committed is lost: not when the program is killed at any step of a run's commit, not
// when the disk fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "event_file.h"
#include "format1_event.h"
#include "small_disk.h"
#include "temp_folder.h"

namespace zelvora {
namespace {

using testing::TempFolder;

const EventHolder kMe{"zelvora", 4242, "timing-pc"};

EventRun MakeRun(std::int32_t number, const std::string& remark = "") {
  EventRun r;
  r.sessionKey = "session-1";
  r.number = number;
  r.timeMs = 10000 + number;
  r.distance = 70;
  r.name = "Runner " + std::to_string(number);
  r.remark = remark;
  r.stamp = 46000 + number;
  return r;
}

// The numbers of the runs in the event, in the order stored.
std::vector<std::int32_t> Numbers(const EventFile& event) {
  std::vector<std::int32_t> numbers;
  for (const auto& r : event.Runs()) numbers.push_back(r.number);
  return numbers;
}

struct KillStep {
  const char* step;
  bool kept;  // the run is in the event after the kill
};

class EventFileKillTest : public ::testing::TestWithParam<KillStep> {};

// A child opens the event and is killed (SIGKILL, no clean-up of any kind) at one step of adding
// run 4. The event then opens (the dead child's lock is taken over) with runs 1 to 3 and run 4
// exactly once or not at all; adding run 4 again, as a replay from the journal does, leaves one.
TEST_P(EventFileKillTest, RunIsThereOnceOrNotAtAll) {
  TempFolder folder;
  const std::string path = folder / "day.zevent";
  {
    auto event = EventFile::Create(path, "Day", kMe);
    for (int i = 1; i <= 3; ++i) event->AddRun(MakeRun(i));
  }
  const std::string step = GetParam().step;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto event = EventFile::Open(path, {"zelvora", static_cast<long>(getpid()), "here"});
      event->SetStepHook([&](std::string_view at) {
        if (at == step) raise(SIGKILL);
      });
      event->AddRun(MakeRun(4));
    } catch (...) {
      _exit(2);
    }
    _exit(3);  // the step never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  auto event = EventFile::Open(path, kMe);
  const std::vector<std::int32_t> before =
      GetParam().kept ? std::vector<std::int32_t>{1, 2, 3, 4} : std::vector<std::int32_t>{1, 2, 3};
  EXPECT_EQ(Numbers(*event), before);
  event->AddRun(MakeRun(4));
  EXPECT_EQ(Numbers(*event), (std::vector<std::int32_t>{1, 2, 3, 4}));
  const auto run = event->FindRun("session-1", 4);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->timeMs, 10004);
  event.reset();
  EXPECT_EQ(Numbers(*EventFile::Open(path, kMe)), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(EventFile, EventFileKillTest,
                         ::testing::Values(KillStep{"begin", false}, KillStep{"insert", false},
                                           KillStep{"commit", false}, KillStep{"committed", true}),
                         [](const auto& info) { return std::string(info.param.step); });

class EventFileUpgradeKillTest : public ::testing::TestWithParam<KillStep> {};

// A child opening a format 1 event is killed at one step of its upgrade. The file then opens,
// upgraded at once or now, with everything it held, and takes the new format's entries.
TEST_P(EventFileUpgradeKillTest, FileStillOpensWithEverything) {
  TempFolder folder;
  const std::string path = folder / "old.zevent";
  testing::MakeFormat1Event(path);
  const std::string step = GetParam().step;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      EventFile::Open(path, {"zelvora", static_cast<long>(getpid()), "here"},
                      [&](std::string_view at) {
                        if (at == step) raise(SIGKILL);
                      });
    } catch (...) {
      _exit(2);
    }
    _exit(3);  // the step never came
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  auto event = EventFile::Open(path, kMe);
  EXPECT_EQ(event->Title(), "Old Cup");
  EXPECT_EQ(event->Runs().size(), 2u);
  EXPECT_EQ(event->Corrections().size(), 2u);
  EXPECT_EQ(event->StartOrder(2), (std::vector<std::int64_t>{2, 1}));
  const std::int64_t zone = event->AddRound("Zone", Discipline::ZoneAccuracy);
  event->AddJudged({0, 2, zone, JudgedKind::Result, 8750, "judge", ""});
  event.reset();
  event = EventFile::Open(path, kMe);
  EXPECT_EQ(event->Rounds().at(2).discipline, Discipline::ZoneAccuracy);
  EXPECT_EQ(event->Judged().size(), 1u);
  EXPECT_EQ(event->Runs().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EventFile, EventFileUpgradeKillTest,
                         ::testing::Values(KillStep{"begin", false}, KillStep{"insert", false},
                                           KillStep{"commit", false}, KillStep{"committed", true}),
                         [](const auto& info) { return std::string(info.param.step); });

// The disk fills up in the middle of the day: the run that no longer fits is refused with a
// message saying the disk is full, every run before it reads back after reopening, and once
// there is room again the event goes on.
TEST(EventFileDiskTest, FullDiskIsToldAndLosesNothingCommitted) {
  TempFolder scratch;
  testing::SmallDisk disk(scratch / "disk", 512);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Why();
  const std::string path = disk.Folder() + "/day.zevent";
  auto event = EventFile::Create(path, "Day", kMe);
  for (int i = 1; i <= 5; ++i) event->AddRun(MakeRun(i));
  ASSERT_TRUE(disk.Fill());

  // Space the file already holds may take a few more runs; the first that needs a new block
  // fails.
  const std::string remark(EventLimits::kRemark, 'r');
  std::int32_t number = 6;
  std::string message;
  for (; number < 5000 && message.empty(); ++number) {
    try {
      event->AddRun(MakeRun(number, remark));
    } catch (const EventError& e) {
      message = e.what();
    }
  }
  ASSERT_FALSE(message.empty()) << "no write failed on a full disk";
  const std::int32_t failed = number - 1;
  EXPECT_NE(message.find("is full"), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  std::vector<std::int32_t> kept;
  for (std::int32_t i = 1; i < failed; ++i) kept.push_back(i);
  EXPECT_EQ(Numbers(*event), kept);
  EXPECT_THROW(event->AddCorrection({0, CorrectionKind::Void, 1, 0, 0, 0, remark, ""}), EventError);

  disk.Free();
  event->AddRun(MakeRun(failed));
  kept.push_back(failed);
  event.reset();
  event = EventFile::Open(path, kMe);
  EXPECT_EQ(Numbers(*event), kept);
}

}  // namespace
}  // namespace zelvora
