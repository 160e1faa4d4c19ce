// The event through the real window: an event file made and filled from the Event page, runs
// timed for the start list, and corrections of an older run that the list, the board and the
// live page all follow; a corrupt event file refused while the window goes on without one.
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "correction_dialog.h"
#include "event_desk.h"
#include "event_page.h"
#include "event_window.h"
#include "http_client.h"
#include "import_preview_dialog.h"
#include "live_results.h"
#include "measurement_model.h"
#include "run_export.h"
#include "widgets.h"
#include "window_fixture.h"

using zelvora::testing::Answer;
using zelvora::testing::LiveWindow;
using zelvora::testing::SetUpEvent;
using zelvora::testing::WindowFixture;

namespace zelvora {
namespace {

QString ListCell(TForm1& w, int row, int column) {  // row 1: the newest run
  return w.StringGrid1->model()->index(row - 1, column).data().toString();
}

QStringList ListBoxItems(const TForm1& w) {
  QStringList items;
  for (int i = 0; i < w.ListBox1->count(); ++i) items << w.ListBox1->item(i)->text();
  return items;
}

// The board's row holding `name`, or -1.
int BoardRow(TForm1& w, const QString& name) {
  for (int r = 0; r < w.StringGrid2->rowCount(); ++r) {
    if (w.StringGrid2->item(r, 1)->text() == name) return r;
  }
  return -1;
}

}  // namespace

class WindowEventTest : public QObject {
  Q_OBJECT
 private slots:
  // Three runs, then the oldest run's competitor changed and a penalty added with a reason:
  // its list row, the board and the live page show the corrected name and time.
  void correctionsOfAnOlderRunReachEveryView() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    LiveWindow live(f);
    TForm1& w = *f.form;
    SetUpEvent(f, w);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(ListBoxItems(w), QStringList({"1 Anna Berg", "2 Bo Lind", "3 Cai Wu", "7 Dana Moe"}));
    w.ListBox1->setCurrentRow(0);

    w.Button1Click();  // ARM
    f.RunAndArm(1000);
    f.RunAndArm(1100);
    f.RunAndArm(1200);
    QCOMPARE(f.Runs().size(), std::size_t{3});
    QCOMPARE(ListCell(w, 3, 1), QStringLiteral("1 Anna Berg"));
    QCOMPARE(ListCell(w, 1, 1), QStringLiteral("3 Cai Wu"));

    // The dialog opens on the run asked for, its competitor chosen.
    QString runShown;
    QString competitorShown;
    w.showCorrectionDialog = [&](CorrectionDialog& d) {
      runShown = d.RunLabel->text();
      competitorShown = d.CompetitorBox->currentText();
    };
    w.CorrectRun(2);
    QVERIFY2(runShown.startsWith(QStringLiteral("Run 2:")), qPrintable(runShown));
    QCOMPARE(competitorShown, QStringLiteral("2 Bo Lind"));

    // Row 3 of the list, the oldest run, through "Correct run...".
    w.StringGrid1->setCurrentIndex(
        w.StringGrid1->model()->index(2, MeasurementModel::kRemarkColumn));
    QStringList audit;
    bool dialogShown = false;
    w.showCorrectionDialog = [&](CorrectionDialog& d) {
      dialogShown = true;
      QCOMPARE(d.CompetitorBox->currentText(), QStringLiteral("1 Anna Berg"));
      d.CompetitorBox->setCurrentIndex(d.CompetitorBox->findText(QStringLiteral("7 Dana Moe")));
      d.Reason->setText(QStringLiteral("wrong bib picked"));
      QVERIFY(d.ChangeCompetitor());
      d.PenaltySeconds->setValue(5);
      d.Reason->setText(QStringLiteral("gate touched"));
      QVERIFY(d.AddPenalty());
      for (int i = 0; i < d.Audit->count(); ++i) audit << d.Audit->item(i)->text();
    };
    w.CorrectButton->click();
    QVERIFY(dialogShown);
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
    QCOMPARE(audit.size(), 2);
    QVERIFY(audit[0].contains(QStringLiteral("7 Dana Moe")));
    QVERIFY(audit[0].contains(QStringLiteral("wrong bib picked")));
    QVERIFY(audit[1].contains(QStringLiteral("+5 s")));
    QVERIFY(audit[1].contains(QStringLiteral("gate touched")));

    // The list: the oldest row now names Dana Moe with 5 s of penalty on 1.000 s.
    QCOMPARE(ListCell(w, 3, 1), QStringLiteral("7 Dana Moe"));
    QCOMPARE(ListCell(w, 3, 4), QStringLiteral("6.000"));
    QCOMPARE(ListCell(w, 3, 5), QStringLiteral("5"));
    QCOMPARE(ListCell(w, 1, 1), QStringLiteral("3 Cai Wu"));  // the others as they were
    QCOMPARE(ListCell(w, 2, 4), QStringLiteral("1.100"));

    // The board: Dana Moe last with 6.000, Anna Berg no longer on it.
    const int dana = BoardRow(w, QStringLiteral("7 Dana Moe"));
    QVERIFY(dana >= 0);
    QCOMPARE(w.StringGrid2->item(dana, 4)->text(), QStringLiteral("6.000"));
    QCOMPARE(w.StringGrid2->item(0, 1)->text(), QStringLiteral("2 Bo Lind"));
    QCOMPARE(BoardRow(w, QStringLiteral("1 Anna Berg")), -1);

    // The live page: the same run with the corrected name and time.
    const QJsonArray runs = live.ServedRuns(w);
    QCOMPARE(runs.size(), 3);
    bool found = false;
    for (const QJsonValue& run : runs) {
      const QString text = QString::fromUtf8(QJsonDocument(run.toObject()).toJson());
      QVERIFY(!text.contains(QStringLiteral("Anna Berg")));
      if (text.contains(QStringLiteral("Dana Moe"))) {
        found = true;
        QVERIFY2(text.contains(QStringLiteral("6.000")), qPrintable(text));
      }
    }
    QVERIFY(found);
  }

  // With an event the list box is the current round's start list: picks and "Auto select next
  // name" follow its order, a DNS is passed over, and who is next is shown; "Test" goes to the
  // desk. Closing the event brings back the file's names and hides what belongs to the event.
  void theListBoxFollowsTheStartOrder() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    f.WriteWorkFile("club.txt", "*** Club ***\nJan\nKim\n");
    f.eventDesk = true;
    TForm1& w = f.Start();
    const QStringList fileNames = ListBoxItems(w);
    QCOMPARE(fileNames, QStringList({"*** Club ***", "Jan", "Kim"}));
    QVERIFY(w.TestCheckBox->isHidden());
    QVERIFY(w.NextUpLabel->isHidden());
    SetUpEvent(f, w);
    if (QTest::currentTestFailed()) return;
    EventPage& page = *w.EventPage1;

    // "7 Dana Moe" up to second place, then Bo Lind marked DNS.
    page.StartTable->setCurrentCell(3, 0);
    page.UpButton->click();
    page.UpButton->click();
    QCOMPARE(ListBoxItems(w), QStringList({"1 Anna Berg", "7 Dana Moe", "2 Bo Lind", "3 Cai Wu"}));
    page.StartTable->setCurrentCell(2, 0);
    page.MarkReason->setText(QStringLiteral("injured"));
    page.DnsButton->click();
    QCOMPARE(page.StartTable->item(2, 3)->text(), QStringLiteral("DNS"));
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());

    w.ListBox1->setCurrentRow(1);  // Dana Moe picked
    EventDesk* desk = f.form.app().Desk();
    QVERIFY(desk);
    QCOMPARE(w.SelectedName(), std::string("7 Dana Moe"));
    QCOMPARE(desk->Competitors()[3].id, desk->SelectedCompetitor());
    QVERIFY(!w.NextUpLabel->isHidden());
    QVERIFY2(w.NextUpLabel->text().contains(QStringLiteral("7 Dana Moe")),
             qPrintable(w.NextUpLabel->text()));

    w.Button1Click();
    f.RunAndArm(1000);
    QCOMPARE(f.Runs().back()->GetName(), std::string("7 Dana Moe"));
    QCOMPARE(w.ListBox1->currentRow(), 3);  // Bo Lind (DNS) passed over: Cai Wu
    QCOMPARE(w.SelectedName(), std::string("3 Cai Wu"));

    w.TestCheckBox->click();
    QVERIFY(desk->TestRuns());
    w.TestCheckBox->click();
    QVERIFY(!desk->TestRuns());

    // The list file picked again meanwhile leaves the start list shown.
    w.ComboBox1Change();
    QCOMPARE(ListBoxItems(w).first(), QStringLiteral("1 Anna Berg"));

    page.CloseButton->click();
    QCOMPARE(ListBoxItems(w), fileNames);
    QCOMPARE(w.SelectedName(), std::string("Jan"));
    QVERIFY(w.TestCheckBox->isHidden());
    QVERIFY(w.NextUpLabel->isHidden());
    QVERIFY(w.CorrectButton->isHidden());
  }

  // Who is next and on deck reaches the live page as the window shows it: from the start
  // order, after a run, and gone once the event is closed.
  void theLivePageShowsWhoIsNextAndOnDeck() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    LiveWindow live(f);
    TForm1& w = *f.form;
    SetUpEvent(f, w);
    if (QTest::currentTestFailed()) return;
    w.ListBox1->setCurrentRow(0);
    // The whole state a new page gets, once it shows `next` and `onDeck`.
    const auto served = [&](const QString& next, const QString& onDeck) {
      QJsonObject got;
      test::Until([&] {
        test::EventStream stream(live.live->Port());
        if (!stream.WaitFor(1)) return false;
        got = QJsonDocument::fromJson(QByteArray::fromStdString(stream.events[0].data))
                  .object()["nextUp"]
                  .toObject();
        return got["next"].toString() == next && got["onDeck"].toString() == onDeck;
      });
      return got["next"].toString() + " / " + got["onDeck"].toString();
    };
    QCOMPARE(served("1 Anna Berg", "2 Bo Lind"), QStringLiteral("1 Anna Berg / 2 Bo Lind"));

    w.Button1Click();
    f.RunAndArm(1000);
    QCOMPARE(served("2 Bo Lind", "3 Cai Wu"), QStringLiteral("2 Bo Lind / 3 Cai Wu"));

    w.EventPage1->CloseButton->click();
    QCOMPARE(served("", ""), QStringLiteral(" / "));
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
  }

  // A corrupt event file chosen in "Open event..." is told in a box and left as it was; the
  // window goes on without an event and times as before.
  void aCorruptEventFileIsRefused() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    const std::string garbage(8192, '\x5a');
    f.WriteWorkFile("broken.event", garbage);
    f.eventDesk = true;
    TForm1& w = f.Start();
    EventPage& page = *w.EventPage1;
    Answer(page, f.WorkingFolder() + "/broken.event", {});
    page.OpenButton->click();
    QCOMPARE(f.errors.size(), std::size_t{1});
    QVERIFY2(f.errors.front().find("broken.event") != std::string::npos, f.errors.front().c_str());
    QCOMPARE(page.TitleLabel->text(), QStringLiteral("No event open"));
    QVERIFY(w.TestCheckBox->isHidden());
    QVERIFY(!page.CloseButton->isEnabled());
    QCOMPARE(WindowFixture::ReadBytes(f.WorkingFolder() + "/broken.event"), garbage);

    w.Button1Click();
    f.RunAndArm(1234);
    QCOMPARE(f.Runs().size(), std::size_t{1});
    QCOMPARE(ListCell(w, 1, 4), QStringLiteral("1.234"));
  }
};

}  // namespace zelvora

QTEST_MAIN(zelvora::WindowEventTest)
#include "window_event_test.moc"
