// A clip read back for the judge's panel, the live page and the sheet: its JPEG frames as they
// are stored (nothing decoded) and its marks. A clip may come from anywhere: it is read as
// hostile input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rolling_recorder.h"

namespace zelvora {

struct ClipFrames {
  std::vector<std::int64_t> ptsNs;              // each frame's clip time, in order
  std::vector<std::vector<std::uint8_t>> jpeg;  // each frame as stored
  std::vector<ClipMark> marks;                  // "entry", "exit", in clip time
  int width = 0;
  int height = 0;
};

// Reads a whole clip: a regular file only (no link followed), at most `maxBytes` of frames.
// False, with `error` said plainly, when it cannot be read as one of our clips.
bool ReadClip(const std::string& path, ClipFrames& clip, std::string& error,
              std::size_t maxBytes = std::size_t{512} << 20);

// The frame shown at clip time `atNs`: the one whose time is nearest (the earlier on a tie);
// 0 for a clip with no frames.
std::size_t NearestFrame(const ClipFrames& clip, std::int64_t atNs);

// The frame nearest the clip's "exit" mark, as stored (a JPEG). False, with `error`, when the
// clip cannot be read or has no exit mark.
bool ReadExitStill(const std::string& path, std::vector<std::uint8_t>& jpeg, std::string& error);

}  // namespace zelvora
