// A message read back from the broker's outbox, a broker URL from the settings and the broker's
// note read back from a journal: whatever their bytes, a message that is accepted is exactly
// what its file form would write, a URL that is accepted names a host and a port in range, and
// a note that is accepted gives a run prefix that its note form writes back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "broker_settings.h"
#include "outbox.h"
#include "outbox_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvora;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto m = Outbox::Decode(bytes)) {
    if (Outbox::Encode(*m) != bytes || m->payload.size() > Outbox::kMaxPayloadBytes) {
      __builtin_trap();
    }
  }
  std::string error;
  if (const auto a = ParseBrokerUrl(bytes, error)) {
    if (a->host.empty() || a->port < 1 || a->port > 65535) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  if (const auto prefix = RunPrefixOfNote(bytes)) {
    if (!prefix->starts_with("zelvora/") || BrokerRunLogNote(*prefix) != bytes) __builtin_trap();
  }
  return 0;
}
