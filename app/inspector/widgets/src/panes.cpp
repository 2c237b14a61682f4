#include "pollwick/ui_inspector/panes.hpp"

#include "pollwick/ui_inspector/capture_status_view.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::inspector {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::protocolInspector, [](const PaneContext& c, QWidget* parent) {
    return new ProtocolInspectorView(c.model, c.dialogs, parent);
  });
  registry.addPane(shell::Pane::captureStatus, [](const PaneContext& c, QWidget* parent) {
    return new CaptureStatusView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::inspector
