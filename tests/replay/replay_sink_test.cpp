// The replay as a way out for results: the settings turned into the camera's options, and runs
// handed to a real worker recording a synthetic source, their clips' news coming back.
#include "replay_sink.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "camera_source.h"
#include "measurement.h"

namespace zelvora {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/zelvora-sink-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const char* const kTestSource =
    "videotestsrc is-live=true pattern=black name=cam ! "
    "video/x-raw,width=320,height=180,framerate=60/1";

SettingsForm Form(int bufferSeconds, int preMs, int postMs, int maxTimeS) {
  SettingsForm form;
  form.replayEnabled = true;
  form.replayPipeline = kTestSource;
  form.replayBufferSeconds.position = bufferSeconds;
  form.replayPreRollMs.position = preMs;
  form.replayPostRollMs.position = postMs;
  form.maxTime.position = maxTimeS;
  form.replayCameraDelayMs.position = 25;
  return form;
}

// The ring reaches back far enough for the longest run's clip, whatever the buffer setting.
TEST(ReplaySinkOptions, TheRingHoldsTheLongestClipAtLeast) {
  struct Case {
    int bufferS, preMs, postMs, maxTimeS;
    std::int64_t keepMs;
  };
  for (const Case& c : {Case{20, 2000, 2000, 7, 20'000}, Case{5, 2000, 2000, 15, 21'000},
                        Case{5, 10'000, 10'000, 15, 37'000}, Case{120, 0, 0, 1, 120'000},
                        Case{5, 0, 0, 1, 5'000}}) {
    SCOPED_TRACE(std::to_string(c.bufferS) + " s buffer, " + std::to_string(c.preMs) + "/" +
                 std::to_string(c.postMs) + " ms rolls, " + std::to_string(c.maxTimeS) + " s run");
    ReplaySinkOptions options;
    std::string error;
    ASSERT_TRUE(ReplaySinkOptionsOf(Form(c.bufferS, c.preMs, c.postMs, c.maxTimeS), "/work",
                                    "17_05_2024_14_03_09", "/cache/ring", options, error))
        << error;
    EXPECT_EQ(options.worker.recorder.keepMs, c.keepMs);
    EXPECT_EQ(options.worker.preRollMs, c.preMs);
    EXPECT_EQ(options.worker.postRollMs, c.postMs);
    EXPECT_EQ(options.worker.recorder.cameraDelayMs, 25);
    EXPECT_EQ(options.worker.recorder.folder, "/cache/ring");
    EXPECT_EQ(options.clipFolder, "/work");
    EXPECT_EQ(options.clipStem, "17_05_2024_14_03_09");
    // The camera as the camera's own rules describe it.
    CameraSource source;
    ASSERT_TRUE(CameraSourceOf(CameraChoice{"/dev/video0", "1280x720@60 MJPEG", kTestSource},
                               source, error));
    EXPECT_EQ(options.worker.recorder.source, source.description);
    EXPECT_EQ(options.worker.recorder.sourceGivesJpeg, source.givesJpeg);
    EXPECT_EQ(options.worker.cameraName, source.name);
  }
}

TEST(ReplaySinkOptions, NoCameraOrNoRingIsSaidAndGivesNoOptions) {
  struct Case {
    const char* what;
    std::string device, pipeline, ring;
  };
  for (const Case& c : {Case{"no such device", "/nonexistent/video0", "", "/cache/ring"},
                        Case{"no ring folder", "", kTestSource, ""}}) {
    SCOPED_TRACE(c.what);
    SettingsForm form = Form(20, 2000, 2000, 7);
    form.replayDevice = c.device;
    form.replayPipeline = c.pipeline;
    ReplaySinkOptions options;
    std::string error;
    EXPECT_FALSE(ReplaySinkOptionsOf(form, "/work", "stem", c.ring, options, error));
    EXPECT_TRUE(error.starts_with("Replay: ")) << error;
  }
}

// News of the clips, as the worker's thread gives it.
class NewsLog {
 public:
  void Add(const ClipNews& news) {
    std::lock_guard lock(mutex_);
    news_.push_back(news);
    changed_.notify_all();
  }
  // Waits until `count` news came; the news so far.
  std::vector<ClipNews> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return news_.size() >= count; });
    return news_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ClipNews> news_;
};

// A run with both edges (a test run too) gets a clip named after the session and the run's
// shown number in the clip folder, and its news names the file alone; a run without edges (a
// run recovered or adopted, MISSED while armed) gets nothing, not even failed news.
TEST(ReplaySink, EachRunWithItsEdgesGetsItsClipAndNewsOfItsFileName) {
  Scratch scratch;
  ReplaySinkOptions options;
  std::string error;
  ASSERT_TRUE(ReplaySinkOptionsOf(Form(5, 200, 100, 1), scratch.Path(), "17_05_2024_14_03_09",
                                  scratch.Path() + "/ring", options, error))
      << error;
  ReplaySink sink(std::move(options));
  NewsLog log;
  sink.SetClipNewsSink([&log](const ClipNews& news) { log.Add(news); });
  // The camera starts on the worker's thread; its status line tells of each change.
  std::mutex statusMutex;
  std::condition_variable statusChanged;
  sink.SetChangeSink([&] {
    std::lock_guard lock(statusMutex);
    statusChanged.notify_all();
  });
  sink.Start();
  {
    std::unique_lock lock(statusMutex);
    statusChanged.wait_for(lock, std::chrono::seconds(120),
                           [&] { return sink.Worker().Recording(); });
  }
  sink.SetChangeSink({});
  ASSERT_TRUE(sink.Worker().Recording()) << sink.StatusText();
  EXPECT_FALSE(sink.ShortText().empty());

  TMeasurement unedged(0, 1500, 45000.5);
  unedged.SetEdges(0, MonotonicNs());
  sink.Publish(unedged, "");
  TMeasurement recovered(1, 1500, 45000.5);
  sink.Publish(recovered, "");
  const std::int64_t entryNs = MonotonicNs();
  TMeasurement test(2, 300, 45000.5);
  test.SetTest(true);
  test.SetEdges(entryNs, entryNs + 300 * kMs);
  sink.Publish(test, "");

  const std::vector<ClipNews> news = log.WaitFor(1);
  ASSERT_EQ(news.size(), 1U) << sink.StatusText();
  EXPECT_EQ(news[0].number, 2);
  EXPECT_TRUE(news[0].ok) << news[0].error;
  EXPECT_EQ(news[0].fileName, "17_05_2024_14_03_09_3.mkv");
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.Path() + "/" + news[0].fileName));

  // Once the news sink is taken away, no news comes any more.
  sink.SetClipNewsSink({});
  TMeasurement later(3, 300, 45000.5);
  later.SetEdges(MonotonicNs(), MonotonicNs() + 100 * kMs);
  sink.Publish(later, "");
  sink.Worker().Stop();
  EXPECT_EQ(log.WaitFor(1).size(), 1U);
}

}  // namespace
}  // namespace zelvora
