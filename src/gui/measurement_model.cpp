#include "measurement_model.h"

#include "competitors.h"

namespace zelvora {

MeasurementModel::MeasurementModel(const Course& course, LocaleSeparators seps, QObject* parent)
    : QAbstractTableModel(parent), course_(course), seps_(seps) {}

int MeasurementModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int MeasurementModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 7;
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kTitles[] = {"Time", "Name", "Km/h", "Mph", "sec.", "P", "Remark"};
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < 7) {
    return QString::fromLatin1(kTitles[section]);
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

QString MeasurementModel::Cell(const TMeasurement& m, int column) const {
  switch (column) {
    case 0:
      return QString::fromStdString(FormatDateTime("hh:nn:ss", m.GetStamp(), seps_));
    case 1:
      return QString::fromStdString(ToDisplayUtf8(m.GetName()));
    case 2:
      return QString::fromStdString(m.KmhStr(seps_.decimal));
    case 3:
      return QString::fromStdString(m.MphStr(seps_.decimal));
    case 4:
      return QString::fromStdString(m.SecStr(seps_.decimal));
    case 5:
      return QString::number(m.GetPenaltyMs() / 1000);
    case 6:
      return QString::fromStdString(ToDisplayUtf8(m.GetRemark()));
    default:
      return {};
  }
}

QVariant MeasurementModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const TMeasurement* m = course_.RunAtRow(index.row() + 1);
  if (!m) return index.column() == kRemarkColumn ? QVariant(emptyRowRemark_) : QVariant();
  return Cell(*m, index.column());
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

void MeasurementModel::DisplayAll() {
  const int n = static_cast<int>(course_.Measurements().size());
  const int wanted = n > 0 ? n : 1;
  if (n > 0) emptyRowRemark_.clear();
  if (wanted > rows_) {
    beginInsertRows({}, rows_, wanted - 1);
    rows_ = wanted;
    endInsertRows();
  }
  emit dataChanged(index(0, 0), index(rows_ - 1, 6), {Qt::DisplayRole, Qt::EditRole});
}

}  // namespace zelvora
