// The "Standings" page: the open event's standings as the desk computed them last, one table at a
// time (a class, then its overall standing, a discipline's or a round's), with the profile that
// scored it; beside them the rule profile of each discipline, the judge's entry and "Save
// standings..." (the sheets of every class). The rules are
// the desk's and the core's; this page only asks and shows.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "course_roles.h"
#include "event_desk.h"
#include "rule_profile.h"
#include "standings.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace zelvora {

class JudgedEntryPanel;

class StandingsPage : public QWidget {
  Q_OBJECT
 public:
  // `folder`: where the file and folder choosers start (the working folder).
  StandingsPage(EventDesk& desk, ErrorReporter& reporter, QString folder,
                QWidget* parent = nullptr);

  // Shows what the desk holds now; cheap when its standings are the ones shown already.
  void Refresh();
  // Refresh() now and once more when the event loop is back: a run reaches the window before
  // the event file takes it and the desk scores it.
  void Follow();

  // The actions, as the controls do them; false when refused or cancelled (a message shown).
  bool ChooseProfile(Discipline d, int index);  // an item of ProfileBoxes[d]
  bool SaveStandings();  // asks for a folder and a base name, writes every sheet

  // How a file, a folder or a text is asked for; the tests put their own. Empty: cancelled.
  std::function<QString(const QString& title)> chooseProfileFile;
  std::function<QString(const QString& title)> chooseFolder;
  std::function<QString(const QString& title, const QString& label)> askText;

  // Controls, for the tests.
  QLabel* NoEventLabel;  // "No event is open", alone on the page without an event
  QWidget* EventPart;    // everything else
  QComboBox* ClassBox;   // the classes ("All" for competitors without one)
  QComboBox* TableBox;   // Overall, each discipline, each round
  QTableWidget* Table;   // place, competitor, the table's columns, its total
  QLabel* ProfileLabel;  // the profile that scored the table shown
  // Per discipline: the shipped profiles by name, the event's own when it is none of them,
  // and "From file...".
  std::array<QComboBox*, 3> ProfileBoxes{};
  QComboBox* PaperBox;  // the sheets' paper: A4, Letter
  QPushButton* SaveButton;
  QLabel* SavedLabel;  // what the last save wrote
  JudgedEntryPanel* JudgedEntry;

 private:
  void ShowClasses();
  void ShowTables();
  void ShowTable();
  void ShowProfiles();
  const StandingTable* Chosen() const;

  EventDesk& desk_;
  ErrorReporter& reporter_;
  QString folder_;
  std::shared_ptr<const Standings> shown_;
  bool followPending_ = false;
};

}  // namespace zelvora
