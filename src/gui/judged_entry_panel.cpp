/*
 * Lets a judge enter a value, enter a default, or clear the result for one competitor in one
 * judged round, each with a reason. Refresh rebuilds the round and competitor boxes from the desk,
 * listing only rounds whose discipline IsJudged. It enables the controls only when both boxes have
 * items, then ShowPair shows the chosen pair's result and audit trail. Each action sends the
 * change to the desk and hands the returned message to Done. Done refreshes the panel, shows any
 * message, and clears the inputs only on success. Box items carry ids as data, and 0 means nothing
 * is chosen.
 */
#include "judged_entry_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <optional>
#include <utility>
#include <vector>

#include "competitors.h"
#include "rule_profile.h"
#include "start_order.h"

namespace zelvora {

namespace {

QString Text(const std::string& utf8) {
  return QString::fromStdString(ToDisplayUtf8(utf8));
}

// Refills `box` with (text, id) items only when they changed, keeping the chosen id.
void Fill(QComboBox* box, const std::vector<std::pair<QString, std::int64_t>>& items) {
  // Compares the count, then every text and id in order, so an unchanged list leaves the box and
  // its selection untouched.
  bool same = box->count() == static_cast<int>(items.size());
  for (int i = 0; same && i < box->count(); ++i) {
    same = box->itemText(i) == items[static_cast<std::size_t>(i)].first &&
           box->itemData(i).value<qint64>() == items[static_cast<std::size_t>(i)].second;
  }
  if (same) return;
  // The chosen id is taken before clearing; 0 when nothing is chosen.
  const qint64 chosen = box->currentIndex() >= 0 ? box->currentData().value<qint64>() : 0;
  // Blocks `currentIndexChanged` during the refill, so ShowPair does not run for each step;
  // Refresh calls it once afterwards.
  const QSignalBlocker block(box);
  box->clear();
  for (const auto& [text, id] : items) box->addItem(text, QVariant::fromValue<qint64>(id));
  const int at = box->findData(QVariant::fromValue<qint64>(chosen));
  // If the chosen id is gone, the first item is taken, and an empty box gets -1. For example, with
  // 42 chosen and new ids [7, 9], id 7 is chosen.
  box->setCurrentIndex(at >= 0 ? at : (box->count() > 0 ? 0 : -1));
}

QString EntryText(const JudgedEntry& e, Discipline d) {
  switch (e.kind) {
    case JudgedKind::Result:
      // The value is stored in hundredths; JudgedText formats it for the round's discipline.
      return QString::fromStdString(JudgedText(d, e.hundredths));
    case JudgedKind::Default:
      return QStringLiteral("DEF");
    case JudgedKind::Cleared:
      break;
  }
  return QStringLiteral("cleared");
}

}  // namespace

// `e.at` is used as stored; the reason goes through ToDisplayUtf8.
std::string JudgedAuditLine(const JudgedEntry& e, Discipline d) {
  return e.at + "  " + EntryText(e, d).toStdString() + "  (" + ToDisplayUtf8(e.reason) + ")";
}

JudgedEntryPanel::JudgedEntryPanel(EventDesk& desk, ErrorReporter& reporter, QWidget* parent)
    : QGroupBox(QStringLiteral("Judge's entry"), parent), desk_(desk), reporter_(reporter) {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  RoundBox = new QComboBox(this);
  CompetitorBox = new QComboBox(this);
  Value = new QLineEdit(this);
  Value->setPlaceholderText(QStringLiteral("12.34"));
  Reason = new QLineEdit(this);
  Reason->setPlaceholderText(QStringLiteral("reason for the entry"));
  Current = new QLabel(this);
  grid->addWidget(new QLabel(QStringLiteral("Round"), this), 0, 0);
  grid->addWidget(RoundBox, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Competitor"), this), 1, 0);
  grid->addWidget(CompetitorBox, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Result"), this), 2, 0);
  grid->addWidget(Value, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Reason"), this), 3, 0);
  grid->addWidget(Reason, 3, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  EnterButton = new QPushButton(QStringLiteral("Enter"), this);
  DefaultButton = new QPushButton(QStringLiteral("Default"), this);
  DefaultButton->setToolTip(QStringLiteral("A default result instead of a value"));
  ClearButton = new QPushButton(QStringLiteral("Clear"), this);
  ClearButton->setToolTip(QStringLiteral("No result for the competitor in this round"));
  for (QPushButton* b : {EnterButton, DefaultButton, ClearButton}) buttons->addWidget(b);
  buttons->addWidget(Current, 1);
  layout->addLayout(buttons);
  Audit = new QListWidget(this);
  layout->addWidget(Audit, 1);

  // The lambdas discard the success flag; any refusal is already shown by Done.
  connect(EnterButton, &QPushButton::clicked, this, [this] { Enter(); });
  connect(DefaultButton, &QPushButton::clicked, this, [this] { EnterDefault(); });
  connect(ClearButton, &QPushButton::clicked, this, [this] { Clear(); });
  // Return in the value field acts like the Enter button.
  connect(Value, &QLineEdit::returnPressed, this, [this] { Enter(); });
  // A new round or competitor choice reshows that pair's result and audit.
  connect(RoundBox, &QComboBox::currentIndexChanged, this, [this] { ShowPair(); });
  connect(CompetitorBox, &QComboBox::currentIndexChanged, this, [this] { ShowPair(); });
  // Fills the boxes and sets the enabled state before first show.
  Refresh();
}

void JudgedEntryPanel::Refresh() {
  const bool open = desk_.IsOpen();
  std::vector<std::pair<QString, std::int64_t>> rounds;
  // With no event open, both lists stay empty, which disables every control below.
  for (const EventRound& r : open ? desk_.Rounds() : std::vector<EventRound>{}) {
    if (!IsJudged(r.discipline)) continue;
    rounds.emplace_back(QStringLiteral("%1. %2 (%3)")
                            .arg(r.number)
                            .arg(Text(r.name))
                            .arg(QString::fromUtf8(DisciplineName(r.discipline))),
                        r.id);
  }
  std::vector<std::pair<QString, std::int64_t>> competitors;
  for (const EventCompetitor& c : open ? desk_.Competitors() : std::vector<EventCompetitor>{}) {
    competitors.emplace_back(Text(BibAndName(c.row)), c.id);
  }
  Fill(RoundBox, rounds);
  Fill(CompetitorBox, competitors);
  // Usable only with at least one judged round and at least one competitor.
  const bool usable = !rounds.empty() && !competitors.empty();
  for (QWidget* w : std::initializer_list<QWidget*>{RoundBox, CompetitorBox, Value, Reason,
                                                    EnterButton, DefaultButton, ClearButton}) {
    w->setEnabled(usable);
  }
  // The tooltip explains the disabled state and is removed once the panel is usable.
  setToolTip(usable ? QString() : QStringLiteral("Add a distance or zone accuracy round first"));
  ShowPair();
}

// 0 stands for no choice, which ShowPair treats as nothing to show.
std::int64_t JudgedEntryPanel::RoundId() const {
  return RoundBox->currentIndex() >= 0 ? RoundBox->currentData().value<qint64>() : 0;
}

std::int64_t JudgedEntryPanel::CompetitorId() const {
  return CompetitorBox->currentIndex() >= 0 ? CompetitorBox->currentData().value<qint64>() : 0;
}

// Finds the chosen round among the desk's rounds; with no match, such as id 0, it falls back to
// Distance.
Discipline JudgedEntryPanel::RoundDiscipline() const {
  for (const EventRound& r : desk_.Rounds()) {
    if (r.id == RoundId()) return r.discipline;
  }
  return Discipline::Distance;
}

// Clears both views first, so a closed event or an incomplete choice leaves them empty.
void JudgedEntryPanel::ShowPair() {
  Audit->clear();
  Current->clear();
  const std::int64_t round = RoundId();
  const std::int64_t competitor = CompetitorId();
  if (!desk_.IsOpen() || round == 0 || competitor == 0) return;
  const Discipline d = RoundDiscipline();
  const std::optional<JudgedEntry> now = desk_.Judged(competitor, round);
  // A latest entry of kind Cleared shows the same as no entry at all.
  Current->setText(now && now->kind != JudgedKind::Cleared
                       ? QStringLiteral("Now: %1").arg(EntryText(*now, d))
                       : QStringLiteral("No result yet"));
  for (const JudgedEntry& e : desk_.JudgedAudit(competitor, round)) {
    Audit->addItem(QString::fromStdString(JudgedAuditLine(e, d)));
  }
}

// Refreshes first in both cases, so the panel shows the desk's state after the attempt. On refusal
// the typed value and reason are kept so they can be corrected.
bool JudgedEntryPanel::Done(const std::string& message) {
  Refresh();
  if (!message.empty()) {
    reporter_.ShowMessageBox(message);
    return false;
  }
  Value->clear();
  Reason->clear();
  return true;
}

bool JudgedEntryPanel::Enter() {
  // `false`: not a default; the value goes as typed and the desk checks it.
  return Done(desk_.EnterJudged(CompetitorId(), RoundId(), Value->text().toStdString(), false,
                                Reason->text().toStdString()));
}

bool JudgedEntryPanel::EnterDefault() {
  // A default sends no value and `true`, with the reason.
  return Done(desk_.EnterJudged(CompetitorId(), RoundId(), {}, true, Reason->text().toStdString()));
}

bool JudgedEntryPanel::Clear() {
  // Clearing needs no value, only the reason.
  return Done(desk_.ClearJudged(CompetitorId(), RoundId(), Reason->text().toStdString()));
}

}  // namespace zelvora
