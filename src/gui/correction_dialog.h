// Corrections of one run of the measurement list, with an event open: its competitor, a penalty
// added or taken off, void or reinstated, each with a reason; the run's audit trail below. The
// desk stores each correction and every view follows it; the dialog only asks and shows.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "course_roles.h"
#include "event_desk.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace zelvora {

// A correction as the audit trail lists it: "<when>  <what>  (<reason>)".
std::string AuditLine(const EventCorrection& c, const std::vector<EventCompetitor>& competitors);

class CorrectionDialog : public QDialog {
  Q_OBJECT
 public:
  // `row`: the run's row in the list (1 = newest); `runText` says which run it is;
  // `runName` preselects its competitor ("bib name"); `penaltySeconds` the penalty offered.
  CorrectionDialog(EventDesk& desk, ErrorReporter& reporter, int row, const QString& runText,
                   const std::string& runName, int penaltySeconds, QWidget* parent = nullptr);

  // The actions, as the buttons do them; false when the desk refused (its message shown).
  bool ChangeCompetitor();
  bool AddPenalty();
  bool RemovePenalty();
  bool ToggleVoid();

  // Controls, for the tests.
  QLabel* RunLabel;
  QComboBox* CompetitorBox;  // the event's competitors, as "bib name"; data: the id
  QPushButton* CompetitorButton;
  QSpinBox* PenaltySeconds;
  QPushButton *AddPenaltyButton, *RemovePenaltyButton;
  QPushButton* VoidButton;  // "Void run" or "Reinstate run"
  QLineEdit* Reason;        // asked for each correction
  QListWidget* Audit;

 private:
  bool Done(const std::string& message);
  bool Voided() const;
  void ShowAudit();

  EventDesk& desk_;
  ErrorReporter& reporter_;
  int row_;
  std::vector<EventCompetitor> competitors_;
};

}  // namespace zelvora
