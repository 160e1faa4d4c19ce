// News of a run's replay clip from whatever cuts the clips (the camera's worker), for the
// session. The cutting runs on threads of its own; the session takes the news on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zelvora {

struct ClipNews {
  std::int32_t number = 0;  // the run's GetNumber()
  std::string fileName;     // the clip's file name in the history files' folder
  bool ok = false;          // false: no clip for this run, `error` says why
  std::string error;
};

/// @brief Cuts the runs' clips and tells of each, on a thread of its own.
class ClipMaker {
 public:
  virtual ~ClipMaker() = default;
  // Each clip written or given up; an empty function stops the calls, and once it returns no
  // call of the previous function is still running.
  virtual void SetClipNewsSink(std::function<void(const ClipNews&)> sink) = 0;
};

}  // namespace zelvora
