#pragma once

// The application's primary window: the navigator on the left, the pane of
// the current selection in the middle over the event console and the status
// bar, the inspector column on the right; the title follows the selection,
// the subtitle is a toolbar label beside the device search field and the
// bottom panel and inspector switches. The pane is rebuilt whenever the
// selection (or, for a device, its presence in the list) changes; whatever
// must outlive a pane lives in the application model. The panes and the
// inspector column come from the pane registry the areas filled. Until the
// first-run flow is finished ("macSetupCompleted"), it covers the columns
// and the toolbar is hidden.

#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include "pollwick/app_shell/shell_rules.hpp"
#include "pollwick/core/signal.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"

class QAction;
class QLabel;
class QTimer;
class QLineEdit;
class QSplitter;
class QToolBar;
class QToolButton;

namespace pollwick {
class AppModel;
class ProjectOpenRouter;
}

namespace pollwick::ui {

class ConsoleView;
class SetupView;
class Navigator;
class PaneRegistry;
class StatusBar;

class MainWindow final : public QMainWindow {
  Q_DECLARE_TR_FUNCTIONS(MainWindow)
 public:
  static constexpr const char* frameName = "PollwickMainWindow";

  // `showMain` brings this window (or a new one) up; it becomes the
  // router's main-window hook each time the window is shown. `panes` must
  // outlive the window.
  MainWindow(AppModel& model, ProjectOpenRouter& router, const PaneRegistry& panes, std::function<void()> showMain,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  const shell::Route& route() const { return route_; }
  // The columns' parts and the toolbar; under the first-run flow they are
  // built after its first frame, or by the first of these that is called.
  QWidget* pane() const;
  Navigator* navigator() const;
  StatusBar* statusBar() const;
  ConsoleView* console() const;
  QWidget* inspectorColumn() const;
  QSplitter* middle() const;
  QLineEdit* searchField() const;
  QToolBar* toolbar() const;
  bool bodyBuilt() const { return bodyBuilt_; }
  QString subtitle() const;
  QSplitter* columns() const { return columns_; }
  // The first-run flow while it covers the window, else null.
  SetupView* setupView() const { return setup_; }
  bool inspectorShown() const;
  bool consoleShown() const;
  // The console's laid-out height was `height`: keeps it as "consoleHeight"
  // when the rule says so.
  void recordConsoleHeight(double height);
  int paneBuilds() const { return paneBuilds_; }
  // The file panels and alerts the panes use (the real ones by default).
  Dialogs& dialogs() const { return *dialogs_; }
  // The annotation editor shown for the controller's request, else null.
  QDialog* annotationEditor() const { return annotationEditor_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void refreshColumns();
  // Each switch is enabled while its panel can show, its tooltip saying
  // why not while it can't.
  void refreshSwitches();
  // Fills the columns (navigator, pane, console, status bar, inspector) and
  // makes the toolbar.
  void buildBody();
  // This window, its columns and toolbar built.
  const MainWindow& withBody() const;
  void nameQtButtons();
  void start();
  // Lays the first-run flow over the columns, or takes it away, as the
  // setting says; with a fade unless motion is reduced.
  void refreshSetup(bool animated);
  // Shows the annotation editor while the research controller holds a
  // request that this window presents: window-modal, one at a time, a new
  // request replacing the sheet of the old one; closing it clears the
  // request it was made for.
  void syncAnnotationEditor();
  // Of the main windows over this model, the one that presents the request
  // `id`: the window the user's input that made it went to, else the active
  // (or last active) one, else the oldest. The first window to hear of a
  // request picks; the others leave it alone.
  void claimAnnotationRequest(const QString& id);
  // For the program's tests: when POLLWICK_PRIMARY_ACTIONS_REPORT names a
  // file, a moment after the pane, the inspector switch or the window's size
  // last changed, a record of the shown pane's primary actions is appended
  // to it (see main_window.cpp). Without the variable nothing is written.
  void schedulePrimaryActionsReport();
  void reportPrimaryActions();

  AppModel& model_;
  ProjectOpenRouter& router_;
  const PaneRegistry& panes_;
  std::function<void()> showMain_;
  std::unique_ptr<Dialogs> dialogs_;
  shell::Route route_;
  YieldingSplitter* columns_;
  QSplitter* middle_ = nullptr;
  Navigator* navigator_ = nullptr;
  QWidget* paneHost_ = nullptr;
  QWidget* pane_ = nullptr;
  // The shown pane's own toolbar items (empty for most panes).
  QWidget* paneTools_ = nullptr;
  QAction* paneToolsAction_ = nullptr;
  ConsoleView* console_ = nullptr;
  StatusBar* status_ = nullptr;
  QWidget* inspector_ = nullptr;
  QLabel* subtitle_;
  QLineEdit* search_;
  QToolButton* consoleSwitch_;
  QToolButton* inspectorSwitch_;
  QToolBar* toolbar_ = nullptr;
  SetupView* setup_ = nullptr;
  bool bodyBuilt_ = false;
  QPointer<QDialog> annotationEditor_;
  // The request this window presents (empty for none).
  QString claimedRequest_;
  Connection annotationRequestSet_;
  Connection setupSetting_;
  QTimer* primaryActionsReport_ = nullptr;
  bool built_ = false;
  int paneBuilds_ = 0;
};

}  // namespace pollwick::ui
