#pragma once

// The Projects workspace: the project sidebar, the open project (or "No
// Project Open") and, while the inspector is on and a project is open, the
// item inspector, side by side. Over them it keeps the busy text at the
// bottom centre, and presents the sheets and alerts bound to the research
// controller's values: the new-project sheet (showNewProject), the
// confirmation before a package goes to the Trash (trashing) and the dialog
// of a project that did not open (openProblem). Each is a window-modal
// dialog; closing it by any button clears its value.

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "pollwick/app_research/research_types.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

class QDialog;
class QLabel;
class QMessageBox;
class QStackedWidget;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class EmptyState;
class NewProjectSheet;
class ProjectSidebar;

// The alerts the view shows, with their texts and buttons (each button
// named by its title); the view connects what the buttons do.
QMessageBox* makeTrashAlert(const ProjectListing& listing, QWidget* parent);
QMessageBox* makeProblemAlert(const ProjectOpenProblem& problem, QWidget* parent);

class ProjectsView : public QWidget, public PaneSidePanels {
 public:
  ProjectsView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  // The inspector switch governs the item inspector: without an open project it can't show, nor without
  // the room beside the rest.
  QString whyPanelCannotShow(Panel panel) const override;
  void setOnPanelsChanged(std::function<void()> changed) override;

  ProjectSidebar* sidebar() const { return sidebar_; }
  QSplitter* splitter() const { return splitter_; }
  // The centre pane shown now: the empty state "No Project Open", or the
  // open project's pane.
  QWidget* centre() const;
  // The item inspector's pane while it is shown, else null.
  QWidget* inspector() const;
  QWidget* busyCapsule() const { return busy_; }
  const std::optional<ProjectListing>& trashing() const { return trashing_; }
  // The sheet or alert shown now, if any.
  NewProjectSheet* newProjectSheet() const;
  QMessageBox* trashAlert() const;
  QMessageBox* problemAlert() const;

  // What the sidebar's "Move to Trash…" does.
  void confirmTrash(const ProjectListing& listing);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshPanes();
  void refreshBusy();
  void syncNewProject();
  void syncProblem();
  void placeBusy();

  AppModel& model_;
  Dialogs& dialogs_;
  YieldingSplitter* splitter_;
  ProjectSidebar* sidebar_;
  QStackedWidget* centre_;
  EmptyState* empty_;
  QWidget* detail_ = nullptr;
  const void* detailProject_ = nullptr;  // the project detail_ was built for
  QWidget* inspector_ = nullptr;
  std::function<void()> panelsChanged_;
  QWidget* busy_;
  QLabel* busyText_;
  std::optional<ProjectListing> trashing_;
  QPointer<NewProjectSheet> newProject_;
  QPointer<QMessageBox> trash_;
  QPointer<QMessageBox> problem_;
  std::optional<ProjectOpenProblem> shownProblem_;
};

}  // namespace pollwick::ui
