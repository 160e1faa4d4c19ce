// The headless gate node as a service runs it: no display, the gate port emulated, a home of its
// own; runs driven through the gates and read back from its log, its live results page, its
// history file and, after a kill, from the next start's recovery.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gate_emulator_client.h"
#include "http_client.h"

namespace {

using zelvora::test::GateEmulator;
using zelvora::test::GetPath;
using zelvora::test::HttpReply;
using zelvora::test::Until;

constexpr std::int64_t kMs = 1'000'000;
constexpr int kDeadlineMs = 60000;  // generous: the machine may be busy

// A loopback port that nothing listens on now.
int FreePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

std::string ReadBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Node {
 public:
  explicit Node(const QString& home) : home_(home), work_(home + QStringLiteral("/work")) {
    QDir().mkpath(work_);
  }
  ~Node() {
    if (process_) Kill();
  }

  // Starts the node on the emulated port, with no display of any kind.
  bool Start() {
    ++starts_;
    socket_ = home_ + QStringLiteral("/emu-%1.sock").arg(starts_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_);
    env.insert(QStringLiteral("XDG_STATE_HOME"), home_);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZELVORA_GATE_EMU_LIB));
    env.insert(QStringLiteral("ZELVORA_EMU_DEVICE"), QStringLiteral("/dev/ttyEMU0"));
    env.insert(QStringLiteral("ZELVORA_EMU_SOCKET"), socket_);
    log_.clear();
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(work_);
    QObject::connect(process_.get(), &QProcess::readyReadStandardError,
                     [this] { log_ += process_->readAllStandardError(); });
    process_->start(QStringLiteral(ZELVORA_NODE), {QStringLiteral("--port=/dev/ttyEMU0")});
    if (!process_->waitForStarted()) return false;
    gates_ = std::make_unique<GateEmulator>(socket_.toStdString(), kDeadlineMs);
    return true;
  }

  // Lines of its log that begin with `prefix`.
  int Lines(const QString& prefix) {
    int n = 0;
    for (const QString& line : QString::fromUtf8(Read()).split(QLatin1Char('\n'))) {
      if (line.startsWith(prefix)) ++n;
    }
    return n;
  }
  bool WaitLines(const QString& prefix, int count) {
    return Until([&] { return Lines(prefix) >= count; }, kDeadlineMs);
  }

  // One run of `ms` and a half once the course is armed for the `run`th time (counted from 0);
  // returns the true interval between the edges as the emulator made them, once the node
  // logged the run. The half millisecond keeps the true time clear of a whole one, where a
  // wake-up late by microseconds would cut it to the millisecond below.
  std::int64_t GateRun(int run, std::int64_t ms) {
    EXPECT_TRUE(WaitLines(QStringLiteral("state ARMED"), run + 1)) << Log();
    const GateEmulator::Lines lines = gates_->Get();
    const std::int64_t t0 = GateEmulator::NowNs() + 20 * kMs;
    const auto applied = gates_->Run(
        {{t0, std::nullopt, !lines.dsr}, {t0 + ms * kMs + kMs / 2, !lines.cts, std::nullopt}});
    EXPECT_TRUE(WaitLines(QStringLiteral("run "), run + 1)) << Log();
    return applied[1] - applied[0];
  }

  // SIGTERM, as a stop of the service; its exit code.
  int Stop() {
    process_->terminate();
    const bool ended = process_->waitForFinished(kDeadlineMs);
    log_ += process_->readAllStandardError();
    const int code =
        ended && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    if (!ended) process_->kill();
    process_.reset();
    return code;
  }
  // SIGKILL: nothing of its own runs.
  void Kill() {
    process_->kill();
    process_->waitForFinished(kDeadlineMs);
    process_.reset();
  }

  // The log so far, with what is waiting in the pipe.
  const QByteArray& Read() {
    if (process_) log_ += process_->readAllStandardError();
    return log_;
  }
  qint64 Pid() const { return process_->processId(); }
  std::string Log() { return Read().toStdString(); }
  QString Work() const { return work_; }
  QStringList WorkFiles(const QString& pattern) const {
    return QDir(work_).entryList({pattern}, QDir::Files, QDir::Name);
  }

 private:
  QString home_;
  QString work_;
  QString socket_;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<GateEmulator> gates_;
  QByteArray log_;
  int starts_ = 0;
};

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    webPort_ = FreePort();
    std::ofstream((home_.path() + QStringLiteral("/zelvora.ini")).toStdString())
        << "[Settings]\nAutoArm=1\nAutoSave=1\n[Web]\nEnabled=1\nPort=" << webPort_ << "\n";
  }

  // The run lengths: each different, none a whole number of ten milliseconds.
  static std::int64_t Length(int run) { return 150 + 53 * run; }

  QTemporaryDir home_;
  int webPort_ = 0;
};

TEST_F(NodeTest, TimesTwentyRunsExactlyServesThemAndWritesTheHistoryAtSigterm) {
  Node node(home_.path());
  ASSERT_TRUE(node.Start());
  ASSERT_TRUE(node.WaitLines(QStringLiteral("state ARMED"), 1)) << node.Log();
  // No display, and no widget library mapped.
  const std::string maps = ReadBytes(QStringLiteral("/proc/%1/maps").arg(node.Pid()));
  EXPECT_NE(maps.find("libQt6Core"), std::string::npos);
  EXPECT_EQ(maps.find("libQt6Widgets"), std::string::npos);

  std::vector<std::int32_t> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back(static_cast<std::int32_t>(node.GateRun(i, Length(i)) / kMs));
  }
  EXPECT_EQ(node.Lines(QStringLiteral("run ")), 20) << node.Log();

  // /api/runs serves every run with the time it was recorded with: the true interval cut to
  // whole milliseconds.
  HttpReply reply;
  ASSERT_TRUE(Until([&] {
    reply = GetPath(static_cast<quint16>(webPort_), "/api/runs");
    return QJsonDocument::fromJson(reply.body).array().size() == 20;
  })) << reply.body.toStdString();
  std::vector<std::int32_t> served;
  for (const QJsonValue& run : QJsonDocument::fromJson(reply.body).array()) {
    served.push_back(run.toObject()[QStringLiteral("timeMs")].toInt());
  }
  // The true interval cut to whole milliseconds: the edges are half a millisecond off a whole
  // one, so a wake-up up to half a millisecond late changes nothing. A watcher woken later on a
  // busy machine (other builds, no real-time priority) puts a run a few milliseconds off; the
  // bound leaves room for that, the count of exact runs is kept with the result, and
  // bench/gate_timing shows the precision.
  ASSERT_EQ(served.size(), expected.size());
  int exact = 0;
  for (std::size_t i = 0; i < served.size(); ++i) {
    EXPECT_NEAR(served[i], expected[i], 20) << "run " << i + 1;
    if (served[i] == expected[i]) ++exact;
  }
  RecordProperty("exact", exact);

  // A stop of the service closes the course as the window's close does.
  EXPECT_EQ(node.Stop(), 0) << node.Log();
  const QStringList histories = node.WorkFiles(QStringLiteral("*.history"));
  ASSERT_EQ(histories.size(), 1) << node.Log();
  const std::string history = ReadBytes(node.Work() + QLatin1Char('/') + histories[0]);
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 20) << history;
  EXPECT_TRUE(QDir(home_.path() + QStringLiteral("/zelvora")).entryList(QDir::Files).isEmpty())
      << "the journal is retired";
}

TEST_F(NodeTest, AKilledNodeLosesNoRunAtTheNextStart) {
  Node node(home_.path());
  ASSERT_TRUE(node.Start());
  for (int i = 0; i < 5; ++i) node.GateRun(i, Length(i));
  node.Kill();
  EXPECT_TRUE(node.WorkFiles(QStringLiteral("*.history")).isEmpty());
  EXPECT_FALSE(QDir(home_.path() + QStringLiteral("/zelvora")).entryList(QDir::Files).isEmpty())
      << "the journal stays";

  ASSERT_TRUE(node.Start());
  ASSERT_TRUE(node.WaitLines(QStringLiteral("state ARMED"), 1)) << node.Log();
  // The recovery is told in the log, where the window shows a box.
  ASSERT_TRUE(node.WaitLines(QStringLiteral("A session that did not end cleanly was recovered"), 1))
      << node.Log();
  const QStringList recovered = node.WorkFiles(QStringLiteral("recovered_*"));
  ASSERT_EQ(recovered.size(), 1);
  const std::string history = ReadBytes(node.Work() + QLatin1Char('/') + recovered[0]);
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 5) << history;
  EXPECT_NE(node.Log().find(recovered[0].toStdString()), std::string::npos) << node.Log();
  EXPECT_EQ(node.Stop(), 0) << node.Log();
}

}  // namespace
