/*
 * Builds the main window's small widgets: fonts set by pixel height, a status bar of fixed sunken
 * panels with a port panel stretched over the rest, and the remark grid with its header and
 * delegate. The grid lets only column 6 hold the current cell: moveCursor and mousePressEvent keep
 * the cursor there, and currentChanged opens a persistent editor on it after submitting the model
 * and closing the previous one. The delegate's line edit commits every keystroke and emits
 * editingDone, which the grid turns into a model submit. Header and cells share DrawCellText, so
 * titles and texts sit 2 pixels in from the top-left corner.
 */
#include "widgets.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

namespace zelvora {

namespace {

// Clips to the cell intersected with any clip already set, so a long text is cut at the cell's
// edge rather than spilling into the next column; save and restore keep the caller's font, pen and
// clip for the rest of the paint.
void DrawCellText(QPainter* painter, const QRect& cell, const QString& text, const QFont& font,
                  const QColor& color) {
  painter->save();
  painter->setClipRect(cell, Qt::IntersectClip);
  painter->setFont(font);
  painter->setPen(color);
  // adjusted(2, 2, 0, 0) moves only the top-left corner: a 100 by 24 cell at the origin gives a 98
  // by 22 text box starting at (2, 2), one line, not elided.
  painter->drawText(cell.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    text);
  painter->restore();
}

}  // namespace

QFont DialogFont() {
  // The narrow face keeps every caption within the room the form gives it at 11 px.
  QFont f(QStringLiteral("Liberation Sans Narrow"));
  f.setPixelSize(11);
  return f;
}

QFont SansFont(int pixels, bool bold) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QFont MonoFont(int pixels) {
  QFont f(QStringLiteral("Liberation Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(pixels);
  return f;
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  // Each panel gets its slot's width minus 2, leaving a 2-pixel gap; x runs 0, 75, 175, 275, 375
  // and ends at 425, where the port panel starts.
  static const int kWidths[5] = {75, 100, 100, 100, 50};
  static const char* const kTexts[5] = {"Time", "State", "Distance", "Measurements", ""};
  int x = 0;
  for (int i = 0; i < 5; ++i) {
    auto* label = new QLabel(QString::fromLatin1(kTexts[i]), this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Only the fifth, spare panel is left-aligned; the others centre their text.
    label->setAlignment(i == 4 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
    label->setGeometry(x, 2, kWidths[i] - 2, 20);
    label->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    x += kWidths[i];
    panels_[i] = label;
  }
  port_ = new QLabel(this);
  port_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  port_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  port_->setObjectName(QStringLiteral("StatusPanelPort"));
  // 300 is only the starting width: resizeEvent stretches the port panel to the bar's right edge.
  port_->setGeometry(x, 2, 300, 20);
}

void StatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int left = port_->x();
  // Keeps the left edge at 425 and a 2-pixel right margin; std::max stops a bar narrower than 427
  // pixels from giving a negative width.
  port_->setGeometry(left, 2, std::max(0, width() - left - 2), 20);
}

RemarkGrid::RemarkGrid(QWidget* parent) : QTableView(parent) {
  setHorizontalHeader(new GridHeader(this));
  auto* delegate = new RemarkDelegate(this);
  setItemDelegate(delegate);
  // editingDone follows the editor's editingFinished (Enter or focus loss); with no model set
  // there is nothing to submit.
  connect(delegate, &RemarkDelegate::editingDone, this, [this] {
    if (model()) model()->submit();
  });
  // No horizontal scroll bar: fitRemarkColumn makes the columns fill the viewport width instead.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // Not AnyKeyPressed: a key that reaches the grid would type into whatever row is current.
  setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(24);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultSectionSize(100);
  horizontalHeader()->setFixedHeight(24);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setWordWrap(false);
}

void RemarkGrid::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  fitRemarkColumn();
}

void RemarkGrid::fitRemarkColumn() {
  if (!model()) return;
  // Column 6 gets what the viewport leaves after columns 0 to 5 and 6 more pixels: a 700-pixel
  // viewport with the default 100-pixel columns gives 700 - 600 - 6 = 94. A result of zero or less
  // leaves column 6 as it is, and an unchanged width is not set again.
  int w = viewport()->width();
  for (int c = 0; c < 6; ++c) w -= columnWidth(c);
  w -= 6;
  if (w > 0 && columnWidth(6) != w) setColumnWidth(6, w);
}

QWidget* RemarkGrid::currentEditor() const {
  // The persistent editor is an index widget, so this is null when no editor is open on the
  // current cell.
  return indexWidget(currentIndex());
}

void RemarkGrid::keyboardSearch(const QString&) {}

void RemarkGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (previous.isValid() && previous != current && isPersistentEditorOpen(previous)) {
    // The edit there is done, even when its editor goes without losing the focus first.
    if (model()) model()->submit();
    closePersistentEditor(previous);
  }
  // Opening the editor whenever column 6 becomes current is what keeps an editor there at all
  // times, since the cursor and the mouse make no other column current.
  if (current.isValid() && current.column() == 6 && !isPersistentEditorOpen(current)) {
    openPersistentEditor(current);
  }
}

void RemarkGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
  QWidget* editor = currentEditor();
  // The window's own focus widget, so an edit stays under way while another program is active.
  const bool editing = editor && window()->focusWidget() == editor;
  QTableView::rowsInserted(parent, start, end);
  // Rows inserted at the top push the current row down by end + 1: one new row at 0 with the
  // current at row 0 moves it to 1, which is end + 1, and it is put back on row 0, the newest run,
  // in the same column. An editor holding the focus keeps its row instead.
  if (!editing && start == 0 && currentIndex().row() == end + 1) {
    setCurrentIndex(model()->index(0, currentIndex().column()));
  }
}

void RemarkGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  // Tabbing into the grid lands in the editor, where keys type.
  const bool tabbed =
      event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  // Only Tab and Backtab hand the focus on to the editor; a click is handled in mousePressEvent.
  if (QWidget* editor = currentEditor(); editor && tabbed) editor->setFocus(event->reason());
}

QModelIndex RemarkGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex next = QTableView::moveCursor(action, modifiers);
  // Any move that would leave column 6 or land nowhere keeps the current cell, so left and right
  // do nothing and up and down move along the remark column.
  if (!next.isValid() || next.column() != 6) return currentIndex();
  return next;
}

void RemarkGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && index.column() != 6) {
    // Only the remark can be selected. The grid takes the focus, so an edit under way is done
    // and the keys that follow type nowhere.
    setFocus(Qt::MouseFocusReason);
    return;
  }
  // A press on column 6 or on empty space goes to the view as usual, which makes the remark cell
  // current.
  QTableView::mousePressEvent(event);
}

bool RemarkGrid::viewportEvent(QEvent* event) {
  // Refits on every viewport resize, before the base class handles the event.
  if (event->type() == QEvent::Resize) fitRemarkColumn();
  return QTableView::viewportEvent(event);
}

void GridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  opt.rect = rect;
  opt.section = logicalIndex;
  // The style draws only the section's frame and background; the title is drawn by DrawCellText so
  // it lines up with the cells below.
  style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
  const QString text =
      model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  DrawCellText(painter, rect, text, font(), opt.palette.color(QPalette::ButtonText));
}

void RemarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();  // the style paints the background, the selection and the focus only
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  // Disabled first, then active or inactive window; selected cells take the highlighted text
  // colour, others the plain text colour.
  const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                          : QPalette::Inactive;
  const QPalette::ColorRole role =
      (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
  DrawCellText(painter, opt.rect, text, opt.font, opt.palette.color(group, role));
}

QWidget* RemarkDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                      const QModelIndex&) const {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  // The lambdas emit the delegate's signals, which a const pointer cannot do, so the cast drops
  // const.
  auto* self = const_cast<RemarkDelegate*>(this);
  // textEdited fires only on user edits, not on setText, so each keystroke reaches the model at
  // once without setEditorData echoing back into another commit.
  connect(edit, &QLineEdit::textEdited, self, [self, edit] { emit self->commitData(edit); });
  connect(edit, &QLineEdit::editingFinished, self, [self] { emit self->editingDone(); });
  return edit;
}

void RemarkDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* edit = static_cast<QLineEdit*>(editor);
  const QString text = index.data(Qt::EditRole).toString();
  // Setting only when different keeps the cursor where it is: the model's echo of a keystroke just
  // committed equals the text and leaves the editor alone.
  if (edit->text() != text) edit->setText(text);
}

}  // namespace zelvora
