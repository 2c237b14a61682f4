#include "pollwick/ui_direct/panes.hpp"

#include "pollwick/ui_direct/direct_analysis_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::direct {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::directAnalysis, [](const PaneContext& c, QWidget* parent) {
    return new DirectAnalysisView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::direct
