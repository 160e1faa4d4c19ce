/*
 * Serves the course's runs to a Qt table view in seven columns. Grid row r shows the course's run
 * at row r + 1, where 1 is the newest, and the texts come from ListRowTexts. Only the remark
 * column is editable: edits on a run go out through the remarkEdited and remarkDone callbacks,
 * while text typed into the empty row before the first run stays here. Rows are added only in
 * displayAll.
 */
#include "measurement_model.h"

#include "list_texts.h"

namespace zelvora {

MeasurementModel::MeasurementModel(const Course& course, LocaleSeparators seps, QObject* parent)
    : QAbstractTableModel(parent), course_(course), seps_(seps) {}

int MeasurementModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has children.
  return parent.isValid() ? 0 : rows_;
}

int MeasurementModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 7;
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 &&
      section < kListColumns) {
    return QString::fromLatin1(kListTitles[static_cast<std::size_t>(section)]);
  }
  return {};
}

Qt::ItemFlags MeasurementModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Only the remark can become the current cell, and only it can be edited.
  if (index.column() == kRemarkColumn) {
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
  }
  return Qt::ItemIsEnabled;
}

QString MeasurementModel::cell(const TMeasurement& m, int column) const {
  if (column < 0 || column >= kListColumns) return {};
  return QString::fromStdString(ListRowTexts(m, seps_)[static_cast<std::size_t>(column)]);
}

QVariant MeasurementModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const TMeasurement* m = course_.RunAtRow(index.row() + 1);
  // A row with no run behind it is the empty row before the first run; only its remark column
  // shows anything, the text typed there.
  if (!m) return index.column() == kRemarkColumn ? QVariant(emptyRowRemark_) : QVariant();
  return cell(*m, index.column());
}

bool MeasurementModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != kRemarkColumn) return false;
  const QString text = value.toString();
  if (!course_.RunAtRow(index.row() + 1)) {
    emptyRowRemark_ = text;
  } else if (remarkEdited) {
    remarkEdited(index.row() + 1, text.toUtf8().toStdString());
  }
  return true;
}

bool MeasurementModel::submit() {
  if (remarkDone) remarkDone();
  return true;
}

void MeasurementModel::displayAll() {
  const int n = static_cast<int>(course_.Measurements().size());
  // At least one row, so the empty row stays while there are no runs. rows_ only grows. Going from
  // the empty row to three runs: rows_ is 1 and wanted is 3, so rows 0 and 1 are inserted above
  // and rows_ becomes 3.
  const int wanted = n > 0 ? n : 1;
  if (n > 0) emptyRowRemark_.clear();
  // The empty row shown before the first run becomes the oldest run's row.
  if (wanted > rows_) {
    beginInsertRows({}, 0, wanted - rows_ - 1);
    rows_ = wanted;
    endInsertRows();
  }
  emit dataChanged(index(0, 0), index(rows_ - 1, 6), {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace zelvora
