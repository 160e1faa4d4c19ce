// Live results with many clients: 200 event streams open on loopback while runs come through
// the emulated gates. Prints the time from the exit edge to the result at the clients (median,
// p99, max over every client and run), and the GUI thread's cost of recording a run with no
// client and with all of them.
//
//   web_clients [runs] [clients]   (default 50 and 200; restarts itself with the emulator)
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_home.h"
#include "gate_emulator_client.h"
#include "live_results.h"
#include "main_window.h"
#include "posix_serial_port.h"
#include "window_services.h"

namespace {

using namespace zelvora;
using test::GateEmulator;

constexpr std::int64_t kMs = 1'000'000;

// The clients, on a thread of their own: each reads its stream and notes when each result came.
class Clients : public QObject {
 public:
  Clients(quint16 port, int count) : port_(port), count_(count) {}
  void Open() {
    for (int i = 0; i < count_; ++i) {
      auto* s = new QTcpSocket(this);
      // Each its own address on the loopback net (127.1.0.1, ...), as phones on a course's
      // Wi-Fi are: the server allows one address only its share of the connections.
      s->bind(QHostAddress(static_cast<quint32>(0x7F010001 + i)));
      auto* buffer = new QByteArray;
      connect(s, &QObject::destroyed, [buffer] { delete buffer; });
      connect(s, &QTcpSocket::connected, [s] {
        s->write("GET /api/events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n");
      });
      connect(s, &QTcpSocket::readyRead, [this, s, buffer] {
        *buffer += s->readAll();
        const std::int64_t now = GateEmulator::NowNs();
        for (qsizetype end; (end = buffer->indexOf("\n\n")) >= 0;) {
          const QByteArray frame = buffer->left(end);
          buffer->remove(0, end + 2);
          if (frame.contains("\"type\":\"snapshot\"")) ++streams;
          static const QByteArray kResult = "\"type\":\"result\",\"run\":{\"number\":";
          const qsizetype at = frame.indexOf(kResult);
          if (at < 0) continue;
          // The page numbers runs from 1; kept here by their place in the session.
          const int number = frame.mid(at + kResult.size(), 12).split(',').front().toInt() - 1;
          if (number < 0) continue;
          std::lock_guard lock(mutex);
          if (static_cast<int>(arrivals.size()) <= number) arrivals.resize(number + 1);
          arrivals[number].push_back(now);
        }
      });
      s->connectToHost(QStringLiteral("127.0.0.1"), port_);
    }
  }
  std::mutex mutex;
  std::vector<std::vector<std::int64_t>> arrivals;  // per run number, one per client
  std::atomic<int> streams{0};                      // clients that have their stream

 private:
  quint16 port_;
  int count_;
};

std::int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

double Percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]);
}

template <typename Pred>
bool Until(Pred pred, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

// The GUI thread's time for one run's exit edge: the state machine, the window's refresh and
// every sink, the live results' hand-over included. `runs` runs by the gate handlers.
std::vector<std::int64_t> GuiCost(TForm1& form, int runs) {
  std::vector<std::int64_t> cost;
  for (int i = 0; i < runs; ++i) {
    const std::int64_t t0 = GateEmulator::NowNs();
    form.ComPort1DSRChange(t0);
    const std::int64_t before = ThreadCpuNs();
    form.ComPort1CTSChange(t0 + (300 + i % 200) * kMs);
    cost.push_back(ThreadCpuNs() - before);
    form.Button1Click();
    QCoreApplication::processEvents();
  }
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  test::PreloadGateEmulator(argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const std::string root = bench::MakeBenchHome();
  if (root.empty()) return 1;

  QApplication app(argc, argv);
  GateEmulator emu;
  emu.Set(false, false);
  test::WindowTestServices base;
  bench::PrintErrorBoxes(base);

  LiveResultsOptions options;
  options.port = 0;
  options.maxConnections = clients + 16;
  // Each phase has a window and a server of its own, both fresh: a window's cost grows with the
  // runs it already lists and ranks.
  struct Setup {
    explicit Setup(test::WindowTestServices& base, const std::string& root,
                   const LiveResultsOptions& options)
        : live(options), serial(GateEmulator::Device()) {
      live.Start();
      WindowServices services = base.For(serial, root);
      services.sinks.push_back(&live);
      form = test::MakeWindow(services);
      live.SetRuns(form->course().Measurements());
      form->CheckBox1->setChecked(false);  // arm by hand: no 500 ms pause between runs
      form->CheckBox4->setChecked(false);
      form->show();
      QCoreApplication::processEvents();
    }
    LiveResults live;
    PosixSerialPort serial;
    test::WindowUnderTest form;
  };
  {
    // A first window warms what every later one shares (fonts, styles, the first paint).
    Setup warm(base, root, options);
    GuiCost(*warm.form, runs);
  }
  std::vector<std::int64_t> alone;
  {
    Setup quiet(base, root, options);
    alone = GuiCost(*quiet.form, runs);
  }
  Setup setup(base, root, options);
  LiveResults& live = setup.live;
  TForm1& form = *setup.form;
  if (live.Port() == 0) {
    std::fprintf(stderr, "%s\n", live.StatusText().c_str());
    return 1;
  }

  QThread thread;
  Clients readers(live.Port(), clients);
  readers.moveToThread(&thread);
  thread.start();
  QMetaObject::invokeMethod(
      &readers, [&] { readers.Open(); }, Qt::BlockingQueuedConnection);
  // Every client has its stream: the whole state came to each, as its first event.
  if (!Until([&] { return readers.streams == clients; })) {
    std::fprintf(stderr, "only %d clients have a stream\n", readers.streams.load());
  }

  const std::vector<std::int64_t> withClients = GuiCost(form, runs);
  // The GUI cost runs above are results too: wait until every client has them all.
  const int first = static_cast<int>(form.course().Measurements().size());
  if (!Until([&] {
        std::lock_guard lock(readers.mutex);
        return static_cast<int>(readers.arrivals.size()) >= first &&
               static_cast<int>(readers.arrivals[first - 1].size()) == clients;
      })) {
    std::fprintf(stderr, "not every client got every result\n");
  }

  // Exit edge to the result at each client, runs through the emulated gates.
  std::vector<std::int64_t> latency;
  for (int i = 0; i < runs; ++i) {
    const std::int64_t entry = GateEmulator::NowNs() + 5 * kMs;
    const std::int64_t ms = 300 + i % 200;
    const auto applied = emu.Run({{entry, {}, true},
                                  {entry + 3 * kMs, {}, false},
                                  {entry + ms * kMs, true, {}},
                                  {entry + ms * kMs + 3 * kMs, false, {}}});
    const int number = first + i;
    if (!Until([&] {
          std::lock_guard lock(readers.mutex);
          return static_cast<int>(readers.arrivals.size()) > number &&
                 static_cast<int>(readers.arrivals[number].size()) == clients;
        })) {
      std::fprintf(stderr, "run %d did not reach every client\n", number);
      break;
    }
    {
      std::lock_guard lock(readers.mutex);
      for (std::int64_t at : readers.arrivals[number]) latency.push_back(at - applied[2]);
    }
    form.Button1Click();
    QCoreApplication::processEvents();
  }
  QMetaObject::invokeMethod(
      &readers, [&] { qDeleteAll(readers.findChildren<QTcpSocket*>()); },
      Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();

  const auto ms = [](double ns) { return ns / 1e6; };
  std::printf("web_clients: %d runs, %d live clients on loopback (%d CPUs)\n", runs, clients,
              QThread::idealThreadCount());
  std::printf(
      "exit edge to the result at the clients: median %.2f ms, p99 %.2f ms, max %.2f ms "
      "(%zu deliveries)\n",
      ms(Percentile(latency, 0.5)), ms(Percentile(latency, 0.99)), ms(Percentile(latency, 1.0)),
      latency.size());
  std::printf("GUI thread per run, no client:      median %.3f ms, p99 %.3f ms\n",
              ms(Percentile(alone, 0.5)), ms(Percentile(alone, 0.99)));
  std::printf("GUI thread per run, %3d clients:    median %.3f ms, p99 %.3f ms\n", clients,
              ms(Percentile(withClients, 0.5)), ms(Percentile(withClients, 0.99)));
  form.close();
  return 0;
}
