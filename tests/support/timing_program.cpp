/*
 * Runs the real timing program as a child process and drives it for tests. Launch builds its
 * environment, preloading the box answerer and, when emulated, the gate emulator with a socket
 * path of its own for each start. The program's stderr collects in output_ through ReadOutput, and
 * WaitShown, End and Boxes read from it. RunThroughTheGates plays one run on the emulator socket,
 * then polls the desktop feed on the session bus until new text comes. End, Stop, Kill and
 * ExitCode dereference process_, which only Launch creates.
 */
#include "timing_program.h"

#include <signal.h>

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QTest>
#include <optional>

#include "dde_proxy.h"
#include "feed_line.h"
#include "gate_emulator_client.h"

namespace zelvora::test {

QProcessEnvironment TimingProgram::OwnHome(const QString& home, const QString& config,
                                           const QString& state) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  env.insert(QStringLiteral("HOME"), home);
  // An empty config or state falls back to home, so with the defaults all three variables name the
  // same folder.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.isEmpty() ? home : config);
  env.insert(QStringLiteral("XDG_STATE_HOME"), state.isEmpty() ? home : state);
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  return env;
}

TimingProgram::TimingProgram(QString folder, QProcessEnvironment env)
    : folder_(std::move(folder)), env_(std::move(env)) {}

TimingProgram::~TimingProgram() {
  if (Running()) Kill();
}

bool TimingProgram::Start(QProcess::ProcessChannelMode mode) {
  return Launch({QStringLiteral("--port=") + kEmulatedPort}, true, mode);
}

bool TimingProgram::Start(const QStringList& args, bool emulated) {
  return Launch(args, emulated, QProcess::SeparateChannels);
}

bool TimingProgram::Launch(const QStringList& args, bool emulated,
                           QProcess::ProcessChannelMode mode) {
  ++starts_;
  // Cleared on every launch, so Output and Boxes cover only the latest start.
  output_.clear();
  QProcessEnvironment env = env_;
  QString preload = QStringLiteral(ZELVORA_BOX_ANSWERER);
  if (emulated) {
    // Numbered by start: the first start uses emu-1.sock and a restart uses emu-2.sock, so a
    // restart never reuses an earlier socket path.
    socket_ = folder_ + QStringLiteral("/emu-%1.sock").arg(starts_);
    // LD_PRELOAD is a space-separated list, and the emulator library goes ahead of the answerer.
    preload = QStringLiteral(ZELVORA_GATE_EMU_LIB " ") + preload;
    env.insert(QStringLiteral("ZELVORA_EMU_DEVICE"), QString::fromLatin1(kEmulatedPort));
    env.insert(QStringLiteral("ZELVORA_EMU_SOCKET"), socket_);
  }
  env.insert(QStringLiteral("LD_PRELOAD"), preload);
  process_ = std::make_unique<QProcess>();
  process_->setProcessEnvironment(env);
  process_->setWorkingDirectory(folder_);
  process_->setProcessChannelMode(mode);
  process_->start(QStringLiteral(ZELVORA_PROGRAM), args);
  return process_->waitForStarted(kDeadlineMs);
}

void TimingProgram::ReadOutput() {
  output_ += QString::fromLocal8Bit(process_->readAllStandardError());
}

bool TimingProgram::WaitShown() {
  QElapsedTimer timer;
  timer.start();
  // Reads stderr in slices of up to 50 ms. On a deadline or an early exit it reads once more, so
  // Output keeps the last lines the program wrote.
  while (!output_.contains(QStringLiteral("window: Zelvora v."))) {
    if (timer.elapsed() > kDeadlineMs || !Running()) {
      ReadOutput();
      return false;
    }
    process_->waitForReadyRead(50);
    ReadOutput();
  }
  return true;
}

bool TimingProgram::End(int sig) {
  // With sig 0 no signal is sent, and End only waits for the program to exit by itself.
  if (sig != 0) ::kill(static_cast<pid_t>(process_->processId()), sig);
  const bool ended = process_->waitForFinished(kDeadlineMs);
  ReadOutput();
  // False on a timeout, on a crash (ExitCode gives -1) or on any nonzero exit code.
  return ended && ExitCode() == 0;
}

void TimingProgram::Stop() {
  process_->terminate();
  if (!process_->waitForFinished(kDeadlineMs)) Kill();
}

bool TimingProgram::Kill() {
  process_->kill();
  return process_->waitForFinished(kDeadlineMs);
}

bool TimingProgram::Running() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

int TimingProgram::ExitCode() const {
  return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

QStringList TimingProgram::Boxes() const {
  QStringList boxes;
  for (const QString& line : output_.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("box: "))) boxes << line;
  }
  return boxes;
}

QByteArray TimingProgram::RunThroughTheGates() {
  GateEmulator gates(socket_.toStdString(), kDeadlineMs);
  // The feed's name is taken before the window is built: edges before the course is ARMED
  // (DTR up) would be lost on a busy machine.
  if (!QTest::qWaitFor([&] { return gates.Get().dtr; }, kDeadlineMs)) {
    qWarning("the timing program never armed the course");
    return {};
  }
  // The first edge is scheduled 50 ms ahead so that it lies in the future when Run takes it. The
  // second edge comes 1.5 s later and sets the run's length.
  const std::int64_t t0 = GateEmulator::NowNs() + 50'000'000;
  const bool dsr = gates.Get().dsr;
  const bool cts = gates.Get().cts;
  // Each line is set to the opposite of its current level, so both changes are real edges whatever
  // the idle state.
  gates.Run({{t0, std::nullopt, !dsr}, {t0 + 1'500'000'000, !cts, std::nullopt}});
  OrgZelvoraDdeInterface feed(QStringLiteral("org.zelvora.zelvora"), QStringLiteral("/"),
                              QDBusConnection::sessionBus());
  QByteArray text;
  const bool published = QTest::qWaitFor(
      [&] {
        QDBusPendingReply<QByteArray> reply = feed.Request(
            QStringLiteral("ZelvoraDDE"), QStringLiteral("DDEResult"), QStringLiteral("CF_TEXT"));
        reply.waitForFinished();  // answered by the other process
        text = QByteArray::fromStdString(FeedTextFromData(reply.value().toStdString()));
        // Text equal to the previous call's result does not count, so an unchanged feed keeps the
        // poll going until the deadline.
        return !text.isEmpty() && text != last_;
      },
      kDeadlineMs);
  if (!published) qWarning("the timing program published nothing new");
  last_ = text;
  return text;
}

}  // namespace zelvora::test
