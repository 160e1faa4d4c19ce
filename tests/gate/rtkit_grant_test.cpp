// The RealtimeKit client against a stand-in service on a private bus of a real dbus-daemon
// (the test runs under dbus-run-session).
#include "rtkit_grant.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace zelvora {
namespace {

// What RealtimeKit offers: its limits as properties, and the call, which refuses thread 0.
struct FakeRtkit {
  // Written by the service thread and read by the test thread after each call, hence atomic; they
  // keep what the last accepted call asked for.
  std::atomic<std::uint64_t> tid{0};
  std::atomic<std::uint32_t> priority{0};

  // Reads the thread id and priority as "tu"; a failed read returns its negative error, thread 0
  // gets an AccessDenied error, and any other id is stored and answered with an empty reply.
  static int Call(sd_bus_message* m, void* self, sd_bus_error* error) {
    std::uint64_t tid = 0;
    std::uint32_t priority = 0;
    if (int r = sd_bus_message_read(m, "tu", &tid, &priority); r < 0) return r;
    if (tid == 0) {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied",
                              "Operation not permitted");
    }
    static_cast<FakeRtkit*>(self)->tid = tid;
    static_cast<FakeRtkit*>(self)->priority = priority;
    return sd_bus_reply_method_return(m, "");
  }
  static int RtTime(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    // A 100000 µs ceiling, which the test later compares with the process's hard RLIMIT_RTTIME.
    return sd_bus_message_append(reply, "x", std::int64_t{100'000});
  }
  static int MaxPriority(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void*, sd_bus_error*) {
    // The test asks for 10, so a stored 5 shows that the client capped the request at this value.
    return sd_bus_message_append(reply, "i", std::int32_t{5});
  }
};

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("MakeThreadRealtime", "tu", "", FakeRtkit::Call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RTTimeUSecMax", "x", FakeRtkit::RtTime, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaxRealtimePriority", "i", FakeRtkit::MaxPriority, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

std::string BusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address ? address : "";
}

TEST(RtkitGrantTest, AsksForTheThreadWithinTheServicesLimits) {
  const std::string address = BusAddress();
  ASSERT_FALSE(address.empty()) << "run under dbus-run-session";
  {
    // Nobody offers the service yet.
    const std::string why = RtkitGrant(address).MakeThreadRealtime(1234, 10);
    // No connection holds the name yet, so the daemon answers ServiceUnknown and the client passes
    // that error name back in its text.
    EXPECT_NE(why.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << why;
  }

  FakeRtkit fake;
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  ASSERT_GE(sd_bus_set_address(bus, address.c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
  ASSERT_GE(sd_bus_start(bus), 0);
  // The object is registered before the name is taken, so a call arriving once the name is owned
  // finds it.
  ASSERT_GE(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/RealtimeKit1",
                                     "org.freedesktop.RealtimeKit1", kVtable, &fake),
            0);
  ASSERT_GE(sd_bus_request_name(bus, "org.freedesktop.RealtimeKit1", 0), 0);
  std::atomic<bool> stop{false};
  std::thread service([&] {
    while (!stop) {
      // A positive result means a message was handled, so the loop processes again at once;
      // otherwise it waits at most 20 ms, so it sees `stop` within that time.
      if (sd_bus_process(bus, nullptr) > 0) continue;
      sd_bus_wait(bus, 20'000);
    }
  });

  // An empty text means the call succeeded.
  EXPECT_EQ(RtkitGrant(address).MakeThreadRealtime(1234, 10), "");
  EXPECT_EQ(fake.tid.load(), 1234u);
  EXPECT_EQ(fake.priority.load(), 5u) << "no higher than the service's maximum";
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
  EXPECT_LE(limit.rlim_max, 100'000u) << "the service refuses a process without the limit";

  // The refusal comes back as the error name and message joined by ": ".
  EXPECT_EQ(RtkitGrant(address).MakeThreadRealtime(0, 10),
            "org.freedesktop.DBus.Error.AccessDenied: Operation not permitted");

  stop = true;
  service.join();
  // The service thread is joined first, so the bus is no longer in use when it is closed.
  sd_bus_flush_close_unref(bus);
}

}  // namespace
}  // namespace zelvora
