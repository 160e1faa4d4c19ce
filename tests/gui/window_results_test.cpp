// The results view: the running session's runs with the list's own texts, a history file that
// the window wrote read back to the same texts, unread lines shown, and the file left as it was.
#include <sys/stat.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "history.h"
#include "results_view.h"
#include "rolling_recorder.h"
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

// A clip as the camera makes one (320x180, 60 fps, a test pattern), with its exit marked.
bool MakeClip(const std::string& ring, const std::string& path) {
  RecorderOptions options;
  options.source =
      "videotestsrc is-live=true pattern=white ! video/x-raw,width=320,height=180,framerate=60/1";
  options.folder = ring;
  options.keepMs = 5'000;
  options.fragmentMs = 500;
  RollingRecorder recorder(options);
  std::string error;
  if (!recorder.Start(error)) return false;
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t started = now();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (recorder.NewestFrameNs() < started + 200'000'000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::int64_t exit = now();
  ClipCut cut;
  const bool ok = recorder.Cut(exit - 150'000'000, exit + 100'000'000, path, cut, error, 30'000,
                               {{"entry", exit - 100'000'000}, {"exit", exit}});
  if (!ok) qWarning() << "cut:" << error.c_str();
  recorder.Stop();
  return ok;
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

  // With "Exit frame on the results sheet" on, the session's view reads each run's clip off the
  // window's thread; the sheet's buttons wait for it. A run whose clip is missing or damaged
  // has no still, and the sheet is made all the same. Off, nothing is read.
  void theSheetsExitFramesComeFromTheRunsClips() {
    for (const bool on : {true, false}) {
      WindowFixture f;
      f.WriteSettings(on ? "[Replay]\nExitStill=1\n" : "[Replay]\nExitStill=0\n");
      TForm1& w = f.Start();
      for (int i = 0; i < 4; ++i) f.RunAndArm(1500 + 100 * i);
      QCOMPARE(f.Runs().size(), std::size_t{4});
      QVERIFY(MakeClip(f.WorkingFolder() + "/ring", f.WorkingFolder() + "/day_1.mkv"));
      f.WriteWorkFile("day_3.mkv", std::string(2048, '\x1a'));
      // As the session gives a run its clip once the clip is written.
      f.Runs()[0]->SetClip("day_1.mkv");
      f.Runs()[1]->SetClip("day_2.mkv");  // gone since
      f.Runs()[2]->SetClip("day_3.mkv");

      ResultsView* view = OpenSessionView(w);
      QVERIFY(view);
      if (!on) {
        QVERIFY(view->StillsLine->isHidden());
        QVERIFY(view->SavePdfButton->isEnabled());
        QVERIFY(view->Sheet().Content().exitStills.empty());
        view->close();
        continue;
      }
      QVERIFY(view->StillsLine->isVisible());
      QTRY_VERIFY_WITH_TIMEOUT(view->SavePdfButton->isEnabled(), 60000);
      QVERIFY(view->PrintButton->isEnabled());
      QCOMPARE(view->StillsLine->text(),
               QStringLiteral("Exit frames on the sheet: 1 of 4 runs; 2 clips could not be read"));
      const ResultsSheet sheet = view->Sheet();
      const std::vector<QImage>& stills = sheet.Content().exitStills;
      QCOMPARE(stills.size(), std::size_t{4});
      QCOMPARE(stills[0].size(), QSize(320, 180));
      QCOMPARE(qGray(stills[0].pixel(160, 90)) > 230, true);  // the white frame
      for (std::size_t i = 1; i < 4; ++i) QVERIFY(stills[i].isNull());
      const QString pdf = QString::fromStdString(f.WorkingFolder() + "/sheet.pdf");
      QVERIFY(view->Save(pdf, view->Pdf()));
      view->close();
    }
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
