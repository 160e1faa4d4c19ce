/*
 * Asks RealtimeKit over D-Bus to make one thread SCHED_FIFO, on a connection opened and closed
 * within each call. It first reads the service's RT-time and priority limits and lowers
 * RLIMIT_RTTIME and the priority to fit them. An empty result means granted; otherwise it holds
 * the reason.
 */
#include "rtkit_grant.h"

#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>

namespace zelvora {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
// A real-time thread that runs this long without blocking is stopped by the kernel: the watcher
// blocks after every edge, so this only ever ends a runaway.
constexpr std::int64_t kRtTimeUs = 200'000;

// Prefers the bus error's name and message; without a name, the negative return code is turned
// into errno text.
std::string Why(int r, const sd_bus_error& error) {
  if (error.name) {
    return std::string(error.name) + (error.message ? std::string(": ") + error.message : "");
  }
  return std::strerror(-r);
}

}  // namespace

std::string RtkitGrant::MakeThreadRealtime(std::int64_t tid, int priority) {
  sd_bus* bus = nullptr;
  int r = 0;
  // An empty address uses the system bus; otherwise each setup step runs only while the previous
  // one succeeded.
  if (address_.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return std::string("no system bus (") + std::strerror(-r) + ")";
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // RealtimeKit refuses a process whose RLIMIT_RTTIME is above its own limit, and a priority
  // above its maximum.
  std::int64_t rttime = kRtTimeUs;
  std::int64_t theirs = 0;
  // A failed read or a non-positive answer keeps 200 ms; an answer of 100000 lowers it to 100 ms.
  if (sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "RTTimeUSecMax", &error, 'x',
                                  &theirs) >= 0 &&
      theirs > 0) {
    rttime = std::min(rttime, theirs);
  }
  sd_bus_error_free(&error);
  std::int32_t maxPriority = 0;
  if (sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "MaxRealtimePriority", &error,
                                  'i', &maxPriority) >= 0 &&
      maxPriority > 0) {
    // With a MaxRealtimePriority of 5, a requested 10 becomes 5; an unreadable maximum leaves the
    // priority as asked.
    priority = std::min(priority, static_cast<int>(maxPriority));
  }
  sd_bus_error_free(&error);
  rlimit limit{};
  // Only tightens the limit: a hard limit already at or below rttime is left as it is.
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
      (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(rttime))) {
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(rttime);
    setrlimit(RLIMIT_RTTIME, &limit);
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, kService, kPath, kInterface, "MakeThreadRealtime", &error, &reply,
                         "tu", static_cast<std::uint64_t>(tid),
                         static_cast<std::uint32_t>(priority));
  std::string why = r < 0 ? Why(r, error) : std::string();
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return why;
}

}  // namespace zelvora
