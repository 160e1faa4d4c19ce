// The measurement list with its remark editor, "PENALTY", Duo mode and the scoreboard, through
// the real window.
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "replay_panel.h"
#include "widgets.h"
#include "window_fixture.h"

using zelvora::testing::WindowFixture;

namespace {

QLineEdit* Editor(zelvora::TForm1& w) {
  return qobject_cast<QLineEdit*>(w.StringGrid1->currentEditor());
}

QString Cell(zelvora::TForm1& w, int gridRow, int column) {
  // Grid row 1 is the newest run; the view has no title row of its own.
  return w.StringGrid1->model()->index(gridRow - 1, column).data().toString();
}

QPoint CellCentre(zelvora::TForm1& w, int gridRow, int column) {
  return w.StringGrid1->visualRect(w.StringGrid1->model()->index(gridRow - 1, column)).center();
}

// A click where the operator clicks: on the editor when one covers the cell.
void ClickCell(zelvora::TForm1& w, int gridRow, int column) {
  QWidget* viewport = w.StringGrid1->viewport();
  const QPoint at = CellCentre(w, gridRow, column);
  QWidget* target = viewport->childAt(at);
  if (!target) target = viewport;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(viewport, at));
}

// Keys as the keyboard gives them: each to whatever has the focus when it comes.
bool Type(const char* text) {
  for (const char* c = text; *c; ++c) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    QTest::keyClicks(focus, QString(QLatin1Char(*c)));
  }
  return true;
}

// The window active, so that the focus is where the keys go.
bool Activate(zelvora::TForm1& w) {
  w.activateWindow();
  return QTest::qWaitForWindowActive(&w);
}

std::vector<std::string> Remarks(const WindowFixture& f) {
  std::vector<std::string> remarks;
  for (const auto& m : f.Runs()) remarks.push_back(m->GetRemark());
  return remarks;
}

// Hears the remarks that reach a way out for results.
struct RemarkSink final : zelvora::ResultSink {
  std::vector<std::string> remarks;  // "run number: remark"
  void Publish(const zelvora::TMeasurement&, const std::string&) override {}
  void RemarkChanged(const zelvora::TMeasurement& m) override {
    remarks.push_back(std::to_string(m.GetNumber()) + ": " + m.GetRemark());
  }
};

// Where the ink of a cell's text begins, relative to the cell: the topmost and leftmost pixels
// that differ clearly from the cell's own background.
QPoint InkStart(const QImage& cell) {
  const QColor background = cell.pixelColor(cell.width() - 2, cell.height() - 2);
  QPoint start(cell.width(), cell.height());
  for (int y = 0; y < cell.height(); ++y) {
    for (int x = 0; x < cell.width(); ++x) {
      const QColor c = cell.pixelColor(x, y);
      if (std::abs(qGray(c.rgb()) - qGray(background.rgb())) > 96) {
        start.setX(std::min(start.x(), x));
        start.setY(std::min(start.y(), y));
      }
    }
  }
  return start;
}

}  // namespace

class WindowListTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void duoExitThenEntryRecordsOneRunWithoutSpeed() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    w.DuoSwoopRadioButton->setChecked(true);
    QVERIFY(w.SecRadioButton->isChecked());

    WindowFixture::ClickBox(w.CheckBox3);  // the exit gate starts a Duo run
    QCOMPARE(f.State(), std::string("MEASURING"));
    QCOMPARE(w.course().GetDuoStartGate(), zelvora::geExit);
    WindowFixture::ClickBox(w.CheckBox2);
    QVERIFY(!w.CheckBox2->isChecked());
    QVERIFY(!w.CheckBox3->isChecked());

    QCOMPARE(f.Runs().size(), std::size_t(1));
    const zelvora::TMeasurement& m = *f.Runs().front();
    QCOMPARE(m.RawDistance(), 0);
    QCOMPARE(m.KmhStr(), std::string("0.00"));
    QCOMPARE(m.MphStr(), std::string("0.00"));
    QCOMPARE(f.State(), std::string("DISPLAYING"));
    QCOMPARE(w.StatusText(3), std::string("1"));
    QCOMPARE(w.ResultLabel1->text(), QString::fromStdString(m.SecStr()));
    QCOMPARE(w.ResultLabel2->text(), QStringLiteral("Sec"));
    QCOMPARE(w.ResultSub1Panel->text(), QStringLiteral("0.00 Km/h"));
    QCOMPARE(w.ResultSub2Panel->text(), QStringLiteral("0.00 Mph"));
    const std::string& published = f.feed->Text();
    QCOMPARE(published.substr(published.size() - 4), std::string(",SEC"));
    QCOMPARE(Cell(w, 1, 2), QStringLiteral("0.00"));
    QVERIFY(f.errors.empty());
  }

  void remarkBeforeTheFirstRunIsLost() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    QLineEdit* editor = Editor(w);
    QVERIFY(editor);
    QTest::keyClicks(editor, "early");
    QCOMPARE(Cell(w, 1, 6), QStringLiteral("early"));

    f.Run(1500);
    QCOMPARE(f.Runs().front()->GetRemark(), std::string());
    QCOMPARE(Cell(w, 1, 6), QString());
    QCOMPARE(Editor(w)->text(), QString());
  }

  void remarkTypedOnARunGoesIntoItsRecordAtOnce() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    f.RunAndArm(1500);
    f.Run(2000);
    // Row 2 holds the older run; the click moves the editor there.
    const QRect cell = w.StringGrid1->visualRect(w.StringGrid1->model()->index(1, 6));
    QTest::mouseClick(w.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(w.StringGrid1->currentIndex().row(), 1);
    QLineEdit* editor = Editor(w);
    QVERIFY(editor);
    QTest::keyClicks(editor, "g");
    QCOMPARE(f.Runs()[0]->GetRemark(), std::string("g"));
    QTest::keyClicks(editor, "usty");
    QCOMPARE(f.Runs()[0]->GetRemark(), std::string("gusty"));
    QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(f.Runs()[0]->GetRemark(), std::string("gust"));
    QCOMPARE(f.Runs()[1]->GetRemark(), std::string());
  }

  // The editor idle (without the focus), the current cell stays on the newest run.
  void anIdleEditorStaysOnTheNewestRun() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    f.RunAndArm(1500);
    QTest::keyClicks(Editor(w), "first");
    QCOMPARE(f.Runs()[0]->GetRemark(), std::string("first"));

    f.Run(2000);
    QCOMPARE(w.StringGrid1->currentIndex(), w.StringGrid1->model()->index(0, 6));
    QLineEdit* editor = Editor(w);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QString());
    QCOMPARE(Cell(w, 2, 6), QStringLiteral("first"));
    QTest::keyClicks(editor, "second");
    QCOMPARE(Remarks(f), (std::vector<std::string>{"first", "second"}));
  }

  // An edit under way stays with its run while new runs push it down, whatever row it is on.
  void anEditOpenWhileTwoRunsArriveLandsOnItsOwnRun_data() {
    QTest::addColumn<int>("gridRow");
    QTest::newRow("the newest run") << 1;
    QTest::newRow("an older run") << 2;
  }
  void anEditOpenWhileTwoRunsArriveLandsOnItsOwnRun() {
    QFETCH(int, gridRow);
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    QVERIFY(Activate(w));
    f.RunAndArm(1500);
    f.RunAndArm(1600);
    ClickCell(w, gridRow, 6);
    QVERIFY(Editor(w));
    QTRY_VERIFY(Editor(w)->hasFocus());
    QVERIFY(Type("gus"));
    f.RunAndArm(1700);  // two runs arrive in the middle of the word
    f.Run(1800);
    QVERIFY(Type("ty"));

    const std::size_t edited = 2 - static_cast<std::size_t>(gridRow);  // in recording order
    std::vector<std::string> expected(4);
    expected[edited] = "gusty";
    QCOMPARE(Remarks(f), expected);
    QCOMPARE(w.StringGrid1->currentIndex(), w.StringGrid1->model()->index(gridRow + 1, 6));
    QCOMPARE(Cell(w, gridRow + 2, 6), QStringLiteral("gusty"));
    QCOMPARE(Editor(w)->text(), QStringLiteral("gusty"));
  }

  // A click or a double click on a cell that cannot be edited (the way one tries to correct a
  // name) opens no editor there or anywhere else: what is typed next goes nowhere.
  void keysAfterAClickOnACellThatCannotBeEditedTypeNowhere_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("click") << false;
    QTest::newRow("double click") << true;
  }
  void keysAfterAClickOnACellThatCannotBeEditedTypeNowhere() {
    QFETCH(bool, doubleClick);
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    QVERIFY(Activate(w));
    f.RunAndArm(1500);
    f.RunAndArm(1600);
    f.Run(1700);
    ClickCell(w, 1, 6);
    QTRY_VERIFY(Editor(w) && Editor(w)->hasFocus());
    QVERIFY(Type("a"));
    const QModelIndex current = w.StringGrid1->currentIndex();

    const QModelIndex name = w.StringGrid1->model()->index(2, 1);
    if (doubleClick) {
      QTest::mouseDClick(w.StringGrid1->viewport(), Qt::LeftButton, {}, CellCentre(w, 3, 1));
    } else {
      ClickCell(w, 3, 1);
    }
    QVERIFY(Type("Bob"));
    QCOMPARE(Remarks(f), (std::vector<std::string>{"", "", "a"}));
    QCOMPARE(f.Runs()[0]->GetName(), std::string());
    QCOMPARE(w.StringGrid1->currentIndex(), current);
    QVERIFY(!w.StringGrid1->indexWidget(name));
    QVERIFY(!w.StringGrid1->isPersistentEditorOpen(name));
  }

  // Each key goes into the run at once, but the ways out for results hear the remark once, when
  // the edit is done.
  void aRemarkTypedCharByCharReachesASinkOnce_data() {
    QTest::addColumn<QString>("done");
    QTest::newRow("Enter") << QStringLiteral("Enter");
    QTest::newRow("focus to another control") << QStringLiteral("focus");
    QTest::newRow("another run's remark") << QStringLiteral("other");
  }
  void aRemarkTypedCharByCharReachesASinkOnce() {
    QFETCH(QString, done);
    WindowFixture f;
    RemarkSink sink;
    f.sinks = {&sink};
    zelvora::TForm1& w = f.Start();
    QVERIFY(Activate(w));
    f.RunAndArm(1500);
    f.Run(1600);
    ClickCell(w, 2, 6);
    QTRY_VERIFY(Editor(w) && Editor(w)->hasFocus());
    QVERIFY(Type("gusty"));
    QCOMPARE(f.Runs()[0]->GetRemark(), std::string("gusty"));
    QCOMPARE(Cell(w, 2, 6), QStringLiteral("gusty"));
    QVERIFY(sink.remarks.empty());

    if (done == QStringLiteral("Enter")) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else if (done == QStringLiteral("focus")) {
      QTest::mouseClick(w.ListBox1, Qt::LeftButton);
    } else {
      ClickCell(w, 1, 6);
    }
    QTRY_COMPARE(sink.remarks, (std::vector<std::string>{"0: gusty"}));
    QCoreApplication::processEvents();  // what Enter queued behind it
    QCOMPARE(sink.remarks, (std::vector<std::string>{"0: gusty"}));
    QCOMPARE(Cell(w, 2, 6), QStringLiteral("gusty"));
  }

  void cellTextsBeginTwoPixelsInFromTheCellsTopAndLeft() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    f.Run(1500);
    const QFontMetrics metrics(w.StringGrid1->font());
    // Text placed at (2, 2) from the cell's corner, its line's top edge there.
    auto expected = [&](const QString& text) {
      const QRect ink = metrics.tightBoundingRect(text);
      return QPoint(2 + ink.left(), 2 + metrics.ascent() + ink.top());
    };
    const QModelIndex seconds = w.StringGrid1->model()->index(0, 4);
    const QString text = seconds.data().toString();
    QCOMPARE(text, QStringLiteral("1.500"));
    const QRect cell = w.StringGrid1->visualRect(seconds);
    QCOMPARE(cell.height(), 23);  // the 24-pixel row less its grid line
    const QPoint ink = InkStart(w.StringGrid1->viewport()->grab(cell).toImage());
    QVERIFY2(std::abs(ink.x() - expected(text).x()) <= 1 && ink.y() == expected(text).y(),
             qPrintable(QStringLiteral("ink at %1,%2").arg(ink.x()).arg(ink.y())));

    // The title row as well.
    QHeaderView* titles = w.StringGrid1->horizontalHeader();
    const QRect title(titles->sectionViewportPosition(4), 0, titles->sectionSize(4),
                      titles->height());
    const QPoint titleInk = InkStart(titles->viewport()->grab(title).toImage());
    QVERIFY2(std::abs(titleInk.x() - expected(QStringLiteral("sec.")).x()) <= 1 &&
                 titleInk.y() == expected(QStringLiteral("sec.")).y(),
             qPrintable(QStringLiteral("title ink at %1,%2").arg(titleInk.x()).arg(titleInk.y())));
  }

  // A double-click on a run with a clip shows its clip on the Replay tab; on the remark it
  // edits the remark, and on a run without a clip it does nothing.
  void doubleClickOnARunWithAClipReplaysIt() {
    WindowFixture f;
    f.WriteSettings("[Replay]\nEnabled=1\n");
    zelvora::TForm1& w = f.Start();
    QVERIFY(!w.ReplayPanel1->findChild<QLabel*>(QStringLiteral("ReplayOffLine"))
                 ->isVisibleTo(w.ReplayPanel1));
    f.RunAndArm(1500);
    f.RunAndArm(1600);
    f.Run(1700);
    auto& view = static_cast<zelvora::CourseView&>(w);
    for (int row : {3, 2}) {
      zelvora::TMeasurement* m = w.course().RunAtRow(row);
      m->SetClip("day_" + std::to_string(4 - row) + ".mkv");
      view.ClipReady(*m);
    }
    auto* clips = w.ReplayPanel1->findChild<QListWidget*>(QStringLiteral("ReplayClipList"));
    QCOMPARE(clips->count(), 2);
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    const auto doubleClick = [&](int gridRow, int column) {
      QTest::mouseDClick(w.StringGrid1->viewport(), Qt::LeftButton, {},
                         CellCentre(w, gridRow, column));
    };
    doubleClick(1, 0);  // the newest run has no clip
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    doubleClick(3, 6);  // the remark
    QCOMPARE(w.PageControl1->currentIndex(), 0);
    doubleClick(3, 0);
    QCOMPARE(w.PageControl1->currentWidget(), w.ReplayPanel1);
    QCOMPARE(clips->currentItem()->text(), QStringLiteral("Run 1"));
    QVERIFY(w.ReplayPanel1->findChild<QLabel*>(QStringLiteral("ReplayStatusLine"))
                ->text()
                .contains("Run 1's clip"));
    QVERIFY(f.errors.empty());
  }

  // With replay off the tab says how to turn it on.
  void replayOffSaysHowToTurnItOn() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    w.PageControl1->setCurrentWidget(w.ReplayPanel1);
    auto* off = w.ReplayPanel1->findChild<QLabel*>(QStringLiteral("ReplayOffLine"));
    QVERIFY(off->isVisible());
    QVERIFY(
        !w.ReplayPanel1->findChild<QListWidget*>(QStringLiteral("ReplayClipList"))->isVisible());
  }

  void onlyTheRemarkColumnCanBeSelected() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    f.RunAndArm(1500);
    f.Run(2000);
    const QModelIndex before = w.StringGrid1->currentIndex();
    QCOMPARE(before, w.StringGrid1->model()->index(0, 6));
    for (int column = 0; column < 6; ++column) {
      const QRect cell = w.StringGrid1->visualRect(w.StringGrid1->model()->index(1, column));
      QTest::mouseClick(w.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center());
      QCOMPARE(w.StringGrid1->currentIndex(), before);
    }
    // Keys cannot leave the remark column either.
    QTest::keyClick(Editor(w), Qt::Key_Tab);
    QCOMPARE(w.StringGrid1->currentIndex().column(), 6);
  }

  void twoPenaltiesAddUpOnTheNewestRun() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    w.Button4->click();  // nothing recorded yet: the button is disabled and nothing changes
    QVERIFY(f.Runs().empty());
    f.RunAndArm(2000);
    f.Run(1500);
    QCOMPARE(Cell(w, 1, 4), QStringLiteral("1.500"));
    QCOMPARE(Cell(w, 1, 5), QStringLiteral("0"));
    const QString boardBefore = w.StringGrid2->item(0, 4)->text();

    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QCOMPARE(f.Runs()[1]->GetPenaltyMs(), 10000);
    QCOMPARE(f.Runs()[0]->GetPenaltyMs(), 0);
    QCOMPARE(Cell(w, 1, 5), QStringLiteral("10"));
    QCOMPARE(Cell(w, 1, 4), QStringLiteral("11.500"));
    QCOMPARE(Cell(w, 2, 5), QStringLiteral("0"));
    QCOMPARE(Cell(w, 2, 4), QStringLiteral("2.000"));
    // Shown again with the lower speed; the board waits for the next run.
    QCOMPARE(w.ResultLabel1->text(), QString::fromStdString(f.Runs()[1]->KmhStr()));
    QCOMPARE(w.ResultSub2Panel->text(), QStringLiteral("11.500 sec"));
    QCOMPARE(w.StringGrid2->item(0, 4)->text(), boardBefore);
    QCOMPARE(w.StatusText(3), std::string("2"));
  }

  void theRemarkColumnTakesTheRestOfTheWidth() {
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    auto* grid = w.StringGrid1;
    QCOMPARE(grid->columnWidth(6), grid->viewport()->width() - 486);
    const int wide = grid->columnWidth(6);
    // Enough runs for the vertical scroll bar: the remark column gives up its width.
    for (int i = 0; i < 12; ++i) f.RunAndArm(1000 + i);
    QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
    QTRY_COMPARE(grid->columnWidth(6), grid->viewport()->width() - 486);
    QVERIFY(grid->columnWidth(6) < wide);
  }

  void theScoreboardShowsTheBestTen_data() {
    QTest::addColumn<bool>("seconds");
    QTest::newRow("km/h") << false;
    QTest::newRow("Time (sec.)") << true;
  }
  void theScoreboardShowsTheBestTen() {
    QFETCH(bool, seconds);
    WindowFixture f;
    zelvora::TForm1& w = f.Start();
    if (seconds) w.SecRadioButton->setChecked(true);
    // Twelve runs in a scrambled order, from 1.100 s to 2.200 s.
    const int order[] = {7, 2, 11, 0, 5, 9, 3, 12, 1, 8, 4, 6};
    for (int k : order) f.RunAndArm(1000 + 100 * k);
    QCOMPARE(f.Runs().size(), std::size_t(12));
    QCOMPARE(w.StringGrid2->rowCount(), 10);

    std::vector<const zelvora::TMeasurement*> best;
    for (const auto& m : f.Runs()) best.push_back(m.get());
    std::sort(best.begin(), best.end(),
              [](auto* a, auto* b) { return a->RawTimeMs() < b->RawTimeMs(); });
    for (int r = 0; r < 10; ++r) {
      QCOMPARE(w.StringGrid2->item(r, 0)->text(), QString::number(r + 1));
      QCOMPARE(w.StringGrid2->item(r, 2)->text(), QString::fromStdString(best[r]->KmhStr()));
      QCOMPARE(w.StringGrid2->item(r, 3)->text(), QString::fromStdString(best[r]->MphStr()));
      QCOMPARE(w.StringGrid2->item(r, 4)->text(), QString::fromStdString(best[r]->SecStr()));
    }
    QCOMPARE(w.StringGrid2->item(0, 4)->text(), QStringLiteral("1.000"));
    QCOMPARE(w.StringGrid2->item(9, 4)->text(), QStringLiteral("1.900"));
    // The two slowest are nowhere on the board.
    for (const char* slow : {"2.100", "2.200"}) {
      QVERIFY(w.StringGrid2->findItems(QString::fromLatin1(slow), Qt::MatchExactly).isEmpty());
    }
    QCOMPARE(w.StringGrid2->columnWidth(0), 50);
    QCOMPARE(w.StringGrid2->columnWidth(1), w.StringGrid2->width() - 508);
  }
};

QTEST_MAIN(WindowListTest)
#include "window_list_test.moc"
