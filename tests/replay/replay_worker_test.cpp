// The worker with a synthetic live camera: clips span pre-roll to post-roll around the run even
// when handed over before the post-roll ended; a camera lost mid-run is told and started again;
// a full disk, a full queue, a name already taken and a stop while a job waits each end a job
// with its reason, never silently.
#include "replay_worker.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clip_reader.h"
#include "replay_test_support.h"

namespace zelvora {
namespace {

using testing::kMs;
using testing::MonotonicNs;
using testing::ScratchFolder;
using testing::WaitFor;

constexpr std::int64_t kFrameNs = 1'000'000'000 / 60;
const char* const kCamera =
    "videotestsrc is-live=true ! video/x-raw,width=320,height=180,framerate=60/1";

class FakeDisk final : public DiskSpace {
 public:
  std::optional<std::uint64_t> FreeBytes(const std::string&) const override { return free.load(); }
  std::atomic<std::uint64_t> free{std::uint64_t{100} << 30};
};

// The worker's reports, as its done sink gets them.
class Reports {
 public:
  void Add(const ClipDone& done) {
    const std::lock_guard lock(mutex_);
    done_[done.number] = done;
  }
  bool Has(std::int32_t number) const {
    const std::lock_guard lock(mutex_);
    return done_.contains(number);
  }
  ClipDone Get(std::int32_t number) const {
    const std::lock_guard lock(mutex_);
    return done_.at(number);
  }
  std::size_t Count() const {
    const std::lock_guard lock(mutex_);
    return done_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::int32_t, ClipDone> done_;
};

class ReplayWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  ReplayWorkerOptions Options(std::int64_t preMs = 300, std::int64_t postMs = 200,
                              const std::string& source = kCamera) {
    ReplayWorkerOptions o;
    o.recorder.source = source;
    o.recorder.folder = folder_ / "ring";
    o.recorder.keepMs = 3'000;
    o.recorder.fragmentMs = 500;
    o.cameraName = "test camera";
    o.preRollMs = preMs;
    o.postRollMs = postMs;
    o.disk = &disk_;
    o.clipFolder = folder_.Path();
    return o;
  }

  void StartAndWait(ReplayWorker& worker) {
    worker.SetDoneSink([this](const ClipDone& d) { reports_.Add(d); });
    worker.Start();
    ASSERT_TRUE(WaitFor([&] { return worker.Recording(); })) << worker.StatusText();
  }

  ScratchFolder folder_;
  FakeDisk disk_;
  Reports reports_;
};

// Pre- and post-roll as asked, the job handed over at the exit edge (before its post-roll has
// been recorded), the marks where the edges were.
TEST_F(ReplayWorkerTest, ClipSpansPreRollToPostRollAroundTheRun) {
  struct Case {
    std::int64_t preMs, postMs;
  };
  std::int32_t number = 0;
  for (const Case c : {Case{300, 200}, Case{0, 400}, Case{500, 0}}) {
    SCOPED_TRACE("pre-roll " + std::to_string(c.preMs) + " ms, post-roll " +
                 std::to_string(c.postMs) + " ms");
    ReplayWorker worker(Options(c.preMs, c.postMs));
    StartAndWait(worker);
    const std::int64_t started = MonotonicNs();
    ASSERT_TRUE(WaitFor([&] { return MonotonicNs() > started + (c.preMs + 200) * kMs; }));
    const std::int64_t entryNs = MonotonicNs();
    ASSERT_TRUE(WaitFor([&] { return MonotonicNs() > entryNs + 300 * kMs; }));
    const std::int64_t exitNs = MonotonicNs();
    ++number;
    const std::string path = folder_ / ("run_" + std::to_string(number) + ".mkv");
    worker.Submit({number, entryNs, exitNs, path});
    ASSERT_TRUE(WaitFor([&] { return reports_.Has(number); }));
    const ClipDone done = reports_.Get(number);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.path, path);

    ClipFrames clip;
    std::string error;
    ASSERT_TRUE(ReadClip(path, clip, error)) << error;
    const std::int64_t lengthNs = exitNs - entryNs + (c.preMs + c.postMs) * kMs;
    EXPECT_LT(clip.ptsNs.front(), kFrameNs + kMs);
    EXPECT_GT(clip.ptsNs.back(), lengthNs - kFrameNs - kMs);
    EXPECT_LE(clip.ptsNs.back(), lengthNs + kMs);
    ASSERT_EQ(clip.marks.size(), 2U);
    EXPECT_NEAR(static_cast<double>(clip.marks[0].atNs), static_cast<double>(c.preMs * kMs), 1e6);
    EXPECT_NEAR(static_cast<double>(clip.marks[1].atNs),
                static_cast<double>(exitNs - entryNs + c.preMs * kMs), 1e6);
    ASSERT_EQ(done.marks.size(), 2U);
    EXPECT_EQ(done.marks[1].atNs, exitNs - entryNs + c.preMs * kMs);
    EXPECT_NE(worker.StatusText().find("recording, 1 clip"), std::string::npos)
        << worker.StatusText();
  }
}

// The next run started before the last one's post-roll ended: both clips hold their whole span.
TEST_F(ReplayWorkerTest, RunsWhoseClipsOverlapEachGetTheirWholeClip) {
  ReplayWorker worker(Options(300, 400));
  StartAndWait(worker);
  const std::int64_t started = MonotonicNs();
  ASSERT_TRUE(WaitFor([&] { return MonotonicNs() > started + 500 * kMs; }));
  const std::int64_t entry1 = MonotonicNs();
  const std::int64_t exit1 = entry1 + 300 * kMs;
  const std::int64_t entry2 = exit1 + 100 * kMs;  // inside the first clip's post-roll
  const std::int64_t exit2 = entry2 + 300 * kMs;
  ASSERT_TRUE(WaitFor([&] { return MonotonicNs() > exit1; }));
  worker.Submit({1, entry1, exit1, folder_ / "run_1.mkv"});
  ASSERT_TRUE(WaitFor([&] { return MonotonicNs() > exit2; }));
  worker.Submit({2, entry2, exit2, folder_ / "run_2.mkv"});
  ASSERT_TRUE(WaitFor([&] { return reports_.Count() == 2; }));
  for (const auto& [number, entry, exit] :
       {std::tuple{1, entry1, exit1}, std::tuple{2, entry2, exit2}}) {
    SCOPED_TRACE("run " + std::to_string(number));
    const ClipDone done = reports_.Get(number);
    ASSERT_TRUE(done.ok) << done.error;
    ClipFrames clip;
    std::string error;
    ASSERT_TRUE(ReadClip(done.path, clip, error)) << error;
    const std::int64_t lengthNs = exit - entry + 700 * kMs;
    EXPECT_LT(clip.ptsNs.front(), kFrameNs + kMs);
    EXPECT_GT(clip.ptsNs.back(), lengthNs - kFrameNs - kMs);
    EXPECT_NEAR(static_cast<double>(clip.ptsNs.size()), static_cast<double>(lengthNs) / kFrameNs,
                1.5);
  }
  EXPECT_NE(worker.StatusText().find("2 clips"), std::string::npos) << worker.StatusText();
}

// A camera that fails mid-run (as an unplugged one does) is told on the status line, a run
// meanwhile gets that reason, and the camera is started again until it records once more.
TEST_F(ReplayWorkerTest, LostCameraIsToldAndStartedAgain) {
  ReplayWorker worker(Options(100, 100, std::string(kCamera) + " ! identity error-after=60"));
  std::atomic<int> changes{0};
  worker.SetChangeSink([&] { ++changes; });
  StartAndWait(worker);
  ASSERT_TRUE(WaitFor([&] { return !worker.Recording(); }));
  const std::string lost = worker.StatusText();
  EXPECT_NE(lost.find("Camera: test camera - lost at "), std::string::npos) << lost;
  EXPECT_NE(lost.find("clips stopped, timing goes on"), std::string::npos) << lost;
  const std::int64_t now = MonotonicNs();
  worker.Submit({7, now - 200 * kMs, now, folder_ / "run_7.mkv"});
  ASSERT_TRUE(WaitFor([&] { return reports_.Has(7); }));
  EXPECT_FALSE(reports_.Get(7).ok);
  EXPECT_NE(reports_.Get(7).error.find("lost"), std::string::npos) << reports_.Get(7).error;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "run_7.mkv"));
  // Back: the new pipeline records again (and, being this source, fails again a second later).
  ASSERT_TRUE(WaitFor([&] { return worker.Recording(); })) << worker.StatusText();
  EXPECT_GE(changes.load(), 3);
}

// A camera that cannot start at all says why and is tried again, never blocking Start.
TEST_F(ReplayWorkerTest, CameraThatCannotStartIsAStatusLine) {
  ReplayWorker worker(Options(100, 100, "v4l2src device=/dev/zelvora-none"));
  worker.Start();
  ASSERT_TRUE(WaitFor([&] {
    return worker.StatusText().find("clips stopped, timing goes on") != std::string::npos;
  }));
  EXPECT_FALSE(worker.Recording());
  EXPECT_EQ(worker.StatusText().rfind("Camera: test camera - ", 0), 0U) << worker.StatusText();
}

// Too little room for the clip twice over and a margin: no clip, the status says the disk is
// full; with room again, clips come again.
TEST_F(ReplayWorkerTest, FullDiskStopsClipsAndSaysSo) {
  ReplayWorker worker(Options(100, 100));
  StartAndWait(worker);
  disk_.free = std::uint64_t{10} << 20;
  const std::int64_t now = MonotonicNs();
  worker.Submit({1, now - 200 * kMs, now, folder_ / "run_1.mkv"});
  ASSERT_TRUE(WaitFor([&] { return reports_.Has(1); }));
  EXPECT_FALSE(reports_.Get(1).ok);
  EXPECT_EQ(reports_.Get(1).error, "Replay: the disk is full (10 MiB free) - clips stopped");
  EXPECT_EQ(worker.StatusText(), "Replay: the disk is full (10 MiB free) - clips stopped");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "run_1.mkv"));

  disk_.free = std::uint64_t{100} << 30;
  const std::int64_t later = MonotonicNs();
  worker.Submit({2, later - 200 * kMs, later, folder_ / "run_2.mkv"});
  ASSERT_TRUE(WaitFor([&] { return reports_.Has(2); }));
  EXPECT_TRUE(reports_.Get(2).ok) << reports_.Get(2).error;
  EXPECT_NE(worker.StatusText().find("recording, 1 clip"), std::string::npos)
      << worker.StatusText();
}

// More jobs than the queue holds while one waits for its post-roll: the oldest waiting ones are
// dropped, each told (once the worker is free again); a stop while the job waits is prompt and
// every job is told.
TEST_F(ReplayWorkerTest, FullQueueDropsTheOldestAndStopEndsEveryJob) {
  ReplayWorker worker(Options(0, 0));
  StartAndWait(worker);
  const std::int64_t now = MonotonicNs();
  // Its frames are a minute ahead: the worker waits for them.
  worker.Submit({1, now, now + 60'000 * kMs, folder_ / "run_1.mkv"});
  for (std::int32_t n = 2; n <= 66; ++n) {
    worker.Submit({n, now, now + 60'000 * kMs, folder_ / ("run_" + std::to_string(n) + ".mkv")});
  }
  const auto before = std::chrono::steady_clock::now();
  worker.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  ASSERT_EQ(reports_.Count(), 66U);
  int dropped = 0;
  for (std::int32_t n = 1; n <= 66; ++n) {
    const ClipDone done = reports_.Get(n);
    EXPECT_FALSE(done.ok) << n;
    EXPECT_FALSE(done.error.empty()) << n;
    if (done.error.find("dropped") != std::string::npos) ++dropped;
  }
  // Job 1 may still have been queued when the others came: one or two dropped, the oldest.
  EXPECT_GE(dropped, 1);
  EXPECT_LE(dropped, 2);
  EXPECT_NE(reports_.Get(2).error.find("dropped"), std::string::npos) << reports_.Get(2).error;
  EXPECT_EQ(reports_.Get(66).error, "the replay stopped");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "run_1.mkv.part"));
}

// A clip never replaces a file: the next free name is taken. At start, a cut's temporary file
// left by a killed program is removed, but nothing else; the ring's folder is made private.
TEST_F(ReplayWorkerTest, NamesAreNeverReusedAndOnlyOurLeftoversAreRemoved) {
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  write(folder_ / "run_1.mkv", "the user's own file");
  write(folder_ / "run_1-2.mkv.part", "a cut killed midway");
  write(folder_ / "notes.part", "the user's own file");
  write(folder_ / "target", "the user's own file");
  std::filesystem::create_symlink(folder_ / "target", folder_ / "run_4.mkv.part");
  ASSERT_EQ(mkdir((folder_ / "ring").c_str(), 0755), 0);

  ReplayWorker worker(Options(100, 100));
  StartAndWait(worker);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "run_1-2.mkv.part"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "notes.part"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "run_4.mkv.part"));
  struct stat st {};
  ASSERT_EQ(stat((folder_ / "ring").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  const std::int64_t now = MonotonicNs();
  worker.Submit({1, now - 200 * kMs, now, folder_ / "run_1.mkv"});
  worker.Submit({2, now - 200 * kMs, now, folder_ / "run_1.mkv"});
  ASSERT_TRUE(WaitFor([&] { return reports_.Count() == 2; }));
  EXPECT_EQ(reports_.Get(1).path, folder_ / "run_1-2.mkv") << reports_.Get(1).error;
  EXPECT_EQ(reports_.Get(2).path, folder_ / "run_1-3.mkv") << reports_.Get(2).error;
  std::string text;
  std::getline(std::ifstream(folder_ / "run_1.mkv"), text);
  EXPECT_EQ(text, "the user's own file");
  ClipFrames clip;
  std::string error;
  EXPECT_TRUE(ReadClip(folder_ / "run_1-3.mkv", clip, error)) << error;
}

}  // namespace
}  // namespace zelvora
