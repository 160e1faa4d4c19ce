// A competitor list: any bytes give lines without breaks, a selection within them, and text
// for the screen that is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "competitors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitLines(bytes);
  int selected = -1;
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    const int next = SelectNextName(lines, selected);
    if (next != selected && (next < selected || next >= static_cast<int>(lines.size()))) {
      std::abort();
    }
    selected = next;
  }
  for (const std::string& line : lines) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
    IsHeaderLine(line);
  }
  // Display text is UTF-8 already: converting it again changes nothing.
  const std::string shown = ToDisplayUtf8(bytes);
  if (ToDisplayUtf8(shown) != shown) std::abort();
  return 0;
}
