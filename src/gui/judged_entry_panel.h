// The judge's entry: a distance or zone-accuracy result typed in for a competitor in a judged
// round, a default result or the result cleared, each with a reason; the pair's audit trail
// below. The desk checks the value against the discipline's profile and keeps every entry.
#pragma once

#include <QGroupBox>
#include <cstdint>
#include <string>

#include "course_roles.h"
#include "event_desk.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zelvora {

// An entry as the audit trail lists it: "<when>  <what>  (<reason>)".
std::string JudgedAuditLine(const JudgedEntry& e, Discipline d);

class JudgedEntryPanel : public QGroupBox {
  Q_OBJECT
 public:
  JudgedEntryPanel(EventDesk& desk, ErrorReporter& reporter, QWidget* parent = nullptr);

  // The event's judged rounds and competitors, the chosen pair's result and audit.
  void Refresh();

  // The buttons' actions; false when the desk refused (its message shown).
  bool Enter();
  bool EnterDefault();
  bool Clear();

  // Controls, for the tests.
  QComboBox* RoundBox;       // the judged rounds; data: the round's id
  QComboBox* CompetitorBox;  // "bib name"; data: the competitor's id
  QLineEdit* Value;          // as typed: "12.34"
  QLineEdit* Reason;         // asked for each entry
  QPushButton *EnterButton, *DefaultButton, *ClearButton;
  QLabel* Current;  // the pair's result now
  QListWidget* Audit;

 private:
  bool Done(const std::string& message);
  void ShowPair();
  std::int64_t RoundId() const;
  std::int64_t CompetitorId() const;
  Discipline RoundDiscipline() const;

  EventDesk& desk_;
  ErrorReporter& reporter_;
};

}  // namespace zelvora
