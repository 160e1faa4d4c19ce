/*
 * Builds the correction dialog for one run and turns each button into a single desk call that
 * carries the reason text. Each call's result goes through Done, which reloads the audit list and
 * the void button's label from the desk's audit trail, then shows the desk's refusal or clears the
 * reason. Whether the run is voided is not kept in the dialog but worked out from the trail each
 * time it is needed. The competitor list is copied from the desk once, at construction, and serves
 * both the combo box and the naming of competitors in audit lines.
 */
#include "correction_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "competitors.h"
#include "start_order.h"

namespace zelvora {

std::string AuditLine(const EventCorrection& c, const std::vector<EventCompetitor>& competitors) {
  // An id missing from the given list is written as "competitor #<id>", so the line still reads.
  const auto who = [&](std::int64_t id) -> std::string {
    for (const EventCompetitor& e : competitors) {
      if (e.id == id) return BibAndName(e.row);
    }
    return "competitor #" + std::to_string(id);
  };
  std::string what;
  switch (c.kind) {
    case CorrectionKind::Competitor:
      what = "competitor: " + who(c.competitorId);
      break;
    case CorrectionKind::Penalty: {
      // Whole seconds as the penalty buttons give them; milliseconds otherwise.
      const std::string sign = c.value < 0 ? "-" : "+";
      // The value is in milliseconds: -30000 gives "penalty -30 s" and 2500 gives "penalty +2500
      // ms"; zero reads "penalty +0 s".
      const std::int64_t ms = c.value < 0 ? -c.value : c.value;
      what = "penalty " + sign +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
      break;
    }
    case CorrectionKind::Void:
      what = "void";
      break;
    case CorrectionKind::Reinstate:
      what = "reinstated";
      break;
    case CorrectionKind::Status:
      // Any status value other than DNS or DNF reads as "status cleared".
      what = who(c.competitorId) + ": " +
             (c.value == static_cast<int>(EventStatus::Dns)   ? "DNS"
              : c.value == static_cast<int>(EventStatus::Dnf) ? "DNF"
                                                              : "status cleared");
      break;
  }
  // The reason part, with its two leading spaces and parentheses, is left out when the reason is
  // empty.
  return c.at + "  " + what + (c.reason.empty() ? std::string() : "  (" + c.reason + ")");
}

// The competitors are read from the desk only here, so the box stays as it was when the dialog
// opened.
CorrectionDialog::CorrectionDialog(EventDesk& desk, ErrorReporter& reporter, int row,
                                   const QString& runText, const std::string& runName,
                                   int penaltySeconds, QWidget* parent)
    : QDialog(parent),
      desk_(desk),
      reporter_(reporter),
      row_(row),
      competitors_(desk.Competitors()) {
  setWindowTitle(QStringLiteral("Correct run"));
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  RunLabel = new QLabel(runText, this);
  RunLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(RunLabel);

  auto* form = new QFormLayout;
  Reason = new QLineEdit(this);
  Reason->setPlaceholderText(QStringLiteral("why (kept with the correction)"));
  form->addRow(QStringLiteral("Reason"), Reason);

  auto* competitorLine = new QHBoxLayout;
  CompetitorBox = new QComboBox(this);
  for (const EventCompetitor& c : competitors_) {
    CompetitorBox->addItem(QString::fromStdString(ToDisplayUtf8(BibAndName(c.row))),
                           QVariant::fromValue<qint64>(c.id));
    // Runs are named as the list box shows the competitor ("12 Anna Berg").
    if (BibAndName(c.row) == runName) CompetitorBox->setCurrentIndex(CompetitorBox->count() - 1);
  }
  CompetitorButton = new QPushButton(QStringLiteral("Change competitor"), this);
  competitorLine->addWidget(CompetitorBox, 1);
  competitorLine->addWidget(CompetitorButton);
  form->addRow(QStringLiteral("Competitor"), competitorLine);

  auto* penaltyLine = new QHBoxLayout;
  PenaltySeconds = new QSpinBox(this);
  // Values outside 1 to 600 passed in as penaltySeconds are clamped by the spin box.
  PenaltySeconds->setRange(1, 600);
  PenaltySeconds->setSuffix(QStringLiteral(" s"));
  PenaltySeconds->setValue(penaltySeconds);
  AddPenaltyButton = new QPushButton(QStringLiteral("+ Add penalty"), this);
  RemovePenaltyButton = new QPushButton(QStringLiteral("\u2212 Remove penalty"), this);
  penaltyLine->addWidget(PenaltySeconds);
  penaltyLine->addWidget(AddPenaltyButton);
  penaltyLine->addWidget(RemovePenaltyButton);
  form->addRow(QStringLiteral("Penalty"), penaltyLine);

  // Its text is set by ShowAudit at the end of the constructor.
  VoidButton = new QPushButton(this);
  form->addRow(QStringLiteral("Run"), VoidButton);
  layout->addLayout(form);

  layout->addWidget(new QLabel(QStringLiteral("Corrections of this run, oldest first:"), this));
  Audit = new QListWidget(this);
  layout->addWidget(Audit, 1);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  auto* closeLine = new QHBoxLayout;
  closeLine->addStretch();
  closeLine->addWidget(close);
  layout->addLayout(closeLine);

  connect(CompetitorButton, &QPushButton::clicked, this, [this] { ChangeCompetitor(); });
  connect(AddPenaltyButton, &QPushButton::clicked, this, [this] { AddPenalty(); });
  connect(RemovePenaltyButton, &QPushButton::clicked, this, [this] { RemovePenalty(); });
  connect(VoidButton, &QPushButton::clicked, this, [this] { ToggleVoid(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // With no competitors the box is empty, and ChangeCompetitor would do nothing anyway.
  CompetitorButton->setEnabled(!competitors_.empty());
  ShowAudit();
}

bool CorrectionDialog::Done(const std::string& message) {
  // The audit is reloaded whether or not the desk accepted. On a refusal the reason stays in the
  // box, so the operator can try again without typing it anew.
  ShowAudit();
  if (!message.empty()) {
    reporter_.ShowMessageBox(message);
    return false;
  }
  Reason->clear();  // each correction gives its own reason
  return true;
}

bool CorrectionDialog::ChangeCompetitor() {
  // An empty box returns false without any message.
  if (CompetitorBox->currentIndex() < 0) return false;
  const auto id = CompetitorBox->currentData().value<qint64>();
  return Done(desk_.ChangeCompetitor(row_, id, Reason->text().toStdString()));
}

bool CorrectionDialog::AddPenalty() {
  // Seconds become milliseconds: 5 s is sent as 5000.
  return Done(
      desk_.ChangePenalty(row_, PenaltySeconds->value() * 1000, Reason->text().toStdString()));
}

bool CorrectionDialog::RemovePenalty() {
  // The same amount, negated: 5 s is sent as -5000 and listed as "penalty -5 s".
  return Done(
      desk_.ChangePenalty(row_, -PenaltySeconds->value() * 1000, Reason->text().toStdString()));
}

bool CorrectionDialog::ToggleVoid() {
  // Asks the desk for the opposite of the state the trail shows now.
  return Done(desk_.SetVoid(row_, !Voided(), Reason->text().toStdString()));
}

bool CorrectionDialog::Voided() const {
  bool voided = false;  // the latest of its voids and reinstatements says
  // For a trail of Void, Reinstate, Void this ends true; other kinds leave the flag as it is.
  for (const EventCorrection& c : desk_.Audit(row_)) {
    if (c.kind == CorrectionKind::Void) voided = true;
    if (c.kind == CorrectionKind::Reinstate) voided = false;
  }
  return voided;
}

// Rebuilds the list from scratch on every call, oldest first as the desk returns it.
void CorrectionDialog::ShowAudit() {
  Audit->clear();
  for (const EventCorrection& c : desk_.Audit(row_)) {
    Audit->addItem(QString::fromStdString(ToDisplayUtf8(AuditLine(c, competitors_))));
  }
  VoidButton->setText(Voided() ? QStringLiteral("Reinstate run") : QStringLiteral("Void run"));
}

}  // namespace zelvora
