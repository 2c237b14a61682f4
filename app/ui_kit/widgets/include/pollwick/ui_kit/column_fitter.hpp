#pragma once

#include <vector>

#include <QObject>

#include "pollwick/app_ui_kit/column_fit.hpp"

class QTableView;
class QWidget;

namespace pollwick::ui {

// Sizes a table's columns to their content within the room the table has
// (column_fit.hpp), whenever its rows are replaced or it changes width; a
// table hidden then (on a page not shown) is fitted when it is shown.
// `limits` hold each logical column's minimum and maximum (0: none); their
// `content` is measured here from the cells in sight and the titles.
class ColumnFitter : public QObject {
 public:
  ColumnFitter(QTableView* view, std::vector<ColumnFit> limits);

  void fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTableView* view_;
  QWidget* viewport_;
  std::vector<ColumnFit> limits_;
  int fittedWidth_ = -1;
  bool pending_ = false;  // rows replaced while the table was hidden
};

}  // namespace pollwick::ui
