// The results sheet of a day: heading, the board in the scoreboard's order, a chart of the runs
// in run order, every run with its penalty and remark, and the lines of a history file that
// could not be read. Laid out in points on A4 or Letter, portrait, over as many pages as it
// takes, each numbered.
#pragma once

#include <QImage>
#include <QPageSize>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <string>
#include <vector>

#include "course.h"
#include "datetime.h"
#include "history_reader.h"
#include "measurement.h"
#include "scoreboard.h"

class QIODevice;
class QPagedPaintDevice;
class QPainter;

namespace zelvora {

struct SheetContent {
  QString eventName;  // as the operator typed it
  QString date;       // "dd/mm/yyyy" of the day
  QString distance;   // "30 m"; several when the day had several
  Unit unit = Unit::Kmh;
  bool duo = false;  // told in the heading; the unit alone decides the order
  QString source;    // the history file looked back at; empty for the running day
  LocaleSeparators seps;
  std::vector<const TMeasurement*> runs;  // in run order
  std::vector<HistoryLine> unread;        // lines of the file that could not be read
  // Each run's frame at its exit edge, by run position (a null image: none); empty: no stills.
  std::vector<QImage> exitStills;
};

// What the chart shows of a run, in the board's unit: km/h, mph, or seconds (the board's
// speed mode decides, SpeedMode).
double ChartValue(const SheetContent& content, const TMeasurement& m);
QString ChartCaption(const SheetContent& content);  // "Km/h", "Mph" or "Seconds"

// Where each part of the sheet goes. Positions in points from the page's top left corner.
struct SheetBlock {
  enum Kind { kHeading, kSectionTitle, kTableHeader, kBoardRow, kRunRow, kChart, kUnreadRow };
  Kind kind = kHeading;
  int index = -1;    // the row of its table (rank - 1, run position, unread line)
  int section = -1;  // kSectionTitle, kTableHeader: which table
  QRectF rect;
};
struct SheetPage {
  std::vector<SheetBlock> blocks;
};

class ResultsSheet {
 public:
  enum Section { kBoard, kChartSection, kRuns, kUnread };

  explicit ResultsSheet(SheetContent content);

  const SheetContent& Content() const { return content_; }
  // The runs in the board's order.
  const std::vector<const TMeasurement*>& Ranked() const { return ranked_; }
  // The board's rows, every run on them.
  const std::vector<BoardRow>& Board() const { return board_; }
  // The rank-1 run, or null without runs.
  const TMeasurement* Best() const { return ranked_.empty() ? nullptr : ranked_.front(); }

  // Where the exit still of a run row is drawn, under the row's text from the time column on;
  // an empty rectangle for a run without one (or another kind of block).
  QRectF StillRect(const SheetBlock& block) const;
  static constexpr double kStillHeight = 54;     // 19 mm: the gate's posts and the line show
  static constexpr double kStillMaxWidth = 128;  // a wider picture is letterboxed

  // The pages for a portrait page of `page` points.
  std::vector<SheetPage> Layout(QSizeF page) const;
  // Paints every page on `device`, whose page size is set already; false when the painter could
  // not begin.
  bool Paint(QPagedPaintDevice& device) const;
  // The PDF of the sheet on `paper` (A4 or Letter), portrait.
  QByteArray Pdf(QPageSize::PageSizeId paper) const;

  static constexpr double kMargin = 42.5;  // 15 mm
  static constexpr double kFooter = 24;

 private:
  double RowHeight(const SheetBlock::Kind kind, int index, double width) const;
  double RunTextHeight(int index, double width) const;
  const QImage* StillOf(int index) const;  // null without one
  void PaintPage(QPainter& p, double scale, const SheetPage& page, int number, int count,
                 QSizeF size) const;
  void PaintChart(QPainter& p, double scale, const QRectF& rect) const;

  SheetContent content_;
  std::vector<BoardRow> board_;  // every run, in the board's order
  std::vector<const TMeasurement*> ranked_;
};

}  // namespace zelvora
