#include "pollwick/ui_control/panes.hpp"

#include "pollwick/ui_control/control_studio_view.hpp"
#include "pollwick/ui_control/test_sequences_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::control {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::deviceControlStudio,
                   [](const PaneContext& c, QWidget* parent) { return new ControlStudioView(c.model, parent); });
  registry.addPane(shell::Pane::testSequences, [](const PaneContext& c, QWidget* parent) {
    return new TestSequencesView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::control
