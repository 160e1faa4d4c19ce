// From the exit gate's edge to the run's message at a subscriber, on loopback: the real
// program under the gate-port emulator, a real mosquitto, and a subscriber in this process
// that stamps each run's first arrival on the same clock as the emulator's edges. Prints the
// median, p99 and the largest delay (target: p99 under 50 ms).
//
//   mqtt_latency [runs]   (default 50)
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "gate_emulator_client.h"
#include "mqtt_subscriber.h"
#include "test_broker.h"

using zelvora::test::GateEmulator;

namespace {

template <typename Pred>
bool WaitUntil(Pred pred) {
  return zelvora::testing::WaitFor(pred, std::chrono::seconds(60));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  QTemporaryDir home;
  zelvora::testing::TestBroker broker(home.path().toStdString());
  {
    QFile ini(home.filePath(QStringLiteral("zelvora.ini")));
    if (!ini.open(QIODevice::WriteOnly)) return 1;
    ini.write("[Settings]\nAutoSave=0\n[Broker]\nURL=" + QByteArray::fromStdString(broker.Url()) +
              "\nCourse=bench\n");
  }

  std::mutex mutex;
  std::map<int, std::int64_t> arrived;  // run number -> CLOCK_MONOTONIC ns
  bool following = false;
  zelvora::BrokerSettings settings;
  settings.url = broker.Url();
  zelvora::MqttSubscriber sub(
      settings, "zelvora/bench/run/#",
      [&](const zelvora::MqttSubscriber::Message& m) {
        const std::int64_t now = GateEmulator::NowNs();
        // Topics number the runs from 1; kept here by their place in the session.
        const int n = std::atoi(m.topic.substr(m.topic.rfind('/') + 1).c_str()) - 1;
        std::lock_guard lock(mutex);
        arrived.emplace(n, now);
      },
      [&](const std::string& status) {
        std::lock_guard lock(mutex);
        following = status.starts_with("Following");
      });
  if (!WaitUntil([&] {
        std::lock_guard lock(mutex);
        return following;
      })) {
    std::fprintf(stderr, "the subscriber never got its subscription\n");
    return 1;
  }

  const QString socket = home.filePath(QStringLiteral("emu.sock"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
  env.insert(QStringLiteral("XDG_STATE_HOME"), home.path());
  env.insert(QStringLiteral("LD_PRELOAD"),
             QStringLiteral(ZELVORA_GATE_EMU_LIB " " ZELVORA_BOX_ANSWERER));
  env.insert(QStringLiteral("ZELVORA_EMU_DEVICE"), QStringLiteral("/dev/ttyEMU0"));
  env.insert(QStringLiteral("ZELVORA_EMU_SOCKET"), socket);
  QProcess timing;
  timing.setProcessEnvironment(env);
  timing.setWorkingDirectory(home.path());
  timing.setProcessChannelMode(QProcess::ForwardedChannels);
  timing.start(QStringLiteral(ZELVORA_PROGRAM), {QStringLiteral("--port=/dev/ttyEMU0")});
  if (!timing.waitForStarted()) return 1;

  std::vector<double> delaysMs;
  {
    GateEmulator gates(socket.toStdString(), 60000);
    for (int n = 0; n < runs; ++n) {
      // Armed again (DTR up) after the last result.
      if (!WaitUntil([&] { return gates.Get().dtr; })) {
        std::fprintf(stderr, "the course was never armed\n");
        return 1;
      }
      const std::int64_t t0 = GateEmulator::NowNs() + 20'000'000;
      const bool dsr = gates.Get().dsr;
      const bool cts = gates.Get().cts;
      const std::vector<std::int64_t> at =
          gates.Run({{t0, std::nullopt, !dsr}, {t0 + 300'000'000, !cts, std::nullopt}});
      const std::int64_t exitNs = at.at(1);
      if (!WaitUntil([&] {
            std::lock_guard lock(mutex);
            return arrived.count(n) > 0;
          })) {
        std::fprintf(stderr, "run %d never arrived\n", n);
        return 1;
      }
      std::lock_guard lock(mutex);
      // DTR fell with the result before it was published: the next wait is for the re-arm.
      delaysMs.push_back(static_cast<double>(arrived[n] - exitNs) / 1e6);
    }
  }
  timing.terminate();
  timing.waitForFinished(60000);

  std::sort(delaysMs.begin(), delaysMs.end());
  const auto at = [&](double q) {
    return delaysMs[std::min(delaysMs.size() - 1,
                             static_cast<std::size_t>(q * static_cast<double>(delaysMs.size())))];
  };
  std::printf("exit edge to message at a subscriber, loopback, %zu runs:\n", delaysMs.size());
  std::printf("  median %.2f ms   p99 %.2f ms   max %.2f ms   (target: p99 under 50 ms)\n", at(0.5),
              at(0.99), delaysMs.back());
  return 0;
}
