// The rolling buffer with a synthetic live source: clips cut at moments of the monotonic clock
// have the asked length, and a change the test makes at a known moment shows in the clip's frame
// at that moment, within one frame at 60 fps. The clips are decoded back to find it.
#include "rolling_recorder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clip_decode.h"
#include "replay_test_support.h"
#include "small_disk.h"

namespace zelvora {
namespace {

using testing::Decode;
using testing::DecodedFrame;
using testing::kMs;
using testing::MonotonicNs;
using testing::ScratchFolder;
using testing::WaitFor;

constexpr std::int64_t kFrameNs = 1'000'000'000 / 60;

RecorderOptions Options(const ScratchFolder& folder, const std::string& source) {
  RecorderOptions o;
  o.source = source;
  o.folder = folder / "ring";
  o.keepMs = 5'000;
  o.fragmentMs = 500;
  return o;
}

// The synthetic source fills a frame ahead of its time stamp, so a change shows first in the
// frame stamped 17 to 33 ms after it at 60 fps (measured): its "camera delay" is 25 ms, in the
// middle, as a camera's is measured with a light in view.
constexpr std::int64_t kTestSourceDelayMs = 25;

const char* const kBlackThenWhite =
    "videotestsrc is-live=true pattern=black name=cam ! "
    "video/x-raw,width=320,height=180,framerate=60/1";

class RollingRecorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// A flash at the exit edge (the pattern turns white at a moment the test takes from the
// monotonic clock, as the gate watcher stamps an edge): the clip spans pre-roll to post-roll,
// frame for frame, and the first white frame is the one nearest the exit mark, give or take one.
TEST_F(RollingRecorderTest, FlashAtTheExitEdgeIsTheFrameAtTheExitMark) {
  struct Case {
    std::int64_t preRollMs, postRollMs;
    std::int64_t phaseUs;  // how long after a frame came the edge does
    bool jpegCamera;       // the source gives JPEG frames, kept as they come
  };
  for (const Case c : {Case{300, 200, 0, false}, Case{700, 450, 5'500, false},
                       Case{200, 300, 11'000, false}, Case{400, 250, 8'000, true}}) {
    SCOPED_TRACE("pre-roll " + std::to_string(c.preRollMs) + " ms, post-roll " +
                 std::to_string(c.postRollMs) + " ms, phase " + std::to_string(c.phaseUs) + " us" +
                 (c.jpegCamera ? ", JPEG camera" : ""));
    ScratchFolder folder;
    RecorderOptions options =
        Options(folder, std::string(kBlackThenWhite) + (c.jpegCamera ? " ! jpegenc" : ""));
    options.sourceGivesJpeg = c.jpegCamera;
    options.cameraDelayMs = kTestSourceDelayMs;
    RollingRecorder recorder(options);
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > 0; }));
    // The ring holds the pre-roll before the entry edge comes.
    const std::int64_t firstNs = recorder.NewestFrameNs();
    ASSERT_TRUE(WaitFor([&] { return MonotonicNs() > firstNs + (c.preRollMs + 100) * kMs; }));
    const std::int64_t entryNs = MonotonicNs();
    // The run: the exit edge comes once frames of it are recorded, whole fragments later.
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > entryNs + 600 * kMs; }));
    // An edge comes at any moment between two frames, not just as one arrives.
    const std::int64_t edgeDue = MonotonicNs() + c.phaseUs * 1'000;
    ASSERT_TRUE(WaitFor([&] { return MonotonicNs() >= edgeDue; }));
    ASSERT_TRUE(recorder.SetSourceProperty("cam", "pattern", "white"));
    const std::int64_t exitNs = MonotonicNs();
    const std::int64_t fromNs = entryNs - c.preRollMs * kMs;
    const std::int64_t toNs = exitNs + c.postRollMs * kMs;

    ClipCut cut;
    const std::string path = folder / "history_3.mkv";
    ASSERT_TRUE(
        recorder.Cut(fromNs, toNs, path, cut, error, 5'000, {{"entry", entryNs}, {"exit", exitNs}}))
        << error;
    EXPECT_EQ(cut.path, path);
    EXPECT_EQ(cut.startNs, fromNs);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    const std::vector<DecodedFrame> frames = Decode(path);
    ASSERT_EQ(frames.size(), cut.frames);
    const std::int64_t lengthNs = toNs - fromNs;
    // Matroska keeps milliseconds: a frame's time may move by half of one.
    const std::int64_t slack = kMs;
    EXPECT_GE(frames.front().ptsNs, -slack);
    EXPECT_LT(frames.front().ptsNs, kFrameNs + slack);
    EXPECT_LE(frames.back().ptsNs, lengthNs + slack);
    EXPECT_GT(frames.back().ptsNs, lengthNs - kFrameNs - slack);
    EXPECT_NEAR(static_cast<double>(frames.size()), static_cast<double>(lengthNs) / kFrameNs, 1.5)
        << "frames dropped or doubled";
    EXPECT_NEAR(static_cast<double>(cut.firstFrameNs - fromNs),
                static_cast<double>(frames.front().ptsNs), static_cast<double>(slack));

    std::size_t firstWhite = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].brightness > 128) {
        firstWhite = i;
        break;
      }
    }
    ASSERT_LT(firstWhite, frames.size()) << "no white frame in the clip";
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].brightness > 128, i >= firstWhite) << "frame " << i;
    }
    // The marks as a player finds them in the clip, to the millisecond.
    std::vector<ClipMark> marks;
    ASSERT_TRUE(ReadClipMarks(path, marks, error)) << error;
    ASSERT_EQ(marks.size(), 2U);
    EXPECT_EQ(marks[0].name, "entry");
    EXPECT_EQ(marks[1].name, "exit");
    EXPECT_NEAR(static_cast<double>(marks[0].atNs), static_cast<double>(entryNs - fromNs),
                static_cast<double>(slack));
    EXPECT_NEAR(static_cast<double>(marks[1].atNs), static_cast<double>(exitNs - fromNs),
                static_cast<double>(slack));
    const std::int64_t exitMark = marks[1].atNs;
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      if (std::llabs(frames[i].ptsNs - exitMark) < std::llabs(frames[nearest].ptsNs - exitMark)) {
        nearest = i;
      }
    }
    std::printf("flash: first white frame %+.1f ms from the exit mark\n",
                (frames[firstWhite].ptsNs - exitMark) / 1e6);
    EXPECT_LE(std::llabs(static_cast<long long>(firstWhite) - static_cast<long long>(nearest)), 1)
        << "first white frame at " << frames[firstWhite].ptsNs / 1e6 << " ms, exit mark at "
        << exitMark / 1e6 << " ms";
    recorder.Stop();
  }
}

// A clip does not wait for the ring file it ends in to reach its natural end (here far longer
// than the cut may wait): that file is closed just past the clip's end.
TEST_F(RollingRecorderTest, ClipIsWrittenWithoutWaitingForTheRingFileToEnd) {
  ScratchFolder folder;
  RecorderOptions options =
      Options(folder, "videotestsrc is-live=true ! video/x-raw,width=160,height=90,framerate=60/1");
  options.fragmentMs = 60'000;
  RollingRecorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Start(error)) << error;
  ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > 0; }));
  const std::int64_t fromNs = recorder.NewestFrameNs();
  for (int clip = 1; clip <= 2; ++clip) {
    const std::int64_t toNs = fromNs + clip * 200 * kMs;
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > toNs; }));
    ClipCut cut;
    const std::string path = folder / ("clip" + std::to_string(clip) + ".mkv");
    ASSERT_TRUE(recorder.Cut(fromNs, toNs, path, cut, error, 20'000)) << error;
    EXPECT_GT(cut.lastFrameNs, toNs - kFrameNs - kMs);
    EXPECT_EQ(Decode(path).size(), cut.frames);
  }
}

// The camera goes away mid-run, at the end of its stream or with an error (as an unplugged
// camera does; the source then ends its stream, so the ring's last file is closed too): the
// recorder says so, and every frame it did record is still cut; the clip ends where the stream
// did.
TEST_F(RollingRecorderTest, SourceEndingMidRunIsAFaultAndItsFramesAreStillCut) {
  struct Case {
    const char* source;
  };
  for (const Case c :
       {Case{"videotestsrc is-live=true num-buffers=90 ! "
             "video/x-raw,width=160,height=90,framerate=60/1"},
        Case{"videotestsrc is-live=true ! video/x-raw,width=160,height=90,framerate=60/1 ! "
             "identity error-after=90"}}) {
    SCOPED_TRACE(c.source);
    ScratchFolder folder;
    RollingRecorder recorder(Options(folder, c.source));
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > 0; }));
    const std::int64_t entryNs = recorder.NewestFrameNs();
    ASSERT_TRUE(WaitFor([&] { return !recorder.Fault().empty(); }));
    const std::int64_t lastNs = recorder.NewestFrameNs();
    ClipCut cut;
    const std::string path = folder / "clip.mkv";
    EXPECT_TRUE(recorder.Cut(entryNs, lastNs + 2'000 * kMs, path, cut, error, 10'000)) << error;
    EXPECT_FALSE(error.empty());
    EXPECT_NEAR(static_cast<double>(cut.lastFrameNs), static_cast<double>(lastNs), 1e6);
    EXPECT_EQ(Decode(path).size(), cut.frames);
    // Every frame from the entry to the last one: when the test first looked (late on a busy
    // machine) decides where the run began, not how many frames the source gave.
    const double frames = static_cast<double>(lastNs - entryNs) / (1e9 / 60) + 1;
    EXPECT_NEAR(static_cast<double>(cut.frames), frames, 2.0);
    EXPECT_GE(cut.frames, 2U);
  }
}

// A full disk: the ring fails and says why; a clip that cannot be written fails, leaves no part
// of itself, and recording goes on.
TEST_F(RollingRecorderTest, FullDiskStopsTheRingOrTheClipAndSaysSo) {
  const char* const source =
      "videotestsrc is-live=true ! video/x-raw,width=160,height=90,framerate=60/1";
  {
    SCOPED_TRACE("the ring's disk fills");
    ScratchFolder folder;
    testing::SmallDisk disk(folder / "disk", 256);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Why();
    RecorderOptions options = Options(folder, source);
    options.folder = disk.Folder() + "/ring";
    RollingRecorder recorder(options);
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > 0; }));
    ASSERT_TRUE(disk.Fill());
    ASSERT_TRUE(WaitFor([&] { return !recorder.Fault().empty(); }));
    EXPECT_NE(recorder.Fault().find("space"), std::string::npos) << recorder.Fault();
  }
  {
    SCOPED_TRACE("the clips' disk is full");
    ScratchFolder folder;
    testing::SmallDisk disk(folder / "disk", 256);
    RollingRecorder recorder(Options(folder, source));
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > 0; }));
    const std::int64_t fromNs = recorder.NewestFrameNs();
    ASSERT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > fromNs + 300 * kMs; }));
    ASSERT_TRUE(disk.Fill());
    ClipCut cut;
    const std::string path = disk.Folder() + "/clip.mkv";
    EXPECT_FALSE(recorder.Cut(fromNs, fromNs + 300 * kMs, path, cut, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_EQ(recorder.Fault(), "");
    disk.Free();
    EXPECT_TRUE(recorder.Cut(fromNs, fromNs + 300 * kMs, path, cut, error)) << error;
  }
}

// A source that cannot be built or started is refused at once with the reason.
TEST_F(RollingRecorderTest, UnusableSourceIsRefusedWithItsReason) {
  for (const std::string& source :
       {std::string("no_such_element_here"), std::string("v4l2src device=/dev/zelvora-none")}) {
    SCOPED_TRACE(source);
    ScratchFolder folder;
    RollingRecorder recorder(Options(folder, source));
    std::string error;
    EXPECT_FALSE(recorder.Start(error));
    EXPECT_FALSE(error.empty());
  }
}

// What is not a clip of ours gives no marks and says so: a missing file, a folder, a link, text.
TEST_F(RollingRecorderTest, MarksAreReadOnlyFromAClip) {
  ScratchFolder folder;
  {
    std::FILE* f = std::fopen((folder / "text.mkv").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a clip\n", f);
    std::fclose(f);
  }
  std::filesystem::create_symlink(folder / "text.mkv", folder / "link.mkv");
  for (const std::string name : {"missing.mkv", "", "link.mkv", "text.mkv"}) {
    SCOPED_TRACE(name);
    std::vector<ClipMark> marks{{"stale", 1}};
    std::string error;
    EXPECT_FALSE(ReadClipMarks(folder / name, marks, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(marks.empty());
  }
}

}  // namespace
}  // namespace zelvora
