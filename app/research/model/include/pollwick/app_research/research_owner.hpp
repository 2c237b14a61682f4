#pragma once

// What the research controller asks of the application model that owns it:
// the event console, the main window's pane, the version it writes into
// lock records, the workspace model and the descriptor buffers read. The application model implements
// it and hands the controller a weak reference once it is built; until then
// (and once it is gone) console lines and pane switches are skipped.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class Lab;

class ResearchOwner {
 public:
  virtual void appendConsole(ConsoleEntry::Level level, std::string_view message) = 0;
  // Shows the Projects pane (no change when it shows already).
  virtual void showProjects() = 0;
  // Shows the protocol inspector, or command discovery (no change when it
  // shows already). Nothing unless the owner shows panes. (The Lab's owner
  // has the same first one: one definition serves both.)
  virtual void openInspectorPane() {}
  virtual void openDiscoveryPane() {}
  // The application's version text ("0.1.0").
  virtual std::string_view applicationVersion() const = 0;
  virtual Lab& lab() const = 0;

  // The descriptor buffers read on this computer: `visit` hears each device
  // entry's registry ID and buffers. None unless the owner gives them.
  using DescriptorVisit = std::function<void(std::uint64_t registryID, const std::vector<DescriptorBlob>& blobs)>;
  virtual void visitDescriptorBuffers(const DescriptorVisit& visit) const { (void)visit; }
  // The connected device with this registry ID; none unless the owner
  // gives it.
  virtual std::optional<USBDevice> connectedDevice(std::uint64_t registryID) const {
    (void)registryID;
    return std::nullopt;
  }

 protected:
  ~ResearchOwner() = default;
};

}  // namespace pollwick
