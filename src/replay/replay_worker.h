// The camera's recorder and the clips cut from it, on a thread of their own: the gate watcher
// and the GUI thread only hand jobs over and read the status line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rolling_recorder.h"

namespace zelvora {

// Free space where the clips go; a fake in tests.
class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  virtual std::optional<std::uint64_t> FreeBytes(const std::string& folder) const = 0;
};
// statvfs(3).
class SystemDiskSpace final : public DiskSpace {
 public:
  std::optional<std::uint64_t> FreeBytes(const std::string& folder) const override;
};

// One run's clip: the frames from `entryNs - preRoll` to `exitNs + postRoll` (monotonic ns),
// written to `path`, with the entry and exit marked.
struct ClipJob {
  std::int32_t number = 0;  // the run's GetNumber()
  std::int64_t entryNs = 0;
  std::int64_t exitNs = 0;
  std::string path;
};

struct ClipDone {
  std::int32_t number = 0;
  std::string path;
  bool ok = false;
  std::string error;            // why there is no clip
  std::vector<ClipMark> marks;  // as written into the clip, in clip time
};

struct ReplayWorkerOptions {
  RecorderOptions recorder;
  std::string cameraName;  // for the status line
  std::int64_t preRollMs = 2'000;
  std::int64_t postRollMs = 2'000;
  const DiskSpace* disk = nullptr;  // none: the system's
  // Where the clips go: a cut's temporary file left there by a killed program is removed at
  // Start. "": none is looked for.
  std::string clipFolder;
};

class ReplayWorker {
 public:
  explicit ReplayWorker(ReplayWorkerOptions options);
  ~ReplayWorker();  // Stop()
  ReplayWorker(const ReplayWorker&) = delete;
  ReplayWorker& operator=(const ReplayWorker&) = delete;

  // Starts the thread, which starts the camera (and starts it again after it is lost). Returns
  // at once: a camera that cannot start is told on the status line.
  void Start();
  // Stops the camera and the thread; bounded, never from the gate watcher.
  void Stop();

  // Hands a job over; returns at once, from any thread.
  void Submit(ClipJob job);
  // Called on the worker's thread as each job ends; an empty function stops the calls, and once
  // it returns no call of the previous function is still running.
  void SetDoneSink(std::function<void(const ClipDone&)> sink);

  // One line for the Diagnostics page ("Camera: /dev/video0 1280x720@60 MJPEG, recording, 12
  // clips", or what went wrong); thread-safe.
  std::string StatusText() const;
  bool Recording() const;
  // Called on any thread after StatusText changed; an empty function stops the calls.
  void SetChangeSink(std::function<void()> sink);

  // Sets a property of the source's element `element` while recording (tests: a test pattern).
  bool SetSourceProperty(const std::string& element, const std::string& property,
                         const std::string& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora
