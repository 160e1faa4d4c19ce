// The course composed as both programs compose it, with a view that only records: the real
// parts (gate port on the emulator, journal, history file, desktop feed on a private bus, live
// results server, a real broker) in a scratch home, and no widget anywhere in the process.
#include "course_app.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "clip_decode.h"
#include "clip_reader.h"
#include "event_desk.h"
#include "feed_names.h"
#include "gate_emulator_client.h"
#include "http_client.h"
#include "journal.h"
#include "live_results.h"
#include "program_parts.h"
#include "replay_sink.h"
#include "test_broker.h"

namespace zelvora {
namespace {

using test::GateEmulator;
using test::GetPath;
using test::HttpReply;
using test::Until;
using testing::Decode;
using testing::DecodedFrame;
using testing::Listener;
using testing::TestBroker;

constexpr std::int64_t kMs = 1'000'000;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Entries(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(suffix)) names.push_back(name);
  }
  return names;
}

// What a view is told, and nothing done with it.
class RecordingView final : public CourseView {
 public:
  void SetResetEnabled(bool) override {}
  void SetMissedEnabled(bool) override {}
  void ShowTimerInfo(std::uint32_t, std::uint32_t) override {}
  void DisplayState(TMeasureState s) override { state = s; }
  void RunRecorded(const TMeasurement&, std::size_t count, bool) override { runs = count; }
  void PenaltyAdded(const TMeasurement&) override {}
  void RunCorrected(const TMeasurement&) override {}
  void ShowGateCheck(bool) override {}
  void ShowJournalHealth(const std::string& line) override { journalHealth = line; }
  void ClipReady(const TMeasurement& m) override { clips.push_back(m.Clip()); }

  std::size_t runs = 0;
  std::vector<std::string> clips;
  TMeasureState state = msIdle;
  std::string journalHealth;
};

// A way out for results that keeps the clips it hears of.
class ClipSink final : public ResultSink {
 public:
  void Publish(const TMeasurement&, const std::string&) override {}
  void ClipReady(const TMeasurement& m) override {
    clips.push_back(std::to_string(m.GetNumber()) + " " + m.Clip());
  }
  std::vector<std::string> clips;
};

class ListReporter final : public ErrorReporter {
 public:
  void ShowErrorBox(const std::string& message) override { told.push_back(message); }
  void ShowErrorNotice(const std::string& message) override { told.push_back(message); }
  void ShowMessageBox(const std::string& message) override { told.push_back(message); }
  std::vector<std::string> told;
};

class CourseAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvora-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    work_ = root_ + "/work";
    std::filesystem::create_directory(work_);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    setenv("XDG_STATE_HOME", root_.c_str(), 1);
    // The programs work in the folder they are started in.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(work_);
    emu_.Replug();
    emu_.Support(true, true);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // One run of `ms` and a half through the emulated gates once the course is armed (DTR up);
  // the true interval between the two edges as the emulator made them. The half millisecond
  // keeps the true time clear of a whole one, where a wake-up late by microseconds would cut
  // it to the millisecond below.
  std::int64_t GateRun(std::int64_t ms) {
    // Until() runs the event loop: the course takes the port's reports on this thread.
    EXPECT_TRUE(Until([&] { return emu_.Get().dtr; })) << "never armed";
    const GateEmulator::Lines lines = emu_.Get();
    const std::int64_t t0 = GateEmulator::NowNs() + 20 * kMs;
    const auto applied =
        emu_.Run({{t0, std::nullopt, !lines.dsr}, {t0 + ms * kMs + kMs / 2, !lines.cts, {}}});
    return applied[1] - applied[0];
  }

  std::string root_;
  std::string work_;
  std::filesystem::path previous_;
  GateEmulator emu_;
};

TEST_F(CourseAppTest, TimesRunsIntoTheJournalTheHistoryFileAndEverySinkWithNoWidget) {
  TestBroker broker(root_);
  const int webPort = testing::FreePort();
  std::ofstream(root_ + "/zelvora.ini")
      << "[Settings]\nAutoArm=1\nAutoSave=1\n[Web]\nEnabled=1\nPort=" << webPort
      << "\n[Broker]\nURL=" << broker.Url() << "\nCourse=main\n";
  Listener heard(broker.Url(), "zelvora/main/run/#");

  CommandLine line;
  line.portOverride = GateEmulator::Device();
  ListReporter reporter;
  ProgramParts parts(line, reporter, ProgramParts::Feed::Always);
  const CourseAppParts course = parts.Parts();
  ASSERT_NE(course.journal, nullptr);
  ASSERT_NE(course.feed, nullptr);
  RecordingView view;
  CourseApp app(course, view, {});
  parts.Live().SetRuns(app.course().Measurements());
  // Every report of the port reaches a listener before the session takes the edge.
  std::vector<GateLine> edges;
  app.AddEdgeListener([&](const GateEdge& edge) {
    edges.push_back(edge.line);
    EXPECT_EQ(app.course().Measurements().size(), view.runs);
  });
  app.Start();
  EXPECT_EQ(app.PortState().use, GatePortUse::Open);

  const std::vector<std::int64_t> lengths = {234, 1017, 499};
  std::vector<std::int64_t> trueNs;
  for (std::int64_t ms : lengths) {
    trueNs.push_back(GateRun(ms));
    ASSERT_TRUE(Until([&] { return view.runs == trueNs.size(); }));
  }
  EXPECT_EQ(edges.size(), 2 * lengths.size());
  EXPECT_TRUE(reporter.told.empty()) << reporter.told.front();
  EXPECT_EQ(view.journalHealth, "");

  // Each run, timed to the whole millisecond, everywhere it goes.
  std::vector<std::int32_t> recorded;
  for (const auto& m : app.course().Measurements()) recorded.push_back(m->RawTimeMs());
  std::vector<std::int32_t> expected;
  for (std::int64_t ns : trueNs) expected.push_back(static_cast<std::int32_t>(ns / kMs));
  // A watcher woken more than half a millisecond late on a busy machine puts a run a few
  // milliseconds off; bench/gate_timing shows the precision.
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_NEAR(recorded[i], expected[i], 20);

  const JournalContents journal = ReadJournal(ReadBytes(course.journal->Path()));
  ASSERT_EQ(journal.runs.size(), lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(journal.runs[i]->RawTimeMs(), recorded[i]);
  }

  HttpReply runs;
  ASSERT_TRUE(Until([&] {
    runs = GetPath(static_cast<quint16>(webPort), "/api/runs");
    return QJsonDocument::fromJson(runs.body).array().size() == 3;
  })) << runs.body.toStdString();
  const QJsonArray served = QJsonDocument::fromJson(runs.body).array();
  for (qsizetype i = 0; i < served.size(); ++i) {
    EXPECT_EQ(served[i].toObject()["timeMs"].toInt(), recorded[static_cast<std::size_t>(i)]);
  }

  // The desktop feed holds the last run's line, as a client asks for it.
  const std::string service =
      FeedServiceName(QCoreApplication::applicationFilePath().toStdString());
  QDBusInterface feed(QString::fromStdString(FeedBusName(service)), QString::fromLatin1(kFeedPath),
                      QString::fromLatin1(kFeedInterface), QDBusConnection::sessionBus());
  const QDBusReply<QByteArray> last =
      feed.call(QStringLiteral("Request"), QString::fromLatin1(kFeedTopic),
                QString::fromLatin1(kFeedItem), QString::fromLatin1(kFeedFormat));
  ASSERT_TRUE(last.isValid()) << last.error().message().toStdString();
  EXPECT_TRUE(last.value().contains(
      QByteArray::fromStdString(app.course().Measurements().back()->SecStr('.'))))
      << last.value().toStdString();

  // The broker has each run under its number.
  ASSERT_TRUE(Until([&] {
    std::set<std::string> numbers;
    for (const auto& m : heard.Heard()) numbers.insert(m.topic.substr(m.topic.rfind('/') + 1));
    return numbers == std::set<std::string>{"1", "2", "3"};
  })) << heard.Status();

  // The close: the history file holds every run, and the journal is gone.
  app.Close();
  const std::vector<std::string> histories = Entries(work_, ".history");
  ASSERT_EQ(histories.size(), 1u);
  const std::string history = ReadBytes(work_ + "/" + histories[0]);
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 3) << history;
  EXPECT_TRUE(Entries(Journal::DefaultDirectory(), "").size() <= 1)
      << "only the broker's outbox folder may stay";
  for (const std::string& name : Entries(Journal::DefaultDirectory(), "")) {
    EXPECT_TRUE(std::filesystem::is_directory(Journal::DefaultDirectory() + "/" + name)) << name;
  }
  EXPECT_TRUE(app.session().Closed());

  // No widget library in this process at all.
  EXPECT_EQ(ReadBytes("/proc/self/maps").find("libQt6Widgets"), std::string::npos);
}

// The event open at the close is noted in the settings file and opened again at the next
// start, before the journals are recovered: the list, the board and the live page show the day.
TEST_F(CourseAppTest, TheEventOpenLastIsOpenedAgainAtStartWithItsDay) {
  const int webPort = testing::FreePort();
  std::ofstream(root_ + "/zelvora.ini")
      << "[Settings]\nAutoArm=1\nAutoSave=1\n[Web]\nEnabled=1\nPort=" << webPort << "\n";
  const std::string event = root_ + "/cup.zev";
  CommandLine line;
  line.portOverride = GateEmulator::Device();
  {
    ListReporter reporter;
    ProgramParts parts(line, reporter, ProgramParts::Feed::Always);
    CourseAppParts course = parts.Parts();
    course.eventDesk = true;
    RecordingView view;
    CourseApp app(course, view, {});
    app.Start();
    ASSERT_NE(app.Desk(), nullptr);
    ASSERT_EQ(app.Desk()->Create(event, "Cup"), "");
    for (std::size_t runs : {1u, 2u}) {
      GateRun(300);
      ASSERT_TRUE(Until([&] { return view.runs == runs; })) << view.runs;
    }
    ASSERT_EQ(app.course().Measurements().size(), 2u);
    EXPECT_NE(app.Desk()->RunIdAt(1), 0) << view.journalHealth;
    ASSERT_EQ(app.Desk()->SetVoid(2, true, "false start"), "");
    app.Close();
    EXPECT_TRUE(reporter.told.empty()) << reporter.told.front();
  }
  ListReporter reporter;
  ProgramParts parts(line, reporter, ProgramParts::Feed::Always);
  CourseAppParts course = parts.Parts();
  course.eventDesk = true;
  RecordingView view;
  CourseApp app(course, view, {});
  parts.Live().SetRuns(app.course().Measurements());
  app.Start();
  EXPECT_TRUE(reporter.told.empty()) << reporter.told.front();
  ASSERT_TRUE(app.Desk()->IsOpen());
  EXPECT_EQ(app.Desk()->Path(), event);
  ASSERT_EQ(app.course().Measurements().size(), 2u);
  EXPECT_TRUE(app.course().Measurements()[0]->IsVoid());
  HttpReply runs;
  ASSERT_TRUE(Until([&] {
    runs = GetPath(static_cast<quint16>(webPort), "/api/runs");
    return QJsonDocument::fromJson(runs.body).array().size() == 2;
  })) << runs.body.toStdString();
  EXPECT_TRUE(QJsonDocument::fromJson(runs.body).array()[0].toObject()["void"].toBool());
  app.Close();
}

// ---- The replay camera ----------------------------------------------------------------------

constexpr std::int64_t kFrameNs = 1'000'000'000 / 60;

// Each run's clip, end to end: the emulated gates time a run while a synthetic camera records;
// its picture turns white as the exit edge comes. The clip is cut at the run's own edges,
// named after the session's start and the run beside the history files, and the frame nearest
// its exit mark is the first white one, give or take one frame at 60 fps; the run takes the
// clip, and the view and every sink hear of it.
TEST_F(CourseAppTest, EachRunGetsAClipCutAtItsOwnEdgesBesideTheHistoryFiles) {
  constexpr std::int64_t kPreRollMs = 300;
  constexpr std::int64_t kPostRollMs = 200;
  std::ofstream(root_ + "/zelvora.ini")
      << "[Settings]\nAutoArm=1\nAutoSave=1\n[Web]\nEnabled=0\n[Replay]\nEnabled=1\n"
      << "Pipeline=videotestsrc is-live=true pattern=black name=cam ! "
         "video/x-raw,width=320,height=180,framerate=60/1\n"
      // The synthetic source shows a change in the frame stamped 17 to 33 ms after it.
      << "CameraDelayMs=25\nPreRollMs=" << kPreRollMs << "\nPostRollMs=" << kPostRollMs << "\n";
  CommandLine line;
  line.portOverride = GateEmulator::Device();
  ListReporter reporter;
  ProgramParts parts(line, reporter, ProgramParts::Feed::Always);
  ReplaySink* replay = parts.Replay();
  ASSERT_NE(replay, nullptr);
  CourseAppParts course = parts.Parts();
  EXPECT_EQ(course.clips, replay);
  ClipSink sink;
  course.sinks.push_back(&sink);
  RecordingView view;
  CourseApp app(course, view, {});
  app.Start();
  // The camera starts on the replay's own thread; the first start scans GStreamer's plugins.
  ASSERT_TRUE(Until([&] { return replay->Worker().Recording(); }, 120'000)) << replay->StatusText();
  ASSERT_TRUE(Until([&] { return emu_.Get().dtr; })) << "never armed";
  // The ring holds the pre-roll before the entry edge comes.
  const std::int64_t recordingNs = GateEmulator::NowNs();
  ASSERT_TRUE(
      Until([&] { return GateEmulator::NowNs() > recordingNs + (kPreRollMs + 200) * kMs; }));

  const GateEmulator::Lines lines = emu_.Get();
  const std::int64_t entryNs = emu_.Set(std::nullopt, !lines.dsr);
  // A run long enough for whole ring files to close while it lasts.
  ASSERT_TRUE(Until([&] { return GateEmulator::NowNs() > entryNs + 700 * kMs; }));
  ASSERT_TRUE(replay->Worker().SetSourceProperty("cam", "pattern", "white"));
  const std::int64_t exitNs = emu_.Set(!lines.cts, std::nullopt);
  ASSERT_TRUE(Until([&] { return view.runs == 1; }));
  ASSERT_TRUE(Until([&] { return !view.clips.empty(); }, 60'000)) << replay->StatusText();

  const TMeasurement& m = *app.course().Measurements().front();
  // The watcher's stamps, a wake-up after the emulator made each change.
  EXPECT_NEAR(static_cast<double>(m.EntryNs() - entryNs), 0, 20.0 * kMs);
  EXPECT_NEAR(static_cast<double>(m.ExitNs() - exitNs), 0, 20.0 * kMs);
  const std::string name = m.Clip();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d\d_\d\d_\d{4}_\d\d_\d\d_\d\d_1\.mkv)")))
      << name;
  EXPECT_EQ(view.clips, std::vector<std::string>{name});
  EXPECT_EQ(sink.clips, std::vector<std::string>{"0 " + name});
  const std::string path = work_ + "/" + name;
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;

  // The clip as the judge's panel reads it: frames as stored, and the marks.
  ClipFrames clip;
  std::string error;
  ASSERT_TRUE(ReadClip(path, clip, error)) << error;
  ASSERT_EQ(clip.marks.size(), 2U);
  EXPECT_EQ(clip.marks[0].name, "entry");
  EXPECT_EQ(clip.marks[1].name, "exit");
  const std::int64_t startNs = m.EntryNs() - kPreRollMs * kMs;  // the clip's time 0
  EXPECT_NEAR(static_cast<double>(clip.marks[0].atNs), static_cast<double>(kPreRollMs * kMs),
              static_cast<double>(kMs));
  EXPECT_NEAR(static_cast<double>(clip.marks[1].atNs), static_cast<double>(m.ExitNs() - startNs),
              static_cast<double>(kMs));
  ASSERT_FALSE(clip.ptsNs.empty());
  // From the pre-roll before the entry to the post-roll after the exit.
  EXPECT_LT(clip.ptsNs.front(), kFrameNs + kMs);
  EXPECT_GT(clip.ptsNs.back(), m.ExitNs() - startNs + kPostRollMs * kMs - kFrameNs - kMs);
  // The picture of each frame, decoded as a player would.
  const std::vector<DecodedFrame> frames = Decode(path);
  ASSERT_EQ(frames.size(), clip.ptsNs.size());
  std::size_t firstWhite = frames.size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].brightness > 128) {
      firstWhite = i;
      break;
    }
  }
  ASSERT_LT(firstWhite, frames.size()) << "no white frame in the clip";
  const std::size_t nearest = NearestFrame(clip, clip.marks[1].atNs);
  EXPECT_LE(std::llabs(static_cast<long long>(firstWhite) - static_cast<long long>(nearest)), 1)
      << "first white frame at " << clip.ptsNs[firstWhite] / 1e6 << " ms, exit mark at "
      << clip.marks[1].atNs / 1e6 << " ms";

  // The history file, named at the close, lies beside the clip.
  app.Close();
  EXPECT_EQ(Entries(work_, ".history").size(), 1U);
  EXPECT_TRUE(reporter.told.empty()) << reporter.told.front();
}

// Without the replay turned on there is no sink, no clip maker and no camera ring; turned on
// with a camera that cannot be used, the replay is one line on the Diagnostics page (no box),
// and the runs are timed as ever.
TEST_F(CourseAppTest, AReplayOffOrWithoutItsCameraLeavesTimingAsItWas) {
  struct Case {
    const char* what;
    const char* replay;  // the [Replay] section
    const char* line;    // a link's line that must be there; nullptr: no replay link at all
  } cases[] = {
      {"off", "", nullptr},
      {"no such camera", "[Replay]\nEnabled=1\nDevice=/nonexistent/video0\n", "Replay: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root_ + "/zelvora.ini") << "[Settings]\nAutoArm=1\nAutoSave=0\n[Web]\nEnabled=0\n"
                                          << c.replay;
    CommandLine line;
    line.portOverride = GateEmulator::Device();
    ListReporter reporter;
    ProgramParts parts(line, reporter, ProgramParts::Feed::Always);
    const CourseAppParts course = parts.Parts();
    EXPECT_EQ(parts.Replay(), nullptr);
    EXPECT_EQ(course.clips, nullptr);
    std::vector<std::string> replayLines;
    for (const LinkStatus* link : course.links) {
      if (link->StatusText().starts_with("Replay")) replayLines.push_back(link->StatusText());
    }
    if (c.line) {
      ASSERT_EQ(replayLines.size(), 1U);
      EXPECT_TRUE(replayLines[0].starts_with(c.line)) << replayLines[0];
    } else {
      EXPECT_EQ(replayLines, std::vector<std::string>{});
    }
    RecordingView view;
    CourseApp app(course, view, {});
    app.Start();
    GateRun(300);
    ASSERT_TRUE(Until([&] { return view.runs == 1; }));
    EXPECT_EQ(app.course().Measurements().front()->Clip(), "");
    EXPECT_TRUE(view.clips.empty());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/.cache/zelvora"));
    app.Close();
    EXPECT_TRUE(reporter.told.empty()) << reporter.told.front();
  }
}

}  // namespace
}  // namespace zelvora
