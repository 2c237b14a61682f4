#include "pollwick/ui_toolkit/panes.hpp"

#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"

namespace pollwick::ui::toolkit {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::sdkGenerator,
                   [](const PaneContext& c, QWidget* parent) { return new SDKGeneratorView(c.model, c.dialogs, parent); });
  registry.addPane(shell::Pane::extensions,
                   [](const PaneContext& c, QWidget* parent) { return new ExtensionsView(c.model, c.dialogs, parent); });
  registry.addPane(shell::Pane::biometricToolkit, [](const PaneContext& c, QWidget* parent) {
    return new BiometricToolkitView(c.model, c.dialogs, parent);
  });
  registry.addWindow("extensions", [](const WindowContext& c, QWidget* parent) {
    return new ExtensionsView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::toolkit
