#pragma once

// The Projects workspace's left pane: the library ("On This Computer") and
// the projects opened from other folders, with the open project's marker
// and the warning of an unreadable manifest. Nothing is selected: a double
// click or a row's menu opens. From the keyboard the list's current row
// (the arrows move it over the project rows) opens with Return and shows
// its menu with the Menu key or Shift+F10. A bar below holds "New", the
// "Open" menu and reloading the library.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "pollwick/app_projects/project_rows.hpp"

class QListWidget;
class QListWidgetItem;
class QMenu;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

// Shows the package in the file manager (org.freedesktop.FileManager1
// ShowItems), else opens the folder that holds it.
void revealInFileManager(const std::filesystem::path& package);

class ProjectSidebar : public QWidget {
 public:
  using Trash = std::function<void(const ProjectListing&)>;
  using Reveal = std::function<void(const std::filesystem::path&)>;
  // `trash` hears the listing whose move to the Trash waits for the
  // browser's confirmation.
  ProjectSidebar(AppModel& model, Trash trash, QWidget* parent = nullptr);

  // Tests record what "Show in File Manager" reveals.
  void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }

  QListWidget* list() const { return list_; }
  // The rows shown for projects (headers and hints left out), in order.
  const std::vector<projects_view::SidebarRow>& rows() const { return rows_; }
  // The list item of rows()[index].
  QListWidgetItem* itemOfRow(std::size_t index) const;
  // The context menu of rows()[index] (the caller owns it).
  QMenu* makeContextMenu(std::size_t index, QWidget* parent = nullptr);
  // A double click on rows()[index].
  void openRow(std::size_t index);
  // The row the keyboard is on, if it is a project row.
  std::optional<std::size_t> currentRow() const;
  // How many times the rows were rebuilt.
  int refreshCount() const { return refreshes_; }
  // Rebuilds the rows from the controller now.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Pops the menu of rows()[index] up at `at` in the list's viewport.
  void popUpMenu(std::size_t index, QPoint at);
  void setCurrentRow(std::size_t index);

  AppModel& model_;
  Trash trash_;
  Reveal reveal_;
  QListWidget* list_;
  std::vector<projects_view::SidebarRow> rows_;
  std::vector<QListWidgetItem*> rowItems_;
  // The package each row stands for, to find the keyboard's row again
  // after a rebuild.
  std::vector<std::filesystem::path> rowLocations_;
  int refreshes_ = 0;
};

}  // namespace pollwick::ui
