// The real timing program as a test runs it: headless, its message boxes answered and written to
// stderr, its gate port emulated; runs driven through the emulated gates and read back from the
// desktop feed (the test runs on a session bus of its own).
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QProcess>
#include <QString>
#include <QTest>
#include <memory>
#include <optional>

#include "dde_proxy.h"
#include "feed_line.h"
#include "gate_emulator_client.h"

namespace zelvora::test {

class TimingProgram {
 public:
  static constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy

  // `folder`: its working folder, where the emulator's sockets go too; `env`: its environment.
  TimingProgram(QString folder, QProcessEnvironment env)
      : folder_(std::move(folder)), env_(std::move(env)) {}
  ~TimingProgram() {
    if (process_) Stop();
  }

  // Starts the program on the emulated port.
  bool Start(QProcess::ProcessChannelMode mode = QProcess::ForwardedChannels) {
    ++starts_;
    socket_ = folder_ + QStringLiteral("/emu-%1.sock").arg(starts_);
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("LD_PRELOAD"),
               QStringLiteral(ZELVORA_GATE_EMU_LIB " " ZELVORA_BOX_ANSWERER));
    env.insert(QStringLiteral("ZELVORA_EMU_DEVICE"), QStringLiteral("/dev/ttyEMU0"));
    env.insert(QStringLiteral("ZELVORA_EMU_SOCKET"), socket_);
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(folder_);
    process_->setProcessChannelMode(mode);
    process_->start(QStringLiteral(ZELVORA_PROGRAM), {QStringLiteral("--port=/dev/ttyEMU0")});
    return process_->waitForStarted();
  }

  // SIGTERM closes the program as its window does.
  void Stop() {
    process_->terminate();
    if (!process_->waitForFinished(kDeadlineMs)) process_->kill();
    process_.reset();
  }

  // SIGKILL: nothing of the program's own runs.
  bool Kill() {
    process_->kill();
    const bool ended = process_->waitForFinished(kDeadlineMs);
    process_.reset();
    return ended;
  }

  bool Running() const { return process_ != nullptr; }
  QProcess& Process() { return *process_; }

  // One run of about a second and a half through the emulated gates; returns the text the
  // program published for it on the desktop feed (empty, with a warning, when none came).
  QByteArray RunThroughTheGates() {
    GateEmulator gates(socket_.toStdString(), kDeadlineMs);
    // The feed's name is taken before the window is built: edges before the course is ARMED
    // (DTR up) would be lost on a busy machine.
    if (!QTest::qWaitFor([&] { return gates.Get().dtr; }, kDeadlineMs)) {
      qWarning("the timing program never armed the course");
      return {};
    }
    const std::int64_t t0 = GateEmulator::NowNs() + 50'000'000;
    const bool dsr = gates.Get().dsr;
    const bool cts = gates.Get().cts;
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
          return !text.isEmpty() && text != last_;
        },
        kDeadlineMs);
    if (!published) qWarning("the timing program published nothing new");
    last_ = text;
    return text;
  }

 private:
  QString folder_;
  QProcessEnvironment env_;
  QString socket_;
  std::unique_ptr<QProcess> process_;
  int starts_ = 0;
  QByteArray last_;
};

}  // namespace zelvora::test
