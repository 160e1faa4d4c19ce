/*
 * Shows the open event's standings held by the EventDesk: a class picker, a table picker, the
 * chosen table, one rule-profile box per discipline, the judged-entry panel, and saving of all
 * standings to files. Refresh is the entry point: it always updates the profile boxes and the
 * judged-entry panel, but rebuilds the tables only when the desk hands out a different standings
 * object than shown_. The rebuild must run ShowClasses, then ShowTables, then ShowTable, because
 * each step reads the selection left by the one before. Choices in the boxes are kept across
 * rebuilds by their item data, not by their position.
 */
#include "standings_page.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>
#include <utility>
#include <vector>

#include "competitors.h"
#include "judged_entry_panel.h"
#include "standings_sheet.h"

namespace zelvora {

namespace {

// Item data for the "From file..." entry and for the event's own profile, compared against the
// shipped profile keys in ChooseProfile.
const QString kFromFile = QStringLiteral(
    "\x01"
    "file");
const QString kEventsOwn = QStringLiteral(
    "\x01"
    "event");

// Every standings string passes through ToDisplayUtf8 before it is shown.
QString Text(const std::string& utf8) {
  return QString::fromStdString(ToDisplayUtf8(utf8));
}

// The empty group stands for all classes.
QString ClassName(const std::string& group) {
  return group.empty() ? QStringLiteral("All") : Text(group);
}

// A table's place in the table box, kept while the standings change under it.
QString TableKey(const StandingTable& t) {
  // Kind, discipline and round id joined by colons; for example kind 2, discipline 1 and round 7
  // give "2:1:7". findData matches this key, so the chosen table survives a rebuild that moves it.
  return QStringLiteral("%1:%2:%3")
      .arg(static_cast<int>(t.kind))
      .arg(static_cast<int>(t.discipline))
      .arg(t.roundId);
}

struct Shipped {
  QString key;
  QString name;
  std::string text;
  std::string canonical;  // RuleProfileText of what it reads as, to tell the event's choice
};

const std::vector<Shipped>& ShippedChoices() {
  // Built once, on first use. Shipped profiles that do not parse are left out.
  static const std::vector<Shipped> choices = [] {
    std::vector<Shipped> out;
    for (const ShippedProfile& s : ShippedProfiles()) {
      const ProfileParse parsed = ParseRuleProfile(s.text);
      if (!parsed.profile) continue;  // a shipped profile reads: the core's tests hold it to that
      // The canonical text is written from the parsed profile, so it compares equal to
      // RuleProfileText of the same profile held by the desk.
      out.push_back({QString::fromStdString(s.key), QString::fromStdString(parsed.profile->name),
                     s.text, RuleProfileText(*parsed.profile)});
    }
    return out;
  }();
  return choices;
}

}  // namespace

StandingsPage::StandingsPage(EventDesk& desk, ErrorReporter& reporter, QString folder,
                             QWidget* parent)
    : QWidget(parent), desk_(desk), reporter_(reporter), folder_(std::move(folder)) {
  // The dialogs are reached only through these members; ChooseProfile and SaveStandings never open
  // them directly.
  chooseProfileFile = [this](const QString& title) {
    return QFileDialog::getOpenFileName(this, title, folder_,
                                        QStringLiteral("Rule profiles (*.profile);;All files (*)"));
  };
  chooseFolder = [this](const QString& title) {
    return QFileDialog::getExistingDirectory(this, title, folder_);
  };
  askText = [this](const QString& title, const QString& label) {
    // The answer is trimmed, so a name of only spaces comes back empty and cancels the save.
    return QInputDialog::getText(this, title, label).trimmed();
  };

  auto* layout = new QVBoxLayout(this);
  NoEventLabel = new QLabel(QStringLiteral("No event is open"), this);
  NoEventLabel->setAlignment(Qt::AlignCenter);
  layout->addWidget(NoEventLabel);
  EventPart = new QWidget(this);
  layout->addWidget(EventPart, 1);

  auto* columns = new QHBoxLayout(EventPart);
  columns->setContentsMargins(0, 0, 0, 0);
  auto* left = new QVBoxLayout;
  auto* pickers = new QHBoxLayout;
  ClassBox = new QComboBox(EventPart);
  TableBox = new QComboBox(EventPart);
  pickers->addWidget(new QLabel(QStringLiteral("Class"), EventPart));
  pickers->addWidget(ClassBox, 1);
  pickers->addWidget(new QLabel(QStringLiteral("Table"), EventPart));
  pickers->addWidget(TableBox, 2);
  left->addLayout(pickers);
  Table = new QTableWidget(0, 0, EventPart);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  Table->verticalHeader()->hide();
  left->addWidget(Table, 1);
  ProfileLabel = new QLabel(EventPart);
  ProfileLabel->setWordWrap(true);
  left->addWidget(ProfileLabel);
  auto* saveLine = new QHBoxLayout;
  SaveButton = new QPushButton(QStringLiteral("Save standings..."), EventPart);
  SaveButton->setToolTip(
      QStringLiteral("Every class's overall, discipline and round standings as PDF and CSV"));
  PaperBox = new QComboBox(EventPart);
  PaperBox->addItems({QStringLiteral("A4"), QStringLiteral("Letter")});
  SavedLabel = new QLabel(EventPart);
  SavedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  saveLine->addWidget(SaveButton);
  saveLine->addWidget(PaperBox);
  saveLine->addWidget(SavedLabel, 1);
  left->addLayout(saveLine);
  columns->addLayout(left, 3);

  auto* right = new QVBoxLayout;
  auto* profiles = new QGroupBox(QStringLiteral("Rule profiles"), EventPart);
  auto* profilesLayout = new QFormLayout(profiles);
  for (const Discipline d : kDisciplines) {
    // ProfileBoxes is indexed by the discipline's value.
    QComboBox*& box = ProfileBoxes[static_cast<std::size_t>(d)];
    box = new QComboBox(profiles);
    profilesLayout->addRow(QString::fromUtf8(DisciplineName(d)), box);
    // activated fires only on the user's choice, so the programmatic setCurrentIndex calls in
    // ShowProfiles do not land here.
    connect(box, &QComboBox::activated, this, [this, d](int index) { ChooseProfile(d, index); });
  }
  right->addWidget(profiles);
  JudgedEntry = new JudgedEntryPanel(desk_, reporter_, EventPart);
  right->addWidget(JudgedEntry, 1);
  columns->addLayout(right, 2);

  connect(ClassBox, &QComboBox::activated, this, [this] {
    ShowTables();
    ShowTable();
  });
  connect(TableBox, &QComboBox::activated, this, [this] { ShowTable(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] { SaveStandings(); });
  // Sets the first visibility and content, with or without an open event.
  Refresh();
}

void StandingsPage::Refresh() {
  const bool open = desk_.IsOpen();
  NoEventLabel->setVisible(!open);
  EventPart->setVisible(open);
  if (!open) {
    // Dropping shown_ makes the next Refresh with an open event rebuild everything.
    shown_.reset();
    // The blockers keep the clearing below from emitting the boxes' signals.
    const QSignalBlocker classes(ClassBox);
    const QSignalBlocker tables(TableBox);
    ClassBox->clear();
    TableBox->clear();
    Table->setRowCount(0);
    Table->setColumnCount(0);
    ProfileLabel->clear();
    SavedLabel->clear();
    return;
  }
  ShowProfiles();
  JudgedEntry->Refresh();
  std::shared_ptr<const Standings> now = desk_.CurrentStandings();
  // Compares pointers, not contents: the tables are rebuilt only when the desk gives out a new
  // standings object.
  if (now == shown_) return;
  shown_ = std::move(now);
  ShowClasses();
  ShowTables();
  ShowTable();
}

void StandingsPage::Follow() {
  Refresh();
  // Many calls within one turn of the event loop queue only one extra Refresh, which runs on the
  // next turn.
  if (followPending_) return;
  followPending_ = true;
  QTimer::singleShot(0, this, [this] {
    followPending_ = false;
    Refresh();
  });
}

void StandingsPage::ShowClasses() {
  const QSignalBlocker block(ClassBox);
  // Remembers the chosen class by its group string, to pick it again after the list is rebuilt.
  const QString chosen = ClassBox->currentData().toString();
  QStringList names;
  for (const std::string& g : shown_ ? shown_->groups : std::vector<std::string>{}) {
    names << QString::fromStdString(g);
  }
  // The items are rebuilt only when the groups differ in number or order, so an unchanged list is
  // left as it is.
  bool same = ClassBox->count() == names.size();
  for (int i = 0; same && i < names.size(); ++i) same = ClassBox->itemData(i) == names[i];
  if (!same) {
    ClassBox->clear();
    for (const QString& g : names) ClassBox->addItem(ClassName(g.toStdString()), g);
  }
  const int at = ClassBox->findData(chosen);
  // Falls back to the first class, or to -1 when there are none.
  ClassBox->setCurrentIndex(at >= 0 ? at : (ClassBox->count() > 0 ? 0 : -1));
}

void StandingsPage::ShowTables() {
  const QSignalBlocker block(TableBox);
  const QString chosen = TableBox->currentData().toString();
  // Unlike the class box, this box is always refilled; the previous choice is found again by its
  // key.
  TableBox->clear();
  if (!shown_ || ClassBox->currentIndex() < 0) return;
  const std::string group = ClassBox->currentData().toString().toStdString();
  const std::vector<EventRound> rounds = desk_.Rounds();
  // Overall first, then each discipline's standing, then the rounds.
  for (const StandingKind kind :
       {StandingKind::Overall, StandingKind::Discipline, StandingKind::Round}) {
    for (const StandingTable& t : shown_->tables) {
      if (t.group != group || t.kind != kind) continue;
      QString text;
      if (kind == StandingKind::Overall) {
        text = QStringLiteral("Overall");
      } else if (kind == StandingKind::Discipline) {
        text = QString::fromUtf8(DisciplineName(t.discipline));
      } else {
        text = Text(t.title);
        // A round's name comes from the event's round list, for example "2. Heats (discipline)".
        // If no round matches, the table's own title stays; if several match, the last one wins.
        for (const EventRound& r : rounds) {
          if (r.id == t.roundId) {
            text = QStringLiteral("%1. %2 (%3)")
                       .arg(r.number)
                       .arg(Text(r.name))
                       .arg(QString::fromUtf8(DisciplineName(r.discipline)));
          }
        }
      }
      TableBox->addItem(text, TableKey(t));
    }
  }
  const int at = TableBox->findData(chosen);
  TableBox->setCurrentIndex(at >= 0 ? at : (TableBox->count() > 0 ? 0 : -1));
}

const StandingTable* StandingsPage::Chosen() const {
  // Null when there are no standings, no class or table is chosen, or no table has that class and
  // key.
  if (!shown_ || ClassBox->currentIndex() < 0 || TableBox->currentIndex() < 0) return nullptr;
  const std::string group = ClassBox->currentData().toString().toStdString();
  const QString key = TableBox->currentData().toString();
  for (const StandingTable& t : shown_->tables) {
    if (t.group == group && TableKey(t) == key) return &t;
  }
  return nullptr;
}

void StandingsPage::ShowTable() {
  const StandingTable* t = Chosen();
  if (!t) {
    Table->setRowCount(0);
    Table->setColumnCount(0);
    ProfileLabel->clear();
    return;
  }
  QStringList titles{QStringLiteral("Place"), QStringLiteral("Competitor")};
  for (const std::string& c : t->columns) titles << Text(c);
  titles << Text(t->totalColumn);
  Table->setColumnCount(static_cast<int>(titles.size()));
  Table->setHorizontalHeaderLabels(titles);
  Table->setRowCount(static_cast<int>(t->rows.size()));
  for (int r = 0; r < static_cast<int>(t->rows.size()); ++r) {
    const StandingRow& row = t->rows[static_cast<std::size_t>(r)];
    // A place of zero or less is shown as an empty cell.
    QStringList cells{row.place > 0 ? QString::number(row.place) : QString(), Text(row.label)};
    // A row shorter than the columns leaves the rest empty, never a cell of another column.
    for (std::size_t c = 0; c < t->columns.size(); ++c) {
      cells << (c < row.cells.size() ? Text(row.cells[c]) : QString());
    }
    cells << Text(row.totalText);
    for (int c = 0; c < cells.size(); ++c) {
      // Existing items are reused, and only those whose text changed are set.
      QTableWidgetItem* item = Table->item(r, c);
      if (!item) {
        Table->setItem(r, c, new QTableWidgetItem(cells[c]));
      } else if (item->text() != cells[c]) {
        item->setText(cells[c]);
      }
    }
  }
  ProfileLabel->setText(Text(t->profileLine));
}

void StandingsPage::ShowProfiles() {
  for (const Discipline d : kDisciplines) {
    QComboBox* box = ProfileBoxes[static_cast<std::size_t>(d)];
    const RuleProfile now = desk_.Profile(d);
    const std::string canonical = RuleProfileText(now);
    std::vector<std::pair<QString, QString>> items;  // text, data
    int current = -1;
    for (const Shipped& s : ShippedChoices()) {
      // The desk's profile is matched to a shipped one by comparing canonical texts.
      if (s.canonical == canonical) current = static_cast<int>(items.size());
      items.emplace_back(s.name, s.key);
    }
    // For example, with 3 shipped profiles and none matching, the box lists them, the event's own
    // at index 3, and "From file..." last.
    if (current < 0) {  // a profile of the timekeeper's own, read from a file
      current = static_cast<int>(items.size());
      items.emplace_back(Text(now.name), kEventsOwn);
    }
    items.emplace_back(QStringLiteral("From file..."), kFromFile);
    const QSignalBlocker block(box);
    // Rebuilt only when it changed: a refresh after each run leaves an open list alone.
    bool same = box->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < box->count(); ++i) {
      same = box->itemText(i) == items[static_cast<std::size_t>(i)].first &&
             box->itemData(i).toString() == items[static_cast<std::size_t>(i)].second;
    }
    if (!same) {
      box->clear();
      for (const auto& [text, key] : items) box->addItem(text, key);
    }
    // Set after every refresh, so the box always shows the desk's profile, even after a cancelled
    // or failed choice.
    box->setCurrentIndex(current);
    box->setToolTip(Text(ProfileLine(now)));
  }
}

bool StandingsPage::ChooseProfile(Discipline d, int index) {
  QComboBox* box = ProfileBoxes[static_cast<std::size_t>(d)];
  const QString key = box->itemData(index).toString();
  std::string message;
  // Choosing the entry for the profile already in use changes nothing.
  if (key == kEventsOwn) return true;  // kept as it is
  if (key == kFromFile) {
    const QString path = chooseProfileFile(
        QStringLiteral("Rule profile for %1").arg(QString::fromUtf8(DisciplineName(d))));
    if (path.isEmpty()) {
      // The box already shows "From file..."; ShowProfiles puts the selection back on the profile
      // in use.
      ShowProfiles();
      return false;
    }
    const ProfileParse read = ReadRuleProfile(path.toLocal8Bit().toStdString());
    // A file that reads is handed to the desk as canonical text; one that does not gives its read
    // error as the message.
    message = read.profile ? desk_.SetProfile(d, RuleProfileText(*read.profile)) : read.error;
  } else {
    for (const Shipped& s : ShippedChoices()) {
      if (s.key == key) message = desk_.SetProfile(d, s.text);
    }
  }
  // Runs even on failure, so the boxes show whatever profile the desk holds now.
  Refresh();
  // An empty message counts as success; any other is shown to the user.
  if (message.empty()) return true;
  reporter_.ShowMessageBox(message);
  return false;
}

bool StandingsPage::SaveStandings() {
  const std::shared_ptr<const Standings> standings = desk_.CurrentStandings();
  // With no standings, no dialog is opened.
  if (!standings) return false;
  const QString folder = chooseFolder(QStringLiteral("Save standings into"));
  if (folder.isEmpty()) return false;
  const QString base =
      askText(QStringLiteral("Save standings"), QStringLiteral("Start of the file names:"));
  if (base.isEmpty()) return false;
  const StandingsSheetsResult result = WriteStandingsSheets(
      *standings, desk_.Title(), folder.toLocal8Bit().toStdString(), base.toStdString(),
      PaperBox->currentIndex() == 1 ? QPageSize::Letter : QPageSize::A4);
  // The count of written files is shown even when an error follows. For example, 4 written files
  // give "4 files written in <folder>".
  SavedLabel->setText(
      QStringLiteral("%1 files written in %2").arg(result.written.size()).arg(folder));
  if (result.error.empty()) return true;
  reporter_.ShowMessageBox(result.error);
  return false;
}

}  // namespace zelvora
