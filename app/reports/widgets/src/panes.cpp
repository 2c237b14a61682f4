#include "pollwick/ui_reports/panes.hpp"

#include "pollwick/ui_reports/report_studio_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::reports {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::reportStudio,
                   [](const PaneContext& c, QWidget* parent) { return new ReportStudioView(c.model, c.dialogs, parent); });
}

}  // namespace pollwick::ui::reports
