// The real program with a gate port that does not open: the error box, then its window all the
// same; an adapter plugged in after the start is opened by itself with the course's lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>

#include "gate_emulator_client.h"
#include "gate_errors.h"

namespace zelvora {
namespace {

constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy

// One start of the program in a home of its own, headless, its boxes answered and written out.
class Program {
 public:
  Program(const QTemporaryDir& home, const QStringList& args,
          const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LC_ALL", "C");
    env.insert("LD_PRELOAD", ZELVORA_BOX_ANSWERER);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_STATE_HOME", home.path());
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // the feed is not under test here
    env.insert(extra);
    QFile settings(home.filePath("zelvora.ini"));
    settings.open(QIODevice::WriteOnly);
    settings.write("[Settings]\nAutoSave=0\n[Web]\nEnabled=0\n");
    settings.close();
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home.path());
    process_.start(ZELVORA_PROGRAM, args);
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kDeadlineMs);
    }
  }

  // Waits until the main window is shown.
  bool WaitShown() {
    QElapsedTimer timer;
    timer.start();
    while (!output_.contains("window: Zelvora v.0.12")) {
      if (timer.elapsed() > kDeadlineMs || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(50);
      output_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }
    return true;
  }
  bool Running() const { return process_.state() == QProcess::Running; }
  // SIGTERM closes the program as its window does; its exit code (-1: it crashed or hung).
  int End() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(kDeadlineMs)) return -1;
    output_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // The texts of the boxes shown so far ("box: TITLE: TEXT"; the title is the error box's
  // business), a line break written as "\n".
  QStringList Boxes() const {
    QStringList boxes;
    for (const QString& line : output_.split('\n')) {
      if (line.startsWith("box: ")) boxes << line.mid(line.indexOf(": ", 5) + 2);
    }
    return boxes;
  }
  const QString& Output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
};

// The box of a port that did not open, as the answerer writes it.
QString OpenBox(const std::string& device, int err) {
  return QString::fromStdString(GateOpenErrorText(device, err) + "\n" + kWithoutGatesHint)
      .replace('\n', "\\n");
}

TEST(GateAppTest, WithoutItsPortTheProgramTellsItAndOpensItsWindow) {
  struct Case {
    const char* port;
    int err;
  };
  for (const Case& c : {Case{"/dev/zelvora-no-such-port", ENOENT}, Case{"/dev/null", ENOTTY}}) {
    SCOPED_TRACE(c.port);
    QTemporaryDir home;
    Program program(home, {QString("--port=") + c.port});
    ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
    EXPECT_EQ(program.Boxes(), QStringList{OpenBox(c.port, c.err)})
        << program.Output().toStdString();
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.End(), 0) << program.Output().toStdString();
    // A clean close leaves no journal for the next start to find.
    EXPECT_TRUE(QDir(home.filePath("zelvora")).entryList(QDir::Files).isEmpty());
  }
}

TEST(GateAppTest, AnAdapterPluggedInAfterTheStartIsOpenedByItself) {
  QTemporaryDir home;
  const std::string device = "/dev/ttyEMU0";
  const QString socket = home.filePath("emu.sock");
  QProcessEnvironment emulated;
  emulated.insert("LD_PRELOAD", ZELVORA_GATE_EMU_LIB " " ZELVORA_BOX_ANSWERER);
  emulated.insert("ZELVORA_EMU_DEVICE", QString::fromStdString(device));
  emulated.insert("ZELVORA_EMU_SOCKET", socket);
  emulated.insert("ZELVORA_EMU_UNPLUGGED", "1");
  Program program(home, {QString::fromStdString("--port=" + device)}, emulated);
  ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
  EXPECT_EQ(program.Boxes(), QStringList{OpenBox(device, ENOENT)});

  test::GateEmulator gates(socket.toStdString(), kDeadlineMs);
  EXPECT_EQ(gates.Get().opens, 0);
  gates.Replug();
  // Opened within the reopen interval, with DTR up: the course has been ARMED since the start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  auto lines = gates.Get();
  while (!(lines.opens == 1 && lines.dtr) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lines = gates.Get();
  }
  EXPECT_EQ(lines.opens, 1);
  EXPECT_TRUE(lines.dtr);
  EXPECT_EQ(program.End(), 0) << program.Output().toStdString();
  EXPECT_EQ(program.Boxes(), QStringList{OpenBox(device, ENOENT)}) << "nothing more told";
}

}  // namespace
}  // namespace zelvora
