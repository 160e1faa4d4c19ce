#include "clip_reader.h"

namespace zelvora {

// TODO(engine): stubs of the contract.
bool ReadClip(const std::string& path, ClipFrames& clip, std::string& error, std::size_t maxBytes) {
  (void)path;
  (void)maxBytes;
  clip = {};
  error = "not built yet";
  return false;
}

std::size_t NearestFrame(const ClipFrames& clip, std::int64_t atNs) {
  (void)clip;
  (void)atNs;
  return 0;
}

bool ReadExitStill(const std::string& path, std::vector<std::uint8_t>& jpeg, std::string& error) {
  (void)path;
  jpeg.clear();
  error = "not built yet";
  return false;
}

}  // namespace zelvora
