#pragma once

// The Remote Lab host's part of the windows: the Remote Lab pane and the
// content of the approval window "remote-approval".

#include <memory>

namespace pollwick {
class RemoteLabModel;
}

namespace pollwick::ui {
class PaneRegistry;
}

namespace pollwick::ui::remote_host {

// Adds the area's factories to `registry`; called once by the program with
// the host it hands the application model.
void registerPanes(PaneRegistry& registry, std::shared_ptr<RemoteLabModel> host);

}  // namespace pollwick::ui::remote_host
