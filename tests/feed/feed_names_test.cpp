// The names and the item data of the feed, without a bus.
#include "feed_names.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

// Each case keeps the last path component and cuts it at its first full stop. The dots in
// "/opt/x.y/" are ignored, and the capital in "Zelvora" is kept.
TEST(FeedNames, ServiceIsTheFileNameUpToTheFirstFullStop) {
  EXPECT_EQ(FeedServiceName("zelvora"), "zelvora");
  EXPECT_EQ(FeedServiceName("/usr/local/bin/zelvora"), "zelvora");
  EXPECT_EQ(FeedServiceName("./Zelvora.v2.bin"), "Zelvora");
  EXPECT_EQ(FeedServiceName("/opt/x.y/zelvora"), "zelvora");
}

// The name is lowered, a blank becomes an underscore, and a leading digit or an empty name gets an
// underscore in front, so "2nd" becomes "_2nd".
TEST(FeedNames, BusNameIsAValidLowerCaseName) {
  EXPECT_EQ(FeedBusName("zelvora"), "org.zelvora.zelvora");
  EXPECT_EQ(FeedBusName("Zelvora"), "org.zelvora.zelvora");
  EXPECT_EQ(FeedBusName("my timer"), "org.zelvora.my_timer");
  EXPECT_EQ(FeedBusName("2nd"), "org.zelvora._2nd");
  EXPECT_EQ(FeedBusName(""), "org.zelvora._");
}

TEST(FeedNames, ItemDataEndsWithLineBreakAndZero) {
  EXPECT_EQ(FeedItemData(""), std::string("\0", 1));
  // The explicit size keeps the zero: 7 characters, then CR, LF and the zero make 10 bytes. Empty
  // text gets only the zero, with no line break.
  EXPECT_EQ(FeedItemData("a;b,KMH"), std::string("a;b,KMH\r\n\0", 10));
}

}  // namespace
}  // namespace zelvora
