// The real program stopped by a signal, as a desktop session does at logout (SIGTERM), a
// terminal at Ctrl-C (SIGINT) or when it goes away (SIGHUP): it closes as its window does, so
// the history file holds every run, no journal is left and the next start has nothing to tell.
// Runs come through the emulated gate port; message boxes are answered and printed by the
// preloaded box answerer.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <memory>
#include <string>

#include "gate_emulator_client.h"
#include "temp_folder.h"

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

// One start of the program in a home folder of its own (settings, journals, working folder).
class Program {
 public:
  Program(const TempFolder& home, const QString& port, const QString& socket = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LC_ALL", "C");
    env.insert("HOME", QString::fromStdString(home.Path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.Path()));
    env.insert("XDG_STATE_HOME", QString::fromStdString(home.Path()));
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // the feed is not under test here
    QString preload = ZELVORA_BOX_ANSWERER;
    if (!socket.isEmpty()) {
      preload = ZELVORA_GATE_EMU_LIB " " + preload;
      env.insert("ZELVORA_EMU_DEVICE", port);
      env.insert("ZELVORA_EMU_SOCKET", socket);
    }
    env.insert("LD_PRELOAD", preload);
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(QString::fromStdString(home / "work"));
    process_.start(ZELVORA_PROGRAM, {"--port=" + port});
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kDeadlineMs);
    }
  }

  // Waits until the main window is shown: the start-up, its recovery included, is over.
  bool WaitShown() {
    return Until([this] {
      process_.waitForReadyRead(50);
      output_ += QString::fromLocal8Bit(process_.readAllStandardError());
      return output_.contains("window: Zelvora v.0.12");
    });
  }
  // Sends the signal and waits for the program to end; true when it ended by itself with 0.
  bool StopWith(int sig) {
    ::kill(static_cast<pid_t>(process_.processId()), sig);
    if (!process_.waitForFinished(kDeadlineMs)) return false;
    output_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  // The message and error boxes shown so far.
  QStringList Boxes() const {
    QStringList boxes;
    for (const QString& line : output_.split('\n')) {
      if (line.startsWith("box: ")) boxes << line;
    }
    return boxes;
  }
  const QString& Output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
};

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
  const QString socket = QString::fromStdString(home_ / "emu.sock");
  {
    Program program(home_, "/dev/ttyEMU0", socket);
    ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
    GateEmulator gates(socket.toStdString(), kDeadlineMs);
    for (int i = 0; i < c.runs; ++i) {
      // DTR is up while the course is ARMED; it falls when the run is recorded.
      ASSERT_TRUE(Until([&] { return gates.Get().dtr; })) << "not armed for run " << i;
      const GateEmulator::Lines lines = gates.Get();
      const std::int64_t t0 = GateEmulator::NowNs() + 20'000'000;
      gates.Run({{t0, std::nullopt, !lines.dsr}, {t0 + 300'000'000, !lines.cts, std::nullopt}});
      ASSERT_TRUE(Until([&] { return !gates.Get().dtr; })) << "run " << i << " not recorded";
    }
    ASSERT_EQ(Journals().size(), 1);
    ASSERT_TRUE(program.StopWith(c.sig)) << program.Output().toStdString();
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
  Program next(home_, "simulated");
  ASSERT_TRUE(next.WaitShown());
  ASSERT_TRUE(next.StopWith(SIGTERM));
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
    Program killed(home_, "simulated");
    ASSERT_TRUE(killed.WaitShown());
    ASSERT_EQ(Journals().size(), 1);
    killed.StopWith(SIGKILL);  // nothing closes: the journal stays
  }
  ASSERT_EQ(Journals().size(), 1);

  Program next(home_, "simulated");
  ASSERT_TRUE(next.WaitShown());
  EXPECT_EQ(Journals().size(), 1);  // only its own
  ASSERT_TRUE(next.StopWith(SIGTERM));
  EXPECT_TRUE(next.Boxes().isEmpty()) << next.Boxes().join('\n').toStdString();
  EXPECT_TRUE(Work("recovered_*").isEmpty());
  EXPECT_TRUE(Journals().isEmpty());
}

}  // namespace
}  // namespace zelvora
