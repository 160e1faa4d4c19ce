/*
 * Shows one day's runs in a dialog and writes them out as CSV, JSON, a PDF sheet or a printout.
 * The day comes either as a ResultsDay built for the running session or from a history file; for a
 * history file, DayOfHistory builds the heading values and OpenHistoryFile keeps the parsed file
 * alive. The constructor runs Build, then Fill, and then, when the day asks for exit stills,
 * ReadStills. While the stills are read on a pool thread, the PDF and print buttons stay off.
 * Sheet() reads the current control values each time it is called, so every export reflects the
 * chosen unit, course, paper and event name.
 */
#include "results_view.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <set>

#include "competitors.h"
#include "exit_stills.h"
#include "file_error.h"
#include "list_texts.h"
#include "run_export.h"
#include "safe_file.h"

namespace zelvora {
namespace {

// fromStdString reads the bytes as UTF-8.
QString Utf8(const std::string& s) {
  return QString::fromStdString(s);
}

// Copies exactly size() bytes, including any embedded zero bytes, because the length is given
// explicitly.
QByteArray Bytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Cells are enabled and selectable but not editable. Cell c of the vector goes to column c of the
// given row.
void SetRow(QTableWidget* table, int row, const std::vector<QString>& cells) {
  for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
    auto* item = new QTableWidgetItem(cells[static_cast<std::size_t>(c)]);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, c, item);
  }
}

// Starts with no rows and one column per title. The row header is hidden and editing is off.
QTableWidget* MakeTable(const QStringList& titles, QWidget* parent) {
  auto* t = new QTableWidget(0, static_cast<int>(titles.size()), parent);
  t->setHorizontalHeaderLabels(titles);
  t->verticalHeader()->hide();
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

}  // namespace

// The ResultsDay points into day.runs without copying them, so `day` must outlive the result;
// OpenHistoryFile arranges this with owned_.
ResultsDay DayOfHistory(const HistoryDay& day, const QString& fileName) {
  ResultsDay d;
  for (const auto& m : day.runs) d.runs.push_back(m.get());
  d.unread = day.unread;
  d.seps = day.locale;
  d.source = fileName;
  if (!day.runs.empty()) {
    // The date shown is that of the first run only.
    d.date = Utf8(FormatDateTime("dd/mm/yyyy", day.runs.front()->GetStamp(), day.locale));
  }
  // A std::set keeps the distances sorted and without duplicates. For example, speed runs at 50,
  // 30 and 30 m give "30 m, 50 m".
  std::set<std::int32_t> distances;
  for (const auto& m : day.runs) {
    // Only runs with a positive speed contribute a distance.
    if (m->Kmh() > 0) distances.insert(m->RawDistance());
  }
  QStringList texts;
  for (std::int32_t meters : distances) texts << QStringLiteral("%1 m").arg(meters);
  d.distance = texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "));
  // Duo needs at least one run, and none of them with a speed. An empty day therefore stays Normal
  // in km/h, with distance "none" and no date.
  d.duo = !day.runs.empty() && distances.empty();
  d.unit = d.duo ? Unit::Sec : Unit::Kmh;
  return d;
}

// The reading of the exit stills on a pool thread, which tells the view while it is there.
struct ResultsView::StillsReading {
  // Guards `view`, which the pool thread reads in Tell while the destructor clears it on the GUI
  // thread.
  std::mutex mutex;
  ResultsView* view = nullptr;  // null once the view is gone: the reading stops

  // Runs `call(view)` on the view's thread unless the view is gone; false when it is. A call
  // posted before the view goes is dropped with it.
  template <typename F>
  bool Tell(F call) {
    // The lock is held while posting, so the destructor cannot clear `view` between the check and
    // the post.
    const std::lock_guard lock(mutex);
    if (!view) return false;
    QMetaObject::invokeMethod(
        view, [v = view, call = std::move(call)]() mutable { call(v); }, Qt::QueuedConnection);
    return true;
  }
};

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): Build() makes every control first.
ResultsView::ResultsView(ResultsDay day, QWidget* parent) : QDialog(parent), day_(std::move(day)) {
  Build();
  Fill();
  if (day_.exitStills) ReadStills();
}

// The job holds its own shared_ptr to the StillsReading, so that object outlives the view.
// Clearing `view` here makes every later Tell return false.
ResultsView::~ResultsView() {
  if (reading_) {
    const std::lock_guard lock(reading_->mutex);
    reading_->view = nullptr;
  }
}

void ResultsView::ReadStills() {
  // One entry per run, empty where a run has no clip, so stills_ lines up with day_.runs by
  // position.
  std::vector<std::string> clips;
  std::size_t withClip = 0;
  for (const TMeasurement* m : day_.runs) {
    clips.push_back(m->Clip());
    if (!m->Clip().empty()) ++withClip;
  }
  StillsLine->show();
  // With no clips at all, no job starts and the sheet buttons stay enabled.
  if (withClip == 0) {
    StillsLine->setText(QStringLiteral("Exit frames: no run has a clip"));
    return;
  }
  // The buttons stay off until StillsRead, so the sheet is never made while the stills are half
  // read.
  SavePdfButton->setEnabled(false);
  PrintButton->setEnabled(false);
  const std::size_t total = clips.size();
  StillsLine->setText(QStringLiteral("Reading the exit frames for the sheet: 0 of %1").arg(total));
  reading_ = std::make_shared<StillsReading>();
  reading_->view = this;
  // A clip takes tens of milliseconds to read; a day's hundreds would hold up the window.
  QThreadPool::globalInstance()->start([reading = reading_,
                                        folder = QFile::encodeName(day_.clipFolder).toStdString(),
                                        clips = std::move(clips), total]() mutable {
    // The progress callback returns Tell's result, which is false once the view is gone.
    std::vector<QImage> stills = ExitStillsOf(folder, clips, [&](std::size_t done) {
      return reading->Tell([done, total](ResultsView* view) {
        view->StillsLine->setText(
            QStringLiteral("Reading the exit frames for the sheet: %1 of %2").arg(done).arg(total));
      });
    });
    reading->Tell([stills = std::move(stills)](ResultsView* view) mutable {
      view->StillsRead(std::move(stills));
    });
  });
}

// Runs on the view's thread, posted by the job's last Tell.
void ResultsView::StillsRead(std::vector<QImage> stills) {
  stills_ = std::move(stills);
  const auto shown = std::count_if(stills_.begin(), stills_.end(),
                                   [](const QImage& still) { return !still.isNull(); });
  const auto withClip = std::count_if(day_.runs.begin(), day_.runs.end(),
                                      [](const TMeasurement* m) { return !m->Clip().empty(); });
  // For example, 10 runs of which 8 have clips, with 6 stills read, gives "Exit frames on the
  // sheet: 6 of 10 runs; 2 clips could not be read".
  QString line =
      QStringLiteral("Exit frames on the sheet: %1 of %2 runs").arg(shown).arg(stills_.size());
  if (shown < withClip) {
    line += QStringLiteral("; %1 clips could not be read").arg(withClip - shown);
  }
  StillsLine->setText(line);
  SavePdfButton->setEnabled(true);
  PrintButton->setEnabled(true);
}

ResultsView* ResultsView::OpenHistoryFile(const QString& path, QWidget* parent, QString* error) {
  const std::string file = QFile::encodeName(path).toStdString();
  // The whole parsed file sits in one shared_ptr, so it can be shared below.
  auto read = std::make_shared<HistoryFile>(ReadHistoryFile(file));
  if (read->status != ReadStatus::kOk) {
    // The error text is converted from the local 8-bit encoding.
    if (error) *error = QString::fromLocal8Bit(HistoryReadError(file, read->status).c_str());
    return nullptr;
  }
  // The aliasing constructor points at the day but keeps the whole HistoryFile alive. The runs in
  // day_ are raw pointers into it, so owned_ must last as long as the view.
  auto day = std::shared_ptr<HistoryDay>(read, &read->day);
  auto* view = new ResultsView(DayOfHistory(*day, QFileInfo(path).fileName()), parent);
  view->owned_ = std::move(day);
  return view;
}

void ResultsView::Build() {
  setWindowTitle(day_.source.isEmpty() ? QStringLiteral("Results of this session")
                                       : QStringLiteral("Results of %1").arg(day_.source));
  resize(900, 600);
  auto* layout = new QVBoxLayout(this);
  Heading = new QLabel(this);
  Heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(Heading);

  auto* settings = new QHBoxLayout;
  settings->addWidget(new QLabel(QStringLiteral("Event:"), this));
  EventName = new QLineEdit(this);
  EventName->setPlaceholderText(QStringLiteral("Name of the event, for the sheet"));
  EventName->setMaxLength(200);
  settings->addWidget(EventName, 1);
  settings->addWidget(new QLabel(QStringLiteral("Unit:"), this));
  UnitBox = new QComboBox(this);
  UnitBox->addItems({QStringLiteral("Km/h"), QStringLiteral("Mph"), QStringLiteral("Time (sec.)")});
  // This index order (0 km/h, 1 mph, 2 seconds) must match the mapping in Sheet().
  UnitBox->setCurrentIndex(day_.unit == Unit::Kmh ? 0 : day_.unit == Unit::Mph ? 1 : 2);
  settings->addWidget(UnitBox);
  settings->addWidget(new QLabel(QStringLiteral("Course:"), this));
  ModeBox = new QComboBox(this);
  ModeBox->addItems({QStringLiteral("Normal"), QStringLiteral("Duo")});
  ModeBox->setCurrentIndex(day_.duo ? 1 : 0);
  settings->addWidget(ModeBox);
  layout->addLayout(settings);

  Pages = new QTabWidget(this);
  QStringList titles;
  for (const char* t : kListTitles) titles << QString::fromLatin1(t);
  RunList = MakeTable(titles, Pages);
  Board = MakeTable({QStringLiteral("Rank"), QStringLiteral("Name"), QStringLiteral("Km/h"),
                     QStringLiteral("Mph"), QStringLiteral("sec.")},
                    Pages);
  UnreadList = new QListWidget(Pages);
  Pages->addTab(RunList, QStringLiteral("Measurement"));
  Pages->addTab(Board, QStringLiteral("Scoreboard"));
  Pages->addTab(UnreadList, QStringLiteral("Lines not read (%1)").arg(day_.unread.size()));
  // Tab 2 is the list of unread lines; it is shown only when there are some.
  Pages->setTabVisible(2, !day_.unread.empty());
  layout->addWidget(Pages, 1);
  StillsLine = new QLabel(this);
  // Hidden until ReadStills shows it, so days without exit stills have no such line.
  StillsLine->hide();
  layout->addWidget(StillsLine);

  auto* buttons = new QHBoxLayout;
  auto button = [&](const QString& text, auto slot) {
    auto* b = new QPushButton(text, this);
    // Without autoDefault, pressing Enter in the event-name field does not press the button that
    // has focus.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b);
    return b;
  };
  button(QStringLiteral("Export CSV..."), [this] {
    SaveAs(QStringLiteral("Export CSV"), QStringLiteral("CSV files (*.csv)"),
           QStringLiteral(".csv"), [this] { return Csv(); });
  });
  button(QStringLiteral("Export JSON..."), [this] {
    SaveAs(QStringLiteral("Export JSON"), QStringLiteral("JSON files (*.json)"),
           QStringLiteral(".json"), [this] { return Json(); });
  });
  buttons->addSpacing(16);
  PaperBox = new QComboBox(this);
  PaperBox->addItems({QStringLiteral("A4"), QStringLiteral("Letter")});
  buttons->addWidget(PaperBox);
  SavePdfButton = button(QStringLiteral("Save sheet as PDF..."), [this] {
    SaveAs(QStringLiteral("Save results sheet"), QStringLiteral("PDF files (*.pdf)"),
           QStringLiteral(".pdf"), [this] { return Pdf(); });
  });
  PrintButton = button(QStringLiteral("Print sheet..."), [this] { Print(); });
  buttons->addStretch(1);
  button(QStringLiteral("Close"), [this] { close(); });
  layout->addLayout(buttons);

  // Every unit change rebuilds the heading, list and board from a fresh Sheet().
  connect(UnitBox, &QComboBox::currentIndexChanged, this, [this] { Fill(); });
  connect(ModeBox, &QComboBox::currentIndexChanged, this, [this](int mode) {
    // As on the Settings page: "Duo" selects "Time (sec.)", which ranks its runs by time.
    if (mode == 1) UnitBox->setCurrentIndex(2);
    Fill();
  });
}

// stills_ stays empty until StillsRead fills it.
ResultsSheet ResultsView::Sheet() const {
  SheetContent c;
  c.eventName = EventName->text();
  c.date = day_.date;
  c.distance = day_.distance;
  c.unit = UnitBox->currentIndex() == 0   ? Unit::Kmh
           : UnitBox->currentIndex() == 1 ? Unit::Mph
                                          : Unit::Sec;
  c.duo = ModeBox->currentIndex() == 1;
  c.source = day_.source;
  c.seps = day_.seps;
  c.runs = day_.runs;
  c.unread = day_.unread;
  c.exitStills = stills_;
  return ResultsSheet(std::move(c));
}

void ResultsView::Fill() {
  const ResultsSheet sheet = Sheet();
  QString heading = QStringLiteral("%1 runs").arg(day_.runs.size());
  if (!day_.date.isEmpty()) heading += QStringLiteral(" on %1").arg(day_.date);
  heading += QStringLiteral(", distance %1").arg(day_.distance);
  if (!day_.source.isEmpty()) heading += QStringLiteral(", from %1 (read only)").arg(day_.source);
  if (!day_.unread.empty()) {
    heading += QStringLiteral(
                   "; %1 lines could not be read: they are on the last page and in "
                   "the sheet, not in the CSV or JSON")
                   .arg(day_.unread.size());
  }
  Heading->setText(heading);

  // The list as the window shows it: newest first.
  const int n = static_cast<int>(day_.runs.size());
  RunList->setRowCount(n);
  for (int r = 0; r < n; ++r) {
    std::vector<QString> cells;
    for (const std::string& t :
         ListRowTexts(*day_.runs[static_cast<std::size_t>(n - 1 - r)], day_.seps)) {
      cells.push_back(Utf8(t));
    }
    SetRow(RunList, r, cells);
  }
  Board->setRowCount(static_cast<int>(sheet.Board().size()));
  for (const BoardRow& row : sheet.Board()) {
    // Each board row goes to row rank-1, so rows are placed by their rank, not by their order in
    // Board().
    SetRow(Board, row.rank - 1,
           {QString::number(row.rank), Utf8(row.name), Utf8(row.kmh), Utf8(row.mph),
            Utf8(row.seconds)});
  }
  UnreadList->clear();
  for (const HistoryLine& line : day_.unread) {
    UnreadList->addItem(QStringLiteral("line %1: %2")
                            .arg(line.lineNumber)
                            .arg(Utf8(ToDisplayUtf8(line.text.substr(0, 4096)))));
  }
}

// The CSV and JSON cover only the runs; unread lines go nowhere but the sheet and the last tab.
QByteArray ResultsView::Csv() const {
  return Bytes(RunsCsv(day_.runs, day_.seps));
}
QByteArray ResultsView::Json() const {
  return Bytes(RunsJson(day_.runs, day_.seps));
}
QByteArray ResultsView::Pdf() const {
  // Paper index 1 is Letter; any other index gives A4.
  return Sheet().Pdf(PaperBox->currentIndex() == 1 ? QPageSize::Letter : QPageSize::A4);
}

bool ResultsView::Save(const QString& path, const QByteArray& bytes) {
  try {
    // An empty byte array, such as a failed PDF, is treated as a failed save and shown like any
    // other error.
    if (bytes.isEmpty()) throw FileError("The sheet could not be made");
    ReplaceFileSafely(QFile::encodeName(path).toStdString(),
                      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return true;
  } catch (const std::exception& e) {
    QMessageBox::warning(this, windowTitle(), QString::fromLocal8Bit(e.what()));
    return false;
  }
}

void ResultsView::SaveAs(const QString& title, const QString& filter, const QString& suffix,
                         const std::function<QByteArray()>& bytes) {
  QString path = QFileDialog::getSaveFileName(this, title, QString(), filter);
  // A cancelled dialog returns an empty path, so nothing is made or written.
  if (path.isEmpty()) return;
  // For example, "results" becomes "results.csv", while "RESULTS.CSV" is kept as it is.
  if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
  // The bytes are produced only after a path was chosen, so a PDF is never built for a cancelled
  // save.
  Save(path, bytes());
}

void ResultsView::Print() {
  // Zero margins together with full-page mode give the sheet the whole paper to lay itself out on.
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(
      QPageLayout(QPageSize(PaperBox->currentIndex() == 1 ? QPageSize::Letter : QPageSize::A4),
                  QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  printer.setFullPage(true);
  printer.setDocName(EventName->text().isEmpty() ? QStringLiteral("Results") : EventName->text());
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Paint is called only after the print dialog was accepted.
  if (!Sheet().Paint(printer)) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("The sheet could not be printed"));
  }
}

QGroupBox* MakeResultsGroup(QWidget* page, std::function<ResultsDay()> live,
                            const QString& folder) {
  auto* group = new QGroupBox(QStringLiteral("Results"), page);
  auto* layout = new QHBoxLayout(group);
  auto* session = new QPushButton(QStringLiteral("Results of this session..."), group);
  auto* past = new QPushButton(QStringLiteral("Open a history file..."), group);
  layout->addWidget(session);
  layout->addWidget(past);
  // live() is called on each click, so every session view is a snapshot taken when it opens.
  QObject::connect(session, &QPushButton::clicked, group, [page, live = std::move(live)] {
    auto* view = new ResultsView(live(), page->window());
    // Each dialog deletes itself when closed; it is parented to the page's window.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
  });
  QObject::connect(past, &QPushButton::clicked, group, [page, folder] {
    const QString path =
        QFileDialog::getOpenFileName(page->window(), QStringLiteral("Open a history file"), folder,
                                     QStringLiteral("History files (*.history);;All files (*)"));
    if (path.isEmpty()) return;
    QString error;
    // On failure there is no view, and the error filled in by OpenHistoryFile is shown instead.
    ResultsView* view = ResultsView::OpenHistoryFile(path, page->window(), &error);
    if (!view) {
      QMessageBox::warning(page->window(), QStringLiteral("Open a history file"), error);
      return;
    }
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
  });
  return group;
}

}  // namespace zelvora
