// The window's wiring: start-up, one run through the simulation boxes, the result display, and
// the timers reaching their handlers. The timing rules themselves (the longest run, re-arm)
// are the session's and are tested on a fake clock; no test here waits on the wall clock.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "error_box.h"
#include "history.h"
#include "measurement_model.h"
#include "widgets.h"
#include "window_fixture.h"

using zelvora::testing::WindowFixture;

namespace {

// Converts typographic points to pixels with the widget's logical vertical DPI, rounded to the
// nearest pixel: at 96 dpi, 175 pt gives 175 * 96 / 72 = 233.33, so 233, and 120 pt gives exactly
// 160.
int PixelsOfPoints(const QWidget& w, int points) {
  return static_cast<int>(std::lround(points * w.logicalDpiY() / 72.0));
}

}  // namespace

// Each test builds its own WindowFixture and starts a fresh window from it, so no course state,
// settings or runs carry from one test to the next.
class WindowCourseTest : public QObject {
  Q_OBJECT

 private slots:
  // Fixtures open and destroy windows test after test; with Qt's default, closing the last one
  // would make the application quit before the remaining slots run.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void startUpLeavesTheCourseArmed() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    // rfind with position 0 is a starts-with test: the settings file must lie under the fixture's
    // config folder.
    QVERIFY(f.SettingsPath().rfind(f.ConfigFolder(), 0) == 0);

    QCOMPARE(w.StatusText(0), std::string("Time"));
    QCOMPARE(w.StatusText(1), std::string("ARMED"));
    QCOMPARE(w.StatusText(2), std::string("30 meters"));
    QCOMPARE(w.StatusText(3), std::string("Measurements"));
    QCOMPARE(w.StatusText(4), std::string(""));
    QCOMPARE(w.course().State(), zelvora::msArmed);

    // The red panel lies over the disabled "ARM" button and covers it.
    QVERIFY(w.Panel2->isVisible());
    QVERIFY(!w.Button1->isEnabled());
    QVERIFY(w.Panel2->geometry().contains(w.Button1->geometry()));
    // childAt returns the topmost child at that point, so getting Panel2 back proves the panel is
    // stacked above the button, not merely overlapping it.
    QCOMPARE(w.Panel2->parentWidget()->childAt(w.Button1->geometry().center()), w.Panel2);
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(w.Button3->isEnabled());
    QVERIFY(!w.Button4->isEnabled());
    QVERIFY(w.Button7->isEnabled());
    QVERIFY(w.CheckBox2->isVisible());
    QVERIFY(w.CheckBox3->isVisible());
    QVERIFY(!w.CheckBox2->isChecked());
    QVERIFY(!w.CheckBox3->isChecked());

    // While armed the port is open with DTR raised and RTS low; the later tests expect DTR to drop
    // once a run is recorded or ends as a word run.
    QVERIFY(f.port->IsOpen());
    QVERIFY(f.port->Dtr());
    QVERIFY(!f.port->Rts());

    // Only the clock timer runs at start-up; the longest-run timer belongs to a measurement and
    // the quick reload timer to a shown result.
    QVERIFY(w.Timer1->isActive());
    QVERIFY(!w.MaxMeasureTimer->isActive());
    QVERIFY(!w.QuickReloadTimer->isActive());

    // No settings file: the 7-second limit and the comma separator.
    QCOMPARE(w.Label6->text(), QStringLiteral("7"));
    QCOMPARE(w.Label8->text(), QStringLiteral("30"));
    QCOMPARE(w.Label10->text(), QStringLiteral("5"));
    QCOMPARE(w.LogfileSeparatorText->text(), QStringLiteral(","));
    // Both limits must parse as unsigned numbers, the lower above zero and the upper at least the
    // lower.
    bool minOk = false, maxOk = false;
    QVERIFY(w.Label1->text().toUInt(&minOk) > 0);
    QVERIFY(w.Label2->text().toUInt(&maxOk) >= w.Label1->text().toUInt());
    QVERIFY(minOk && maxOk);

    QCOMPARE(w.ResultLabel1->text(), QString());
    QCOMPARE(w.ResultLabel2->text(), QString());
    QCOMPARE(w.ResultSub1Panel->text(), QString());
    QCOMPARE(w.ResultSub2Panel->text(), QString());

    // The run list starts as one empty row under the seven titles, with the current cell on the
    // Remark column.
    QAbstractItemModel* grid = w.StringGrid1->model();
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->columnCount(), 7);
    const char* titles[] = {"Time", "Name", "Km/h", "Mph", "sec.", "P", "Remark"};
    for (int c = 0; c < 7; ++c) {
      QCOMPARE(grid->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(titles[c]));
      QCOMPARE(grid->index(0, c).data().toString(), QString());
    }
    QCOMPARE(w.StringGrid1->currentIndex(), grid->index(0, 6));

    // The board starts with ten blank rows of five cells.
    QCOMPARE(w.StringGrid2->rowCount(), 10);
    for (int r = 0; r < 10; ++r) {
      for (int c = 0; c < 5; ++c) QCOMPARE(w.StringGrid2->item(r, c)->text(), QString());
    }
    QVERIFY(f.Runs().empty());
    QCOMPARE(w.course().MeasureCount(), 0);
    QCOMPARE(w.course().ElapsedMs(), 0);
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    QVERIFY(f.errors.empty());

    // The clock replaces "Time" at its first tick (made due at once).
    w.Timer1->start(0);
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                                 .match(QString::fromStdString(w.StatusText(0)))
                                 .hasMatch(),
                             30000);
  }

  void entryThenExitRecordsOneRunInLargeType() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();

    // Ticking the entry box simulates the entry edge and the box unticks itself; the course goes
    // to MEASURING, arms the longest-run timer and hides the red panel.
    WindowFixture::ClickBox(w.CheckBox2);
    QVERIFY(!w.CheckBox2->isChecked());
    QCOMPARE(f.State(), std::string("MEASURING"));
    QVERIFY(w.Button2->isEnabled());
    QVERIFY(w.MaxMeasureTimer->isActive());
    QVERIFY(!w.Panel2->isVisible());
    QVERIFY(!w.Button1->isEnabled());
    QVERIFY(f.port->Dtr());

    // The exit box records exactly one run over the 30 m course, stops the limit timer and lowers
    // DTR.
    WindowFixture::ClickBox(w.CheckBox3);
    QVERIFY(!w.CheckBox3->isChecked());
    QCOMPARE(f.Runs().size(), std::size_t(1));
    const zelvora::TMeasurement& m = *f.Runs().front();
    QCOMPARE(m.RawDistance(), 30);
    QCOMPARE(f.State(), std::string("DISPLAYING"));
    QCOMPARE(w.course().State(), zelvora::msDisplaying);
    QCOMPARE(w.StatusText(3), std::string("1"));
    QVERIFY(w.Button1->isEnabled());
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(w.Button4->isEnabled());
    QVERIFY(!w.MaxMeasureTimer->isActive());
    QVERIFY(!f.port->Dtr());

    QCOMPARE(w.ResultLabel1->text(), QString::fromStdString(m.KmhStr()));
    QCOMPARE(w.ResultLabel2->text(), QStringLiteral("Km/h"));
    QCOMPARE(w.ResultSub1Panel->text(), QString::fromStdString(m.MphStr() + " Mph"));
    QCOMPARE(w.ResultSub2Panel->text(), QString::fromStdString(m.SecStr() + " sec"));
    // 175 pt is 233 px at 96 dpi, as PixelsOfPoints works out.
    QCOMPARE(w.ResultLabel1->font().pixelSize(), PixelsOfPoints(*w.ResultLabel1, 175));
    if (w.ResultLabel1->logicalDpiY() == 96) QCOMPARE(w.ResultLabel1->font().pixelSize(), 233);
    // The unit caption keeps its right edge.
    QCOMPARE(w.ResultLabel2->geometry().right(), 615 + 184 - 1);

    // The feed gets the run's detail line with a comma separator and ",KMH" appended.
    const std::string& published = f.feed->Text();
    QCOMPARE(published, zelvora::FormatDetailStr(m, ",", zelvora::LocaleSeparators{}) + ",KMH");

    // The list and the board show it.
    QAbstractItemModel* grid = w.StringGrid1->model();
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->index(0, 2).data().toString(), QString::fromStdString(m.KmhStr()));
    QCOMPARE(w.StringGrid2->item(0, 0)->text(), QStringLiteral("1"));
    QCOMPARE(w.StringGrid2->item(0, 4)->text(), QString::fromStdString(m.SecStr()));
    QVERIFY(f.errors.empty());
  }

  // An exit edge with no entry before it is ignored: no run, no feed text, the counter still shows
  // its title and DTR stays high.
  void exitWhileArmedDoesNothing() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    WindowFixture::ClickBox(w.CheckBox3);
    QVERIFY(!w.CheckBox3->isChecked());
    QCOMPARE(f.State(), std::string("ARMED"));
    QVERIFY(f.Runs().empty());
    QCOMPARE(w.StatusText(3), std::string("Measurements"));
    QCOMPARE(f.feed->Text(), std::string());
    QVERIFY(!w.Button2->isEnabled());
    QVERIFY(!w.MaxMeasureTimer->isActive());
    QVERIFY(f.port->Dtr());
    QCOMPARE(w.ResultLabel1->text(), QString());
  }

  // Each word is tried on a fresh window and after one valid run, since the Km/h caption is kept
  // only from an earlier valid run.
  void wordRunsShowTheirWord_data() {
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<bool>("afterValidRun");
    QTest::newRow("timeout, first run") << true << false;
    QTest::newRow("timeout after a valid run") << true << true;
    QTest::newRow("missed, first run") << false << false;
    QTest::newRow("missed after a valid run") << false << true;
  }
  void wordRunsShowTheirWord() {
    QFETCH(bool, timeout);
    QFETCH(bool, afterValidRun);
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    w.CheckBox1->setChecked(false);  // no re-arm while the word is checked
    // Setting the bar to 1 makes the longest run 1 s, which Label6 shows.
    w.TrackBar2->setValue(1);        // the longest run: 1 s
    QCOMPARE(w.Label6->text(), QStringLiteral("1"));
    // A valid run first, re-armed afterwards, so the word run is the second one.
    if (afterValidRun) f.RunAndArm(1500);
    const std::size_t before = f.Runs().size();

    const QString word = timeout ? QStringLiteral("TIMEOUT") : QStringLiteral("MISSED");
    if (timeout) {
      WindowFixture::ClickBox(w.CheckBox2);
      QCOMPARE(f.State(), std::string("MEASURING"));
      QVERIFY(w.MaxMeasureTimer->isActive());
      QVERIFY(w.MaxMeasureTimer->remainingTime() <= 1000);
      // Made due at once; the run is recorded in its handler, so the count is polled rather than
      // checked right away.
      w.MaxMeasureTimer->start(0);  // due now: its handler records the timeout
      QTRY_COMPARE_WITH_TIMEOUT(f.Runs().size(), before + 1, 30000);
    } else {
      // Button3 records the miss synchronously, so the count is checked without waiting.
      QTest::mouseClick(w.Button3, Qt::LeftButton);
      QCOMPARE(f.Runs().size(), before + 1);
    }
    const zelvora::TMeasurement& m = *f.Runs().back();
    QCOMPARE(m.IsTimedOut(), timeout);
    QCOMPARE(m.IsMissed(), !timeout);
    QCOMPARE(m.GetRemark(), (timeout ? std::string("\"TIMEOUT\" ") : std::string("\"MISSED\" ")));
    // A word run counts as 0.00 km/h in 30.000 s.
    QCOMPARE(m.KmhStr(), std::string("0.00"));
    QCOMPARE(m.SecStr(), std::string("30.000"));

    QCOMPARE(w.ResultLabel1->text(), word);
    QCOMPARE(w.ResultSub1Panel->text(), word);
    QCOMPARE(w.ResultSub2Panel->text(), word);
    QCOMPARE(w.ResultLabel2->text(), afterValidRun ? QStringLiteral("Km/h") : QString());
    // Words use 120 pt, 160 px at 96 dpi, smaller than the 175 pt of a speed.
    QCOMPARE(w.ResultLabel1->font().pixelSize(), PixelsOfPoints(*w.ResultLabel1, 120));
    if (w.ResultLabel1->logicalDpiY() == 96) QCOMPARE(w.ResultLabel1->font().pixelSize(), 160);
    // A word run leaves the course IDLE rather than DISPLAYING: ARM is enabled again, the red
    // panel hidden and DTR low.
    QCOMPARE(f.State(), std::string("IDLE"));
    QVERIFY(w.Button1->isEnabled());
    QVERIFY(!w.Panel2->isVisible());
    QVERIFY(!f.port->Dtr());
    QVERIFY(!w.MaxMeasureTimer->isActive());
    QVERIFY(w.Button4->isEnabled());
    // Status field 3 holds the run count once there is a run.
    QCOMPARE(w.StatusText(3), std::to_string(before + 1));
    QVERIFY(f.errors.empty());
  }

  void autoArmRearmsHalfASecondAfterTheResult_data() {
    QTest::addColumn<bool>("autoArm");
    QTest::newRow("auto arm") << true;
    QTest::newRow("no auto arm") << false;
  }
  void autoArmRearmsHalfASecondAfterTheResult() {
    QFETCH(bool, autoArm);
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    w.CheckBox1->setChecked(autoArm);
    // Run records a run without re-arming, leaving the course DISPLAYING.
    f.Run(1500);
    QCOMPARE(f.State(), std::string("DISPLAYING"));
    QCOMPARE(w.QuickReloadTimer->isActive(), autoArm);
    if (autoArm) {
      // The re-arm is due within half a second of the result.
      QVERIFY(w.QuickReloadTimer->remainingTime() <= 500);
      w.QuickReloadTimer->start(0);  // due now: its handler arms the course
      QTRY_COMPARE_WITH_TIMEOUT(f.State(), std::string("ARMED"), 30000);
      QVERIFY(!w.QuickReloadTimer->isActive());
      QVERIFY(f.port->Dtr());
      QVERIFY(w.Panel2->isVisible());
    } else {
      // One pass of the event queue, so a zero-delay re-arm would have run by now if it had been
      // scheduled.
      QCoreApplication::processEvents();
      QCOMPARE(f.State(), std::string("DISPLAYING"));
      QVERIFY(!f.port->Dtr());
    }
    // The display keeps the run while the course is armed again.
    QCOMPARE(w.ResultLabel1->text(), QStringLiteral("72.00"));
  }

  void manualShowsAndHidesTheSimulationBoxes() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    // The simulate box lives on the Diagnostics page, which must be current for the box to count
    // as visible.
    w.PageControl1->setCurrentIndex(2);  // "Diagnostics"
    QVERIFY(w.CheckBox5->isVisible());
    // The box starts ticked, so the first click unticks it and hides both simulation boxes, and
    // the second shows them again; the course stays armed throughout.
    WindowFixture::ClickBox(w.CheckBox5);
    QVERIFY(!w.CheckBox5->isChecked());
    QVERIFY(w.CheckBox2->isHidden());
    QVERIFY(w.CheckBox3->isHidden());
    WindowFixture::ClickBox(w.CheckBox5);
    QVERIFY(w.CheckBox5->isChecked());
    QVERIFY(w.CheckBox2->isVisible());
    QVERIFY(w.CheckBox3->isVisible());
    QCOMPARE(f.State(), std::string("ARMED"));
  }

  void storedSimulateOffHidesTheBoxesFromStartUp() {
    WindowFixture f;
    // The stored Simulate=0 is read before the window is built, so the boxes are hidden from the
    // first show.
    f.WriteSettings("[Diagnostics]\r\nSimulate=0\r\n");
    zelvora::TForm1& w = f.Start();
    QVERIFY(!w.CheckBox5->isChecked());
    QVERIFY(w.CheckBox2->isHidden());
    QVERIFY(w.CheckBox3->isHidden());
    w.CheckBox5->setChecked(true);
    QVERIFY(w.CheckBox2->isVisible());
    QVERIFY(w.CheckBox3->isVisible());
  }

  void startMonitorStartsOneMoreEachClickOrSaysWhy() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    // Right after the click the busy cursor is still set; it is cleared later, hence the poll
    // below.
    QTest::mouseClick(w.Button7, Qt::LeftButton);
    // The busy cursor shows while the monitor starts, and goes again.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    QTest::mouseClick(w.Button7, Qt::LeftButton);
    // Two clicks, two starts of the same program: a running monitor does not block another.
    QCOMPARE(f.base.starter.started,
             std::vector<std::string>({"ZelvoraMonitor", "ZelvoraMonitor"}));
    QVERIFY(f.errors.empty());
    QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::overrideCursor(), 30000);

    // A starter that fails: each click then reports the same message once.
    f.base.starter = zelvora::SimulatedProcessStarter(false);  // the program is not there
    QTest::mouseClick(w.Button7, Qt::LeftButton);
    QTest::mouseClick(w.Button7, Qt::LeftButton);
    QCOMPARE(f.errors, std::vector<std::string>(2, "Error executing command ZelvoraMonitor"));
    QCOMPARE(f.State(), std::string("ARMED"));  // the course is left as it was
  }

  void aFailedMonitorStartIsAPlainMessageWithOk() {
    WindowFixture f;
    // The real reporter shows a modal box, which blocks the click below in its own event loop.
    zelvora::MessageBoxReporter boxes;  // the real box this time
    f.reporter = &boxes;
    zelvora::TForm1& w = f.Start();
    f.base.starter = zelvora::SimulatedProcessStarter(false);
    // The box waits for OK in a loop of its own; this answers it from there.
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QString text;
    QMessageBox::StandardButtons buttons;
    bool busy = true;
    QTimer answer;
    // Polled every 10 ms from inside the box's loop; `seen` makes it read and answer only the
    // first box.
    connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || seen) return;
      seen = true;
      icon = box->icon();
      text = box->text();
      buttons = box->standardButtons();
      // Notes whether the busy cursor is still set at the moment the box is up.
      busy = QGuiApplication::overrideCursor() != nullptr;
      box->button(QMessageBox::Ok)->click();
    });
    answer.start(10);
    // The click returns only after the box's loop ends on OK.
    QTest::mouseClick(w.Button7, Qt::LeftButton);  // returns once OK is pressed
    answer.stop();
    QVERIFY(seen);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(text, QStringLiteral("Error executing command ZelvoraMonitor"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!busy);  // the busy cursor is gone once the start has failed
    QCOMPARE(f.State(), std::string("ARMED"));
  }

  void movingTheLongestRunBarGivesTheRunningRunTheNewLimit() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    // A DSR change is the entry edge, stamped now, so nearly the whole 7 s limit remains.
    w.ComPort1DSRChange(f.clock.NowNs());
    QVERIFY(w.MaxMeasureTimer->remainingTime() > 6000);  // 7 s from the entry edge
    w.TrackBar2->setValue(1);
    QCOMPARE(w.Label6->text(), QStringLiteral("1"));
    QVERIFY(w.MaxMeasureTimer->isActive());
    QVERIFY(w.MaxMeasureTimer->remainingTime() <= 1000);  // counted afresh from the move
    w.MaxMeasureTimer->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(w.ResultLabel1->text(), QStringLiteral("TIMEOUT"), 30000);
    QCOMPARE(f.State(), std::string("IDLE"));
  }

  void theErrorBoxTitleAndText() {
    // Title: the program's file name up to its first full stop, the rest in lower case.
    QCOMPARE(zelvora::ApplicationTitle("/usr/bin/zelvora"), std::string("zelvora"));
    QCOMPARE(zelvora::ApplicationTitle("/opt/t/ZELVORA.bin"), std::string("Zelvora"));
    QCOMPARE(zelvora::ApplicationTitle("ZelVora.v2.exe"), std::string("Zelvora"));
    // Text: a full stop is added when the last character sorts after ".".
    QCOMPARE(zelvora::ErrorBoxText("Cannot open file a.txt"),
             std::string("Cannot open file a.txt."));
    QCOMPARE(zelvora::ErrorBoxText("Stream write error."), std::string("Stream write error."));
    // ")" sorts before ".": the port's messages stay as they are.
    QCOMPARE(zelvora::ErrorBoxText("code (win error code: 2)"),
             std::string("code (win error code: 2)"));
    QCOMPARE(zelvora::ErrorBoxText("ends in a blank "), std::string("ends in a blank "));
    QCOMPARE(zelvora::ErrorBoxText("ends in a comma,"), std::string("ends in a comma,"));
    QCOMPARE(zelvora::ErrorBoxText(""), std::string());
  }

  void theLongestRunCountsFromTheEntryEdge() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    // The report reaches the window 400 ms after its edge (a busy window).
    w.ComPort1DSRChange(f.clock.NowNs() - 400'000'000);
    QVERIFY(w.MaxMeasureTimer->isActive());
    // 7000 - 400 = 6600: the limit runs from the edge's stamp, not from when the report arrived.
    QVERIFY(w.MaxMeasureTimer->remainingTime() <= 6600);
    w.ComPort1CTSChange(f.clock.NowNs());  // the exit records the run and stops the timer
    QVERIFY(!w.MaxMeasureTimer->isActive());
  }
};

// Builds main with a QApplication and runs every private slot; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(WindowCourseTest)
#include "window_course_test.moc"
