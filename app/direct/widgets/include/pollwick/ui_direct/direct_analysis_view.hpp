#pragma once

// The Direct Device Analysis workspace: its toolbar ("Start Analysis", or the
// progress and "Stop", while any probe runs; "Probe Options", "Send to
// Command Discovery", the "Export" menu and "Save Session"), then the
// sidebar, the main column (the empty state, or the session's header, stage
// ladder, tab picker and the selected tab) and, while the application's
// inspector is on and there is a current session, the detail column; under
// them, while the console is on, the detailed log.
//
// The session data, the probe, the tab and the step selection are the
// Lab's; the view keeps only whether the options are open and the session
// waiting for the Trash confirmation (direct_workspace.hpp).

#include <array>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

class QAction;
class QMenu;
class QMessageBox;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class ActivityList;
class CommandInformationView;
class Dialogs;
class DirectDetailPane;
class DirectHeader;
class DirectLog;
class LEDObservationView;
class DirectSidebar;
class EmptyState;
class ProbeOptionsForm;
class ResultsView;
class SegmentedControl;
class StageLadder;

class DirectAnalysisView : public QWidget, public PaneSidePanels {
  Q_DECLARE_TR_FUNCTIONS(DirectAnalysisView)
 public:
  DirectAnalysisView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);
  ~DirectAnalysisView() override;

  // The detail column is a session's: without one it can't show. The log
  // shows with a session or without.
  QString whyPanelCannotShow(Panel panel) const override;
  void setOnPanelsChanged(std::function<void()> changed) override;

  direct_pane::DirectWorkspace& workspace() { return *workspace_; }
  QToolBar* toolbar() const { return toolbar_; }
  QAction* startAction() const { return start_; }
  QAction* stopAction() const { return stop_; }
  QAction* progressAction() const { return progressAction_; }
  QAction* optionsAction() const { return options_; }
  QAction* sendAction() const { return send_; }
  QToolButton* exportButton() const { return export_; }
  QMenu* exportMenu() const { return exportMenu_; }
  QAction* saveAction() const { return save_; }

  DirectSidebar* sidebar() const { return sidebar_; }
  EmptyState* emptyState() const { return empty_; }
  DirectHeader* header() const { return header_; }
  StageLadder* ladder() const { return ladder_; }
  SegmentedControl* tabPicker() const { return tabs_; }
  QWidget* tabPane(DirectAnalysisTab tab) const;
  ResultsView* results() const { return results_; }
  ActivityList* activityList() const { return activity_; }
  LEDObservationView* ledView() const { return led_; }
  CommandInformationView* commandInformation() const { return commands_; }
  DirectDetailPane* detailColumn() const { return detail_; }
  DirectLog* logPane() const { return log_; }
  // The open options popover and Trash confirmation, if any.
  ProbeOptionsForm* optionsForm() const;
  QMessageBox* trashConfirmation() const;

  // The export menu's items.
  void exportMarkdown();
  void exportSessionJSON();

 private:
  void buildToolbar();
  QWidget* buildSessionColumn();
  void refresh();
  void refreshToolbar();
  void refreshOptions();
  void refreshConfirmation();

  AppModel& model_;
  Dialogs& dialogs_;
  std::unique_ptr<direct_pane::DirectWorkspace> workspace_;

  QToolBar* toolbar_ = nullptr;
  QAction* start_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QAction* progressAction_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* options_ = nullptr;
  QAction* send_ = nullptr;
  QToolButton* export_ = nullptr;
  QMenu* exportMenu_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* save_ = nullptr;

  QSplitter* split_ = nullptr;
  QSplitter* columns_ = nullptr;
  DirectSidebar* sidebar_ = nullptr;
  QStackedWidget* main_ = nullptr;
  EmptyState* empty_ = nullptr;
  QWidget* sessionColumn_ = nullptr;
  DirectHeader* header_ = nullptr;
  StageLadder* ladder_ = nullptr;
  SegmentedControl* tabs_ = nullptr;
  QStackedWidget* tabStack_ = nullptr;
  std::array<QWidget*, 4> tabPanes_{};
  ResultsView* results_ = nullptr;
  ActivityList* activity_ = nullptr;
  LEDObservationView* led_ = nullptr;
  CommandInformationView* commands_ = nullptr;
  DirectDetailPane* detail_ = nullptr;
  DirectLog* log_ = nullptr;
  QPointer<ProbeOptionsForm> optionsForm_;
  QPointer<QMessageBox> confirmation_;
  std::function<void()> panelsChanged_;
};

}  // namespace pollwick::ui
