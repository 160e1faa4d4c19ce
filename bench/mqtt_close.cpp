// The broker link's close, timed: in the middle of a connection attempt whose packets are
// dropped on the way (a firewall, a host that is off), and with a live broker that takes the
// "offline" first. Prints the median and the largest close over the rounds (target: under 1 s;
// the publisher's thread must never hold the close in a connect()).
//
//   mqtt_close [rounds]   (default 20)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "mqtt_publisher.h"
#include "test_broker.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvora;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char pattern[] = "/tmp/zelvora-close-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const TMeasurement run(0, 1500, EncodeDateTime(2026, 12, 16, 14, 5, 0));

  for (const bool live : {false, true}) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
      std::unique_ptr<testing::DroppingPort> dropping;
      std::unique_ptr<testing::TestBroker> broker;
      MqttPublisherOptions o;
      if (live) {
        broker = std::make_unique<testing::TestBroker>(folder);
        o.settings.url = broker->Url();
      } else {
        dropping = std::make_unique<testing::DroppingPort>();
        o.settings.url = dropping->Url();
      }
      o.settings.course = "bench";
      o.outboxDirectory = folder + "/outbox";
      o.session = "bench";
      auto pub = std::make_unique<MqttPublisher>(o);
      pub->Publish(run, ",KMH");
      const bool ready =
          testing::WaitFor([&] { return live ? pub->Waiting() == 0 : dropping->Trying() == 1; });
      if (!ready) {
        std::fprintf(stderr, "round %d never got %s\n", r, live ? "online" : "an attempt");
        return 1;
      }
      const auto t0 = Clock::now();
      pub.reset();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("%-40s median %7.1f ms, largest %7.1f ms (%d rounds)\n",
                live ? "close, broker online:" : "close, mid-attempt, packets dropped:", Median(ms),
                *std::max_element(ms.begin(), ms.end()), rounds);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
