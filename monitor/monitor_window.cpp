/*
 * Builds the audience screen as a stack of two pages, the result and the standings, above a footer
 * holding the result's stamp and the feed status. Results arrive through ShowText or ShowResult
 * and standings through SetStandings. Each of these updates turns_ and then calls ShowTurn, which
 * picks the page and arms the single-shot turn timer; the timer's timeout calls TakeTurn. Labels
 * ignore their size hints, so FitFonts sets each font from the window's height and the label's
 * share of the width. It runs after every Show, FillStandings and resize.
 */
#include "monitor_window.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "competitors.h"
#include "feed_line.h"

namespace zelvora {

namespace {

// Names come from list files that may be UTF-8 or 8-bit: read them as the timing window does.
QString Decode(const std::string& bytes) {
  return QString::fromStdString(ToDisplayUtf8(bytes));
}

QLabel* MakeLabel(const char* objectName, Qt::Alignment align, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(objectName));
  label->setAlignment(align);
  label->setTextFormat(Qt::PlainText);
  // Ignored size policies keep long text from widening the layout: the stretch factors alone share
  // out the space, and Fit shrinks the font instead.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  return label;
}

// A pixel size of `share` of the height, made smaller when the text would not fit `width`.
void Fit(QLabel* label, double share, int height, int width, bool bold = true) {
  QFont font = label->font();
  font.setBold(bold);
  // For example, height 600 and share 0.38 give 228 px; if that text is 1000 px wide against a
  // width of 700, it becomes 228*700/1000 = 159 px. Neither size goes below 8.
  int px = std::max(8, int(height * share));
  font.setPixelSize(px);
  const int advance = QFontMetrics(font).horizontalAdvance(label->text());
  if (advance > width && advance > 0) font.setPixelSize(std::max(8, px * width / advance));
  label->setFont(font);
}

}  // namespace

MonitorWindow::MonitorWindow(std::function<std::string()> separator, QWidget* parent)
    : QWidget(parent), separator_(std::move(separator)) {
  setWindowTitle(QStringLiteral("Zelvora Monitor"));
  setAutoFillBackground(true);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, Qt::black);
  setPalette(dark);
  // The value label's colour follows its "mode" property, and the standings' place and total
  // columns follow "standing"; Show and the constructor set these properties.
  setStyleSheet(
      QStringLiteral("QLabel { color: white; }"
                     "QLabel#value { color: #ffd400; }"
                     "QLabel#value[mode=\"flagged\"] { color: #ff5030; }"
                     "QLabel#value[mode=\"message\"] { color: #c0c0c0; }"
                     "QLabel#unit, QLabel#other1, QLabel#other2 { color: #d0d0d0; }"
                     "QLabel#penalty { color: #ff9060; }"
                     "QLabel#stamp, QLabel#status { color: #808080; }"
                     "QLabel#standingsTitle { color: #ffd400; }"
                     "QLabel[standing=\"place\"], QLabel[standing=\"total\"] { color: #d0d0d0; }"));

  // The result and the standings take turns on one page of a stack; the footer stays.
  pages_ = new QStackedWidget(this);
  resultPage_ = new QWidget(pages_);
  standingsPage_ = new QWidget(pages_);
  pages_->addWidget(resultPage_);
  pages_->addWidget(standingsPage_);

  name_ = MakeLabel("name", Qt::AlignCenter, resultPage_);
  value_ = MakeLabel("value", Qt::AlignCenter, resultPage_);
  unit_ = MakeLabel("unit", Qt::AlignLeft | Qt::AlignBottom, resultPage_);
  other1_ = MakeLabel("other1", Qt::AlignCenter, resultPage_);
  other2_ = MakeLabel("other2", Qt::AlignCenter, resultPage_);
  penalty_ = MakeLabel("penalty", Qt::AlignCenter, resultPage_);
  // Stamp and status belong to the window, not a page, so they stay in the footer whichever page
  // is current.
  stamp_ = MakeLabel("stamp", Qt::AlignLeft | Qt::AlignVCenter, this);
  status_ = MakeLabel("status", Qt::AlignRight | Qt::AlignVCenter, this);

  auto* valueRow = new QHBoxLayout;
  valueRow->addWidget(value_, 4);
  valueRow->addWidget(unit_, 1);
  auto* othersRow = new QHBoxLayout;
  othersRow->addWidget(other1_);
  othersRow->addWidget(other2_);
  auto* footer = new QHBoxLayout;
  footer->addWidget(stamp_);
  footer->addWidget(status_);

  auto* result = new QVBoxLayout(resultPage_);
  result->setContentsMargins(0, 0, 0, 0);
  // The stretches share the page's height: 18 for the name, 45 for the value row, 16 for the
  // others and 8 for the penalty.
  result->addWidget(name_, 18);
  result->addLayout(valueRow, 45);
  result->addLayout(othersRow, 16);
  result->addWidget(penalty_, 8);

  standingsTitle_ = MakeLabel("standingsTitle", Qt::AlignCenter, standingsPage_);
  auto* table = new QGridLayout;
  // Labels ignore their size hints: the columns get their widths from these shares.
  table->setColumnStretch(0, 1);
  table->setColumnStretch(1, 6);
  table->setColumnStretch(2, 3);
  table->setHorizontalSpacing(18);
  for (int i = 0; i < kMonitorStandingRows; ++i) {
    const std::string n = std::to_string(i);
    StandingLabels row{
        MakeLabel(("standingPlace" + n).c_str(), Qt::AlignRight | Qt::AlignVCenter, standingsPage_),
        MakeLabel(("standingLabel" + n).c_str(), Qt::AlignLeft | Qt::AlignVCenter, standingsPage_),
        MakeLabel(("standingTotal" + n).c_str(), Qt::AlignRight | Qt::AlignVCenter,
                  standingsPage_)};
    row.place->setProperty("standing", QStringLiteral("place"));
    row.total->setProperty("standing", QStringLiteral("total"));
    table->addWidget(row.place, i, 0);
    table->addWidget(row.label, i, 1);
    table->addWidget(row.total, i, 2);
    table->setRowStretch(i, 1);
    standingRows_.push_back(row);
  }
  auto* standings = new QVBoxLayout(standingsPage_);
  standings->setContentsMargins(0, 0, 0, 0);
  standings->addWidget(standingsTitle_, 12);
  standings->addLayout(table, 75);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 8);
  layout->addWidget(pages_, 87);
  layout->addLayout(footer, 5);

  // The timer is held by a shared pointer because the lambda that copies it outlives this scope as
  // now_.
  auto steady = std::make_shared<QElapsedTimer>();
  steady->start();
  now_ = [steady] { return steady->elapsed(); };
  turnTimer_ = new QTimer(this);
  turnTimer_->setObjectName(QStringLiteral("turnTimer"));
  // Single shot, because ShowTurn restarts it for each turn's own remaining time.
  turnTimer_->setSingleShot(true);
  connect(turnTimer_, &QTimer::timeout, this, &MonitorWindow::TakeTurn);

  resize(1024, 600);
  ShowWaiting();
}

void MonitorWindow::ShowWaiting() {
  MonitorTexts t;
  t.value = "Waiting for the first result";
  Show(t, Mode::Message);
}

void MonitorWindow::ShowText(const QByteArray& text) {
  const std::string bytes = text.toStdString();
  // The separator is fetched anew for each text, so a changed setting takes effect on the next
  // result; with no function, "," is used.
  const auto parsed = ParseFeedLine(bytes, separator_ ? separator_() : std::string(","));
  if (!parsed) {
    MonitorTexts t;
    t.value = bytes;
    Show(t, Mode::Message);
  } else {
    const MonitorTexts t = ComposeMonitorTexts(*parsed);
    Show(t, t.flagged ? Mode::Flagged : Mode::Number);
  }
  // The new result gets a whole turn first, and ShowTurn then switches to the result page and
  // re-arms the timer.
  turns_.ResultArrived(now_());
  ShowTurn();
}

void MonitorWindow::ShowResult(const FeedResult& result) {
  const MonitorTexts t = ComposeMonitorTexts(result);
  Show(t, t.flagged ? Mode::Flagged : Mode::Number);
  turns_.ResultArrived(now_());
  ShowTurn();
}

void MonitorWindow::SetStandings(const MonitorStandings& standings) {
  standings_ = standings;
  FillStandings();
  // Whether there is anything to alternate with depends only on the list being non-empty, since
  // ChooseStandingTable falls back to the first table.
  turns_.StandingsChanged(ChooseStandingTable(standings_, group_) != nullptr, now_());
  ShowTurn();
}

void MonitorWindow::SetStandingsSeconds(int seconds) {
  // Negative seconds count as 0, which stops the alternation; 8 s becomes 8000 ms.
  turns_.SetPeriod(std::int64_t{std::max(seconds, 0)} * 1000);
  ShowTurn();
}

void MonitorWindow::SetStandingsClass(const std::string& group) {
  group_ = group;
  // Turns are left alone: changing the class cannot change whether a table exists.
  FillStandings();
}

void MonitorWindow::SetClock(std::function<std::int64_t()> now) {
  now_ = std::move(now);
}

void MonitorWindow::TakeTurn() {
  turns_.Tick(now_());
  ShowTurn();
}

bool MonitorWindow::StandingsShown() const {
  return pages_->currentWidget() == standingsPage_;
}

void MonitorWindow::FillStandings() {
  const MonitorStandingTable* t = ChooseStandingTable(standings_, group_);
  standingsTitle_->setText(t ? Decode(t->title) : QString());
  for (std::size_t i = 0; i < standingRows_.size(); ++i) {
    // Rows beyond the table's length, or every row when there is no table, are cleared.
    const bool used = t && i < t->rows.size();
    const StandingLabels& row = standingRows_[i];
    // "1." so that a place is not read as part of a bib number in the name beside it.
    const bool placed = used && !t->rows[i].place.empty();
    row.place->setText(placed ? Decode(t->rows[i].place) + QLatin1Char('.') : QString());
    row.label->setText(used ? Decode(t->rows[i].label) : QString());
    row.total->setText(used ? Decode(t->rows[i].total) : QString());
  }
  FitFonts();
}

// Shows whose turn it is, and wakes up when the turn ends.
void MonitorWindow::ShowTurn() {
  const bool standings = turns_.Current() == StandingsTurns::Shown::Standings;
  pages_->setCurrentWidget(standings ? standingsPage_ : resultPage_);
  // The stamp belongs to the result, so it is hidden while the standings show.
  stamp_->setVisible(!standings);
  const std::int64_t next = turns_.NextTurnAt();
  // NextTurnAt gives -1 while nothing alternates.
  if (next < 0) {
    turnTimer_->stop();
  } else {
    // A turn already overdue fires at once (0 ms); the wait is capped at one hour so it fits the
    // timer's int.
    turnTimer_->start(static_cast<int>(std::clamp<std::int64_t>(next - now_(), 0, 3600000)));
  }
}

void MonitorWindow::Show(const MonitorTexts& t, Mode mode) {
  mode_ = mode;
  name_->setText(Decode(t.name));
  value_->setText(Decode(t.value));
  // A number stands right against its unit; a word or a message has the row to itself.
  value_->setAlignment(mode == Mode::Number ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
  unit_->setText(Decode(t.unit));
  unit_->setVisible(mode == Mode::Number);
  other1_->setText(Decode(t.other1));
  other2_->setText(Decode(t.other2));
  penalty_->setText(Decode(t.penalty));
  stamp_->setText(Decode(t.stamp));
  // Indexed by the Mode value, so the order must stay Number, Flagged, Message.
  static const char* const kModeNames[] = {"number", "flagged", "message"};
  value_->setProperty("mode", QLatin1String(kModeNames[int(mode)]));
  // A style sheet reads a property selector only when the widget is polished, so the new mode's
  // colour needs an unpolish and polish.
  value_->style()->unpolish(value_);
  value_->style()->polish(value_);
  // The layout is applied at once, with the unit shown or hidden as the new mode wants.
  layout()->activate();
  FitFonts();
}

void MonitorWindow::SetFeedStatus(const QString& status) {
  status_->setText(status);
}

void MonitorWindow::ToggleFullScreen() {
  // Full screen on the screen the window is on now.
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void MonitorWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F11) {
    ToggleFullScreen();
  } else if (event->key() == Qt::Key_Escape && isFullScreen()) {
    // Escape leaves full screen only when the window is in it; otherwise the key goes to QWidget
    // like any other.
    showNormal();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void MonitorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitFonts();
}

void MonitorWindow::FitFonts() {
  const int h = height();
  // 48 is the window layout's left and right margins, 24 + 24.
  const int w = width() - 48;
  const bool number = mode_ == Mode::Number;
  Fit(name_, 0.13, h, w);
  // In number mode the value shares its row 4:1 with the unit, so it gets 4/5 of the width less
  // some room; otherwise it gets the whole row.
  Fit(value_, number ? 0.38 : 0.30, h, number ? w * 4 / 5 - 12 : w);
  Fit(unit_, 0.10, h, w / 5);
  Fit(other1_, 0.09, h, w / 2 - 12);
  Fit(other2_, 0.09, h, w / 2 - 12);
  Fit(penalty_, 0.05, h, w, false);
  Fit(stamp_, 0.03, h, w / 2, false);
  Fit(status_, 0.03, h, w / 2, false);
  Fit(standingsTitle_, 0.08, h, w);
  const double row = 0.065;
  for (const StandingLabels& r : standingRows_) {
    // The columns' shares of the width (see the grid's stretches), less the grid's spacing.
    Fit(r.place, row, h, w / 10 - 24);
    Fit(r.label, row, h, w * 6 / 10 - 24);
    Fit(r.total, row, h, w * 3 / 10 - 24);
  }
}

}  // namespace zelvora
