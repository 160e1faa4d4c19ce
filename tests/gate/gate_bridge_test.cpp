// The hand-over from the watcher thread to the GUI thread.
#include "gate_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <thread>

namespace zelvora {
namespace {

using namespace std::chrono_literals;

// Posts n reports from another thread, numbered through timeNs; every tenth is a status.
void PostNumbered(GateBridge& bridge, int n, std::atomic<bool>& done) {
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 9) {
      bridge.PostStatus({GateStatus::Watching, std::to_string(i)});
    } else {
      bridge.PostEdge({i % 2 ? GateLine::Cts : GateLine::Dsr, i % 3 == 0, i});
    }
  }
  done = true;
}

TEST(GateBridgeTest, WatcherNeverWaitsForABusyGuiAndReportsArriveInOrder) {
  GateBridge bridge;
  std::vector<std::int64_t> seen;
  QObject::connect(&bridge, &GateBridge::edgeArrived,
                   [&](const GateEdge& e) { seen.push_back(e.timeNs); });
  QObject::connect(&bridge, &GateBridge::statusChanged,
                   [&](const GateStatus& s) { seen.push_back(std::stoll(s.text)); });

  std::atomic<bool> done{false};
  const int n = 5000;
  std::thread watcher(PostNumbered, std::ref(bridge), n, std::ref(done));
  // The GUI thread is busy and runs no events: the poster must still get through.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(done) << "posting waited for the GUI thread";
  EXPECT_TRUE(seen.empty()) << "delivered on the wrong thread";
  watcher.join();

  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
}

TEST(GateBridgeTest, ANestedEventLoopInAHandlerKeepsTheOrder) {
  // A handler that shows a modal box runs a nested event loop; reports queued meanwhile must
  // neither overtake the ones still waiting nor come twice.
  GateBridge bridge;
  std::vector<std::int64_t> seen;
  QObject::connect(&bridge, &GateBridge::edgeArrived, [&](const GateEdge& e) {
    seen.push_back(e.timeNs);
    if (e.timeNs == 2) {
      bridge.PostEdge({GateLine::Cts, true, 100});
      QEventLoop nested;
      nested.processEvents();
    }
  });
  for (int i = 0; i < 5; ++i) bridge.PostEdge({GateLine::Dsr, true, i});
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 100}));
}

TEST(GateBridgeTest, AStormGetsTurnsBetweenTheWindowsOtherEvents) {
  // Each delivered edge brings the next, as edges keep coming in a storm. A call posted behind
  // the first must run long before the storm's last edge, and no edge is lost or reordered.
  GateBridge bridge;
  constexpr int kStorm = 1000;
  std::vector<std::int64_t> seen;
  QObject::connect(&bridge, &GateBridge::edgeArrived, [&](const GateEdge& e) {
    seen.push_back(e.timeNs);
    if (e.timeNs + 1 < kStorm) bridge.PostEdge({GateLine::Cts, e.timeNs % 2 == 0, e.timeNs + 1});
  });
  bridge.PostEdge({GateLine::Cts, true, 0});
  QObject context;
  std::size_t seenAtCall = 0;
  bool called = false;
  QMetaObject::invokeMethod(
      &context,
      [&] {
        called = true;
        seenAtCall = seen.size();
      },
      Qt::QueuedConnection);
  for (int turns = 0; seen.size() < kStorm && turns < 100 * kStorm; ++turns) {
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(seen.size(), std::size_t{kStorm});
  ASSERT_TRUE(called);
  EXPECT_LT(seenAtCall, 10u);
  for (int i = 0; i < kStorm; ++i) ASSERT_EQ(seen[i], i);
}

TEST(GateBridgeTest, FlushDeliversEverythingQueuedAtOnce) {
  GateBridge bridge;
  std::vector<std::int64_t> seen;
  QObject::connect(&bridge, &GateBridge::edgeArrived,
                   [&](const GateEdge& e) { seen.push_back(e.timeNs); });
  for (int i = 0; i < 5; ++i) bridge.PostEdge({GateLine::Dsr, true, i});
  bridge.Flush();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  QCoreApplication::processEvents();  // the wake-up posted before finds nothing left
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace zelvora
