/*
 * Builds the event page: file buttons, the competitor table and the round and start-order panel,
 * all backed by one EventDesk. Each user action makes one desk call and passes the returned
 * message to Told, which rebuilds the whole page from the desk through Refresh and shows any
 * non-empty message. File choosers, the text prompt and the import confirmation go through
 * function members set in the constructor, which can be replaced so the actions run without real
 * dialogs. The start table's row order is mirrored in startIds_, which Up, Down and the mark
 * buttons use to turn the selected row into a competitor id; only Refresh rebuilds it.
 */
#include "event_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <utility>

#include "competitors.h"
#include "correction_dialog.h"
#include "import_preview_dialog.h"

namespace zelvora {

namespace {

const QString kEventFilter = QStringLiteral("Event files (*.event);;All files (*)");

QString Text(const std::string& utf8) {
  return QString::fromStdString(ToDisplayUtf8(utf8));
}

QTableWidget* MakeTable(QWidget* parent, const QStringList& titles) {
  // Read-only, one whole row selected at a time.
  auto* t = new QTableWidget(0, static_cast<int>(titles.size()), parent);
  t->setHorizontalHeaderLabels(titles);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  // The columns share the width: no sideways scrolling.
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  t->verticalHeader()->hide();
  return t;
}

// Cells are written only where their text changed: a refresh after each run stays cheap.
void SetRow(QTableWidget* t, int r, const QStringList& cells) {
  for (int c = 0; c < cells.size(); ++c) {
    QTableWidgetItem* item = t->item(r, c);
    // Rows that are new since the last refresh have no items yet.
    if (!item) {
      t->setItem(r, c, new QTableWidgetItem(cells[c]));
    } else if (item->text() != cells[c]) {
      item->setText(cells[c]);
    }
  }
}

QString MarkText(EventStatus s) {
  switch (s) {
    case EventStatus::Dns:
      return QStringLiteral("DNS");
    case EventStatus::Dnf:
      return QStringLiteral("DNF");
    // No mark and any other value give an empty cell.
    case EventStatus::None:
      break;
  }
  return {};
}

}  // namespace

EventPage::EventPage(EventDesk& desk, ErrorReporter& reporter, QString folder, QWidget* parent)
    : QWidget(parent), desk_(desk), reporter_(reporter), folder_(std::move(folder)) {
  // The file dialogs start in the folder given to the page.
  chooseNewFile = [this](const QString& title, const QString& filter) {
    return QFileDialog::getSaveFileName(this, title, folder_, filter);
  };
  chooseExistingFile = [this](const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(this, title, folder_, filter);
  };
  askText = [this](const QString& title, const QString& label) {
    // Trimmed, so an answer of only spaces counts the same as Cancel for callers that stop on an
    // empty text.
    return QInputDialog::getText(this, title, label).trimmed();
  };
  // True only when the preview dialog is accepted.
  confirmImport = [](ImportPreviewDialog& dialog) { return dialog.exec() == QDialog::Accepted; };

  auto* layout = new QVBoxLayout(this);
  auto* fileLine = new QHBoxLayout;
  NewButton = new QPushButton(QStringLiteral("New event..."), this);
  OpenButton = new QPushButton(QStringLiteral("Open event..."), this);
  CloseButton = new QPushButton(QStringLiteral("Close event"), this);
  TitleLabel = new QLabel(this);
  TitleLabel->setFont(QFont(TitleLabel->font().family(), 14, QFont::Bold));
  FileLabel = new QLabel(this);
  FileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  for (QPushButton* b : {NewButton, OpenButton, CloseButton}) fileLine->addWidget(b);
  fileLine->addSpacing(16);
  fileLine->addWidget(TitleLabel);
  fileLine->addWidget(FileLabel, 1);
  layout->addLayout(fileLine);

  auto* columns = new QHBoxLayout;
  auto* competitors = new QGroupBox(QStringLiteral("Competitors"), this);
  auto* competitorsLayout = new QVBoxLayout(competitors);
  CompetitorTable = MakeTable(competitors, {QStringLiteral("Bib"), QStringLiteral("Name"),
                                            QStringLiteral("Class"), QStringLiteral("Club")});
  ImportButton = new QPushButton(QStringLiteral("Import..."), competitors);
  ImportButton->setToolTip(QStringLiteral("A *.txt list (*** lines start a class) or a CSV file"));
  competitorsLayout->addWidget(CompetitorTable);
  competitorsLayout->addWidget(ImportButton, 0, Qt::AlignLeft);
  columns->addWidget(competitors, 1);

  auto* rounds = new QGroupBox(QStringLiteral("Round and start order"), this);
  auto* roundsLayout = new QVBoxLayout(rounds);
  auto* roundLine = new QHBoxLayout;
  roundLine->addWidget(new QLabel(QStringLiteral("Current round"), rounds));
  RoundBox = new QComboBox(rounds);
  AddRoundButton = new QPushButton(QStringLiteral("Add round..."), rounds);
  RoundDiscipline = new QComboBox(rounds);
  for (const Discipline d : kDisciplines) {
    RoundDiscipline->addItem(QString::fromUtf8(DisciplineName(d)), static_cast<int>(d));
  }
  RoundDiscipline->setToolTip(QStringLiteral("The discipline of the round added next"));
  roundLine->addWidget(RoundBox, 1);
  roundLine->addWidget(RoundDiscipline);
  roundLine->addWidget(AddRoundButton);
  AllCompetitorsButton = new QPushButton(QStringLiteral("All competitors"), rounds);
  AllCompetitorsButton->setToolTip(
      QStringLiteral("The round's start order: every competitor, in the competitors' order"));
  roundLine->addWidget(AllCompetitorsButton);
  roundsLayout->addLayout(roundLine);
  StartTable =
      MakeTable(rounds, {QStringLiteral("Bib"), QStringLiteral("Name"), QStringLiteral("Class"),
                         QStringLiteral("Mark"), QStringLiteral("Runs")});
  roundsLayout->addWidget(StartTable);
  auto* orderLine = new QHBoxLayout;
  UpButton = new QPushButton(QStringLiteral("Up"), rounds);
  DownButton = new QPushButton(QStringLiteral("Down"), rounds);
  DnsButton = new QPushButton(QStringLiteral("DNS"), rounds);
  DnfButton = new QPushButton(QStringLiteral("DNF"), rounds);
  ClearMarkButton = new QPushButton(QStringLiteral("Clear mark"), rounds);
  MarkReason = new QLineEdit(rounds);
  MarkReason->setPlaceholderText(QStringLiteral("reason for the mark"));
  for (QPushButton* b : {UpButton, DownButton, DnsButton, DnfButton, ClearMarkButton}) {
    orderLine->addWidget(b);
  }
  roundsLayout->addLayout(orderLine);
  auto* drawLine = new QHBoxLayout;
  DrawButton = new QPushButton(QStringLiteral("Draw start order"), rounds);
  DrawButton->setToolTip(QStringLiteral("The current round's start order from the standings"));
  DrawReversed = new QCheckBox(QStringLiteral("Leader last"), rounds);
  // Checked by default, so a draw puts the leader last unless the operator unticks it.
  DrawReversed->setChecked(true);
  drawLine->addWidget(DrawButton);
  drawLine->addWidget(DrawReversed);
  drawLine->addStretch(1);
  roundsLayout->addLayout(drawLine);
  roundsLayout->addWidget(MarkReason);
  columns->addWidget(rounds, 1);
  layout->addLayout(columns, 1);

  connect(NewButton, &QPushButton::clicked, this, [this] { NewEvent(); });
  connect(OpenButton, &QPushButton::clicked, this, [this] { OpenEvent(); });
  connect(CloseButton, &QPushButton::clicked, this, [this] { CloseEvent(); });
  connect(ImportButton, &QPushButton::clicked, this, [this] { ImportCompetitors(); });
  connect(AddRoundButton, &QPushButton::clicked, this, [this] { AddRound(); });
  connect(AllCompetitorsButton, &QPushButton::clicked, this, [this] { TakeAllCompetitors(); });
  connect(DrawButton, &QPushButton::clicked, this, [this] { DrawStartOrder(); });
  // Fires only on a choice by the user, so Refresh refilling the box does not set the current
  // round again.
  connect(RoundBox, &QComboBox::activated, this, [this](int index) { RoundChosen(index); });
  connect(UpButton, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(DownButton, &QPushButton::clicked, this, [this] { MoveSelected(+1); });
  connect(DnsButton, &QPushButton::clicked, this, [this] { MarkSelected(EventStatus::Dns); });
  connect(DnfButton, &QPushButton::clicked, this, [this] { MarkSelected(EventStatus::Dnf); });
  connect(ClearMarkButton, &QPushButton::clicked, this,
          [this] { MarkSelected(EventStatus::None); });
  // With no event open, this leaves every control but New and Open disabled.
  Refresh();
}

// An empty message means the desk accepted. The page is refreshed either way, so it shows what the
// desk holds after the attempt.
bool EventPage::Told(const std::string& message) {
  Refresh();
  if (message.empty()) return true;
  reporter_.ShowMessageBox(message);
  return false;
}

void EventPage::Refresh() {
  const bool open = desk_.IsOpen();
  TitleLabel->setText(open ? Text(desk_.Title()) : QStringLiteral("No event open"));
  FileLabel->setText(open ? QString::fromLocal8Bit(desk_.Path().c_str()) : QString());
  CloseButton->setEnabled(open);
  // Everything but New and Open depends on an open event.
  for (QWidget* w : std::initializer_list<QWidget*>{
           CompetitorTable, ImportButton, RoundBox, RoundDiscipline, AddRoundButton,
           AllCompetitorsButton, StartTable, UpButton, DownButton, DnsButton, DnfButton,
           ClearMarkButton, MarkReason, DrawButton, DrawReversed}) {
    w->setEnabled(open);
  }

  const std::vector<EventCompetitor> competitors =
      open ? desk_.Competitors() : std::vector<EventCompetitor>{};
  // Shrinks or grows the table to the list; SetRow then writes only the cells that changed.
  CompetitorTable->setRowCount(static_cast<int>(competitors.size()));
  for (int r = 0; r < static_cast<int>(competitors.size()); ++r) {
    const CompetitorRow& c = competitors[static_cast<std::size_t>(r)].row;
    SetRow(CompetitorTable, r, {Text(c.bib), Text(c.name), Text(c.group), Text(c.club)});
  }

  {
    // Keeps the clear and refill from emitting the box's signals.
    const QSignalBlocker block(RoundBox);
    RoundBox->clear();
    const std::int64_t current = open ? desk_.CurrentRound() : 0;
    for (const EventRound& round : open ? desk_.Rounds() : std::vector<EventRound>{}) {
      // Shows "<number>. <name>", with the discipline name in parentheses for judged rounds only.
      QString text = QStringLiteral("%1. %2").arg(round.number).arg(Text(round.name));
      if (IsJudged(round.discipline)) {
        text += QStringLiteral(" (%1)").arg(QString::fromUtf8(DisciplineName(round.discipline)));
      }
      RoundBox->addItem(text, QVariant::fromValue<qint64>(round.id));
      if (round.id == current) RoundBox->setCurrentIndex(RoundBox->count() - 1);
    }
    // Zero means no current round, so nothing is shown as chosen. A nonzero id that no round
    // matches leaves the first round shown.
    if (current == 0) RoundBox->setCurrentIndex(-1);
  }

  // The selection is kept by row index, not by competitor, so after a reorder the same position
  // stays selected.
  const int selected = StartTable->currentRow();
  const std::vector<EventDesk::StartEntry> list =
      open ? desk_.StartList() : std::vector<EventDesk::StartEntry>{};
  startIds_.clear();
  StartTable->setRowCount(static_cast<int>(list.size()));
  for (int r = 0; r < static_cast<int>(list.size()); ++r) {
    const EventDesk::StartEntry& e = list[static_cast<std::size_t>(r)];
    const CompetitorRow& c = e.competitor.row;
    SetRow(StartTable, r,
           {Text(c.bib), Text(c.name), Text(c.group), MarkText(e.status), QString::number(e.runs)});
    startIds_.push_back(e.competitor.id);
  }
  if (selected >= 0 && selected < StartTable->rowCount()) StartTable->selectRow(selected);
}

void EventPage::NewEvent() {
  QString path = chooseNewFile(QStringLiteral("New event"), kEventFilter);
  if (path.isEmpty()) return;
  // "race" becomes "race.event"; a name that already has a suffix, such as "race.txt", is kept.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".event");
  const QString title = askText(QStringLiteral("New event"), QStringLiteral("Title of the event:"));
  // Cancel at the title prompt stops before the desk creates anything.
  if (title.isEmpty()) return;
  // The path goes in the local 8-bit encoding for the file system, the title as UTF-8.
  Told(desk_.Create(path.toLocal8Bit().toStdString(), title.toStdString()));
}

void EventPage::OpenEvent() {
  const QString path = chooseExistingFile(QStringLiteral("Open event"), kEventFilter);
  if (path.isEmpty()) return;
  Told(desk_.Open(path.toLocal8Bit().toStdString()));
}

void EventPage::CloseEvent() {
  desk_.CloseEvent();
  Refresh();
}

void EventPage::ImportCompetitors() {
  const QString path =
      chooseExistingFile(QStringLiteral("Import competitors"),
                         QStringLiteral("Competitor lists (*.txt *.csv);;All files (*)"));
  if (path.isEmpty()) return;
  // The confirmed preview itself is handed to Import below, so what the operator saw is what is
  // imported.
  const ImportPreview preview = desk_.PreviewImport(path.toLocal8Bit().toStdString());
  ImportPreviewDialog dialog(preview, QFileInfo(path).fileName(), this);
  if (!confirmImport(dialog)) return;
  Told(desk_.Import(preview));
}

void EventPage::AddRound() {
  const QString name = askText(QStringLiteral("Add round"), QStringLiteral("Name of the round:"));
  if (name.isEmpty()) return;
  // The discipline comes from the combo item's data, the enum value as an int.
  Told(desk_.AddRound(name.toStdString(),
                      static_cast<Discipline>(RoundDiscipline->currentData().toInt())));
}

void EventPage::DrawStartOrder() {
  // Draws for the desk's current round, reversed when "Leader last" is ticked.
  Told(desk_.DrawStartOrder(desk_.CurrentRound(), DrawReversed->isChecked()));
}

void EventPage::RoundChosen(int index) {
  // -1 means no item; it is ignored.
  if (index < 0) return;
  Told(desk_.SetCurrentRound(RoundBox->itemData(index).value<qint64>()));
}

void EventPage::TakeAllCompetitors() {
  std::vector<std::int64_t> ids;
  // Takes every competitor in the order the desk lists them.
  for (const EventCompetitor& c : desk_.Competitors()) ids.push_back(c.id);
  Told(desk_.SetStartOrder(desk_.CurrentRound(), ids));
}

void EventPage::MoveSelected(int by) {
  const int from = StartTable->currentRow();
  const int to = from + by;
  // With five rows, Up on row 0 gives -1 and Down on row 4 gives 5; both are ignored.
  if (from < 0 || to < 0 || to >= static_cast<int>(startIds_.size())) return;
  std::vector<std::int64_t> ids = startIds_;
  std::swap(ids[static_cast<std::size_t>(from)], ids[static_cast<std::size_t>(to)]);
  // Set before Told, whose Refresh reselects the current row. On a refusal the selection goes back
  // to the row it came from.
  StartTable->setCurrentCell(to, 0);  // the moved competitor stays selected
  if (!Told(desk_.SetStartOrder(desk_.CurrentRound(), ids))) StartTable->setCurrentCell(from, 0);
}

void EventPage::MarkSelected(EventStatus status) {
  const int row = StartTable->currentRow();
  // The mark reason is not cleared afterwards, so it carries over to the next mark.
  if (row < 0 || row >= static_cast<int>(startIds_.size())) return;
  Told(desk_.SetStatus(startIds_[static_cast<std::size_t>(row)], desk_.CurrentRound(), status,
                       MarkReason->text().toStdString()));
}

}  // namespace zelvora
