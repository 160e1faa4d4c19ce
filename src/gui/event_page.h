// The "Event" page: the event file (new, open, close), its competitors and their import, its
// rounds (each of a discipline) and the current round's start order, drawn from the standings
// or set by hand, with DNS / DNF marks. Every change goes to the
// desk; a message the desk returns is shown in a box, and the page shows what the desk holds.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "course_roles.h"
#include "event_desk.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zelvora {

class ImportPreviewDialog;

class EventPage : public QWidget {
  Q_OBJECT
 public:
  // `folder`: where the file choosers start (the working folder).
  EventPage(EventDesk& desk, ErrorReporter& reporter, QString folder, QWidget* parent = nullptr);

  // Shows what the desk holds now.
  void Refresh();

  // The buttons' actions.
  void NewEvent();
  void OpenEvent();
  void CloseEvent();
  void ImportCompetitors();
  void AddRound();            // of the discipline RoundDiscipline shows
  void DrawStartOrder();      // the current round's, from the standings (DrawReversed)
  void TakeAllCompetitors();  // the current round's start order: every competitor, as listed
  void MoveSelected(int by);  // in the start order: -1 up, +1 down
  void MarkSelected(EventStatus status);

  // How a file or a text is asked for and an import confirmed; the tests put their own.
  // An empty answer: the user cancelled.
  std::function<QString(const QString& title, const QString& filter)> chooseNewFile;
  std::function<QString(const QString& title, const QString& filter)> chooseExistingFile;
  std::function<QString(const QString& title, const QString& label)> askText;
  std::function<bool(ImportPreviewDialog& dialog)> confirmImport;

  // Controls, for the tests.
  QLabel *TitleLabel, *FileLabel;
  QPushButton *NewButton, *OpenButton, *CloseButton;
  QTableWidget* CompetitorTable;  // bib, name, class, club
  QPushButton* ImportButton;
  QComboBox* RoundBox;         // the current round
  QComboBox* RoundDiscipline;  // of the next round added; data: the Discipline
  QPushButton *AddRoundButton, *AllCompetitorsButton;
  QPushButton* DrawButton;   // "Draw start order"
  QCheckBox* DrawReversed;   // the leader starts last; on by default
  QTableWidget* StartTable;  // the current round in start order: bib, name, class, mark, runs
  QPushButton *UpButton, *DownButton, *DnsButton, *DnfButton, *ClearMarkButton;
  QLineEdit* MarkReason;

 private:
  // Shows `message` when there is one; true when the desk did it.
  bool Told(const std::string& message);
  void RoundChosen(int index);

  EventDesk& desk_;
  ErrorReporter& reporter_;
  QString folder_;
  std::vector<std::int64_t> startIds_;  // StartTable's rows
};

}  // namespace zelvora
