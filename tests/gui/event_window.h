// The event through the real window, for the window's event tests: the live results server as
// one of the window's sinks, the file choosers answered as a user would, and a small event set up
// from the Event page.
#pragma once

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_page.h"
#include "http_client.h"
#include "import_preview_dialog.h"
#include "live_results.h"
#include "run_export.h"
#include "window_fixture.h"

namespace zelvora::testing {

// The window with the live results server as one of its sinks, as the program runs it.
struct LiveWindow {
  explicit LiveWindow(WindowFixture& f) : fixture(f) {
    LiveResultsOptions options;
    options.port = 0;
    options.separators = SystemSeparators();
    live = std::make_unique<LiveResults>(options);
    if (!live->Start()) throw std::runtime_error(live->StatusText());
    f.sinks = {live.get()};
    f.eventDesk = true;
    f.links = {live.get()};
    TForm1& w = f.Start();
    live->SetUnitSource([&w] { return w.ShownUnit(); });
    live->SetRuns(w.course().Measurements());
  }
  // The window publishes to the server: it goes first.
  ~LiveWindow() { fixture.form.reset(); }
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;
  // /api/runs once it agrees with the window's records.
  QJsonArray ServedRuns(const TForm1& w) const {
    std::vector<const TMeasurement*> runs;
    for (const auto& m : w.course().Measurements()) runs.push_back(m.get());
    const std::string expected = RunsJson(runs, SystemSeparators());
    QByteArray body;
    test::Until([&] {
      body = test::GetPath(live->Port(), "/api/runs").body;
      return body.toStdString() == expected;
    });
    return QJsonDocument::fromJson(body).array();
  }
  WindowFixture& fixture;
  std::unique_ptr<LiveResults> live;
};

// Answers the page's questions as the user would: this file, this text, Import.
inline void Answer(EventPage& page, const std::string& file, const QString& text) {
  const QString path = QString::fromStdString(file);
  page.chooseNewFile = [path](const QString&, const QString&) { return path; };
  page.chooseExistingFile = [path](const QString&, const QString&) { return path; };
  page.askText = [text](const QString&, const QString&) { return text; };
}

// An event "Club day" in the working folder with four competitors imported from a CSV file
// (one line that cannot be read) and a current round "Round 1" taking all of them in order.
inline void SetUpEvent(WindowFixture& f, TForm1& w) {
  EventPage& page = *w.EventPage1;
  Answer(page, f.WorkingFolder() + "/club.event", QStringLiteral("Club day"));
  page.NewButton->click();
  QCOMPARE(page.TitleLabel->text(), QStringLiteral("Club day"));
  QVERIFY(!w.TestCheckBox->isHidden());

  f.WriteWorkFile(
      "riders.csv",
      "Name;Bib;Class\nAnna Berg;1;Open\nBo Lind;2;Open\nEve Ray;8;Open;late\nCai Wu;3;Open\n"
      "Dana Moe;7;Open\n");
  Answer(page, f.WorkingFolder() + "/riders.csv", {});
  int previewRows = -1;
  int previewProblems = -1;
  page.confirmImport = [&](ImportPreviewDialog& dialog) {
    previewRows = dialog.Rows->rowCount();
    previewProblems = dialog.Problems->count();
    return dialog.ImportButton->isEnabled();
  };
  page.ImportButton->click();
  QCOMPARE(previewRows, 4);
  QCOMPARE(previewProblems, 1);
  QCOMPARE(page.CompetitorTable->rowCount(), 4);
  QCOMPARE(page.CompetitorTable->item(3, 1)->text(), QStringLiteral("Dana Moe"));

  Answer(page, {}, QStringLiteral("Round 1"));
  page.AddRoundButton->click();
  QCOMPARE(page.RoundBox->count(), 1);
  page.RoundBox->setCurrentIndex(0);
  emit page.RoundBox->activated(0);
  page.AllCompetitorsButton->click();
  QCOMPARE(page.StartTable->rowCount(), 4);
  QVERIFY2(f.errors.empty(), f.errors.empty() ? "" : f.errors.front().c_str());
}

}  // namespace zelvora::testing
