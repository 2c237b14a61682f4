#pragma once

// The command discovery workspace's log pane: a header ("Analysis Console",
// the analysis progress while one runs, a clear button), then every line of
// the Lab's analysis log, oldest at the top, each with its level's tag in
// the level's colour. Rows are inserted as lines arrive (a reset only when
// the log is emptied), and the list brings the newest line into view each
// time the number of lines grows; it never scrolls on first show or Clear.

#include <cstddef>
#include <optional>

#include <QAbstractListModel>
#include <QColor>
#include <QCoreApplication>
#include <QWidget>

#include "pollwick/core/signal.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"

class QTableView;
class QProgressBar;
class QToolButton;

namespace pollwick {
class Lab;
}

namespace pollwick::ui {

QColor analysisLevelColour(AnalysisLogLine::Level level, const QPalette& palette);

// The Lab's analysis log as a list.
class AnalysisLogModel final : public QAbstractListModel {
 public:
  explicit AnalysisLogModel(const Lab& lab, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const AnalysisLogLine& line(int row) const;

 private:
  void follow();

  const Lab& lab_;
  std::size_t rows_ = 0;
  std::optional<UUID> lastID_;
  Connections connections_;
};

class AnalysisConsole : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(AnalysisConsole)
 public:
  static constexpr int rowHeight = 16;

  explicit AnalysisConsole(Lab& lab, QWidget* parent = nullptr);

  // One column of fixed-height rows: a table, whose rows are placed by its
  // header without laying out every item again as a list does on insertion.
  QTableView* list() const { return list_; }
  AnalysisLogModel* model() const { return model_; }
  QProgressBar* progress() const { return progress_; }

 private:
  void refresh();

  Lab& lab_;
  AnalysisLogModel* model_;
  QTableView* list_;
  QProgressBar* progress_;
  QToolButton* clear_;
};

}  // namespace pollwick::ui
