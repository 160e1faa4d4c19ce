// The real program with a gate port that does not open: the error box, then its window all the
// same; an adapter plugged in after the start is opened by itself with the course's lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>

#include "gate_emulator_client.h"
#include "gate_errors.h"
#include "timing_program.h"

namespace zelvora {
namespace {

constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy

// The program in a home of its own, which keeps no history and serves no page.
test::TimingProgram Program(const QTemporaryDir& home, const QProcessEnvironment& extra = {}) {
  QFile settings(home.filePath("zelvora.ini"));
  settings.open(QIODevice::WriteOnly);
  settings.write("[Settings]\nAutoSave=0\n[Web]\nEnabled=0\n");
  settings.close();
  QProcessEnvironment env = test::TimingProgram::OwnHome(home.path());
  env.insert(extra);
  return test::TimingProgram(home.path(), env);
}

// The texts of the boxes shown so far: the title is the error box's business.
QStringList BoxTexts(const test::TimingProgram& program) {
  QStringList texts;
  for (const QString& box : program.Boxes()) texts << box.mid(box.indexOf(": ", 5) + 2);
  return texts;
}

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
    auto program = Program(home);
    ASSERT_TRUE(program.Start({QString("--port=") + c.port}));
    ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
    EXPECT_EQ(BoxTexts(program), QStringList{OpenBox(c.port, c.err)})
        << program.Output().toStdString();
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(program.End(SIGTERM)) << program.Output().toStdString();
    // A clean close leaves no journal for the next start to find.
    EXPECT_TRUE(QDir(home.filePath("zelvora")).entryList(QDir::Files).isEmpty());
  }
}

TEST(GateAppTest, AnAdapterPluggedInAfterTheStartIsOpenedByItself) {
  QTemporaryDir home;
  const std::string device = test::TimingProgram::kEmulatedPort;
  QProcessEnvironment unplugged;
  unplugged.insert("ZELVORA_EMU_UNPLUGGED", "1");
  auto program = Program(home, unplugged);
  ASSERT_TRUE(program.Start({QString::fromStdString("--port=" + device)}, true));
  ASSERT_TRUE(program.WaitShown()) << program.Output().toStdString();
  EXPECT_EQ(BoxTexts(program), QStringList{OpenBox(device, ENOENT)});

  test::GateEmulator gates(program.Socket().toStdString(), kDeadlineMs);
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
  EXPECT_TRUE(program.End(SIGTERM)) << program.Output().toStdString();
  EXPECT_EQ(BoxTexts(program), QStringList{OpenBox(device, ENOENT)}) << "nothing more told";
}

}  // namespace
}  // namespace zelvora
