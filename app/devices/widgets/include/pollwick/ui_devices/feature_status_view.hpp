#pragma once

// The Feature Status pane: every entry of the feature catalogue in a table
// sorted by phase at first; the Phase, Area, Feature and Status headers sort
// (Status by the raw value text); the status shows as a coloured word and
// the note, cut off in its cell, whole in its tooltip.

#include <vector>

#include <QAbstractTableModel>
#include <QWidget>

#include "pollwick/app_devices/feature_status.hpp"

class QTableView;

namespace pollwick::ui {

// The colour of a status word.
QColor pillColour(FeatureStatus status, const QPalette& palette);

class FeatureTableModel final : public QAbstractTableModel {
 public:
  explicit FeatureTableModel(QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The note column leaves the order as it is.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  const Feature& feature(int row) const { return rows_[static_cast<std::size_t>(row)]; }

 private:
  std::vector<Feature> rows_;
};

class FeatureStatusView final : public QWidget {
 public:
  explicit FeatureStatusView(QWidget* parent = nullptr);
  QTableView* table() const { return table_; }
  FeatureTableModel* tableModel() const { return rows_; }

 private:
  QTableView* table_;
  FeatureTableModel* rows_;
};

}  // namespace pollwick::ui
