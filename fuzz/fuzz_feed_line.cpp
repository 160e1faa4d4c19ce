// A line from the feed, as any program on the session bus can send it: the first byte picks
// the separator's length, the next bytes are the separator, the rest is the item's data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "feed_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  if (size == 0) return 0;
  const std::size_t sepLength = std::min<std::size_t>(data[0] % 4, size - 1);
  const std::string separator(reinterpret_cast<const char*>(data + 1), sepLength);
  const std::string item(reinterpret_cast<const char*>(data + 1 + sepLength), size - 1 - sepLength);
  if (const auto result = ParseFeedLine(FeedTextFromData(item), separator)) {
    ComposeMonitorTexts(*result);
  }
  return 0;
}
