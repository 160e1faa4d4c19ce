// Clips read back as the judge's panel, the live page and the sheet read them: a clip the ring
// cut gives its frames at the cut's times and its marks; what is not one of our clips, or is
// too large, gives nothing and says why.
#include "clip_reader.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_test_support.h"
#include "rolling_recorder.h"

namespace zelvora {
namespace {

using testing::kMs;
using testing::ScratchFolder;
using testing::WaitFor;

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One clip of a 320x180 test source, cut once for the whole suite: about 0.7 s, the entry mark
// 200 ms in, the exit 400 ms after it, and `extra` marks after those.
struct CutClip {
  std::string path;
  ClipCut cut;
  std::int64_t entryNs = 0;
  std::int64_t exitNs = 0;
};

class ClipReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    folder_ = new ScratchFolder;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static CutClip Cut(const std::string& name, const std::vector<ClipMark>& extra = {}) {
    RecorderOptions o;
    o.source = "videotestsrc is-live=true ! video/x-raw,width=320,height=180,framerate=60/1";
    o.folder = *folder_ / ("ring-" + name);
    o.keepMs = 5'000;
    o.fragmentMs = 500;
    RollingRecorder recorder(o);
    std::string error;
    CutClip clip;
    EXPECT_TRUE(recorder.Start(error)) << error;
    EXPECT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > 0; }));
    const std::int64_t fromNs = recorder.NewestFrameNs();
    clip.entryNs = fromNs + 200 * kMs;
    clip.exitNs = clip.entryNs + 400 * kMs;
    const std::int64_t toNs = clip.exitNs + 100 * kMs;
    std::vector<ClipMark> marks{{"entry", clip.entryNs}, {"exit", clip.exitNs}};
    marks.insert(marks.end(), extra.begin(), extra.end());
    clip.path = *folder_ / name;
    EXPECT_TRUE(WaitFor([&] { return recorder.NewestFrameNs() > toNs; }));
    EXPECT_TRUE(recorder.Cut(fromNs, toNs, clip.path, clip.cut, error, 10'000, marks)) << error;
    return clip;
  }

  static const CutClip& Plain() {
    static const CutClip clip = Cut("plain.mkv");
    return clip;
  }

  static ScratchFolder* folder_;
};

ScratchFolder* ClipReaderTest::folder_ = nullptr;

TEST_F(ClipReaderTest, ClipCutByTheRingReadsBackFrameForFrame) {
  const CutClip& c = Plain();
  ClipFrames clip;
  std::string error;
  ASSERT_TRUE(ReadClip(c.path, clip, error)) << error;
  EXPECT_EQ(clip.width, 320);
  EXPECT_EQ(clip.height, 180);
  ASSERT_EQ(clip.ptsNs.size(), c.cut.frames);
  ASSERT_EQ(clip.jpeg.size(), c.cut.frames);
  // Matroska keeps milliseconds: a time may move by half of one.
  EXPECT_NEAR(static_cast<double>(clip.ptsNs.front()),
              static_cast<double>(c.cut.firstFrameNs - c.cut.startNs), 1e6);
  EXPECT_NEAR(static_cast<double>(clip.ptsNs.back()),
              static_cast<double>(c.cut.lastFrameNs - c.cut.startNs), 1e6);
  for (const std::vector<std::uint8_t>& jpeg : clip.jpeg) {
    ASSERT_GE(jpeg.size(), 4U);
    EXPECT_EQ(jpeg[0], 0xFF);  // each frame is a whole JPEG picture, as stored
    EXPECT_EQ(jpeg[1], 0xD8);
  }
  ASSERT_EQ(clip.marks.size(), 2U);
  EXPECT_EQ(clip.marks[0].name, "entry");
  EXPECT_EQ(clip.marks[1].name, "exit");
  EXPECT_NEAR(static_cast<double>(clip.marks[0].atNs),
              static_cast<double>(c.entryNs - c.cut.startNs), 1e6);
  EXPECT_NEAR(static_cast<double>(clip.marks[1].atNs),
              static_cast<double>(c.exitNs - c.cut.startNs), 1e6);

  // The exit still is the stored frame nearest the exit mark.
  std::vector<std::uint8_t> still;
  ASSERT_TRUE(ReadExitStill(c.path, still, error)) << error;
  EXPECT_EQ(still, clip.jpeg[NearestFrame(clip, clip.marks[1].atNs)]);
}

TEST_F(ClipReaderTest, NearestFrameTakesTheEarlierOnATieAndKeepsToTheEnds) {
  ClipFrames clip;
  clip.ptsNs = {0, 10, 20, 40};
  struct Case {
    std::int64_t atNs;
    std::size_t frame;
  };
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{4, 0}, Case{5, 0}, Case{6, 1}, Case{15, 1},
                       Case{16, 2}, Case{30, 2}, Case{31, 3}, Case{40, 3}, Case{1'000, 3}}) {
    EXPECT_EQ(NearestFrame(clip, c.atNs), c.frame) << "at " << c.atNs;
  }
  EXPECT_EQ(NearestFrame(ClipFrames{}, 7), 0U);
}

// A clip from elsewhere may say anything in its chapters: more marks than ours ever write, a
// long title, a moment far past its frames. Those are left out; the clip's own marks remain.
TEST_F(ClipReaderTest, HostileMarksAreBounded) {
  std::vector<ClipMark> extra{{std::string(65, 't'), 0}, {"far", 0}};
  for (int i = 0; i < 16; ++i) extra.push_back({"m" + std::to_string(i), 0});
  const CutClip planned = Cut("marks.mkv");  // for its times only
  for (ClipMark& m : extra) m.atNs = planned.entryNs;
  extra[1].atNs = planned.exitNs + 60'000 * kMs;
  const CutClip c = Cut("many-marks.mkv", extra);

  ClipFrames clip;
  std::vector<ClipMark> marks;
  std::string error;
  ASSERT_TRUE(ReadClip(c.path, clip, error)) << error;
  ASSERT_TRUE(ReadClipMarks(c.path, marks, error)) << error;
  for (const std::vector<ClipMark>& read : {clip.marks, marks}) {
    ASSERT_GE(read.size(), 2U);
    EXPECT_LE(read.size(), 16U);
    EXPECT_EQ(read[0].name, "entry");
    EXPECT_EQ(read[1].name, "exit");
    for (const ClipMark& m : read) {
      EXPECT_LE(m.name.size(), 64U);
      EXPECT_NE(m.name, "far") << "a mark a minute past the clip's end";
    }
  }
  EXPECT_EQ(clip.marks.size(), 14U);
  EXPECT_EQ(marks.size(), 14U);
}

TEST_F(ClipReaderTest, WhatIsNotOneOfOurClipsIsRefusedWithItsReason) {
  const CutClip& c = Plain();
  const std::vector<char> bytes = Bytes(c.path);
  ASSERT_GT(bytes.size(), 1'000U);
  ScratchFolder folder;
  Write(folder / "text.mkv", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p', '\n'});
  Write(folder / "truncated.mkv",
        std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3)));
  Write(folder / "header.mkv", std::vector<char>(bytes.begin(), bytes.begin() + 200));
  Write(folder / "empty.mkv", {});
  std::filesystem::create_symlink(c.path, folder / "link.mkv");
  std::filesystem::create_directory(folder / "folder.mkv");
  ASSERT_EQ(mkfifo((folder / "fifo.mkv").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::size_t maxBytes;
  };
  const std::size_t any = std::size_t{512} << 20;
  for (const Case& k : {Case{folder / "missing.mkv", any}, Case{folder / "folder.mkv", any},
                        Case{folder / "link.mkv", any}, Case{folder / "fifo.mkv", any},
                        Case{folder / "text.mkv", any}, Case{folder / "empty.mkv", any},
                        Case{folder / "header.mkv", any}, Case{c.path, bytes.size() - 1},
                        Case{c.path, bytes.size() / 2}}) {
    SCOPED_TRACE(k.path + " at most " + std::to_string(k.maxBytes) + " bytes");
    ClipFrames clip;
    clip.ptsNs = {1};
    std::string error;
    EXPECT_FALSE(ReadClip(k.path, clip, error, k.maxBytes));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(clip.ptsNs.empty() && clip.jpeg.empty() && clip.marks.empty());
    if (k.maxBytes == any) {
      std::vector<std::uint8_t> still{1};
      EXPECT_FALSE(ReadExitStill(k.path, still, error));
      EXPECT_TRUE(still.empty());
      std::vector<ClipMark> marks{{"stale", 1}};
      if (k.path != folder / "header.mkv") {
        EXPECT_FALSE(ReadClipMarks(k.path, marks, error));
        EXPECT_TRUE(marks.empty());
      }
    }
  }
  // A clip cut short (a copy that stopped) gives only the whole frames it holds, each as
  // stored, never a torn one.
  ClipFrames whole;
  ClipFrames part;
  std::string error;
  ASSERT_TRUE(ReadClip(c.path, whole, error)) << error;
  if (ReadClip(folder / "truncated.mkv", part, error)) {
    ASSERT_LT(part.jpeg.size(), whole.jpeg.size());
    for (std::size_t i = 0; i < part.jpeg.size(); ++i) EXPECT_EQ(part.jpeg[i], whole.jpeg[i]);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace zelvora
