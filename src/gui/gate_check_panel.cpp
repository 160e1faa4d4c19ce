/*
 * Builds two Diagnostics boxes: one shows the gate adapter's status lines and warnings, the other
 * lists gate edges live. AddEdge records edges into the GateCheck only while the check box is
 * ticked, sets `dirty_` and may play a sound. Refresh runs every 100 ms while the check is on, and
 * once at each toggle or Clear. It redraws both summaries on every call but rebuilds the table
 * only when `dirty_` was set. The sound is opened the first time the sound box is ticked, not at
 * construction.
 */
#include "gate_check_panel.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>

#include "gate_adapter.h"

namespace zelvora {

namespace {

// A top-left aligned, word-wrapped label at fixed coordinates; `parent` owns it.
QLabel* WrappedLabel(QWidget* parent, int left, int top, int width, int height) {
  auto* l = new QLabel(parent);
  l->setGeometry(left, top, width, height);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setWordWrap(true);
  return l;
}

// One line per entry, joined by newlines; an empty vector gives an empty string.
QString Joined(const std::vector<std::string>& lines) {
  QStringList out;
  for (const auto& line : lines) out << QString::fromStdString(line);
  return out.join(QLatin1Char('\n'));
}

}  // namespace

GateAdapterPanel::GateAdapterPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Gate adapter"), parent) {
  Info = WrappedLabel(this, 8, 18, 282, 100);
  Info->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Warnings = WrappedLabel(this, 8, 120, 282, 164);
  Warnings->setStyleSheet(QStringLiteral("color: #b00000;"));
  Warnings->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the remedy, to copy
}

// When simulated, the status is not read: there is no adapter to describe, and any earlier
// warnings are cleared.
void GateAdapterPanel::SetStatus(const GateStatus& status, bool simulated) {
  if (simulated) {
    Info->setText(QStringLiteral("Simulated gate port: no adapter"));
    Warnings->clear();
    return;
  }
  // The info text comes from the adapter, polling and priority; the warnings need only the adapter
  // and polling.
  Info->setText(Joined(AdapterLines(status.adapter, status.polling, status.priority)));
  Warnings->setText(Joined(AdapterWarnings(status.adapter, status.polling)));
}

GateCheckPanel::GateCheckPanel(const MonotonicClock& clock, const WallClock& wallClock,
                               LocaleSeparators seps, QWidget* parent)
    : QGroupBox(QStringLiteral("Gate check"), parent),
      clock_(clock),
      wallClock_(wallClock),
      seps_(seps) {
  CheckBox = new QCheckBox(QStringLiteral("Gate check: list every edge"), this);
  CheckBox->setGeometry(8, 20, 190, 17);
  CheckBox->setToolTip(QStringLiteral(
      "For setting up the course: no run is recorded meanwhile; turned off, the course is armed"));
  SoundBox = new QCheckBox(QStringLiteral("Sound (entry and exit differ)"), this);
  SoundBox->setGeometry(200, 20, 200, 17);
  ClearButton = new QPushButton(QStringLiteral("Clear"), this);
  ClearButton->setGeometry(405, 16, 75, 25);
  EntrySummary = WrappedLabel(this, 8, 44, 474, 17);
  ExitSummary = WrappedLabel(this, 8, 61, 474, 17);
  const QString why = QStringLiteral(
      "More than a few edges on one gate within a few milliseconds: a dirty lens, a swaying "
      "reflector or a loose wire. Told until \"Clear\"");
  EntrySummary->setToolTip(why);
  ExitSummary->setToolTip(why);
  // No rows at first; Refresh sets the row count each time it rebuilds.
  Rows = new QTableWidget(0, kColumns, this);
  Rows->setGeometry(8, 82, 474, 155);
  Rows->setHorizontalHeaderLabels({QStringLiteral("Gate"), QStringLiteral("Level"),
                                   QStringLiteral("Since previous"), QStringLiteral("Count"),
                                   QStringLiteral("Passage"), QStringLiteral("Chatter")});
  Rows->horizontalHeader()->setStretchLastSection(true);
  Rows->setColumnWidth(0, 80);
  Rows->setColumnWidth(1, 36);
  Rows->setColumnWidth(2, 84);
  Rows->setColumnWidth(3, 40);
  Rows->setColumnWidth(4, 130);
  Rows->verticalHeader()->hide();
  Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Rows->setSelectionMode(QAbstractItemView::NoSelection);

  // Only created here; SoundToggled opens it when the sound box is first ticked.
  sound_ = MakeDesktopEdgeSound();
  refresh_.setInterval(100);
  connect(&refresh_, &QTimer::timeout, this, &GateCheckPanel::Refresh);
  // Ticking starts the periodic refresh and unticking stops it; either way the view is redrawn at
  // once rather than up to 100 ms later.
  connect(CheckBox, &QCheckBox::toggled, this, [this](bool on) {
    if (on) {
      refresh_.start();
    } else {
      refresh_.stop();
    }
    Refresh();
  });
  connect(SoundBox, &QCheckBox::toggled, this, &GateCheckPanel::SoundToggled);
  // Sets `dirty_` so the next rebuild shrinks the table to the emptied check instead of leaving
  // the old rows on screen.
  connect(ClearButton, &QPushButton::clicked, this, [this] {
    check_.Clear();
    dirty_ = true;
    Refresh();
  });
  // Fills the summaries; `dirty_` is still false, so the table stays empty.
  Refresh();
}

// The new sound has not been opened, so `soundReady_` is reset; if the box is already ticked it is
// opened now.
void GateCheckPanel::SetSound(std::unique_ptr<EdgeSound> sound) {
  sound_ = std::move(sound);
  soundReady_ = false;
  if (SoundBox->isChecked()) SoundToggled(true);
}

// Opens at most once per sound: unticking closes nothing, and a later tick after a successful open
// returns early. Open's empty answer means success; any other text, or "no sound" when there is
// none, becomes the tooltip.
void GateCheckPanel::SoundToggled(bool on) {
  if (!on || soundReady_) return;
  const std::string why = sound_ ? sound_->Open() : "no sound";
  soundReady_ = why.empty();
  SoundBox->setToolTip(QString::fromStdString(why));
}

// Edges arriving while the check is off are dropped, not queued.
void GateCheckPanel::AddEdge(const GateEdge& edge) {
  if (!CheckBox->isChecked()) return;
  check_.Add(edge);
  dirty_ = true;
  if (SoundBox->isChecked() && soundReady_) {
    // Slot 1 for Cts and 0 for every other line, so entry and exit sounds are spaced apart
    // separately. With Cts edges at 0, 100 and 160 ms, only those at 0 and 160 ms play, because
    // 100 ms is under the 150 ms gap. The initial `-kSoundGapNs` lets an edge at time 0 play.
    std::int64_t& last = lastSoundNs_[edge.line == GateLine::Cts ? 1 : 0];
    if (edge.timeNs - last >= kSoundGapNs) {
      last = edge.timeNs;
      sound_->Play(edge.line);
    }
  }
}

// The summaries are rebuilt on every call because their text depends on the current time. A label
// is set only when its text differs, and it turns red while its line chatters.
void GateCheckPanel::Refresh() {
  const std::int64_t now = clock_.NowNs();
  const TDateTime wallNow = wallClock_.Now();
  const auto summary = [&](QLabel* label, GateLine line) {
    const QString text = QString::fromStdString(check_.Summary(line, now, wallNow, seps_));
    if (label->text() != text) label->setText(text);
    label->setStyleSheet(check_.Chattering(line) ? QStringLiteral("color: #b00000;") : QString());
  };
  summary(EntrySummary, GateLine::Dsr);
  summary(ExitSummary, GateLine::Cts);
  // Reads and clears `dirty_` in one step, so a rebuild happens once per batch of edges or Clear.
  if (!std::exchange(dirty_, false)) return;
  const auto& rows = check_.Rows();
  // At most kShownRows are shown, whatever the check keeps.
  const int n = std::min<int>(kShownRows, static_cast<int>(rows.size()));
  Rows->setRowCount(n);
  for (int r = 0; r < n; ++r) {
    // Newest first: with 5 entries, row 0 shows index 4 and row 4 shows index 0.
    const GateCheckRow& row = rows[rows.size() - 1 - static_cast<std::size_t>(r)];
    const QString cells[] = {
        QString::fromStdString(GateCheck::LineName(row.line)),
        QString::fromStdString(GateCheck::LevelText(row.level)),
        QString::fromStdString(GateCheck::SinceText(row.sincePreviousNs)),
        QString::number(row.count),
        QString::fromStdString(GateCheck::PassageText(row)),
        row.chatter ? QStringLiteral("CHATTER") : QString(),
    };
    for (int c = 0; c < kColumns; ++c) {
      // Items are reused across rebuilds; new ones are made only for rows added since the last
      // one.
      QTableWidgetItem* item = Rows->item(r, c);
      if (!item) Rows->setItem(r, c, item = new QTableWidgetItem);
      item->setText(cells[c]);
    }
  }
}

}  // namespace zelvora
