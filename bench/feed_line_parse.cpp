// The audience monitor's reading of hostile feed lines: time per line and per byte as the line
// grows. Linear work shows as a constant time per byte.
//
//   feed_line_parse [largest MB]   (default 16)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "feed_line.h"

int main(int argc, char** argv) {
  const std::size_t largest = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16) << 20;
  const std::string stamp = "31/08/2006 14:05:09";
  struct Shape {
    const char* label;
    char fill;
    std::string separator;
  };
  const Shape shapes[] = {{"stamp + digits, separator \",\"", '7', ","},
                          {"stamp + digits, no separator", '7', ""},
                          {"stamp + \"-\", separator of 4096 \"-\"", '-', std::string(4096, '-')}};
  for (const Shape& shape : shapes) {
    std::printf("%s\n", shape.label);
    for (std::size_t size = 64 << 10; size <= largest; size *= 4) {
      const std::string line = stamp + std::string(size, shape.fill);
      const auto start = std::chrono::steady_clock::now();
      const bool parsed = zelvora::ParseFeedLine(line, shape.separator).has_value();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      std::printf("  %8zu KB: %9.2f ms  %6.1f ns/byte%s\n", size >> 10, ms, ms * 1e6 / size,
                  parsed ? "  (parsed)" : "");
    }
  }
  return 0;
}
