#include "pollwick/ui_devices/feature_status_view.hpp"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

using feature_status::FeatureColumn;

QColor pillColour(FeatureStatus status, const QPalette& palette) {
  using P = feature_status::PillColour;
  switch (feature_status::pillColour(status)) {
    case P::primary: return colour(Colour::label, palette);
    case P::green: return colour(Colour::green, palette);
    case P::orange: return colour(Colour::orange, palette);
    case P::purple: return palette.color(QPalette::Window).lightness() < 128 ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case P::secondary: return colour(Colour::secondaryLabel, palette);
    case P::red: return colour(Colour::red, palette);
  }
  return colour(Colour::label, palette);
}

FeatureTableModel::FeatureTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      rows_(feature_status::sortedFeatures(FeatureCatalog::all(), FeatureColumn::phase, true)) {}

int FeatureTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FeatureTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(feature_status::featureColumns().size());
}

QVariant FeatureTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Feature& f = feature(index.row());
  const auto column = static_cast<FeatureColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return qstr(feature_status::featureCell(f, column));
    case Qt::ForegroundRole:
      if (column == FeatureColumn::status) return pillColour(f.status, QPalette());
      if (column == FeatureColumn::note) return colour(Colour::secondaryLabel);
      return {};
    case Qt::FontRole:
      if (column == FeatureColumn::status) {
        QFont font = ui::font(TextStyle::caption);
        font.setWeight(QFont::Medium);
        return font;
      }
      if (column == FeatureColumn::phase) return monospacedFont(TextStyle::body);
      return {};
    case Qt::ToolTipRole:
      if (column == FeatureColumn::note && !f.note.empty()) return plainToolTipText(qstr(f.note));
      return {};
    default: return {};
  }
}

QVariant FeatureTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
  return qstr(feature_status::featureColumns()[static_cast<std::size_t>(section)].title);
}

void FeatureTableModel::sort(int column, Qt::SortOrder order) {
  const auto key = static_cast<FeatureColumn>(column);
  if (column < 0 || column >= columnCount() || !feature_status::isSortable(key)) return;
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  rows_ = feature_status::sortedFeatures(std::move(rows_), key, order == Qt::AscendingOrder);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

FeatureStatusView::FeatureStatusView(QWidget* parent)
    : QWidget(parent), table_(new QTableView(this)), rows_(new FeatureTableModel(table_)) {
  setObjectName(QStringLiteral("featureStatusView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table_);
  table_->setObjectName(QStringLiteral("featureTable"));
  table_->setTabKeyNavigation(false);
  table_->setAccessibleName(QStringLiteral("Features"));
  table_->setModel(rows_);
  table_->setAlternatingRowColors(true);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(22);
  auto* header = table_->horizontalHeader();
  header->setStretchLastSection(true);
  header->setSortIndicatorShown(true);
  header->setSectionsClickable(true);
  const auto& columns = feature_status::featureColumns();
  for (std::size_t i = 0; i + 1 < columns.size(); ++i) resizeSectionToFit(header, static_cast<int>(i), columns[i].idealWidth);
  nameTableParts(table_);
  header->setSortIndicator(static_cast<int>(FeatureColumn::phase), Qt::AscendingOrder);
  // The note column does not sort: a click on it puts the indicator back.
  auto last = std::make_shared<std::pair<int, Qt::SortOrder>>(static_cast<int>(FeatureColumn::phase), Qt::AscendingOrder);
  connect(header, &QHeaderView::sortIndicatorChanged, this, [this, header, last](int column, Qt::SortOrder order) {
    if (!feature_status::isSortable(static_cast<FeatureColumn>(column))) {
      const QSignalBlocker block(header);
      header->setSortIndicator(last->first, last->second);
      return;
    }
    *last = {column, order};
    rows_->sort(column, order);
  });
}

}  // namespace pollwick::ui
