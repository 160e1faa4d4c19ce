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
};

// The heading of a history file's day, found from its runs: the date of the first run, the
// distances of runs with a speed, Duo when no run had a distance.
ResultsDay DayOfHistory(const HistoryDay& day, const QString& fileName);

class ResultsView : public QDialog {
  Q_OBJECT
 public:
  // The running session's runs, as they are when the view opens.
  explicit ResultsView(ResultsDay day, QWidget* parent = nullptr);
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

 private:
  void Build();
  void Fill();
  void SaveAs(const QString& title, const QString& filter, const QString& suffix,
              const std::function<QByteArray()>& bytes);
  void Print();
  ResultsDay day_;
  std::shared_ptr<HistoryDay> owned_;  // the runs of a history file
};

// The "Results" group for the Diagnostics page: the running session's results, and a history
// file to look back at. `live` gives the session's day when asked.
QGroupBox* MakeResultsGroup(QWidget* page, std::function<ResultsDay()> live, const QString& folder);

}  // namespace zelvora
