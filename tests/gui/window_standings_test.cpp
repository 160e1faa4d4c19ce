// The standings through the real window: the Standings page follows runs and corrections as the
// live page's /api/standings does, the judge's entry refuses a value out of bounds, a profile
// file that does not read is named by its line, and the next round's start order is drawn from
// the standings.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <string>

#include "correction_dialog.h"
#include "event_desk.h"
#include "event_page.h"
#include "event_window.h"
#include "http_client.h"
#include "judged_entry_panel.h"
#include "rule_profile.h"
#include "standings_page.h"
#include "window_fixture.h"

using zelvora::testing::Answer;
using zelvora::testing::LiveWindow;
using zelvora::testing::SetUpEvent;
using zelvora::testing::WindowFixture;

namespace zelvora {
namespace {

constexpr int kWaitMs = 30000;

// Shows the table `table` (its text in the table box) of class `group` on the page.
bool ShowTable(StandingsPage& page, const QString& group, const QString& table) {
  const int c = page.ClassBox->findText(group);
  if (c < 0) return false;
  page.ClassBox->setCurrentIndex(c);
  emit page.ClassBox->activated(c);
  const int t = page.TableBox->findText(table);
  if (t < 0) return false;
  page.TableBox->setCurrentIndex(t);
  emit page.TableBox->activated(t);
  return true;
}

// The page's table as "place competitor | cell | cell | total" lines, once `table` of `group`
// can be shown.
QStringList PageRows(StandingsPage& page, const QString& group, const QString& table) {
  if (!ShowTable(page, group, table)) return {QStringLiteral("no table ") + table};
  QStringList rows;
  for (int r = 0; r < page.Table->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < page.Table->columnCount(); ++c) {
      const QTableWidgetItem* item = page.Table->item(r, c);
      cells << (item ? item->text() : QString());
    }
    rows << cells.join(QStringLiteral(" | "));
  }
  return rows;
}

// The competitors of a class's overall standing as /api/standings serves it, by place.
QStringList ServedOverall(quint16 port, const QString& group) {
  const QJsonObject all =
      QJsonDocument::fromJson(test::GetPath(port, "/api/standings").body).object();
  QStringList labels;
  for (const QJsonValue& t : all[QStringLiteral("tables")].toArray()) {
    const QJsonObject table = t.toObject();
    if (table[QStringLiteral("kind")].toString() != QStringLiteral("overall") ||
        table[QStringLiteral("group")].toString() != group) {
      continue;
    }
    for (const QJsonValue& row : table[QStringLiteral("rows")].toArray()) {
      labels << row.toObject()[QStringLiteral("label")].toString();
    }
  }
  return labels;
}

// The competitor column of the page's table.
QStringList Names(const QStringList& rows) {
  QStringList names;
  for (const QString& row : rows) names << row.section(QStringLiteral(" | "), 1, 1);
  return names;
}

// Adds a 5 s penalty to the run at list row `row` (1 = newest) through "Correct run...", or
// takes it off.
void Penalty(TForm1& w, int row, bool add) {
  w.showCorrectionDialog = [add](CorrectionDialog& d) {
    d.PenaltySeconds->setValue(5);
    d.Reason->setText(add ? QStringLiteral("gate touched") : QStringLiteral("video: clean"));
    QVERIFY(add ? d.AddPenalty() : d.RemovePenalty());
  };
  w.CorrectRun(row);
}

// An event as SetUpEvent makes it, and three runs of round 1: Anna 1.000, Bo 1.100, Cai 1.200.
void ThreeRuns(WindowFixture& f, TForm1& w) {
  SetUpEvent(f, w);
  if (QTest::currentTestFailed()) return;
  w.ListBox1->setCurrentRow(0);
  w.Button1Click();  // ARM
  f.RunAndArm(1000);
  f.RunAndArm(1100);
  f.RunAndArm(1200);
  QCOMPARE(f.Runs().size(), std::size_t{3});
}

// Adds a round of discipline `d` named `name` from the Event page.
void AddRound(EventPage& page, Discipline d, const QString& name) {
  Answer(page, {}, name);
  page.RoundDiscipline->setCurrentIndex(page.RoundDiscipline->findData(static_cast<int>(d)));
  page.AddRoundButton->click();
}

}  // namespace

class WindowStandingsTest : public QObject {
  Q_OBJECT
 private slots:
  // The page sits after the Scoreboard and shows nothing but "No event is open" until an
  // event is; three runs place their competitors; a penalty drops the fastest to last, and its
  // removal moves her up again, on the page and on the live page alike.
  void aCorrectionMovesACompetitorUpOnThePageAndTheLivePage() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    LiveWindow live(f);
    TForm1& w = *f.form;
    StandingsPage& page = *w.StandingsPage1;
    const int at = w.PageControl1->indexOf(&page);
    QCOMPARE(w.PageControl1->tabText(at), QStringLiteral("Standings"));
    QCOMPARE(w.PageControl1->tabText(at - 1), QStringLiteral("Scoreboard"));
    QVERIFY(!page.NoEventLabel->isHidden());
    QVERIFY(page.EventPart->isHidden());

    ThreeRuns(f, w);
    if (QTest::currentTestFailed()) return;
    QVERIFY(page.NoEventLabel->isHidden());
    QVERIFY(!page.EventPart->isHidden());
    const QString open = QStringLiteral("Open");
    const QString overall = QStringLiteral("Overall");
    const QStringList fastestFirst{"1 Anna Berg", "2 Bo Lind", "3 Cai Wu", "7 Dana Moe"};
    QTRY_COMPARE_WITH_TIMEOUT(Names(PageRows(page, open, overall)), fastestFirst, kWaitMs);
    // Percentages of the best time, to the profile's three decimals; no run, no place.
    QCOMPARE(
        PageRows(page, open, QStringLiteral("1. Round 1 (Speed)")),
        QStringList({"1 | 1 Anna Berg | 1.000 |  | 100.000", "2 | 2 Bo Lind | 1.100 |  | 90.909",
                     "3 | 3 Cai Wu | 1.200 |  | 83.333", " | 7 Dana Moe |  |  | "}));
    QVERIFY2(page.ProfileLabel->text().contains(
                 QString::fromStdString(DefaultProfile(Discipline::Speed).name)),
             qPrintable(page.ProfileLabel->text()));

    Penalty(w, 3, true);  // Anna's run: 6.000
    const QStringList annaLast{"2 Bo Lind", "3 Cai Wu", "1 Anna Berg", "7 Dana Moe"};
    QTRY_COMPARE_WITH_TIMEOUT(Names(PageRows(page, open, overall)), annaLast, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ServedOverall(live.live->Port(), open), annaLast, kWaitMs);

    Penalty(w, 3, false);  // Anna up again, from third to first
    QTRY_COMPARE_WITH_TIMEOUT(Names(PageRows(page, open, overall)), fastestFirst, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(ServedOverall(live.live->Port(), open), fastestFirst, kWaitMs);
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());

    // "Save standings..." writes every class's sheets where asked, the overall one in order; a
    // link at one of the names stops it with a message naming it.
    const QString folder = QString::fromStdString(f.WorkingFolder());
    page.chooseFolder = [folder](const QString&) { return folder; };
    page.askText = [](const QString&, const QString&) { return QStringLiteral("club"); };
    QVERIFY(page.SaveStandings());
    const std::string csv = WindowFixture::ReadBytes(f.WorkingFolder() + "/club-open-overall.csv");
    const std::size_t anna = csv.find("1 Anna Berg");
    QVERIFY2(anna != std::string::npos && anna < csv.find("2 Bo Lind") &&
                 csv.find("2 Bo Lind") < csv.find("3 Cai Wu"),
             csv.c_str());
    QVERIFY(
        WindowFixture::ReadBytes(f.WorkingFolder() + "/club-open-overall.pdf").rfind("%PDF", 0) ==
        0);
    std::filesystem::create_symlink("/dev/null", f.WorkingFolder() + "/late-open-overall.pdf");
    page.askText = [](const QString&, const QString&) { return QStringLiteral("late"); };
    QVERIFY(!page.SaveStandings());
    QCOMPARE(f.errors.size(), std::size_t{1});
    QVERIFY2(f.errors.front().find("late-open-overall.pdf") != std::string::npos,
             f.errors.front().c_str());
    QVERIFY(!std::filesystem::exists(f.WorkingFolder() + "/late-open-overall.csv"));
    f.errors.clear();

    w.EventPage1->CloseButton->click();
    QVERIFY(!page.NoEventLabel->isHidden());
    QVERIFY(page.EventPart->isHidden());
    QCOMPARE(page.Table->rowCount(), 0);
  }

  // The judge's entry for a distance round: a value past the discipline's bound and an entry
  // without a reason are refused with the desk's message and keep nothing; a value, a default
  // and the result cleared are kept in the pair's audit trail and scored.
  void theJudgesEntryRefusesAValueOutOfBounds() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    f.eventDesk = true;
    TForm1& w = f.Start();
    SetUpEvent(f, w);
    if (QTest::currentTestFailed()) return;
    AddRound(*w.EventPage1, Discipline::Distance, QStringLiteral("Distance 1"));
    QCOMPARE(w.EventPage1->RoundBox->itemText(1), QStringLiteral("2. Distance 1 (Distance)"));
    JudgedEntryPanel& judge = *w.StandingsPage1->JudgedEntry;
    QCOMPARE(judge.RoundBox->count(), 1);  // the speed round is timed, not judged
    QVERIFY(judge.EnterButton->isEnabled());
    judge.CompetitorBox->setCurrentIndex(
        judge.CompetitorBox->findText(QStringLiteral("2 Bo Lind")));

    struct Refused {
      const char* value;
      const char* reason;
    };
    for (const Refused& r : {Refused{"301", "measured"}, Refused{"-1", "measured"},
                             Refused{"abc", "measured"}, Refused{"45.5", ""}}) {
      f.errors.clear();
      judge.Value->setText(QString::fromLatin1(r.value));
      judge.Reason->setText(QString::fromLatin1(r.reason));
      judge.EnterButton->click();
      QVERIFY2(f.errors.size() == 1, r.value);
      QCOMPARE(judge.Audit->count(), 0);
      QCOMPARE(judge.Value->text(), QString::fromLatin1(r.value));  // kept to be put right
    }
    f.errors.clear();

    judge.Value->setText(QStringLiteral("45.5"));
    judge.Reason->setText(QStringLiteral("tape"));
    judge.EnterButton->click();
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
    QCOMPARE(judge.Audit->count(), 1);
    QVERIFY2(judge.Audit->item(0)->text().contains(QStringLiteral("45.50 m")) &&
                 judge.Audit->item(0)->text().contains(QStringLiteral("(tape)")),
             qPrintable(judge.Audit->item(0)->text()));
    StandingsPage& page = *w.StandingsPage1;
    QTRY_VERIFY_WITH_TIMEOUT(
        PageRows(page, QStringLiteral("Open"), QStringLiteral("2. Distance 1 (Distance)"))
            .value(0)
            .startsWith(QStringLiteral("1 | 2 Bo Lind | 45.50 m")),
        kWaitMs);

    judge.Reason->setText(QStringLiteral("landed outside"));
    judge.DefaultButton->click();
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
    QCOMPARE(judge.Audit->count(), 2);
    QVERIFY(judge.Audit->item(1)->text().contains(QStringLiteral("DEF")));
    QTRY_VERIFY_WITH_TIMEOUT(
        PageRows(page, QStringLiteral("Open"), QStringLiteral("2. Distance 1 (Distance)"))
            .join('\n')
            .contains(QStringLiteral("2 Bo Lind | DEF")),
        kWaitMs);

    judge.Reason->setText(QStringLiteral("entered for the wrong round"));
    judge.ClearButton->click();
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
    QCOMPARE(judge.Audit->count(), 3);
    QVERIFY(judge.Audit->item(2)->text().contains(QStringLiteral("cleared")));
    QCOMPARE(judge.Current->text(), QStringLiteral("No result yet"));
    QTRY_VERIFY_WITH_TIMEOUT(
        PageRows(page, QStringLiteral("Open"), QStringLiteral("2. Distance 1 (Distance)"))
            .join('\n')
            .contains(QStringLiteral(" | 2 Bo Lind |  | ")),
        kWaitMs);
  }

  // A profile file with a bad line is refused naming the line and the discipline keeps its
  // profile; a good one, a shipped profile copied and renamed, scores the tables from then on.
  void aProfileFileIsReadOrItsBadLineShown() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    f.eventDesk = true;
    TForm1& w = f.Start();
    ThreeRuns(f, w);
    if (QTest::currentTestFailed()) return;
    StandingsPage& page = *w.StandingsPage1;
    QComboBox* speed = page.ProfileBoxes[static_cast<std::size_t>(Discipline::Speed)];
    const QString before = speed->currentText();
    QCOMPARE(before, QString::fromStdString(DefaultProfile(Discipline::Speed).name));
    QString file;
    page.chooseProfileFile = [&file](const QString&) { return file; };
    const auto fromFile = [&](const std::string& name, const std::string& text) {
      f.WriteWorkFile(name, text);
      file = QString::fromStdString(f.WorkingFolder() + "/" + name);
      const int at = speed->findText(QStringLiteral("From file..."));
      speed->setCurrentIndex(at);
      emit speed->activated(at);
    };

    fromFile("bad.profile", "[Profile]\nName = Mine\n# scored as we like\nScoring = fastest\n");
    QCOMPARE(f.errors.size(), std::size_t{1});
    QVERIFY2(f.errors.front().find("Line 4") != std::string::npos, f.errors.front().c_str());
    QCOMPARE(speed->currentText(), before);
    f.errors.clear();

    std::string rank;
    for (const ShippedProfile& s : ShippedProfiles()) {
      if (s.key == "rank-points") rank = s.text;
    }
    RuleProfile mine = *ParseRuleProfile(rank).profile;
    mine.name = "Club rank points";
    fromFile("club.profile", RuleProfileText(mine));
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
    QCOMPARE(speed->currentText(), QStringLiteral("Club rank points"));
    // Rank points: 1, 2, 3 for the three places of the round.
    QTRY_COMPARE_WITH_TIMEOUT(
        PageRows(page, QStringLiteral("Open"), QStringLiteral("1. Round 1 (Speed)")).mid(0, 3),
        QStringList({"1 | 1 Anna Berg | 1.000 |  | 1", "2 | 2 Bo Lind | 1.100 |  | 2",
                     "3 | 3 Cai Wu | 1.200 |  | 3"}),
        kWaitMs);
    QVERIFY2(page.ProfileLabel->text().contains(QStringLiteral("Club rank points")),
             qPrintable(page.ProfileLabel->text()));

    // A shipped profile picked by name again.
    const int shipped = speed->findText(before);
    speed->setCurrentIndex(shipped);
    emit speed->activated(shipped);
    QCOMPARE(speed->currentText(), before);
    QVERIFY(speed->findText(QStringLiteral("Club rank points")) < 0);
  }

  // The next round's start order drawn from the standings puts the leader last, or first
  // without "Leader last"; Up and Down still change it after.
  void theNextRoundsStartOrderIsDrawnFromTheStandings() {
    WindowFixture f;
    f.WriteSettings("[Settings]\nAutoSave=0\n");
    f.eventDesk = true;
    TForm1& w = f.Start();
    ThreeRuns(f, w);
    if (QTest::currentTestFailed()) return;
    EventPage& page = *w.EventPage1;
    AddRound(page, Discipline::Speed, QStringLiteral("Round 2"));
    page.RoundBox->setCurrentIndex(1);
    emit page.RoundBox->activated(1);
    const auto order = [&page] {
      QStringList names;
      for (int r = 0; r < page.StartTable->rowCount(); ++r) {
        names << page.StartTable->item(r, 1)->text();
      }
      return names;
    };
    QVERIFY(page.DrawReversed->isChecked());
    page.DrawButton->click();
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
    // Dana Moe, without a place, starts first.
    QCOMPARE(order(), QStringList({"Dana Moe", "Cai Wu", "Bo Lind", "Anna Berg"}));
    page.DrawReversed->setChecked(false);
    page.DrawButton->click();
    QCOMPARE(order(), QStringList({"Dana Moe", "Anna Berg", "Bo Lind", "Cai Wu"}));
    page.StartTable->setCurrentCell(3, 0);
    page.UpButton->click();
    QCOMPARE(order(), QStringList({"Dana Moe", "Anna Berg", "Cai Wu", "Bo Lind"}));
    QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
  }
};

}  // namespace zelvora

QTEST_MAIN(zelvora::WindowStandingsTest)
#include "window_standings_test.moc"
