#include "pollwick/ui_remote_host/panes.hpp"

#include <utility>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_remote_host/remote_approval_window.hpp"
#include "pollwick/ui_remote_host/remote_lab_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::remote_host {

void registerPanes(PaneRegistry& registry, std::shared_ptr<RemoteLabModel> host) {
  registry.addPane(shell::Pane::remoteLab, [host](const PaneContext& c, QWidget* parent) {
    return new RemoteLabView(*host, c.dialogs, parent);
  });
  registry.addWindow("remote-approval", [host = std::move(host)](const WindowContext& c, QWidget* parent) {
    return new RemoteApprovalWindow(*host, c.model.lab(), parent);
  });
}

}  // namespace pollwick::ui::remote_host
