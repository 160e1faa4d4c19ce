#include "gate_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvora {
namespace {

constexpr std::int64_t kMs = 1'000'000;
const auto D = GateLine::Dsr;
const auto C = GateLine::Cts;

TEST(GateCheckTest, RowsCountEachLineAndTimeSinceTheLineLastChanged) {
  GateCheck check;
  check.Add({D, true, 1000 * kMs});
  check.Add({C, true, 1020 * kMs});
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
  EXPECT_EQ(check.Summary(C, 3521 * kMs), "Exit (CTS): 2 edges");
  check.Clear();
  EXPECT_TRUE(check.Rows().empty());
  EXPECT_EQ(check.Summary(D, 0), "Entry (DSR): 0 edges");
}

TEST(GateCheckTest, ChatterIsMoreThanThreeEdgesOnOneLineWithinFiveMilliseconds) {
  struct Case {
    const char* name;
    std::vector<std::pair<GateLine, std::int64_t>> edges;  // times in us
    std::vector<bool> chatter;
  };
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

TEST(GateCheckTest, ChatteringIsToldForAWhileAfterItsLastEdgeAndRowsAreBounded) {
  GateCheck check(10);
  for (int i = 0; i < 40; ++i) check.Add({D, i % 2 == 0, 100 * kMs + i * kMs / 2});
  const std::int64_t last = 100 * kMs + 39 * kMs / 2;
  EXPECT_EQ(check.Rows().size(), 10u);
  EXPECT_EQ(check.Rows().back().count, 40);
  EXPECT_TRUE(check.Chattering(D, last + 2999 * kMs));
  EXPECT_FALSE(check.Chattering(D, last + 3000 * kMs));
  EXPECT_FALSE(check.Chattering(C, last));
  EXPECT_EQ(check.Summary(D, last).rfind("Entry (DSR): 40 edges, CHATTERING", 0), 0u);
}

}  // namespace
}  // namespace zelvora
