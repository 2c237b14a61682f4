#include "pollwick/app_shell/device_exports.hpp"

#include <algorithm>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/reporting/device_export.hpp"

namespace pollwick::device_exports {

std::string_view bottomPanelHelp(const std::optional<WorkspaceSelection>& selection) {
  using Kind = WorkspaceSelection::Kind;
  if (selection && (selection->kind == Kind::discovery || selection->kind == Kind::directAnalysis)) {
    return "Show or hide the log at the bottom (Ctrl+Shift+Y)";
  }
  return "Show or hide the Event Console (Ctrl+Shift+Y)";
}

std::optional<USBDevice> thisDevice(const AppModel& model) {
  const auto& selection = model.selection();
  if (!selection || selection->kind != WorkspaceSelection::Kind::device) return std::nullopt;
  return model.deviceWithRegistryID(selection->registryID);
}

std::string vidPidFileName(const USBDevice& device, std::string_view suffix) {
  std::string name = device.vidPidText();
  std::replace(name.begin(), name.end(), ':', '-');
  name += suffix;
  return name;
}

std::string devicesJSON(std::vector<USBDevice> devices) {
  return Exporters::deviceListJSON(generatorText(), std::move(devices));
}

std::string snapshotJSON(const USBDevice& device) { return Exporters::deviceSnapshotJSON(generatorText(), device); }

}  // namespace pollwick::device_exports
