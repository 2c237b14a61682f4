#pragma once

#include <string>
#include <vector>

#include <QObject>

#include "pollwick/app_ui_kit/column_arrangement.hpp"

class QHeaderView;
class QMenu;

namespace pollwick {
class Settings;
}

namespace pollwick::ui {

// Keeps a table header's column order, widths and visibility in the settings
// under the table's name (see column_arrangement.hpp), not as Qt's opaque
// header state: the arrangement is applied when made, and written back as
// the user moves, resizes, hides or shows a column. The header's context
// menu shows and hides columns; the last visible one stays. `columns` are the
// model's columns in their logical order.
class ColumnSettings : public QObject {
 public:
  ColumnSettings(QHeaderView* header, Settings& settings, std::string key, std::vector<ColumnDefault> columns,
                 int minimumWidth);

  // The arrangement the header shows now.
  std::vector<ColumnState> arrangement() const;
  // The menu the header's context menu shows (one checkable item per column).
  QMenu* makeMenu(QWidget* parent);

 private:
  void apply(const std::vector<ColumnState>& arrangement);
  void save();
  void setVisible(int logical, bool visible);

  QHeaderView* header_;
  Settings& settings_;
  std::string key_;
  std::vector<ColumnDefault> columns_;
  std::vector<int> widths_;  // by logical index; kept while a column is hidden
  bool applying_ = false;
};

}  // namespace pollwick::ui
