// The camera's rolling buffer at 1280x720, 60 fps, with a synthetic live source: the process's
// CPU while it records (share of one core; the source's own drawing and our JPEG encoding are in
// it, which a camera giving MJPEG spares), the time from the post-roll's end to a written clip,
// and, over N runs, how far the frame showing a change made at the "exit edge" lies from the
// clip's exit mark, in frames.
// Usage: replay_ring [runs, default 100] [seconds of recording for the CPU figure, default 10]
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rolling_recorder.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr double kFrameNs = 1e9 / 60;

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void WaitUntil(std::int64_t ns) {
  while (MonotonicNs() < ns) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

// The clip time of the first frame whose brightness is on the other side of the middle from
// the first frame's, or -1.
std::int64_t FirstChangedFrameNs(const std::string& path) {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(
      "filesrc name=file ! matroskademux ! jpegdec ! videoconvert ! video/x-raw,format=GRAY8 ! "
      "appsink name=out sync=false",
      &error);
  if (error != nullptr) return -1;
  GstElement* file = gst_bin_get_by_name(GST_BIN(p), "file");
  g_object_set(file, "location", path.c_str(), nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
  gst_element_set_state(p, GST_STATE_PLAYING);
  int first = -1;
  std::int64_t found = -1;
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstBuffer* b = gst_sample_get_buffer(s);
    GstMapInfo map{};
    if (found < 0 && gst_buffer_map(b, &map, GST_MAP_READ)) {
      double sum = 0;
      for (gsize i = 0; i < map.size; i += 64) sum += map.data[i];
      const int bright = sum / (static_cast<double>(map.size) / 64) > 128 ? 1 : 0;
      if (first < 0)
        first = bright;
      else if (bright != first)
        found = static_cast<std::int64_t>(GST_BUFFER_PTS(b));
      gst_buffer_unmap(b, &map);
    }
    gst_sample_unref(s);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(file);
  gst_object_unref(sink);
  gst_object_unref(p);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int cpuSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  gst_init(nullptr, nullptr);
  char pattern[] = "/tmp/zelvora-replay-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;

  zelvora::RecorderOptions o;
  o.source =
      "videotestsrc is-live=true pattern=black name=cam ! "
      "video/x-raw,width=1280,height=720,framerate=60/1";
  o.folder = folder + "/ring";
  o.keepMs = 20'000;
  o.cameraDelayMs = 25;  // the synthetic source's, as the tests measured it
  zelvora::RollingRecorder recorder(o);
  std::string error;
  if (!recorder.Start(error)) {
    std::fprintf(stderr, "replay_ring: %s\n", error.c_str());
    return 1;
  }
  WaitUntil(MonotonicNs() + 1'000 * kMs);
  const double cpu0 = CpuSeconds();
  const std::int64_t wall0 = MonotonicNs();
  WaitUntil(wall0 + std::int64_t{cpuSeconds} * 1'000 * kMs);
  const double share = (CpuSeconds() - cpu0) / (static_cast<double>(MonotonicNs() - wall0) / 1e9);
  std::printf("recording 1280x720 at 60 fps: %.0f %% of one core (over %d s)\n", share * 100,
              cpuSeconds);

  std::vector<double> latencyMs;
  std::vector<double> errorFrames;
  int within = 0;
  bool white = false;
  unsigned phase = 12345;
  for (int run = 0; run < runs; ++run) {
    const std::int64_t entryNs = MonotonicNs();
    phase = phase * 1103515245U + 12345U;  // the edge at any moment between two frames
    WaitUntil(entryNs + 300 * kMs + static_cast<std::int64_t>(phase % 17'000) * 1'000);
    white = !white;
    recorder.SetSourceProperty("cam", "pattern", white ? "white" : "black");
    const std::int64_t exitNs = MonotonicNs();
    const std::int64_t fromNs = entryNs - 200 * kMs;
    const std::int64_t toNs = exitNs + 200 * kMs;
    const std::string path = folder + "/run_" + std::to_string(run + 1) + ".mkv";
    zelvora::ClipCut cut;
    WaitUntil(toNs);
    if (!recorder.Cut(fromNs, toNs, path, cut, error)) {
      std::fprintf(stderr, "replay_ring: run %d: %s\n", run + 1, error.c_str());
      return 1;
    }
    latencyMs.push_back(static_cast<double>(MonotonicNs() - toNs) / 1e6);
    const std::int64_t changed = FirstChangedFrameNs(path);
    const double off =
        changed < 0 ? 99 : static_cast<double>(changed - (exitNs - fromNs)) / kFrameNs;
    errorFrames.push_back(off);
    if (std::abs(off) <= 1) ++within;
    std::filesystem::remove(path);
  }
  // The first cut loads the demuxer's and the muxer's plugins: told apart from the rest.
  std::printf("post-roll end to written clip, first run: %.0f ms\n", latencyMs.front());
  std::sort(latencyMs.begin(), latencyMs.end());
  std::sort(errorFrames.begin(), errorFrames.end());
  std::printf("post-roll end to written clip: median %.0f ms, worst %.0f ms (%d runs)\n",
              latencyMs[latencyMs.size() / 2], latencyMs.back(), runs);
  std::printf(
      "changed frame from the exit mark: %.2f to %.2f frames; within one frame in %d of %d\n",
      errorFrames.front(), errorFrames.back(), within, runs);
  recorder.Stop();
  std::filesystem::remove_all(folder);
  return 0;
}
