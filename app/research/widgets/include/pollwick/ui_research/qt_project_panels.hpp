#pragma once

// The research controller's panels and questions over the application's
// dialogs: the open panel chooses one folder (a project package is a
// folder), the question about unsaved notes is a warning with
// "Discard Changes" and "Cancel" ("Save", "Discard Changes" and "Cancel"
// before quitting), and exports and item copies go through
// the save panel (which has no message line: the export's message is not
// shown).

#include <functional>
#include <memory>

#include <QCoreApplication>

#include "pollwick/app_research/project_panels.hpp"

class QWidget;

namespace pollwick::ui {

class Dialogs;

class QtProjectPanels final : public ProjectPanels {
  Q_DECLARE_TR_FUNCTIONS(QtProjectPanels)
 public:
  // `parent` gives the window the panels belong to (may give null).
  QtProjectPanels(std::shared_ptr<Dialogs> dialogs, std::function<QWidget*()> parent);

  void chooseProject(bool readOnly, PathAnswer answer) override;
  void confirmDiscardingDrafts(std::size_t count, std::string_view title, Answer answer) override;
  void askAboutDraftsBeforeQuitting(std::size_t count, std::string_view title, DraftsAnswerHandler answer) override;
  void chooseExportDestination(bool asZIP, std::string_view proposedName, PathAnswer answer) override;
  void chooseCopyDestination(std::string_view proposedName, PathAnswer answer) override;
  void chooseFiles(std::string_view message, FilesAnswer answer) override;

 private:
  std::shared_ptr<Dialogs> dialogs_;
  std::function<QWidget*()> parent_;
};

}  // namespace pollwick::ui
