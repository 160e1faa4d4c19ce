// The real program stopped by a signal, as a desktop session does at logout (SIGTERM), a
// terminal at Ctrl-C (SIGINT) or when it goes away (SIGHUP): it closes as its window does, so
// the history file holds every run, no journal is left and the next start has nothing to tell.
// Runs come through the emulated gate port; message boxes are answered and printed by the
// preloaded box answerer.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <string>

#include "gate_emulator_client.h"
#include "temp_folder.h"
#include "timing_program.h"

namespace zelvora {
namespace {

using test::GateEmulator;
using testing::TempFolder;

constexpr int kDeadlineMs = 60'000;  // generous: the machine may be busy

// Waits until pred holds; false after the deadline.
template <typename Pred>
bool Until(Pred pred, int ms = kDeadlineMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > ms) return false;
    QThread::msleep(5);
  }
  return true;
}

// The program with its settings and journals in the home folder, working in home/work.
test::TimingProgram Program(const TempFolder& home) {
  return test::TimingProgram(QString::fromStdString(home / "work"),
                             test::TimingProgram::OwnHome(QString::fromStdString(home.Path())));
}

class SignalClose : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(QString::fromStdString(home_ / "work"));
    home_.Write("zelvora.ini", "[Settings]\nAutoArm=1\nAutoSave=1\nLogSeparator=;\n");
  }
  QStringList Journals() const {
    return QDir(QString::fromStdString(home_ / "zelvora")).entryList({"*.journal"}, QDir::Files);
  }
  QStringList Work(const QString& pattern) const {
    return QDir(QString::fromStdString(home_ / "work")).entryList({pattern}, QDir::Files);
  }

  TempFolder home_;
};

struct SignalCase {
  const char* name;
  int sig;
  int runs;
};

class SignalCloses : public SignalClose, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalCloses, LikeTheWindowWithEveryRunInTheHistoryAndNoJournalLeft) {
  const SignalCase& c = GetParam();
  {
    auto program = Program(home_);
    ASSERT_TRUE(program.Start({"--port=/dev/ttyEMU0"}, true));
    ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
    GateEmulator gates(program.Socket().toStdString(), kDeadlineMs);
    for (int i = 0; i < c.runs; ++i) {
      // DTR is up while the course is ARMED; it falls when the run is recorded.
      ASSERT_TRUE(Until([&] { return gates.Get().dtr; })) << "not armed for run " << i;
      const GateEmulator::Lines lines = gates.Get();
      const std::int64_t t0 = GateEmulator::NowNs() + 20'000'000;
      gates.Run({{t0, std::nullopt, !lines.dsr}, {t0 + 300'000'000, !lines.cts, std::nullopt}});
      ASSERT_TRUE(Until([&] { return !gates.Get().dtr; })) << "run " << i << " not recorded";
    }
    ASSERT_EQ(Journals().size(), 1);
    ASSERT_TRUE(program.End(c.sig)) << program.Output().toStdString();
    EXPECT_TRUE(program.Boxes().isEmpty()) << program.Boxes().join('\n').toStdString();
  }
  EXPECT_TRUE(Journals().isEmpty()) << Journals().join(' ').toStdString();
  const QStringList histories = Work("*.history");
  ASSERT_EQ(histories.size(), 1) << histories.join(' ').toStdString();
  const std::string text = home_.Read("work/" + histories[0].toStdString());
  int lines = 0;
  for (std::size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  EXPECT_EQ(lines, c.runs) << text;
  EXPECT_TRUE(QFile::exists(QString::fromStdString(home_ / "zelvora.ini")));

  // The next start finds nothing to recover. Its own close may come within the same second,
  // which finds the history's name taken: the first history is put aside.
  std::filesystem::rename(home_ / ("work/" + histories[0].toStdString()),
                          home_ / histories[0].toStdString());
  auto next = Program(home_);
  ASSERT_TRUE(next.Start({"--port=simulated"}));
  ASSERT_TRUE(next.WaitShown());
  ASSERT_TRUE(next.End(SIGTERM));
  EXPECT_TRUE(next.Boxes().isEmpty()) << next.Boxes().join('\n').toStdString();
  EXPECT_TRUE(Work("recovered_*").isEmpty());
  EXPECT_TRUE(Journals().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCloses,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, 3},
                                           SignalCase{"SIGINT", SIGINT, 1},
                                           SignalCase{"SIGHUP", SIGHUP, 1}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SignalClose, AJournalWithoutARunGivesNoBoxAndNoFile) {
  {
    auto killed = Program(home_);
    ASSERT_TRUE(killed.Start({"--port=simulated"}));
    ASSERT_TRUE(killed.WaitShown());
    ASSERT_EQ(Journals().size(), 1);
    killed.End(SIGKILL);  // nothing closes: the journal stays
  }
  ASSERT_EQ(Journals().size(), 1);

  auto next = Program(home_);
  ASSERT_TRUE(next.Start({"--port=simulated"}));
  ASSERT_TRUE(next.WaitShown());
  EXPECT_EQ(Journals().size(), 1);  // only its own
  ASSERT_TRUE(next.End(SIGTERM));
  EXPECT_TRUE(next.Boxes().isEmpty()) << next.Boxes().join('\n').toStdString();
  EXPECT_TRUE(Work("recovered_*").isEmpty());
  EXPECT_TRUE(Journals().isEmpty());
}

}  // namespace
}  // namespace zelvora
