// The results view: the running session's runs with the list's own texts, a history file that
// the window wrote read back to the same texts, unread lines shown, and the file left as it was.
#include <sys/stat.h>

#include <QApplication>
#include <QGroupBox>
#include <QtTest>
#include <filesystem>

#include "history.h"
#include "results_view.h"
#include "run_export.h"
#include "widgets.h"
#include "window_fixture.h"

using namespace zelvora;
using zelvora::testing::WindowFixture;

namespace {

// Every cell of a table, row by row.
QStringList Cells(const QAbstractItemModel& model) {
  QStringList out;
  for (int r = 0; r < model.rowCount(); ++r) {
    for (int c = 0; c < model.columnCount(); ++c) out << model.index(r, c).data().toString();
  }
  return out;
}

QStringList BoardCells(const QTableWidget& board, int rows) {
  QStringList out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 5; ++c) out << board.item(r, c)->text();
  }
  return out;
}

ResultsView* OpenSessionView(TForm1& w) {
  QPushButton* open = nullptr;
  for (QPushButton* b : w.findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Results of this session...")) open = b;
  }
  if (!open) return nullptr;
  open->click();
  const auto views = w.findChildren<ResultsView*>();
  return views.isEmpty() ? nullptr : views.back();
}

}  // namespace

class WindowResultsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void theSessionsAndItsHistoryFilesViewsShowTheListsTexts() {
    WindowFixture f;
    // One name in Windows-1252 bytes, one in UTF-8.
    f.WriteWorkFile("riders.txt", "Bj\xF6rn\r\nJ\xC3\xBCrgen, Jr.\r\nAnna\r\n");
    TForm1& w = f.Start();
    w.UseNamesCheckBox->setChecked(true);
    w.NextNameCheckBox->setChecked(true);
    w.LogfileSeparatorText->setText(QStringLiteral(","));
    f.RunAndArm(1500);
    w.Button4->click();  // a penalty on the first run
    f.RunAndArm(1234);
    w.StringGrid1->model()->setData(w.StringGrid1->model()->index(0, 6),
                                    QStringLiteral("windy, gusty"));
    w.Button3->click();  // "MISSED"
    QCOMPARE(f.Runs().size(), std::size_t{3});

    ResultsView* live = OpenSessionView(w);
    QVERIFY(live);
    const QStringList listCells = Cells(*w.StringGrid1->model());
    QCOMPARE(Cells(*live->RunList->model()), listCells);
    QCOMPARE(BoardCells(*live->Board, 3), BoardCells(*w.StringGrid2, 3));
    std::vector<const TMeasurement*> runs;
    for (const auto& m : f.Runs()) runs.push_back(m.get());
    QCOMPARE(live->Csv().toStdString(), RunsCsv(runs, {}));
    QVERIFY(!live->Pdf().isEmpty());
    live->close();

    // The window's close writes the history file; looking back gives the same texts.
    f.Close();
    std::string history;
    for (const auto& e : std::filesystem::directory_iterator(f.WorkingFolder())) {
      if (e.path().extension() == ".history") history = e.path().string();
    }
    QVERIFY(!history.empty());
    const std::string before = WindowFixture::ReadBytes(history);
    QString error;
    std::unique_ptr<ResultsView> past(
        ResultsView::OpenHistoryFile(QString::fromStdString(history), nullptr, &error));
    QVERIFY2(past, qPrintable(error));
    QCOMPARE(Cells(*past->RunList->model()), listCells);
    QVERIFY(!past->Pages->isTabVisible(2));  // every line read
    QCOMPARE(past->UnitBox->currentText(), QStringLiteral("Km/h"));
    QCOMPARE(past->ModeBox->currentText(), QStringLiteral("Normal"));
    QVERIFY(past->Heading->text().contains(QStringLiteral("distance 30 m")));
    QCOMPARE(BoardCells(*past->Board, 3), BoardCells(*w.StringGrid2, 3));
    // "Duo" selects "Time (sec.)", as the Settings page does: the unit ranks the board.
    past->ModeBox->setCurrentIndex(1);
    QCOMPARE(past->UnitBox->currentText(), QStringLiteral("Time (sec.)"));
    QCOMPARE(WindowFixture::ReadBytes(history), before);
  }

  void unreadLinesAreShownAndTheFileIsNeverChanged() {
    WindowFixture f;
    const std::string path = f.WorkingFolder() + "/recovered_16_12_2026_09_00_00.history";
    const std::string bytes =
        "16/12/2026 09:05:00;Anna;72.00;44.75;1.500;\r\n"
        "16/12/2026 09:05:0";  // a line that a crash cut short
    {
      std::ofstream out(path, std::ios::binary);
      out << bytes;
    }
    chmod(path.c_str(), 0444);
    struct stat before {};
    QCOMPARE(stat(path.c_str(), &before), 0);

    QString error;
    std::unique_ptr<ResultsView> view(
        ResultsView::OpenHistoryFile(QString::fromStdString(path), nullptr, &error));
    QVERIFY2(view, qPrintable(error));
    QCOMPARE(view->RunList->rowCount(), 1);
    QVERIFY(view->Pages->isTabVisible(2));
    QCOMPARE(view->UnreadList->count(), 1);
    QCOMPARE(view->UnreadList->item(0)->text(), QStringLiteral("line 2: 16/12/2026 09:05:0"));
    QVERIFY(view->Heading->text().contains(QStringLiteral("1 lines could not be read")));
    view->EventName->setText(QStringLiteral("Club day"));
    const QString csv = QString::fromStdString(f.WorkingFolder() + "/out.csv");
    QVERIFY(view->Save(csv, view->Csv()));
    QCOMPARE(WindowFixture::ReadBytes(csv.toStdString()), view->Csv().toStdString());
    QVERIFY(view->Save(QString::fromStdString(f.WorkingFolder() + "/out.pdf"), view->Pdf()));

    struct stat after {};
    QCOMPARE(stat(path.c_str(), &after), 0);
    QCOMPARE(WindowFixture::ReadBytes(path), bytes);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_mode, before.st_mode);
  }

  void onlyRegularFilesAreOpened() {
    WindowFixture f;
    const std::string fifo = f.WorkingFolder() + "/pipe.history";
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    QString error;
    QVERIFY(!ResultsView::OpenHistoryFile(QString::fromStdString(fifo), nullptr, &error));
    QCOMPARE(error,
             QString::fromStdString("Cannot open file " + fifo + ": it is not a regular file"));
  }
};

QTEST_MAIN(WindowResultsTest)
#include "window_results_test.moc"
