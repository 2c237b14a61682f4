#pragma once

// The pieces of the direct-analysis workspace: the sidebar of connected
// devices and sessions, the session header, the stage ladder, the probe
// results of the newest run and the probe options popover. Each reads the
// Lab afresh when it draws and acts through the workspace model
// (direct_workspace.hpp); none keeps a copy of a session beyond a redraw.

#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QFrame>
#include <QWidget>

#include "pollwick/app_direct/direct_rules.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/ui_kit/style.hpp"

class QCheckBox;
class QLabel;
class QStackedWidget;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace pollwick::direct_pane {
class DirectWorkspace;
}

namespace pollwick::ui {

class EmptyState;
class FlowLayout;
class PlainLabel;
class Stepper;

// The design's tone as a colour of the palette.
QColor toneColour(direct_pane::Tone tone);

namespace direct_parts_detail {
// A label drawn in a tone.
void setTone(QWidget* widget, direct_pane::Tone tone);
// A symbol beside a text, both in a tone; the text wraps.
QWidget* symbolLine(std::string_view symbol, direct_pane::Tone tone, const QString& text, TextStyle style,
                    QWidget* parent);
// A wrapping caption in the secondary colour.
PlainLabel* caption(const QString& text, QWidget* parent, bool monospaced = false);
}  // namespace direct_parts_detail

// The connected devices (hubs left out), each with its "+" for a new
// session, and the sessions, one of which is the Lab's current session.
class DirectSidebar : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DirectSidebar)
 public:
  DirectSidebar(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);

  QTreeWidget* tree() const { return tree_; }
  // The row of the session, or null.
  QTreeWidgetItem* sessionItem(const UUID& id) const;
  // The "+" of the device row with the registry ID, or null.
  QToolButton* newSessionButton(std::uint64_t deviceID) const;
  // The context menu's "Move to Trash…" for the session.
  void askToTrash(const UUID& id);

 private:
  void rebuild();
  void showSelection();

  direct_pane::DirectWorkspace& workspace_;
  QTreeWidget* tree_;
  QTreeWidgetItem* devices_ = nullptr;
  QTreeWidgetItem* sessions_ = nullptr;
  bool rebuilding_ = false;
};

// The session's device, whether it is connected, the biometric badge and the
// newest run's start.
class DirectHeader : public QWidget {
 public:
  explicit DirectHeader(QWidget* parent = nullptr);
  void setState(const direct_pane::HeaderState& state);
  const direct_pane::HeaderState& state() const { return state_; }

 private:
  direct_pane::HeaderState state_;
  QLabel* symbol_;
  PlainLabel* title_;
  PlainLabel* subtitle_;
  QWidget* badge_;
  PlainLabel* lastRun_;
};

// The seven stages as tinted cells in columns of at least 200 points.
class StageLadder : public QWidget {
 public:
  explicit StageLadder(QWidget* parent = nullptr);
  void setCells(const std::vector<direct_pane::LadderCell>& cells);
  const std::vector<direct_pane::LadderCell>& cells() const { return cells_; }
  // The cell widgets, in order.
  const std::vector<QWidget*>& cellWidgets() const { return widgets_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitColumns();

  std::vector<direct_pane::LadderCell> cells_;
  std::vector<QWidget*> widgets_;
  FlowLayout* flow_;
};

// The newest run's steps, its interfaces, what is still unknown and what to
// check next; the selected step is the Lab's.
class ResultsView : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(ResultsView)
 public:
  ResultsView(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);
  ~ResultsView() override;

  QTableView* table() const { return table_; }
  EmptyState* emptyState() const { return empty_; }
  QWidget* textPane() const { return text_; }
  // The view of the run with this id, or of none.
  std::optional<UUID> shownRun() const { return shownRun_; }

  // Draws the session's newest run (none: the empty state).
  void setSession(const DirectAnalysisSession* session);

 private:
  void buildText(const DirectProbeRun& run);
  void showSelection();

  direct_pane::DirectWorkspace& workspace_;
  QStackedWidget* stack_;
  EmptyState* empty_;
  QTableView* table_;
  class StepModel;
  StepModel* steps_;
  QWidget* text_;
  QVBoxLayout* textColumn_;
  std::optional<UUID> shownRun_;
  bool selecting_ = false;
};

// The options of the next probe run, written one field at a time.
class ProbeOptionsForm : public QFrame {
  Q_DECLARE_TR_FUNCTIONS(ProbeOptionsForm)
 public:
  ProbeOptionsForm(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);

  QCheckBox* standardRequests() const { return standard_; }
  QCheckBox* readInPipes() const { return pipes_; }
  QCheckBox* keepLargePayloads() const { return keep_; }
  Stepper* timeout() const { return timeout_; }
  Stepper* attempts() const { return attempts_; }
  QLabel* timeoutLabel() const { return timeoutLabel_; }
  QLabel* attemptsLabel() const { return attemptsLabel_; }

 private:
  void refresh();

  direct_pane::DirectWorkspace& workspace_;
  QCheckBox* standard_;
  QCheckBox* pipes_;
  QCheckBox* keep_;
  Stepper* timeout_;
  Stepper* attempts_;
  QLabel* timeoutLabel_;
  QLabel* attemptsLabel_;
};

}  // namespace pollwick::ui
