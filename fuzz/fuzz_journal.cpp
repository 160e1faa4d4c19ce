// A journal left by a session: whatever its bytes, every run read back can be turned into its
// history line and its figures without leaving the arithmetic's ranges.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "history.h"
#include "journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const JournalContents contents = ReadJournal(bytes);
  if (!contents.valid) return 0;
  LocaleSeparators locale;
  ArchiveAll(contents.runs, ";", locale);
  FormatDateTime("dd_mm_yyyy_hh_nn_ss", contents.started, locale);
  for (const auto& m : contents.runs) {
    m->Kmh();
    m->Mph();
    m->Seconds();
  }
  return 0;
}
