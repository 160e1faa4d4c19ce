// Small widgets of the main window: the status bar, the remark grid and the fonts.
#pragma once

#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <array>

namespace zelvora {

// Fonts by the pixel heights the window is laid out in. The narrow dialog face maps to a
// metric-compatible sans of the same height; Arial and Courier map to Liberation.
QFont DialogFont();
QFont SansFont(int pixels, bool bold = false);
QFont MonoFont(int pixels);

// Five sunken panels: clock, state, distance, runs, spare; right of them, over the rest of the
// bar, the gate port in use.
class StatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBar(QWidget* parent);
  void setPanelText(int panel, const QString& text) { panels_[panel]->setText(text); }
  QString panelText(int panel) const { return panels_[panel]->text(); }
  void setPortText(const QString& text) { port_->setText(text); }
  QString portText() const { return port_->text(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::array<QLabel*, 5> panels_{};
  QLabel* port_ = nullptr;
};

// The measurement list: only the remark column can hold the current cell, the editor is
// always open there, and the remark column takes the rest of the width. An edit under way
// (the editor has the focus) stays with its run when new runs push it down; otherwise the
// current cell stays on the newest run. The model is told (submit) when an edit is done.
class RemarkGrid : public QTableView {
  Q_OBJECT
 public:
  explicit RemarkGrid(QWidget* parent);
  void setModel(QAbstractItemModel* model) override;
  void fitRemarkColumn();  // width = client width - columns 0..5 - 6
  QWidget* currentEditor() const;
  // Typing goes only into an editor that has the focus: keys that reach the grid itself
  // (after a click on a cell that cannot be edited) open no editor and move to no row.
  void keyboardSearch(const QString& search) override;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
};

// The title row of the measurement list, its texts placed as the cells' are.
class GridHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit GridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// The remark editor: every keystroke goes to the model at once, and editingDone() follows
// Enter or the editor losing the focus. Cell texts are drawn 2 pixels in from the cell's left
// and top edges, not centred in the 24-pixel row.
class RemarkDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;

 signals:
  void editingDone();
};

}  // namespace zelvora
