#pragma once

// The transfer list of the protocol inspector, also given their own lists by
// the discovery and direct-analysis views: one 18-pixel row per transfer in
// twelve columns, over a list that may hold hundreds of thousands and grows
// many times a second.
//
// A host hands the grid its list (the transfer pointers, a revision that
// changes whenever the list was recomputed, and, when the list only lost rows
// at its front and gained rows at its end, that delta), the shared selection
// and the focus. A delta removes and inserts rows, keeping the scroll position
// on the same transfers and the selection; any other new revision or row
// count reloads the rows; otherwise only the visible rows are drawn again
// (notes and bookmarks come from the host's functions). Only the user, with a
// click or a key, changes the selection through `onSelect`; removed rows,
// reloads and the host's own selection never call it. A focus scrolls its
// transfer into view once, at the first update that holds it.
//
// The user's column order, widths and visibility are kept under the settings
// key "ProtocolInspectorTransfers" (ui_kit's ColumnSettings).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QBrush>
#include <QTableView>

#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/transfer_grid_rows.hpp"
#include "pollwick/app_inspector/transfer_texts.hpp"

class QMenu;

namespace pollwick {
class Settings;
}

namespace pollwick::ui {

class ColumnSettings;

// The grid's rows as a Qt model, over TransferGridRows and the cell functions.
class TransferGridModel : public QAbstractTableModel {
 public:
  explicit TransferGridModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Applies a new list as the Qt model signals say (a reset only for a
  // reload); gives what it did.
  TransferGridRows::Step update(std::span<const TransferPointer> events, std::int64_t revision,
                                const std::optional<ListDelta>& delta);

  const TransferGridRows& rows() const { return rows_; }
  std::function<std::string(const TransferEvent&)> note;
  std::function<bool(const TransferEvent&)> bookmarked;

 private:
  TransferGridRows rows_;
  std::array<QBrush, 5> tones_;
  mutable std::string text_;  // reused by every cell
};

class TransferGrid : public QTableView {
 public:
  static constexpr std::string_view columnsKey = "ProtocolInspectorTransfers";

  struct ContextAction {
    QString title;
    std::function<void(const TransferEvent&)> action;
  };

  struct Input {
    std::span<const TransferPointer> events;
    std::int64_t revision = 0;
    std::optional<ListDelta> delta;
    std::optional<std::uint64_t> selection;
    std::optional<std::uint64_t> focus;
  };

  explicit TransferGrid(Settings& settings, QWidget* parent = nullptr);
  ~TransferGrid() override;

  void setInput(const Input& input);

  void setNote(std::function<std::string(const TransferEvent&)> note);
  void setBookmarked(std::function<bool(const TransferEvent&)> bookmarked);
  void setOnSelect(std::function<void(std::optional<std::uint64_t>)> onSelect);
  void setContextActions(std::vector<ContextAction> actions);

  TransferGridModel* gridModel() const { return model_; }
  ColumnSettings* columnSettings() const { return columns_; }
  // The row menu for a point of the viewport: none below the rows or
  // without actions. Its items act on the transfer found again by id.
  QMenu* makeContextMenu(const QPoint& viewportPoint);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void applySelection();
  void applyFocus();
  void reportSelection();

  TransferGridModel* model_;
  ColumnSettings* columns_ = nullptr;
  std::optional<std::uint64_t> selection_;
  std::optional<std::uint64_t> focus_;
  std::optional<std::uint64_t> lastFocus_;
  std::function<void(std::optional<std::uint64_t>)> onSelect_;
  std::vector<ContextAction> actions_;
  bool userAction_ = false;  // inside a mouse press or key press
  bool suppress_ = false;    // while the grid itself changes the selection
};

}  // namespace pollwick::ui
