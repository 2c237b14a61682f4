#pragma once

// The Command Discovery workspace: its toolbar (the session switcher, "New
// Session", "Import Capture", "Compare", "Run Analysis" or the progress and
// "Stop Analysis", the "Session" menu), then either the empty state (no
// current session) or the result area (sidebar, the tab picker with the
// LED warning and the selected tab's pane, the candidate inspector while the
// application's inspector is on) above the analysis console (while the
// application's console is on). The session data is the Lab's; the pane
// keeps only its view state (discovery_workspace.hpp) and its sheets.
//
// The sidebar (discovery_sidebar.hpp) sits under the biometric banner of a
// session marked biometric; "Add Event" and the sidebar's "+" open the
// observation sheet; "Export Report" writes the latest analysis. The
// Timeline tab holds the discovery timeline, the Diff tab the capture
// comparison, the Candidates tab the candidate table (the inspector column
// the candidate inspector) and the Patterns tab the patterns pane;
// `resultPane(tab)` gives a tab's pane.

#include <array>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_discovery/report_export.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace pollwick::ui {

class AnalysisConsole;
class Dialogs;
class DiscoverySidebar;
class ObservationSheet;
class EmptyState;
class FailureBanner;
class SegmentedControl;
class SessionSettingsSheet;
class YieldingSplitter;

class CommandDiscoveryView : public QWidget, public PaneSidePanels {
  Q_DECLARE_TR_FUNCTIONS(CommandDiscoveryView)
 public:
  CommandDiscoveryView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);
  ~CommandDiscoveryView() override;

  discovery_pane::DiscoveryWorkspace& workspace() { return *workspace_; }
  QToolBar* toolbar() const { return toolbar_; }
  AnalysisConsole* console() const { return console_; }
  SegmentedControl* tabPicker() const { return tabs_; }
  QWidget* resultPane(CommandDiscoveryTab tab) const;
  // The open settings sheet (create or edit), if any.
  SessionSettingsSheet* settingsSheet() const;

  // The inspector and the console are the session's: without one neither
  // can show, nor the inspector without the room beside the results.
  QString whyPanelCannotShow(Panel panel) const override;
  void setOnPanelsChanged(std::function<void()> changed) override;

  // The toolbar's actions, by what they do.
  QAction* newSessionAction() const { return newSession_; }
  QAction* compareAction() const { return compare_; }
  QAction* runAction() const { return run_; }
  QAction* stopAction() const { return stop_; }
  QToolButton* sessionSwitcher() const { return switcher_; }
  QToolButton* importButton() const { return import_; }
  QToolButton* sessionMenuButton() const { return sessionMenu_; }
  QMenu* addLoadedMenu() const { return addLoaded_; }

  QAction* addEventAction() const { return addEvent_; }
  QToolButton* exportButton() const { return export_; }
  QMenu* exportMenu() const { return exportMenu_; }
  DiscoverySidebar* sidebar() const { return sidebar_; }
  QWidget* biometricBanner() const { return banner_; }
  // Why the import asked here failed, over the sidebar until dismissed or
  // another import starts.
  FailureBanner* importFailure() const { return importFailure_; }
  // The open observation sheet, if any.
  ObservationSheet* observationSheet() const;

  // The toolbar's "Save Session File…".
  void saveSessionFile();
  // An "Export Report" item: the file is chosen first; the comparisons, the
  // rendering and the write run on the Lab's worker; the console line is
  // written once the file is written.
  void exportReport(discovery_pane::ReportFormat format);

 private:
  void buildToolbar();
  QWidget* buildEmptyState();
  QWidget* buildSessionArea();
  void refresh();
  void refreshToolbar();
  void refreshSwitcherMenu();
  void refreshAddLoadedMenu();
  void refreshSheets();
  void pickCaptureFile();
  void refreshObservationSheet();
  void refreshExportMenu();

  AppModel& model_;
  Dialogs& dialogs_;
  std::unique_ptr<discovery_pane::DiscoveryWorkspace> workspace_;

  QToolBar* toolbar_ = nullptr;
  QToolButton* switcher_ = nullptr;
  QMenu* switcherMenu_ = nullptr;
  QAction* newSession_ = nullptr;
  QToolButton* import_ = nullptr;
  QAction* importAction_ = nullptr;
  QMenu* addLoaded_ = nullptr;
  QAction* addLoadedAction_ = nullptr;
  QAction* compare_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QAction* progressAction_ = nullptr;
  QAction* stop_ = nullptr;
  QAction* run_ = nullptr;
  QToolButton* sessionMenu_ = nullptr;
  QAction* sessionMenuAction_ = nullptr;
  QAction* newSessionShortcut_ = nullptr;
  QAction* addEvent_ = nullptr;
  QToolButton* export_ = nullptr;
  QMenu* exportMenu_ = nullptr;
  QAction* exportAction_ = nullptr;
  bool picking_ = false;

  QStackedWidget* stack_ = nullptr;
  EmptyState* empty_ = nullptr;
  QWidget* sessionArea_ = nullptr;
  QSplitter* split_ = nullptr;
  YieldingSplitter* columns_ = nullptr;
  QWidget* inspector_ = nullptr;
  SegmentedControl* tabs_ = nullptr;
  QWidget* ledWarning_ = nullptr;
  QStackedWidget* results_ = nullptr;
  std::array<QWidget*, 4> resultPanes_{};
  AnalysisConsole* console_ = nullptr;
  QPointer<SessionSettingsSheet> sheet_;
  DiscoverySidebar* sidebar_ = nullptr;
  QWidget* banner_ = nullptr;
  FailureBanner* importFailure_ = nullptr;
  QPointer<ObservationSheet> observationSheet_;
  std::function<void()> panelsChanged_;
};

}  // namespace pollwick::ui
