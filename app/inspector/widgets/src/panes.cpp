#include "pollwick/ui_inspector/panes.hpp"

#include "pollwick/ui_inspector/capture_status_view.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::inspector {

void registerPanes(PaneRegistry& registry) {
  // The registry outlives the windows; the projects area may add its
  // annotation rows after this.
  registry.addPane(shell::Pane::protocolInspector, [&registry](const PaneContext& c, QWidget* parent) {
    auto* view = new ProtocolInspectorView(c.model, c.dialogs, parent);
    view->detailPane()->setAnnotationRows([&registry, &model = c.model](const Annotation& annotation, QWidget* row) {
      return registry.makeAnnotationRow(model, annotation, row);
    });
    return view;
  });
  registry.addPane(shell::Pane::captureStatus, [](const PaneContext& c, QWidget* parent) {
    return new CaptureStatusView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::inspector
