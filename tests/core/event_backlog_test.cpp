// Resuming the live event stream: what a client that reconnects with the last id it saw gets.
#include "event_backlog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvora {
namespace {

struct ResumeCase {
  const char* name;
  const char* lastId;
  std::optional<std::vector<std::uint64_t>> expected;  // nullopt: the whole state again
};

TEST(EventBacklogTest, AResumingClientGetsExactlyWhatItMissedOrTheWholeState) {
  // Capacity 4, ten events: 7 to 10 are kept.
  EventBacklog log(4, "k3x");
  for (int i = 1; i <= 10; ++i) log.Add("e" + std::to_string(i));
  ASSERT_EQ(log.LastSeq(), 10u);
  ASSERT_EQ(log.IdOf(10), "k3x.10");
  const std::vector<ResumeCase> cases = {
      {"up to date", "k3x.10", std::vector<std::uint64_t>{}},
      {"one behind", "k3x.9", std::vector<std::uint64_t>{10}},
      {"oldest kept is the next", "k3x.6", std::vector<std::uint64_t>{7, 8, 9, 10}},
      {"one missed event no longer kept", "k3x.5", std::nullopt},
      {"never saw one", "", std::nullopt},
      {"an earlier start of the program", "old.9", std::nullopt},
      {"ahead of this start", "k3x.11", std::nullopt},
      {"no number", "k3x.", std::nullopt},
      {"not a number", "k3x.9z", std::nullopt},
      {"negative", "k3x.-1", std::nullopt},
      {"no instance", "10", std::nullopt},
      {"huge", "k3x.99999999999999999999999", std::nullopt},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = log.Since(c.lastId);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    std::vector<std::uint64_t> seqs;
    for (const EventBacklog::Event* e : *got) {
      seqs.push_back(e->seq);
      EXPECT_EQ(e->data, "e" + std::to_string(e->seq));
    }
    EXPECT_EQ(seqs, *c.expected);
  }
}

TEST(EventBacklogTest, BeforeAnyEventTheSnapshotIdResumesCleanly) {
  EventBacklog log(4, "a");
  // A client that took the empty state (id "a.0") gets the first event, and only it.
  const auto none = log.Since(log.IdOf(log.LastSeq()));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  log.Add("first");
  const auto one = log.Since("a.0");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front()->data, "first");
}

}  // namespace
}  // namespace zelvora
