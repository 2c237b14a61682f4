#include "pollwick/ui_discovery/panes.hpp"

#include "pollwick/ui_discovery/command_discovery_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::discovery {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::commandDiscovery, [](const PaneContext& c, QWidget* parent) {
    return new CommandDiscoveryView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::discovery
