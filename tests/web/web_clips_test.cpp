// The runs' replay clips on the live results server: a clip the session told of, and the frame
// at its exit edge, under the running session's id and the run's number; anything else is not
// found, whatever the path holds or the file has become. Downloads are bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../core/temp_folder.h"
#include "clip_reader.h"
#include "http_client.h"
#include "live_results.h"
#include "measurement.h"
#include "test_clip.h"

namespace zelvora {
namespace {

using test::GetPath;
using test::LazyReader;
using test::Until;
using testing::TempFolder;

constexpr char kSession[] = "20261217T083000.123Z";
constexpr char kClip[] = "17_12_2026_09_30_00_1.mkv";

class WebClipsTest : public ::testing::Test {
 protected:
  // One real clip for the whole suite: recording it takes a second or two.
  static void SetUpTestSuite() {
    made_ = new TempFolder;
    made_ok_ = test::MakeTestClip(*made_ / "ring", *made_ / kClip, made_error_);
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(made_ok_) << made_error_;
    // Each test has the clip in its own clip folder, to do with as it likes.
    std::filesystem::create_directory(clips_);
    std::filesystem::copy_file(*made_ / kClip, In(kClip));
  }
  std::string In(const std::string& name) const { return clips_ + "/" + name; }

  LiveResults& Start(LiveResultsOptions options = {}) {
    options.port = 0;
    options.session = kSession;
    options.clipFolder = clips_;
    live_ = std::make_unique<LiveResults>(options);
    live_->SetRuns(runs_);
    EXPECT_TRUE(live_->Start()) << live_->StatusText();
    port_ = live_->Port();
    return *live_;
  }
  // Runs recorded and published as the course does, numbered from 1 on the page.
  void Record(int count) {
    for (int i = 0; i < count; ++i) {
      const auto number = static_cast<std::int32_t>(runs_.size());
      runs_.push_back(std::make_unique<TMeasurement>(number, 1500 + number, 46000.5));
      runs_.back()->SetDistance(30);
      live_->Publish(*runs_.back(), "");
    }
  }
  // Run `shown` (as the page numbers it) has its clip `name`, as the session tells it.
  void ClipOf(std::int64_t shown, const std::string& name) {
    TMeasurement& m = *runs_[static_cast<std::size_t>(shown - 1)];
    m.SetClip(name);
    live_->ClipReady(m);
  }
  // Waits until the server has heard of every clip told so far (it serves /api/runs after).
  void Settle() {
    const std::string marker = "\"number\":" + std::to_string(runs_.size());
    ASSERT_TRUE(Until([&] {
      return GetPath(port_, "/api/runs").body.toStdString().find(marker) != std::string::npos;
    }));
  }
  QByteArray Clip(std::int64_t shown) const {
    return QByteArray("/clips/") + kSession + "/" + QByteArray::number(shown);
  }

  static inline TempFolder* made_ = nullptr;
  static inline bool made_ok_ = false;
  static inline std::string made_error_;
  TempFolder folder_;
  std::string clips_ = folder_ / "clips";
  RunStore runs_;
  std::unique_ptr<LiveResults> live_;
  quint16 port_ = 0;
};

TEST_F(WebClipsTest, AToldClipIsADownloadAndItsExitFrameAStill) {
  Start();
  Record(3);
  ClipOf(1, kClip);
  // Not a clip at all: served as told, but it has no still.
  folder_.Write("clips/17_12_2026_09_30_00_2.mkv", "not a clip\n");
  ClipOf(2, "17_12_2026_09_30_00_2.mkv");
  Settle();

  const test::HttpReply download = GetPath(port_, Clip(1));
  EXPECT_EQ(download.status, 200) << download.head.toStdString();
  EXPECT_EQ(download.Header("Content-Type"), "video/x-matroska");
  EXPECT_EQ(download.Header("Content-Disposition"),
            QByteArray("attachment; filename=\"") + kClip + "\"");
  EXPECT_EQ(download.body.toStdString(), folder_.Read(std::string("clips/") + kClip));
  EXPECT_TRUE(download.closed);

  // The still is the engine's exit frame, whether it is read for this request or was kept.
  std::vector<std::uint8_t> expected;
  std::string error;
  ASSERT_TRUE(ReadExitStill(In(kClip), expected, error)) << error;
  const QByteArray jpeg(reinterpret_cast<const char*>(expected.data()),
                        static_cast<qsizetype>(expected.size()));
  ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));
  for (const char* when : {"read for it", "kept"}) {
    SCOPED_TRACE(when);
    const test::HttpReply still = GetPath(port_, Clip(1) + "/exit.jpg");
    EXPECT_EQ(still.status, 200) << still.head.toStdString();
    EXPECT_EQ(still.Header("Content-Type"), "image/jpeg");
    EXPECT_TRUE(still.body == jpeg) << still.body.size() << " bytes";
    const test::HttpReply none = GetPath(port_, Clip(2) + "/exit.jpg");
    EXPECT_EQ(none.status, 404);
  }
  EXPECT_EQ(GetPath(port_, Clip(2)).body, "not a clip\n");

  // The runs name their clips; the pages hear of a new one with where the clips are.
  const std::string runs = GetPath(port_, "/api/runs").body.toStdString();
  EXPECT_NE(runs.find(std::string("\"clip\":\"") + kClip + "\""), std::string::npos) << runs;
  EXPECT_EQ(runs.substr(runs.find("\"number\":3,")).find("clip"), std::string::npos) << runs;
  test::EventStream stream(port_);
  ASSERT_TRUE(stream.WaitFor(1));
  EXPECT_NE(stream.events[0].data.find(std::string("\"clipPath\":\"/clips/") + kSession + "/\""),
            std::string::npos);
  std::filesystem::copy_file(In(kClip), In("third.mkv"));
  ClipOf(3, "third.mkv");
  ASSERT_TRUE(stream.WaitFor(2));
  const std::string& news = stream.events[1].data;
  EXPECT_EQ(news.rfind("{\"type\":\"clip\",\"run\":{\"number\":3,", 0), 0u) << news;
  EXPECT_NE(news.find("\"clip\":\"third.mkv\""), std::string::npos) << news;
  EXPECT_NE(news.find(std::string("\"clipPath\":\"/clips/") + kSession + "/\""), std::string::npos);
  EXPECT_EQ(GetPath(port_, Clip(3)).body.size(), download.body.size());
}

TEST_F(WebClipsTest, NothingButAToldClipOfThisSessionIsServed) {
  Start();
  Record(8);
  ClipOf(1, kClip);
  // Names that would lead out of the clip folder are never taken.
  folder_.Write("outside.mkv", "outside\n");
  ClipOf(2, "../outside.mkv");
  ClipOf(3, "/etc/passwd");
  ClipOf(4, "..");
  // What a told name has become since: a link, a pipe, a folder, nothing.
  std::filesystem::create_symlink(In(kClip), In("link.mkv"));
  ClipOf(5, "link.mkv");
  ASSERT_EQ(mkfifo(In("pipe.mkv").c_str(), 0600), 0);
  ClipOf(6, "pipe.mkv");
  std::filesystem::create_directory(In("folder.mkv"));
  ClipOf(7, "folder.mkv");
  std::filesystem::copy_file(In(kClip), In("gone.mkv"));
  ClipOf(8, "gone.mkv");
  Settle();
  std::filesystem::remove(In("gone.mkv"));

  const QByteArray s = kSession;
  const std::vector<QByteArray> paths = {
      "/clips/20261217T083000.124Z/1",  // another session
      "/clips//1",
      "/clips/" + s,
      "/clips/" + s + "/",
      "/clips/" + s + "/9",  // a run with no clip
      "/clips/" + s + "/0",
      "/clips/" + s + "/01",
      "/clips/" + s + "/+1",
      "/clips/" + s + "/-1",
      "/clips/" + s + "/1x",
      "/clips/" + s + "/1.0",
      "/clips/" + s + "/99999999999999999999",
      "/clips/" + s + "/1/",
      "/clips/" + s + "/1/exit.png",
      "/clips/" + s + "/1/exit.jpg/x",
      "/clips/" + s + "/1%2fexit.jpg",
      "/clips/" + s + "/1/../1",
      "/clips/" + s + "/../../../../etc/passwd",
      "/clips/" + s + "/" + kClip,
      "/clips/" + s + "/..%2f..%2fetc%2fpasswd",
      "/clips/../clips/" + s + "/1",
      "/clips/" + s + "/2",
      "/clips/" + s + "/3",
      "/clips/" + s + "/4",
      "/clips/" + s + "/5",
      "/clips/" + s + "/5/exit.jpg",
      "/clips/" + s + "/6",
      "/clips/" + s + "/7",
      "/clips/" + s + "/8",
      "/CLIPS/" + s + "/1",
  };
  for (const QByteArray& path : paths) {
    SCOPED_TRACE(path.toStdString());
    const test::HttpReply reply = GetPath(port_, path);
    EXPECT_EQ(reply.status, 404) << reply.head.toStdString();
    EXPECT_FALSE(reply.body.contains("root:") || reply.body.contains("outside"));
  }
  // The runs with a name that leads elsewhere were never announced with it.
  const QByteArray runs = GetPath(port_, "/api/runs").body;
  for (const char* name : {"outside", "passwd", "\"clip\":\"..\""}) {
    EXPECT_FALSE(runs.contains(name)) << name;
  }
  // The server is well after all of them.
  EXPECT_EQ(GetPath(port_, Clip(1)).status, 200);

  // A server without a session serves no clip at all.
  live_.reset();
  LiveResultsOptions none;
  none.port = 0;
  none.clipFolder = clips_;
  live_ = std::make_unique<LiveResults>(none);
  live_->SetRuns(runs_);
  ASSERT_TRUE(live_->Start());
  live_->ClipReady(*runs_[0]);
  EXPECT_EQ(GetPath(live_->Port(), "/clips//1").status, 404);
  EXPECT_EQ(GetPath(live_->Port(), "/clips/" + s + "/1").status, 404);
}

// A clip far larger than what sockets hold, so that a client reading nothing keeps it going.
void LargeClip(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST_F(WebClipsTest, DownloadsAtOnceAreBoundedAndTheNextIsServedOnceOneEnds) {
  LiveResultsOptions options;
  options.maxDownloads = 1;
  Start(options);
  Record(1);
  constexpr off_t kSize = 16 << 20;
  LargeClip(In("large.mkv"), kSize);
  ClipOf(1, "large.mkv");
  Settle();

  LazyReader slow(port_);
  ASSERT_TRUE(slow.Connected());
  slow.Send("GET " + Clip(1).toStdString() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string seen;
  ASSERT_TRUE(
      Until([&] { return slow.ReadSome(seen) && seen.find("\r\n\r\n") != std::string::npos; }));
  EXPECT_EQ(seen.rfind("HTTP/1.1 200", 0), 0u) << seen.substr(0, 200);

  const test::HttpReply refused = GetPath(port_, Clip(1));
  EXPECT_EQ(refused.status, 503) << refused.head.toStdString();
  EXPECT_FALSE(refused.Header("Retry-After").isEmpty());
  // The pages are served all the while.
  EXPECT_EQ(GetPath(port_, "/api/runs").status, 200);

  slow.Close();
  test::HttpReply next;
  ASSERT_TRUE(Until([&] {
    next = GetPath(port_, Clip(1));
    return next.status == 200;
  }));
  EXPECT_EQ(next.body.size(), kSize);
}

TEST_F(WebClipsTest, AClientThatStopsReadingADownloadIsDropped) {
  LiveResultsOptions options;
  options.maxDownloads = 1;
  options.downloadStallMs = 300;
  Start(options);
  Record(1);
  constexpr off_t kSize = 16 << 20;
  LargeClip(In("large.mkv"), kSize);
  ClipOf(1, "large.mkv");
  Settle();

  LazyReader slow(port_);
  ASSERT_TRUE(slow.Connected());
  slow.Send("GET " + Clip(1).toStdString() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // It reads nothing; its download ends without it, and the next client is served whole.
  test::HttpReply next;
  ASSERT_TRUE(Until([&] {
    next = GetPath(port_, Clip(1));
    return next.status == 200;
  }));
  EXPECT_EQ(next.body.size(), kSize);
  std::string seen;
  Until([&] { return !slow.ReadSome(seen) || seen.size() >= static_cast<std::size_t>(kSize); });
  EXPECT_LT(seen.size(), static_cast<std::size_t>(kSize)) << "the stalled client got it all";
}

}  // namespace
}  // namespace zelvora
