#pragma once

// The control log: "Results" with "Clear", "No Commands Sent" while empty,
// then one row per entry, newest first, each with its status, duration,
// response and message, and for an unanswered success the question "Did the
// device do it?" with "Yes", "No Effect" and "Different". Rows are drawn by
// a delegate over a list model that inserts each new entry at row 0.

#include <QAbstractListModel>
#include <QRect>
#include <QWidget>

#include "pollwick/core/signal.hpp"

class QListView;
class QPushButton;
class QStackedWidget;

namespace pollwick {
class ControlStudio;
}

namespace pollwick::ui {

class EmptyState;

// The studio's log as rows; one role carries the entry's index.
class ControlLogModel final : public QAbstractListModel {
 public:
  explicit ControlLogModel(ControlStudio& studio, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  ControlStudio& studio_;
  Connections connections_;
};

class ControlLogView final : public QWidget {
 public:
  enum class Answer { yes, noEffect, different };

  explicit ControlLogView(ControlStudio& studio, QWidget* parent = nullptr);

  QListView* list() const { return list_; }
  // Where row `row`'s answer button is drawn, in the list's viewport; empty
  // when the row asks nothing.
  QRect answerRect(int row, Answer answer) const;
  // Redraws the rows (the profile in use, and with it whether they ask,
  // changed).
  void refresh();

 private:
  void showEmptyOrList();

  ControlStudio& studio_;
  ControlLogModel* model_;
  QStackedWidget* stack_;
  EmptyState* empty_;
  QListView* list_;
};

}  // namespace pollwick::ui
