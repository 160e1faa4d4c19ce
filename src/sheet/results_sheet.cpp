/*
 * Lays out and paints the results sheet: a heading, the ranking table, a bar chart of every run,
 * the runs table with each run's exit still under its text, and the lines of the file that could
 * not be read. Layout cuts the sheet into pages of positioned blocks, measured in points, and
 * RowHeight gives each block's height to Layout. PaintPage draws each block inside the rectangle
 * Layout gave it, so both must agree on every height. Paint scales a paged device's painter to
 * points and runs Layout and PaintPage page by page, and Pdf drives Paint into an in-memory PDF.
 */
#include "results_sheet.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "competitors.h"
#include "list_texts.h"
#include "scoreboard.h"

namespace zelvora {
namespace {

// Sizes in points. Fonts are given in pixels and the painter is scaled to points, so a font of
// 9 pixels is 9 points on every device and the layout's measures hold on all of them.
constexpr int kBodyPx = 9;
constexpr int kTitlePx = 18;
constexpr int kSectionPx = 12;
// Space inside each cell, on every side, between its border and its text.
constexpr double kPad = 2;
constexpr double kChartHeight = 190;
constexpr int kMaxRunLines = 6;     // a remark longer than this is cut on the sheet
constexpr int kMaxUnreadLines = 4;  // so is a very long unread line

// Hinting is turned off so glyphs are not fitted to a device's pixel grid, which keeps measured
// text widths the same on screen and in a 300 dpi PDF.
QFont Font(int px, bool bold = false) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(px);
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// Column widths of the tables; -1 takes the rest of the width.
const std::vector<double> kBoardColumns = {36, -1, 64, 64, 64};
// Eight columns: the run's number, then the seven list texts; columns 2 and 7 are the ones whose
// wrapped lines set a run row's height.
const std::vector<double> kRunColumns = {34, 50, 130, 52, 52, 52, 26, -1};
const std::vector<double> kUnreadColumns = {40, -1};

// Fixed widths are kept, and each -1 column gets what is left, at least 20 points. For example,
// kBoardColumns in 500 points: the fixed columns take 36 + 3 × 64 = 228, so the name column gets
// 272.
std::vector<double> Widths(const std::vector<double>& columns, double width) {
  double fixed = 0;
  for (double c : columns) fixed += std::max(c, 0.0);
  std::vector<double> out;
  out.reserve(columns.size());
  for (double c : columns) out.push_back(c < 0 ? std::max(width - fixed, 20.0) : c);
  return out;
}

QString Utf8(const std::string& s) {
  return QString::fromStdString(s);
}

// `text` in the lines it takes in `width` at the body font: broken between words, and inside a
// word only where that word alone is wider than the column. At least one line.
QStringList WrapLines(const QString& text, double width) {
  QStringList lines;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Carriage returns are dropped and each newline starts a paragraph of its own, so a line break
  // in the text always breaks the cell's line too.
  for (const QString& paragraph :
       QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, Font(kBodyPx));
    layout.setTextOption(option);
    layout.beginLayout();
    bool any = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // Trimmed, so the space at a break does not start or end a shown line.
      lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
      any = true;
    }
    layout.endLayout();
    // An empty paragraph makes no QTextLayout line, yet it still takes one line on the sheet, and
    // this also guarantees at least one line overall.
    if (!any) lines << QString();
  }
  return lines;
}

// Lines that `text` takes in a cell `width` wide, at least one, at most `cap`.
int LinesFor(const QString& text, double width, int cap) {
  // The padding is taken off here exactly as DrawCells takes it off its cell, so the count matches
  // the lines that will be drawn.
  const auto lines = static_cast<int>(WrapLines(text, width - 2 * kPad).size());
  return std::clamp(lines, 1, cap);
}

// The painter is scaled to points, so this spacing is in points too.
double LineHeight() {
  return QFontMetricsF(Font(kBodyPx)).lineSpacing();
}

// Expects ListRowTexts to give at least seven texts; cells 1 to 7 are those texts, in order.
std::vector<QString> RunCells(const SheetContent& c, const TMeasurement& m) {
  const auto texts = ListRowTexts(m, c.seps);
  return {QString::number(ShownNumber(m)),
          Utf8(texts[0]),
          Utf8(texts[1]),
          Utf8(texts[2]),
          Utf8(texts[3]),
          Utf8(texts[4]),
          Utf8(texts[5]),
          Utf8(texts[6])};
}

std::vector<QString> BoardCells(const BoardRow& row) {
  return {QString::number(row.rank), Utf8(row.name), Utf8(row.kmh), Utf8(row.mph),
          Utf8(row.seconds)};
}

std::vector<QString> UnreadCells(const HistoryLine& line) {
  return {QString::number(line.lineNumber), Utf8(ToDisplayUtf8(line.text))};
}

const std::vector<QString> kBoardTitles = {QStringLiteral("Rank"), QStringLiteral("Name"),
                                           QStringLiteral("Km/h"), QStringLiteral("Mph"),
                                           QStringLiteral("sec.")};
// Built again on each call, from the list's own titles, behind the "No." column.
std::vector<QString> RunTitles() {
  std::vector<QString> t = {QStringLiteral("No.")};
  for (const char* title : kListTitles) t.push_back(QString::fromLatin1(title));
  return t;
}
const std::vector<QString> kUnreadTitles = {QStringLiteral("Line"),
                                            QStringLiteral("Text as it stands in the file")};

QString HeadingInfo(const SheetContent& c) {
  const char* unit = c.unit == Unit::Kmh ? "Km/h" : c.unit == Unit::Mph ? "Mph" : "Time (sec.)";
  return QStringLiteral("Date: %1     Distance: %2     Unit: %3     Course: %4")
      .arg(c.date, c.distance, QString::fromLatin1(unit),
           c.duo ? QStringLiteral("Duo") : QStringLiteral("Normal"));
}

// The count of notes sets the heading's height in RowHeight, and PaintPage draws these same notes,
// so both go through this one function.
QStringList HeadingNotes(const SheetContent& c) {
  QStringList notes;
  notes << QStringLiteral("%1 runs").arg(c.runs.size());
  if (!c.source.isEmpty()) notes << QStringLiteral("From %1").arg(c.source);
  if (!c.unread.empty()) {
    notes << QStringLiteral("%1 lines of the file could not be read; they are listed at the end")
                 .arg(c.unread.size());
  }
  return notes;
}

// A nice step for about `count` ticks up to `top`.
double TickStep(double top, int count) {
  const double raw = top / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

}  // namespace

double ChartValue(const SheetContent& c, const TMeasurement& m) {
  if (!SpeedMode(c.unit)) return m.Seconds();
  return c.unit == Unit::Mph ? m.Mph() : m.Kmh();
}

QString ChartCaption(const SheetContent& c) {
  if (!SpeedMode(c.unit)) return QStringLiteral("Seconds");
  return c.unit == Unit::Mph ? QStringLiteral("Mph") : QStringLiteral("Km/h");
}

// board_ reads content_ after the move, so content_ has to come before board_ among the members.
// ranked_ then keeps each row's run, in board order.
ResultsSheet::ResultsSheet(SheetContent content)
    : content_(std::move(content)),
      board_(BoardRows(content_.runs, content_.unit, content_.seps, kEveryRun)) {
  ranked_.reserve(board_.size());
  for (const BoardRow& row : board_) ranked_.push_back(row.run);
}

double ResultsSheet::RowHeight(SheetBlock::Kind kind, int index, double width) const {
  const double line = LineHeight();
  switch (kind) {
    case SheetBlock::kHeading:
      // The title line, two body lines for the info line (PaintPage draws it, then moves down by
      // two lines), one line per note, and 8 points of space.
      return QFontMetricsF(Font(kTitlePx, true)).lineSpacing() + line * 2 +
             line * static_cast<double>(HeadingNotes(content_).size()) + 8;
    case SheetBlock::kSectionTitle:
      return QFontMetricsF(Font(kSectionPx, true)).lineSpacing() + 10;
    case SheetBlock::kTableHeader:
    case SheetBlock::kBoardRow:
      return line + 2 * kPad;
    case SheetBlock::kRunRow:
      // The text part, plus a band of kStillHeight and a pad below it, only when the run has a
      // usable still.
      return RunTextHeight(index, width) + (StillOf(index) ? kStillHeight + kPad : 0);
    case SheetBlock::kUnreadRow: {
      const auto w = Widths(kUnreadColumns, width);
      const auto cells = UnreadCells(content_.unread[static_cast<std::size_t>(index)]);
      return LinesFor(cells[1], w[1], kMaxUnreadLines) * line + 2 * kPad;
    }
    case SheetBlock::kChart:
      return kChartHeight;
  }
  // Reached only for a kind outside the cases above.
  return line;
}

// The taller of the two wrapping columns decides the height, each capped at kMaxRunLines. For
// example, 3 lines give 3 × line spacing + 4 points.
double ResultsSheet::RunTextHeight(int index, double width) const {
  const auto w = Widths(kRunColumns, width);
  const auto cells = RunCells(content_, *content_.runs[static_cast<std::size_t>(index)]);
  const int lines =
      std::max(LinesFor(cells[2], w[2], kMaxRunLines), LinesFor(cells[7], w[7], kMaxRunLines));
  return lines * LineHeight() + 2 * kPad;
}

const QImage* ResultsSheet::StillOf(int index) const {
  const auto i = static_cast<std::size_t>(index);
  // exitStills may be shorter than runs, or may hold null images for clips that could not be read;
  // such runs get no still band.
  if (index < 0 || i >= content_.exitStills.size()) return nullptr;
  const QImage& still = content_.exitStills[i];
  return still.isNull() || still.width() <= 0 || still.height() <= 0 ? nullptr : &still;
}

QRectF ResultsSheet::StillRect(const SheetBlock& block) const {
  if (block.kind != SheetBlock::kRunRow) return {};
  const QImage* still = StillOf(block.index);
  if (!still) return {};
  // The picture's own shape, kStillHeight high unless that makes it too wide.
  const double aspect = static_cast<double>(still->width()) / still->height();
  double w = kStillHeight * aspect;
  double h = kStillHeight;
  if (w > kStillMaxWidth) {
    w = kStillMaxWidth;
    h = w / aspect;
  }
  // Starts under the second column, past the number column.
  const double left = block.rect.left() + kRunColumns[0] + kPad;
  // Uses the same RunTextHeight as RowHeight, so the picture sits in the band added below the
  // row's text.
  const double top = block.rect.top() + RunTextHeight(block.index, block.rect.width());
  return {left, top + (kStillHeight - h) / 2, w, h};
}

// `page` is the full page in points. Block rectangles are in page coordinates, margins included,
// and the bottom leaves room for the footer.
std::vector<SheetPage> ResultsSheet::Layout(QSizeF page) const {
  const double width = page.width() - 2 * kMargin;
  const double bottom = page.height() - kMargin - kFooter;
  std::vector<SheetPage> pages(1);
  double y = kMargin;
  auto fits = [&](double h) { return y + h <= bottom; };
  auto newPage = [&] {
    pages.emplace_back();
    y = kMargin;
  };
  auto put = [&](SheetBlock::Kind kind, int index, int section, double h) {
    pages.back().blocks.push_back({kind, index, section, QRectF(kMargin, y, width, h)});
    y += h;
  };
  // Rows that do not fit start a new page, where the header is repeated before them.
  auto table = [&](int section, SheetBlock::Kind rowKind, int rows) {
    const double title = RowHeight(SheetBlock::kSectionTitle, -1, width);
    const double header = RowHeight(SheetBlock::kTableHeader, -1, width);
    // A title stays with its header and first row.
    const double first = rows > 0 ? RowHeight(rowKind, 0, width) : 0;
    // No new page while the current one is still empty, since a fresh page would give no more
    // room.
    if (!fits(title + header + first) && !pages.back().blocks.empty()) newPage();
    put(SheetBlock::kSectionTitle, -1, section, title);
    put(SheetBlock::kTableHeader, -1, section, header);
    for (int i = 0; i < rows; ++i) {
      const double h = RowHeight(rowKind, i, width);
      if (!fits(h)) {
        newPage();
        put(SheetBlock::kTableHeader, -1, section, header);  // the header again on every page
      }
      put(rowKind, i, section, h);
    }
  };

  // The heading always opens the first page.
  put(SheetBlock::kHeading, -1, -1, RowHeight(SheetBlock::kHeading, -1, width));
  table(kBoard, SheetBlock::kBoardRow, static_cast<int>(ranked_.size()));
  // The chart is left out when there are no runs, so PaintChart never divides by a zero run count.
  // Its title moves with it to a new page.
  if (!content_.runs.empty()) {
    const double title = RowHeight(SheetBlock::kSectionTitle, -1, width);
    if (!fits(title + kChartHeight)) newPage();
    put(SheetBlock::kSectionTitle, -1, kChartSection, title);
    put(SheetBlock::kChart, -1, kChartSection, kChartHeight);
  }
  // Always laid out; with no runs this gives just a title and a header.
  table(kRuns, SheetBlock::kRunRow, static_cast<int>(content_.runs.size()));
  if (!content_.unread.empty()) {
    table(kUnread, SheetBlock::kUnreadRow, static_cast<int>(content_.unread.size()));
  }
  return pages;
}

namespace {

// Columns advance by their widths; cells beyond the last width are not drawn.
void DrawCells(QPainter& p, const QRectF& rect, const std::vector<double>& widths,
               const std::vector<QString>& cells, bool wrap) {
  double x = rect.left();
  for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
    const QRectF cell(x + kPad, rect.top() + kPad, widths[i] - 2 * kPad, rect.height() - 2 * kPad);
    if (wrap) {
      p.save();
      // Clipped, so a wrapped line can never spill into the next cell or row.
      p.setClipRect(cell);
      const QStringList lines = WrapLines(cells[i], cell.width());
      const double step = LineHeight();
      // As many as the row has room for; the last one shown says when more was cut.
      const auto room =
          static_cast<qsizetype>(std::max(1.0, std::floor(cell.height() / step + 0.01)));
      for (qsizetype k = 0; k < lines.size() && k < room; ++k) {
        QString shown = lines[k];
        // An ellipsis is appended before eliding, so the last shown line ends in "…" even when it
        // would have fit.
        if (k == room - 1 && lines.size() > room) {
          shown = p.fontMetrics().elidedText(shown + QStringLiteral("\u2026"), Qt::ElideRight,
                                             static_cast<int>(cell.width()));
        }
        p.drawText(
            QRectF(cell.left(), cell.top() + static_cast<double>(k) * step, cell.width(), step),
            Qt::AlignLeft | Qt::AlignTop, shown);
      }
      p.restore();
    } else {
      // A single line, elided at the right when it is wider than the cell.
      const QString shown =
          p.fontMetrics().elidedText(cells[i], Qt::ElideRight, static_cast<int>(cell.width()));
      p.drawText(cell, Qt::AlignLeft | Qt::AlignTop, shown);
    }
    x += widths[i];
  }
}

}  // namespace

void ResultsSheet::PaintChart(QPainter& p, double /*scale*/, const QRectF& rect) const {
  const auto& runs = content_.runs;
  // Room is kept at the left for the value labels, at the top for the captions, and below the plot
  // for the run numbers and the axis title.
  const QRectF plot(rect.left() + 44, rect.top() + 18, rect.width() - 52, rect.height() - 40);
  double top = 0;
  for (const TMeasurement* m : runs) top = std::max(top, ChartValue(content_, *m));
  // With no positive value, 1 stands in as the top, so the scale never divides by zero.
  if (top <= 0) top = 1;
  const double step = TickStep(top, 5);
  // Rounded up to whole steps; top 37 with a step of 10 becomes 40, giving grid lines at 0, 10,
  // 20, 30 and 40.
  top = std::ceil(top / step) * step;

  p.setFont(Font(kBodyPx - 1));
  p.setPen(QPen(QColor(200, 200, 200), 0.5));
  // Counted in whole ticks: top is a whole number of steps.
  const int steps = static_cast<int>(std::lround(top / step));
  for (int k = 0; k <= steps; ++k) {
    const double v = k * step;
    const double y = plot.bottom() - v / top * plot.height();
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    // Black for the label, then grey again for the next grid line.
    p.setPen(Qt::black);
    p.drawText(QRectF(rect.left(), y - 6, 40, 12), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(v, 'g', 6));
    p.setPen(QPen(QColor(200, 200, 200), 0.5));
  }
  p.setPen(Qt::black);
  p.drawText(QRectF(rect.left(), rect.top(), 200, 14), Qt::AlignLeft | Qt::AlignTop,
             ChartCaption(content_));

  const double n = static_cast<double>(runs.size());
  const double slot = plot.width() / n;
  // Bars take three quarters of their slot, unless the slot is 3 points or less, where they fill
  // it.
  const double bar = slot > 3 ? slot * 0.75 : slot;
  const TMeasurement* best = Best();
  QRectF bestBar;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const double v = ChartValue(content_, *runs[i]);
    const double h = v / top * plot.height();
    const QRectF r(plot.left() + static_cast<double>(i) * slot + (slot - bar) / 2,
                   plot.bottom() - h, bar, h);
    // Matched by pointer; the best run's bar is only recorded here and is drawn after the loop.
    if (runs[i] == best) {
      bestBar = r;
      continue;
    }
    p.fillRect(r, QColor(70, 110, 160));
  }
  // The best run last, so no neighbour hides it, with its marker above it.
  if (best) {
    p.fillRect(bestBar, QColor(215, 90, 20));
    const QPointF tip(bestBar.center().x(), bestBar.top() - 2);
    QPolygonF marker;
    marker << tip << tip + QPointF(-4, -7) << tip + QPointF(4, -7);
    p.setBrush(QColor(215, 90, 20));
    p.setPen(Qt::NoPen);
    p.drawPolygon(marker);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    const auto texts = ListRowTexts(*best, content_.seps);
    // The shown value comes from the same list texts as the table: text 3 for Mph, text 2 for
    // other speed units, text 4 for seconds.
    const QString value = SpeedMode(content_.unit)
                              ? Utf8(content_.unit == Unit::Mph ? texts[3] : texts[2])
                              : Utf8(texts[4]);
    p.drawText(QRectF(rect.left() + 200, rect.top(), rect.width() - 200, 14),
               Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("Best: No. %1  %2  %3 %4")
                   .arg(ShownNumber(*best))
                   .arg(Utf8(texts[1]), value, ChartCaption(content_)));
  }
  p.setPen(QPen(Qt::black, 0.75));
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  p.drawLine(plot.bottomLeft(), plot.topLeft());
  // Run numbers under the axis: the first, the last and a few between.
  const int ticks = std::min<int>(static_cast<int>(runs.size()), 10);
  for (int t = 0; t < ticks; ++t) {
    const std::size_t i =
        ticks == 1 ? 0 : static_cast<std::size_t>(std::llround(t * (n - 1) / (ticks - 1)));
    const double x = plot.left() + (static_cast<double>(i) + 0.5) * slot;
    p.drawText(QRectF(x - 20, plot.bottom() + 2, 40, 12), Qt::AlignHCenter | Qt::AlignTop,
               QString::number(ShownNumber(*runs[i])));
  }
  p.drawText(QRectF(plot.left(), plot.bottom() + 12, plot.width(), 12),
             Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Run, in run order"));
}

void ResultsSheet::PaintPage(QPainter& p, double scale, const SheetPage& page, int number,
                             int count, QSizeF size) const {
  // Every block is drawn inside the rectangle Layout gave it; the heights used here match
  // RowHeight's.
  const double line = LineHeight();
  for (const SheetBlock& b : page.blocks) {
    const QRectF& r = b.rect;
    switch (b.kind) {
      case SheetBlock::kHeading: {
        p.setFont(Font(kTitlePx, true));
        const double title = QFontMetricsF(p.font()).lineSpacing();
        p.drawText(QRectF(r.left(), r.top(), r.width(), title), Qt::AlignLeft | Qt::AlignTop,
                   content_.eventName.isEmpty() ? QStringLiteral("Results") : content_.eventName);
        p.setFont(Font(kBodyPx + 1));
        // Four points below the title; the notes start two body lines below the info line, as
        // RowHeight counted.
        double y = r.top() + title + 4;
        p.drawText(QRectF(r.left(), y, r.width(), line * 1.2), Qt::AlignLeft | Qt::AlignTop,
                   HeadingInfo(content_));
        y += line * 2;
        p.setFont(Font(kBodyPx));
        for (const QString& note : HeadingNotes(content_)) {
          p.drawText(
              QRectF(r.left(), y, r.width(), line), Qt::AlignLeft | Qt::AlignTop,
              p.fontMetrics().elidedText(note, Qt::ElideMiddle, static_cast<int>(r.width())));
          y += line;
        }
        break;
      }
      case SheetBlock::kSectionTitle: {
        // Indexed by the block's section number, so the section constants have to follow this
        // order.
        static const char* const kTitles[] = {"Ranking", "Runs in run order", "Every run",
                                              "Lines of the file that could not be read"};
        p.setFont(Font(kSectionPx, true));
        p.drawText(r.adjusted(0, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromLatin1(kTitles[b.section]));
        break;
      }
      case SheetBlock::kTableHeader: {
        p.setFont(Font(kBodyPx, true));
        const auto& titles = b.section == kBoard  ? kBoardTitles
                             : b.section == kRuns ? RunTitles()
                                                  : kUnreadTitles;
        const auto& columns = b.section == kBoard  ? kBoardColumns
                              : b.section == kRuns ? kRunColumns
                                                   : kUnreadColumns;
        p.fillRect(r, QColor(230, 230, 230));
        DrawCells(p, r, Widths(columns, r.width()), titles, false);
        break;
      }
      case SheetBlock::kBoardRow:
        p.setFont(Font(kBodyPx));
        DrawCells(p, r, Widths(kBoardColumns, r.width()),
                  BoardCells(board_[static_cast<std::size_t>(b.index)]), false);
        break;
      case SheetBlock::kRunRow: {
        p.setFont(Font(kBodyPx));
        // Only the text part is given to DrawCells, so the count of wrapped lines that fit leaves
        // the still band free.
        const QRectF text(r.topLeft(), QSizeF(r.width(), RunTextHeight(b.index, r.width())));
        DrawCells(p, text, Widths(kRunColumns, r.width()),
                  RunCells(content_, *content_.runs[static_cast<std::size_t>(b.index)]), true);
        if (const QRectF still = StillRect(b); !still.isEmpty()) {
          p.drawImage(still, *StillOf(b.index));
          // A thin frame, so that a pale picture still shows its edge on paper.
          p.setPen(QPen(QColor(90, 90, 90), 0.5));
          p.drawRect(still);
          p.setPen(Qt::black);
        }
        break;
      }
      case SheetBlock::kUnreadRow:
        p.setFont(Font(kBodyPx));
        DrawCells(p, r, Widths(kUnreadColumns, r.width()),
                  UnreadCells(content_.unread[static_cast<std::size_t>(b.index)]), true);
        break;
      case SheetBlock::kChart:
        PaintChart(p, scale, r);
        break;
    }
    // A thin rule under every table row, but not under titles, headers or the chart.
    if (b.kind == SheetBlock::kBoardRow || b.kind == SheetBlock::kRunRow ||
        b.kind == SheetBlock::kUnreadRow) {
      p.setPen(QPen(QColor(210, 210, 210), 0.5));
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.setPen(Qt::black);
    }
  }
  p.setFont(Font(kBodyPx - 1));
  // The footer sits inside the bottom margin, below Layout's bottom edge. The event name is kept
  // to half its width so it stays clear of the page number.
  const QRectF footer(kMargin, size.height() - kMargin - 12, size.width() - 2 * kMargin, 12);
  p.drawText(footer, Qt::AlignLeft | Qt::AlignBottom,
             p.fontMetrics().elidedText(content_.eventName, Qt::ElideRight,
                                        static_cast<int>(footer.width() / 2)));
  p.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
             QStringLiteral("Page %1 of %2").arg(number).arg(count));
}

bool ResultsSheet::Paint(QPagedPaintDevice& device) const {
  // Layout works on the full page in points, margins included, as its rectangles do.
  const QSizeF size = device.pageLayout().fullRect(QPageLayout::Point).size();
  const std::vector<SheetPage> pages = Layout(size);
  QPainter p;
  if (!p.begin(&device)) return false;
  // Points on every device; the device's own margins are taken off by the painter's origin.
  const QRectF paint = device.pageLayout().paintRect(QPageLayout::Point);
  // For example, at 300 dpi the scale is 300 / 72 ≈ 4.17, so one painter unit is one point.
  const double scale = device.logicalDpiX() / 72.0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Every page but the first needs newPage; the device already opened the first one in begin.
    if (i > 0) device.newPage();
    // Reset for each page, so every page gets the same scale and origin.
    p.resetTransform();
    p.scale(scale, scale);
    p.translate(-paint.left(), -paint.top());
    p.setPen(Qt::black);
    PaintPage(p, scale, pages[i], static_cast<int>(i) + 1, static_cast<int>(pages.size()), size);
  }
  // False when begin failed, and otherwise whatever end reports.
  return p.end();
}

QByteArray ResultsSheet::Pdf(QPageSize::PageSizeId paper) const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageLayout(
        QPageLayout(QPageSize(paper), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setResolution(300);
    writer.setTitle(content_.eventName.isEmpty() ? QStringLiteral("Results") : content_.eventName);
    writer.setCreator(QStringLiteral("Zelvora"));
    // An empty array on failure, rather than part of a PDF.
    if (!Paint(writer)) return {};
  }
  // The writer's block has closed by now, so the bytes hold the finished document.
  return bytes;
}

}  // namespace zelvora
