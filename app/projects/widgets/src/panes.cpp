#include "pollwick/ui_projects/panes.hpp"

#include "pollwick/ui_projects/projects_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::projects {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::projects,
                   [](const PaneContext& c, QWidget* parent) { return new ProjectsView(c.model, c.dialogs, parent); });
}

}  // namespace pollwick::ui::projects
