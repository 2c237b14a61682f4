#include "pollwick/ui_profiles/panes.hpp"

#include "pollwick/ui_profiles/profiles_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::profiles {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::deviceProfiles,
                   [](const PaneContext& c, QWidget* parent) { return new ProfilesView(c.model, c.dialogs, parent); });
}

}  // namespace pollwick::ui::profiles
