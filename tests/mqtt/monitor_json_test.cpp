// The audience screen from a broker's "last" shows exactly what it shows from the desktop
// feed's detail line for the same run.
#include <gtest/gtest.h>

#include "broker_follower.h"
#include "history.h"
#include "mqtt_publisher.h"
#include "run_export.h"

namespace zelvora {
namespace {

TEST(MonitorJson, SameScreenAsFromTheDesktopFeed) {
  struct Case {
    const char* what;
    std::int32_t timeMs;
    std::int32_t penaltyMs;
    int flag;  // 0, 1 missed, 2 timed out
    const char* suffix;
    const char* unit;
    char decimal;
  };
  const Case cases[] = {
      {"km/h", 1805, 0, 0, ",KMH", "kmh", '.'},
      {"mph with a penalty", 1805, 5000, 0, ",MPH", "mph", '.'},
      {"seconds, comma, odd penalty", 2345, 12500, 0, ",SEC", "sec", ','},
      {"missed", 30000, 0, 1, ",KMH", "kmh", '.'},
      {"timed out with a penalty", 7000, 5000, 2, ",KMH", "kmh", '.'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocaleSeparators seps;
    seps.decimal = c.decimal;
    TMeasurement m(3, c.timeMs, EncodeDateTime(2026, 12, 16, 9, 7, 5));
    m.SetDistance(30);
    m.SetName("Smith; John");
    m.AddPenalty(c.penaltyMs);
    // As the course records them.
    if (c.flag == 1) {
      m.SetMissed();
      m.SetRemark("\"MISSED\" ");
    }
    if (c.flag == 2) {
      m.SetTimedOut();
      m.SetRemark("\"TIMEOUT\" ");
    }
    const auto fromFeed = ParseFeedLine(FormatDetailStr(m, ";", seps) + c.suffix, ";");
    ASSERT_TRUE(fromFeed);
    const auto fromBroker =
        FeedResultFromRunJson(QByteArray::fromStdString(LastRunJson(RunJson(m, seps), c.unit)));
    ASSERT_TRUE(fromBroker);
    const MonitorTexts a = ComposeMonitorTexts(*fromFeed);
    const MonitorTexts b = ComposeMonitorTexts(*fromBroker);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.value, a.value);
    EXPECT_EQ(b.unit, a.unit);
    EXPECT_EQ(b.other1, a.other1);
    EXPECT_EQ(b.other2, a.other2);
    EXPECT_EQ(b.penalty, a.penalty);
    EXPECT_EQ(b.stamp, "16/12/2026 09:07:05");
    EXPECT_EQ(b.flagged, a.flagged);
  }
}

TEST(MonitorJson, WhatIsNotARunIsRefused) {
  for (const char* text : {"", "offline", "[]", "{\"number\":1}", "{\"endTime\":\"x\"}",
                           "{\"endTime\":\"2026-12-16T09:07:05+01:00\",\"seconds\":7}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FeedResultFromRunJson(QByteArray(text)));
  }
}

}  // namespace
}  // namespace zelvora
