// The results of a day in a window of their own: the list, the board, the lines of a history
// file that could not be read, and the ways out (CSV, JSON, the PDF sheet, the printer). Opened
// for the running session or for any history file; a history file is only ever read.
#pragma once

#include <QDialog>
#include <QPageSize>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "course.h"
#include "history_reader.h"
#include "results_sheet.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableWidget;
class QListWidget;
class QPushButton;
class QWidget;

namespace zelvora {

// The day as the view shows it: runs in run order and what the heading says of them.
struct ResultsDay {
  std::vector<const TMeasurement*> runs;
  std::vector<HistoryLine> unread;
  QString date;      // "dd/mm/yyyy"
  QString distance;  // "30 m"
  Unit unit = Unit::Kmh;
  bool duo = false;
  QString source;  // the history file; empty for the running session
  LocaleSeparators seps;
  // The sheet shows each run's exit frame, read from its clip (Clip()) in `clipFolder`.
  bool exitStills = false;
  QString clipFolder;
};

// The heading of a history file's day, found from its runs: the date of the first run, the
// distances of runs with a speed, Duo when no run had a distance.
ResultsDay DayOfHistory(const HistoryDay& day, const QString& fileName);

class ResultsView : public QDialog {
  Q_OBJECT
 public:
  // The running session's runs, as they are when the view opens.
  // With the day's exit stills, they are read from the clips on a worker thread from here on;
  // the sheet's buttons wait for them, a line says how far it got.
  explicit ResultsView(ResultsDay day, QWidget* parent = nullptr);
  ~ResultsView() override;
  // A history file; on failure the error is shown and the view holds no runs.
  static ResultsView* OpenHistoryFile(const QString& path, QWidget* parent, QString* error);

  // The sheet as the view's settings make it now.
  ResultsSheet Sheet() const;
  QByteArray Csv() const;
  QByteArray Json() const;
  QByteArray Pdf() const;

  // Writes the bytes as `path` (replacing a file there as a whole); false, with the error shown,
  // when that fails.
  bool Save(const QString& path, const QByteArray& bytes);

  // Controls, for the tests.
  QLineEdit* EventName;
  QComboBox* UnitBox;
  QComboBox* ModeBox;
  QComboBox* PaperBox;
  QTabWidget* Pages;
  QTableWidget* RunList;
  QTableWidget* Board;
  QListWidget* UnreadList;
  QLabel* Heading;
  QLabel* StillsLine;  // the exit stills' reading; hidden without them
  QPushButton* SavePdfButton;
  QPushButton* PrintButton;

 private:
  struct StillsReading;
  void ReadStills();
  void StillsRead(std::vector<QImage> stills);
  void Build();
  void Fill();
  void SaveAs(const QString& title, const QString& filter, const QString& suffix,
              const std::function<QByteArray()>& bytes);
  void Print();
  ResultsDay day_;
  std::shared_ptr<HistoryDay> owned_;  // the runs of a history file
  std::vector<QImage> stills_;         // by run position, once read
  std::shared_ptr<StillsReading> reading_;
};

// The "Results" group for the Diagnostics page: the running session's results, and a history
// file to look back at. `live` gives the session's day when asked.
QGroupBox* MakeResultsGroup(QWidget* page, std::function<ResultsDay()> live, const QString& folder);

}  // namespace zelvora
