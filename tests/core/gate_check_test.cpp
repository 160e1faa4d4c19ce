/*
 * Checks GateCheck, which turns each edge on DSR (entry) or CTS (exit) into a row carrying the
 * line's edge count, the time since that line last changed, a chatter flag and, when it closes a
 * passage, the time from one gate to the other. Summary condenses a line into one text: its edge
 * count and, once it has chattered, the time of day of the last chattering edge, worked back from
 * the wall time passed in. Clear empties the rows, counts, chatter flags and any open passage.
 * Each test builds a fresh GateCheck and feeds it edges in time order.
 */
#include "gate_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvora {
namespace {

// Nanoseconds per millisecond; edge stamps are monotonic nanoseconds.
constexpr std::int64_t kMs = 1'000'000;
const auto D = GateLine::Dsr;
const auto C = GateLine::Cts;
// The wall time Summary takes as "now" when it works out the time of day of the last chattering
// edge.
const TDateTime kWallNow = EncodeDateTime(2024, 5, 17, 14, 3, 9);

TEST(GateCheckTest, RowsCountEachLineAndTimeSinceTheLineLastChanged) {
  GateCheck check;
  check.Add({D, true, 1000 * kMs});
  check.Add({C, true, 1020 * kMs});
  // Time since the previous edge is kept per line: D went from 1000 ms to 1012.345678 ms, so
  // 12,345,678 ns, shown to three decimals as "12.346 ms". C went 1020 to 3521 ms, 2501 ms, shown
  // as "2.501 s".
  check.Add({D, false, 1012 * kMs + 345'678});
  check.Add({C, false, 3521 * kMs});
  const auto& rows = check.Rows();
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    GateLine line;
    bool level;
    std::int64_t since;
    int count;
    const char* sinceText;
  };
  const Expected expected[] = {
      {D, true, -1, 1, "first"},
      {C, true, -1, 1, "first"},
      {D, false, 12 * kMs + 345'678, 2, "12.346 ms"},
      {C, false, 2501 * kMs, 2, "2.501 s"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].line, expected[i].line);
    EXPECT_EQ(rows[i].level, expected[i].level);
    EXPECT_EQ(rows[i].sincePreviousNs, expected[i].since);
    EXPECT_EQ(rows[i].count, expected[i].count);
    EXPECT_EQ(GateCheck::SinceText(rows[i].sincePreviousNs), expected[i].sinceText);
    EXPECT_FALSE(rows[i].chatter);
  }
  EXPECT_EQ(check.Count(D), 2);
  EXPECT_EQ(check.Summary(C, 3521 * kMs, kWallNow, {}), "Exit (CTS): 2 edges");
  check.Clear();
  EXPECT_TRUE(check.Rows().empty());
  EXPECT_EQ(check.Summary(D, 0, kWallNow, {}), "Entry (DSR): 0 edges");
}

TEST(GateCheckTest, ChatterIsMoreThanThreeEdgesOnOneLineWithinFiveMilliseconds) {
  struct Case {
    const char* name;
    std::vector<std::pair<GateLine, std::int64_t>> edges;  // times in us
    std::vector<bool> chatter;
  };
  // An edge is chatter when it is at least the fourth on its line within 5 ms, inclusive. In the
  // bounce case the edge at 1500 us is 1.5 ms after the one at 0, so it is flagged, and so is 2000
  // after 500. Exactly 5000 us is flagged, 5001 us is not.
  const Case cases[] = {
      {"clean passages", {{D, 0}, {D, 8000}, {D, 900000}, {D, 908000}}, {0, 0, 0, 0}},
      {"bounce within 2 ms", {{D, 0}, {D, 500}, {D, 1000}, {D, 1500}, {D, 2000}}, {0, 0, 0, 1, 1}},
      {"four edges in exactly 5 ms", {{C, 0}, {C, 2000}, {C, 4000}, {C, 5000}}, {0, 0, 0, 1}},
      {"four edges in 5.001 ms", {{C, 0}, {C, 2000}, {C, 4000}, {C, 5001}}, {0, 0, 0, 0}},
      {"the other line's edges do not count",
       {{D, 0}, {C, 100}, {D, 200}, {C, 300}, {D, 400}},
       {0, 0, 0, 0, 0}},
      {"edges the watcher found together share a stamp",
       {{C, 10}, {C, 10}, {C, 10}, {C, 10}},
       {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateCheck check;
    std::vector<bool> got;
    for (const auto& [line, us] : c.edges)
      got.push_back(check.Add({line, true, us * 1000}).chatter);
    EXPECT_EQ(got, c.chatter);
  }
}

// Nobody watches the page all the time: chattering is told, with the time of day it last
// happened, until "Clear", however long ago that was.
TEST(GateCheckTest, ChatteringIsToldWithItsLastTimeUntilClearedAndRowsAreBounded) {
  // Keeps at most 10 rows, while each row's count still totals every edge seen on its line.
  GateCheck check(10);
  // 40 edges half a millisecond apart, so every edge from the fourth on is chatter.
  for (int i = 0; i < 40; ++i) check.Add({D, i % 2 == 0, 100 * kMs + i * kMs / 2});
  // The stamp of the 40th edge: 100 ms plus 19.5 ms.
  const std::int64_t last = 100 * kMs + 39 * kMs / 2;
  EXPECT_EQ(check.Rows().size(), 10u);
  EXPECT_EQ(check.Rows().back().count, 40);
  EXPECT_FALSE(check.Chattering(C));
  // Two clean edges later on the same line do not take the flag back.
  check.Add({D, true, last + 900 * kMs});
  check.Add({D, false, last + 910 * kMs});
  struct Case {
    std::int64_t afterNs;  // since the last chattering edge
    const char* text;
  };
  // The time of day shown is the wall time minus how long ago the last chattering edge was: 3000
  // ms ago gives 14:03:06, 3,600,000 ms (one hour) gives 13:03:09. The count of 42 includes the
  // two clean edges.
  const Case cases[] = {
      {0, "Entry (DSR): 42 edges, CHATTERING, last at 14:03:09: lens, reflector or wire?"},
      {3000 * kMs, "Entry (DSR): 42 edges, CHATTERING, last at 14:03:06: lens, reflector or wire?"},
      {3'600'000 * kMs,
       "Entry (DSR): 42 edges, CHATTERING, last at 13:03:09: lens, reflector or wire?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterNs);
    EXPECT_TRUE(check.Chattering(D));
    EXPECT_EQ(check.Summary(D, last + c.afterNs, kWallNow, {}), c.text);
  }
  LocaleSeparators dots;
  dots.time = '.';
  // The time-of-day separator comes from LocaleSeparators.
  EXPECT_NE(check.Summary(D, last, kWallNow, dots).find("last at 14.03.09:"), std::string::npos);
  EXPECT_EQ(check.Summary(C, last, kWallNow, {}), "Exit (CTS): 0 edges");

  check.Clear();
  EXPECT_FALSE(check.Chattering(D));
  EXPECT_EQ(check.Summary(D, last, kWallNow, {}), "Entry (DSR): 0 edges");
}

// A passage goes from an edge on one gate to the first edge on the other: the second edge of a
// beam's pulse and a bounce do not restart it, and one left open too long is given up.
TEST(GateCheckTest, EachPassageIsTimedFromOneGateToTheOther) {
  struct Case {
    const char* name;
    std::vector<std::pair<GateLine, std::int64_t>> edges;  // times in ms
    std::vector<std::string> passages;                     // PassageText of each row
  };
  // The longest passage in whole milliseconds, so the cases can sit just at and past it.
  const std::int64_t long_ = GateCheck::kPassageMaxNs / kMs;
  // Only the first edge closing a passage carries a time: 1000 to 5151 ms gives "4.151 s", and the
  // pulse's second edges give "". After an entry open longer than the maximum, the next D edge
  // opens a new passage (long_+1 to long_+301 gives 300 ms). An entry open exactly the maximum
  // still closes.
  const Case cases[] = {
      {"entry pulse, then exit pulse",
       {{D, 1000}, {D, 1012}, {C, 5151}, {C, 5160}},
       {"", "", "entry to exit 4.151 s", ""}},
      {"two passages in a row",
       {{D, 0}, {C, 300}, {D, 2000}, {D, 2001}, {D, 2002}, {C, 2450}},
       {"", "entry to exit 300.000 ms", "", "", "", "entry to exit 450.000 ms"}},
      {"the other way, as on a Duo course",
       {{C, 0}, {C, 5}, {D, 1200}},
       {"", "", "exit to entry 1.200 s"}},
      {"an entry left open too long is given up",
       {{D, 0}, {D, long_ + 1}, {C, long_ + 301}},
       {"", "", "entry to exit 300.000 ms"}},
      {"an entry open for exactly the longest passage still counts",
       {{D, 0}, {C, long_}},
       {"", "entry to exit " + GateCheck::SinceText(GateCheck::kPassageMaxNs)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateCheck check;
    std::vector<std::string> got;
    for (const auto& [line, ms] : c.edges) {
      got.push_back(GateCheck::PassageText(check.Add({line, true, ms * kMs})));
    }
    EXPECT_EQ(got, c.passages);
  }
  // "Clear" forgets a passage begun before it.
  GateCheck check;
  check.Add({D, true, 0});
  check.Clear();
  // A passageNs of -1 means the edge closed no passage.
  EXPECT_EQ(check.Add({C, true, 500 * kMs}).passageNs, -1);
}

}  // namespace
}  // namespace zelvora
