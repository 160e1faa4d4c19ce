// The window's bindings to the event: the Event and Standings pages, the list box's start list,
// the "Test" switch, who is next, and the corrections of a run. The rules are the desk's; this
// only shows.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>

#include "competitors.h"
#include "correction_dialog.h"
#include "event_desk.h"
#include "event_page.h"
#include "list_texts.h"
#include "main_window.h"
#include "measurement_model.h"
#include "standings_page.h"
#include "start_order.h"
#include "widgets.h"

namespace zelvora {

namespace {

// Builds one StartSlot per start entry, in the same order. Slot i therefore matches entry i and
// startIds_[i], which lets RowOf map SelectAfterRun's answer back to a list row.
std::vector<StartSlot> Slots(const std::vector<EventDesk::StartEntry>& list) {
  std::vector<StartSlot> order;
  order.reserve(list.size());
  for (const EventDesk::StartEntry& e : list) {
    order.push_back({e.competitor.id, e.competitor.row, e.status, e.runs});
  }
  return order;
}

// Gives the index of the first equal id, or -1 when it is absent. For example, ids {7, 3, 9} give
// 2 for id 9 and -1 for id 5.
int RowOf(const std::vector<std::int64_t>& ids, std::int64_t id) {
  const auto found = std::find(ids.begin(), ids.end(), id);
  return found != ids.end() ? static_cast<int>(found - ids.begin()) : -1;
}

}  // namespace

// Inserts Standings and then Event just after the tab that holds StringGrid2. With the Scoreboard
// at index 3, Standings lands at 4 and Event at 5, and any later tab moves right by two.
void TForm1::AttachEvent() {
  const QString folder = QString::fromStdString(parts_.workingFolder);
  StandingsPage1 = new StandingsPage(*desk_, Reporter(), folder);
  const int scoreboard = PageControl1->indexOf(StringGrid2->parentWidget());
  PageControl1->insertTab(scoreboard + 1, StandingsPage1, QStringLiteral("Standings"));
  EventPage1 = new EventPage(*desk_, Reporter(), folder);
  PageControl1->insertTab(scoreboard + 2, EventPage1, QStringLiteral("Event"));
  // The desk's change callback refreshes the whole window. It is set before the first EventChanged
  // below, so later desk changes reach the pages too.
  desk_->SetChanged([this] { EventChanged(); });
  connect(ListBox1, &QListWidget::currentRowChanged, this,
          [this](int row) { Safely([this, row] { EventListPicked(row); }); });
  connect(TestCheckBox, &QCheckBox::toggled, this,
          [this](bool on) { Safely([this, on] { desk_->SetTestRuns(on); }); });
  // Grid rows are 0-based but runs are counted from 1, so the current row 0 corrects run 1. With
  // no current cell, run 1 is used as well.
  connect(CorrectButton, &QPushButton::clicked, this, [this] {
    const QModelIndex current = StringGrid1->currentIndex();
    Safely([this, current] { CorrectRun(current.isValid() ? current.row() + 1 : 1); });
  });
  // A custom menu policy makes the grid emit customContextMenuRequested with the click point,
  // which GridMenu turns into a run row.
  StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(StringGrid1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { GridMenu(at); });
  // CorrectRun shows its dialog only through this member. By default it runs the dialog modally
  // with exec().
  showCorrectionDialog = [](CorrectionDialog& dialog) { dialog.exec(); };
  // The first refresh makes the pages, list, Test box, button and label match the desk's state
  // right away.
  EventChanged();
}

void TForm1::EventChanged() {
  // A refresh that makes the desk report a change (a selection) does not start another.
  if (eventRefreshing_) return;
  eventRefreshing_ = true;
  // The flag is cleared when this object is destroyed, on a normal return or on an exception.
  // Without it, one throw would block every later refresh.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{eventRefreshing_};
  const bool open = desk_->IsOpen();
  EventPage1->Refresh();
  StandingsPage1->Follow();
  ShowEventList();
  {
    // Blocking signals keeps setChecked from emitting toggled, which would send the shown value
    // back to the desk through SetTestRuns.
    const QSignalBlocker block(TestCheckBox);
    TestCheckBox->setChecked(open && desk_->TestRuns());
  }
  TestCheckBox->setVisible(open);
  CorrectButton->setVisible(open);
  // With no event open, a default NextUp is passed on, so the session stops showing the last one.
  const NextUp next = open ? desk_->Next() : NextUp{};
  session_->TellNextUp(next);  // the live page and the broker show it too
  NextUpLabel->setVisible(open);
  // An empty name is shown as an en dash, for example "Next: – · On deck: –".
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("\u2013") : s; };
  NextUpLabel->setText(QString::fromStdString(
      ToDisplayUtf8("Next: " + orDash(next.next) + " \u00b7 On deck: " + orDash(next.onDeck))));
}

void TForm1::ShowEventList() {
  const bool open = desk_->IsOpen();
  if (!open && !showingEvent_) return;  // the file's names, as without events
  // While signals are blocked, clearing, filling and selecting rows do not call EventListPicked.
  const QSignalBlocker block(ListBox1);
  if (!open) {
    // Back to the competitor file's names and their selection.
    showingEvent_ = false;
    ListBox1->clear();
    for (const std::string& line : competitorLines_) {
      ListBox1->addItem(QString::fromStdString(ToDisplayUtf8(line)));
    }
    ListBox1->setCurrentRow(fileListRow_);
    return;
  }
  // The file list's row is saved only when the box switches from file names to the start list, so
  // the closed-event branch above can restore it.
  if (!showingEvent_) fileListRow_ = ListBox1->currentRow();
  showingEvent_ = true;
  const std::vector<EventDesk::StartEntry> list = desk_->StartList();
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  QStringList items;
  for (const EventDesk::StartEntry& e : list) {
    ids.push_back(e.competitor.id);
    names.push_back(BibAndName(e.competitor.row));  // runs are named as the list shows them
    items << QString::fromStdString(ToDisplayUtf8(names.back()));
  }
  // The box is rebuilt only when some text differs. An unchanged start list keeps its items as
  // they are.
  bool same = ListBox1->count() == items.size();
  for (int i = 0; same && i < items.size(); ++i) same = ListBox1->item(i)->text() == items[i];
  if (!same) {
    ListBox1->clear();
    ListBox1->addItems(items);
  }
  startIds_ = std::move(ids);
  startNames_ = std::move(names);
  // The desk's choice is shown; without one, the first who is still to run.
  int row = RowOf(startIds_, desk_->SelectedCompetitor());
  // A 0 passes no one as the runner, so SelectAfterRun picks from the whole list.
  if (row < 0) row = RowOf(startIds_, SelectAfterRun(Slots(list), 0));
  if (row < 0 && !startIds_.empty()) row = 0;
  // With an empty start list, row stays -1, which leaves the box with no current row.
  ListBox1->setCurrentRow(row);
  // The desk is told only when the shown row differs from its choice. Any change this reports
  // while EventChanged runs is stopped by eventRefreshing_.
  if (row >= 0 && desk_->SelectedCompetitor() != startIds_[static_cast<std::size_t>(row)]) {
    desk_->SelectCompetitor(startIds_[static_cast<std::size_t>(row)]);
  }
}

void TForm1::EventListPicked(int row) {
  // Picks are ignored while the file's names are shown, and for rows outside startIds_.
  if (!showingEvent_ || row < 0 || row >= static_cast<int>(startIds_.size())) return;
  desk_->SelectCompetitor(startIds_[static_cast<std::size_t>(row)]);
  EventChanged();  // who is next follows the pick
}

void TForm1::EventRunShown(bool selectNextName) {
  const int row = ListBox1->currentRow();
  // Id 0 stands for "no valid row shown".
  const std::int64_t shown =
      row >= 0 && row < static_cast<int>(startIds_.size()) ? startIds_[row] : 0;
  // The desk may have moved on past the one who ran already; the box's setting decides.
  if (!selectNextName && shown != 0 && desk_->SelectedCompetitor() != shown) {
    desk_->SelectCompetitor(shown);
  }
  EventChanged();
  // This runs after the refresh, so it moves on only when the desk still selects the one who was
  // shown.
  if (selectNextName && desk_->SelectedCompetitor() == shown) SelectNextStart();
}

void TForm1::SelectNextStart() {
  const int row = ListBox1->currentRow();
  const std::int64_t ran =
      row >= 0 && row < static_cast<int>(startIds_.size()) ? startIds_[row] : 0;
  const int next = RowOf(startIds_, SelectAfterRun(Slots(desk_->StartList()), ran));
  // This setCurrentRow is not blocked, so it emits currentRowChanged. EventListPicked then selects
  // the desk's competitor and refreshes.
  if (next >= 0 && next != row) ListBox1->setCurrentRow(next);
}

void TForm1::GridMenu(const QPoint& at) {
  if (!desk_->IsOpen()) return;
  const QModelIndex index = StringGrid1->indexAt(at);
  // The row is 1-based like the runs. A click outside any cell gives 0, and RunAtRow decides
  // whether a menu appears at all.
  const int row = index.isValid() ? index.row() + 1 : 0;
  if (!course().RunAtRow(row)) return;
  QMenu menu(this);
  const QAction* correct = menu.addAction(QStringLiteral("Correct run..."));
  // The click point is in viewport coordinates, so it is mapped from the viewport. exec returns
  // the chosen action, or null when the menu is dismissed.
  if (menu.exec(StringGrid1->viewport()->mapToGlobal(at)) == correct) {
    Safely([this, row] { CorrectRun(row); });
  }
}

// Does nothing unless a desk exists, an event is open and row names a run.
void TForm1::CorrectRun(int row) {
  const TMeasurement* m = course().RunAtRow(row);
  if (!desk_ || !desk_->IsOpen() || !m) return;
  QStringList cells;
  // Empty cells are dropped. The rest are joined with two spaces into the title after "Run N:".
  for (const std::string& cell : ListRowTexts(*m, seps_)) {
    if (!cell.empty()) cells << QString::fromStdString(cell);
  }
  CorrectionDialog dialog(*desk_, Reporter(), row,
                          QStringLiteral("Run %1: %2").arg(ShownNumber(*m)).arg(cells.join("  ")),
                          m->GetName(), TrackBar3->value(), this);
  showCorrectionDialog(dialog);
  // The refresh after the dialog shows any correction it made.
  EventChanged();
}

}  // namespace zelvora
