// A real replay clip for the live page's tests, made at test time as the program makes them:
// a synthetic live source (320x180) recorded into the ring, and a short clip with its entry and
// exit marks cut from it.
#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdint>
#include <string>

#include "rolling_recorder.h"

namespace zelvora::test {

inline std::int64_t MonotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Writes the clip to `path` (the ring goes to `ringFolder`); false with `error` when it cannot.
inline bool MakeTestClip(const std::string& ringFolder, const std::string& path,
                         std::string& error) {
  constexpr std::int64_t kMs = 1'000'000;
  RecorderOptions options;
  options.source =
      "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=180,framerate=30/1";
  options.folder = ringFolder;
  options.keepMs = 3'000;
  options.fragmentMs = 500;
  RollingRecorder recorder(options);
  if (!recorder.Start(error)) return false;
  // Waits on the recorder itself, however busy the machine (GStreamer's first plugin scan
  // takes seconds).
  const auto until = [&](std::int64_t ns) {
    QElapsedTimer waited;
    waited.start();
    while (recorder.NewestFrameNs() < ns) {
      if (waited.elapsed() > 60'000 || !recorder.Fault().empty()) return false;
      QThread::msleep(5);
    }
    return true;
  };
  if (!until(1)) {
    error = "no frame came: " + recorder.Fault();
    return false;
  }
  // The clip begins inside the ring, never at its very first frame, which the first ring
  // file may start just after.
  if (!until(recorder.NewestFrameNs() + 300 * kMs)) {
    error = "the source stopped: " + recorder.Fault();
    return false;
  }
  const std::int64_t fromNs = recorder.NewestFrameNs();
  const std::int64_t toNs = fromNs + 600 * kMs;
  if (!until(toNs)) {
    error = "the source stopped: " + recorder.Fault();
    return false;
  }
  ClipCut cut;
  const bool ok = recorder.Cut(fromNs, toNs, path, cut, error, 20'000,
                               {{"entry", fromNs + 100 * kMs}, {"exit", fromNs + 500 * kMs}});
  recorder.Stop();
  return ok;
}

}  // namespace zelvora::test
