// The judge's replay panel on real clips: a synthetic live source recorded by the rolling buffer
// turns white at the exit edge, and the panel, offscreen, must show that frame at the exit mark.
#include "replay_panel.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "rolling_recorder.h"

namespace zelvora {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr double kFrameMs = 1000.0 / 60;
constexpr int kWaitMs = 20'000;  // generous: a busy machine, GStreamer's first plugin scan

std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What the line under the picture says: "Run 12  frame 140/840  +0.003 s from the exit".
struct FrameLine {
  int frame = 0;  // from 1
  int frames = 0;
  double offsetMs = 0;
  QString mark;
};

FrameLine ParseFrameLine(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(frame (\d+)/(\d+)  ([+-]\d+\.\d{3}) s from the (\w+)$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return {};
  return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toDouble() * 1000,
          match.captured(4)};
}

}  // namespace

class ReplayPanelTest : public QObject {
  Q_OBJECT

 private:
  std::filesystem::path folder_;
  QString clip_;  // 0.4 s before the entry to 0.3 s after the exit; white from the exit on

  QString Line(ReplayPanel& panel, const char* name) {
    return panel.findChild<QLabel*>(QLatin1String(name))->text();
  }
  // The shown picture's middle: the synthetic source is all black or all white.
  static int Brightness(ReplayPanel& panel) {
    QWidget* picture = panel.findChild<QWidget*>(QStringLiteral("ReplayPicture"));
    const QImage shot = picture->grab().toImage();
    return qGray(shot.pixel(shot.rect().center()));
  }
  static void Press(ReplayPanel& panel, Qt::Key key) { QTest::keyClick(&panel, key); }
  QString Copy(const char* name) {
    const QString to = QString::fromStdString((folder_ / name).string());
    QFile::copy(clip_, to);
    return to;
  }
  static bool Open(ReplayPanel& panel, const QString& path) {
    panel.ShowClip(path);
    return QTest::qWaitFor([&] { return panel.ShownClip() == path; }, kWaitMs);
  }
  std::unique_ptr<ReplayPanel> MakePanel() {
    auto panel = std::make_unique<ReplayPanel>(QString::fromStdString(folder_.string()));
    panel->SetReplayOn(true);
    panel->resize(900, 600);
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel.get())) throw std::runtime_error("not exposed");
    return panel;
  }

 private slots:
  void initTestCase() {
    char pattern[] = "/tmp/zelvora-replay-panel-XXXXXX";
    QVERIFY(mkdtemp(pattern) != nullptr);
    folder_ = pattern;
    // The synthetic source shows a change first in the frame stamped 17 to 33 ms after it at
    // 60 fps: its camera delay is 25 ms, as a camera's is measured with a light in view.
    RecorderOptions options;
    options.source =
        "videotestsrc is-live=true pattern=black name=cam ! "
        "video/x-raw,width=320,height=180,framerate=60/1";
    options.folder = (folder_ / "ring").string();
    options.keepMs = 5'000;
    options.fragmentMs = 500;
    options.cameraDelayMs = 25;
    RollingRecorder recorder(options);
    std::string error;
    QVERIFY2(recorder.Start(error), error.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.NewestFrameNs() > 0, kWaitMs);
    const std::int64_t firstNs = recorder.NewestFrameNs();
    QTRY_VERIFY_WITH_TIMEOUT(MonotonicNs() > firstNs + 500 * kMs, kWaitMs);
    const std::int64_t entryNs = MonotonicNs();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.NewestFrameNs() > entryNs + 600 * kMs, kWaitMs);
    QVERIFY(recorder.SetSourceProperty("cam", "pattern", "white"));
    const std::int64_t exitNs = MonotonicNs();
    ClipCut cut;
    const std::string path = (folder_ / "day_1.mkv").string();
    QVERIFY2(recorder.Cut(entryNs - 400 * kMs, exitNs + 300 * kMs, path, cut, error, 10'000,
                          {{"entry", entryNs}, {"exit", exitNs}}),
             error.c_str());
    recorder.Stop();
    clip_ = QString::fromStdString(path);
  }

  void cleanupTestCase() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // X shows the frame at the exit edge: the flash, within a frame of the mark; E the entry,
  // long before it; the arrows step one frame, Home and End go to the ends.
  void marksAndStepsShowTheirFrames() {
    auto panel = MakePanel();
    QVERIFY(Open(*panel, clip_));

    Press(*panel, Qt::Key_X);
    const FrameLine exit = ParseFrameLine(Line(*panel, "ReplayFrameLine"));
    QCOMPARE(exit.mark, QStringLiteral("exit"));
    QVERIFY2(std::abs(exit.offsetMs) <= kFrameMs / 2 + 1,
             qPrintable(Line(*panel, "ReplayFrameLine")));
    QCOMPARE(panel->ShownFrame() + 1, exit.frame);
    QVERIFY2(Brightness(*panel) > 200, "the frame at the exit mark is not the flash");
    // The frame before the flash is still dark (a frame either side of the mark at most).
    Press(*panel, Qt::Key_Left);
    Press(*panel, Qt::Key_Left);
    QCOMPARE(ParseFrameLine(Line(*panel, "ReplayFrameLine")).frame, exit.frame - 2);
    QVERIFY(Brightness(*panel) < 50);
    Press(*panel, Qt::Key_Right);
    QCOMPARE(panel->ShownFrame() + 1, exit.frame - 1);

    Press(*panel, Qt::Key_E);
    const FrameLine entry = ParseFrameLine(Line(*panel, "ReplayFrameLine"));
    QCOMPARE(entry.mark, QStringLiteral("entry"));
    QVERIFY(std::abs(entry.offsetMs) <= kFrameMs / 2 + 1);
    // 0.4 s of pre-roll at 60 fps: frame 25 or so.
    QVERIFY2(std::abs(entry.frame - 25) <= 2, qPrintable(Line(*panel, "ReplayFrameLine")));
    QVERIFY(Brightness(*panel) < 50);

    Press(*panel, Qt::Key_Home);
    QCOMPARE(panel->ShownFrame(), 0);
    Press(*panel, Qt::Key_Left);  // no frame before the first
    QCOMPARE(panel->ShownFrame(), 0);
    Press(*panel, Qt::Key_End);
    QCOMPARE(panel->ShownFrame() + 1, exit.frames);
    Press(*panel, Qt::Key_Right);
    QCOMPARE(panel->ShownFrame() + 1, exit.frames);
    QVERIFY(Brightness(*panel) > 200);
  }

  // The speeds set the play timer to one, two or four frame periods; Space plays and pauses.
  void speedsSetThePlayTimer() {
    auto panel = MakePanel();
    QVERIFY(Open(*panel, clip_));
    auto* timer = panel->findChild<QTimer*>(QStringLiteral("ReplayPlayTimer"));
    struct Case {
      const char* button;
      int intervalMs;
    };
    for (const Case c : {Case{"ReplaySpeed2Button", 33}, Case{"ReplaySpeed4Button", 67},
                         Case{"ReplaySpeed1Button", 17}}) {
      QTest::mouseClick(panel->findChild<QAbstractButton*>(QLatin1String(c.button)),
                        Qt::LeftButton);
      QVERIFY2(std::abs(timer->interval() - c.intervalMs) <= 1, c.button);
    }
    Press(*panel, Qt::Key_Home);
    Press(*panel, Qt::Key_Space);
    QVERIFY(timer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(panel->ShownFrame() >= 10, kWaitMs);
    Press(*panel, Qt::Key_Space);
    QVERIFY(!timer->isActive());
    // Played out, it stops at the last frame.
    Press(*panel, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), kWaitMs);
    QCOMPARE(ParseFrameLine(Line(*panel, "ReplayFrameLine")).frame,
             ParseFrameLine(Line(*panel, "ReplayFrameLine")).frames);
  }

  // A clip that cannot be read is a line on the panel, never a box, and shows nothing.
  void unreadableClipIsALine_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("link");
    QTest::newRow("missing") << "missing.mkv" << QByteArray() << false;
    QTest::newRow("not a clip") << "garbage.mkv" << QByteArray(4096, 'x') << false;
    QTest::newRow("a link to a clip") << "link.mkv" << QByteArray() << true;
  }
  void unreadableClipIsALine() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, link);
    const QString path = QString::fromStdString((folder_ / name.toStdString()).string());
    if (!bytes.isEmpty()) {
      std::ofstream(path.toStdString(), std::ios::binary).write(bytes.data(), bytes.size());
    }
    if (link) QVERIFY(QFile::link(clip_, path));
    auto panel = MakePanel();
    QVERIFY(Open(*panel, clip_));
    panel->ShowClip(path);
    QTRY_VERIFY_WITH_TIMEOUT(Line(*panel, "ReplayStatusLine").contains("cannot be shown"), kWaitMs);
    QCOMPARE(panel->ShownClip(), QString());
    QCOMPARE(panel->ShownFrame(), -1);
    QVERIFY(Line(*panel, "ReplayFrameLine").isEmpty());
    QVERIFY(Brightness(*panel) < 50);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      QVERIFY2(w == panel.get() || !w->isVisible(), "a box was shown");
    }
  }

  // A later load wins over an earlier one still being read.
  void laterLoadWins() {
    auto panel = MakePanel();
    panel->ShowClip(clip_);
    panel->ShowClip(QString::fromStdString((folder_ / "none.mkv").string()));
    QTRY_VERIFY_WITH_TIMEOUT(Line(*panel, "ReplayStatusLine").contains("cannot be shown"), kWaitMs);
    // The clip asked for first, read meanwhile or after, was dropped.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->IsReading(), kWaitMs);
    QCOMPARE(panel->ShownClip(), QString());
    QVERIFY(Line(*panel, "ReplayStatusLine").contains("none.mkv"));
  }

  // The newest run's clip opens by itself, unless the judge steps in the shown one or picked
  // an earlier one: then it is only listed, on top.
  void newClipOpensUnlessTheJudgeIsLooking() {
    auto panel = MakePanel();
    auto* list = panel->findChild<QListWidget*>(QStringLiteral("ReplayClipList"));
    const QString first = Copy("day_2.mkv");
    const QString second = Copy("day_3.mkv");
    const QString third = Copy("day_4.mkv");
    const QString fourth = Copy("day_5.mkv");
    panel->AddClip(2, QStringLiteral("Ann"), QStringLiteral("day_2.mkv"));
    QTRY_COMPARE_WITH_TIMEOUT(panel->ShownClip(), first, kWaitMs);
    panel->AddClip(3, QStringLiteral("Bob"), QStringLiteral("day_3.mkv"));
    QTRY_COMPARE_WITH_TIMEOUT(panel->ShownClip(), second, kWaitMs);
    QVERIFY(Line(*panel, "ReplayFrameLine").startsWith("Run 3  frame "));

    Press(*panel, Qt::Key_Left);  // the judge steps in run 3
    const int frame = panel->ShownFrame();
    panel->AddClip(4, QStringLiteral("Cy"), QStringLiteral("day_4.mkv"));
    QCOMPARE(list->item(0)->text(), QStringLiteral("Run 4  Cy"));
    QVERIFY(list->item(0)->font().bold());
    QTRY_VERIFY_WITH_TIMEOUT(!panel->IsReading(), kWaitMs);
    QCOMPARE(panel->ShownClip(), second);
    QCOMPARE(panel->ShownFrame(), frame);

    // The judge opens run 4 from the list: it is the newest again, so run 5 follows it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    QTRY_COMPARE_WITH_TIMEOUT(panel->ShownClip(), third, kWaitMs);
    QVERIFY(!list->item(0)->font().bold());
    panel->AddClip(5, QString(), QStringLiteral("day_5.mkv"));
    QTRY_COMPARE_WITH_TIMEOUT(panel->ShownClip(), fourth, kWaitMs);

    // An earlier clip picked from the list stays, with no step taken in it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(3)).center());
    QTRY_COMPARE_WITH_TIMEOUT(panel->ShownClip(), first, kWaitMs);
    panel->AddClip(6, QString(), QStringLiteral("day_1.mkv"));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->IsReading(), kWaitMs);
    QCOMPARE(panel->ShownClip(), first);
    QCOMPARE(list->count(), 5);
  }

  // Replay off: the tab holds the camera's settings and says how to turn it on.
  void offSaysHowToTurnItOn() {
    ReplayPanel panel(QString::fromStdString(folder_.string()));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto* off = panel.findChild<QLabel*>(QStringLiteral("ReplayOffLine"));
    QVERIFY(off->isVisible());
    QVERIFY(off->text().startsWith("Replay is off: tick 'Record a clip of every run'"));
    QVERIFY(!panel.findChild<QWidget*>(QStringLiteral("ReplayPicture"))->isVisible());
    QVERIFY(panel.ReplayEnabledCheckBox->isVisible());
    panel.SetReplayOn(true);
    QVERIFY(!off->isVisible());
    QVERIFY(panel.findChild<QWidget*>(QStringLiteral("ReplayPicture"))->isVisible());
  }
};

}  // namespace zelvora

QTEST_MAIN(zelvora::ReplayPanelTest)
#include "replay_panel_test.moc"
