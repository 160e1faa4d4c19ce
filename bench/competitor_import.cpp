// A competitor import of hostile and ordinary files at the size bound: time per file and per
// byte as the file grows. Linear work shows as a constant time per byte; an import runs on the
// GUI thread, so a whole file should take milliseconds.
//
//   competitor_import
#include "competitor_import.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main() {
  using zelvora::kMaxCompetitorImportBytes;
  struct Shape {
    const char* label;
    const char* header;
    const char* line;
    bool csv;
  };
  const Shape shapes[] = {
      {"CSV, ordinary rows", "bib;name;class;club\n", "%d;\"Berg, Anna\";Women;SK Nord\n", true},
      {"CSV, each line's last quote opens a field closed on the next", "name\n", "a\",\"\n", true},
      {"CSV, lines opening a quote that never closes", "name\n", "\"a\"\"\n", true},
      {"CSV, a bib given again on every line", "bib,name\n", "1,x\n", true},
      {"*** list, bibs and classes", "*** Open ***\n", "%dA Anna Berg\n", false},
  };
  for (const Shape& shape : shapes) {
    std::printf("%s\n", shape.label);
    for (std::size_t size = kMaxCompetitorImportBytes / 16; size <= kMaxCompetitorImportBytes;
         size *= 4) {
      std::string text = shape.header;
      // "%d": each line's number, so that bibs differ.
      for (int n = 1;; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, shape.line, n);
        if (text.size() + std::strlen(line) > size) break;
        text += line;
      }
      const auto start = std::chrono::steady_clock::now();
      const zelvora::ImportPreview p =
          shape.csv ? zelvora::ReadCompetitorCsv(text) : zelvora::ReadCompetitorText(text);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      std::printf("  %6zu KB: %8.2f ms  %6.1f ns/byte  %zu rows, %zu problems\n", size >> 10, ms,
                  ms * 1e6 / static_cast<double>(text.size()), p.rows.size(), p.problems.size());
    }
  }
  return 0;
}
