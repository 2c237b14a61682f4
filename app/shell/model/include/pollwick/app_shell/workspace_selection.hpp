#pragma once

// What the main window's detail area shows: one of twenty-one panes, or one
// device's detail by registry ID.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pollwick/core/enum_table.hpp"

namespace pollwick {

struct WorkspaceSelection {
  // In declaration order, which is also the hash's discriminator.
  enum class Kind {
    devices, topology, descriptorFile, features, monitor, captureStatus, analyzer, inspector, discovery,
    directAnalysis, control, profiles, sequences, sdk, reports, extensions, biometric, projects, researchNotes,
    annotations, remoteLab, device,
  };

  Kind kind = Kind::devices;
  std::uint64_t registryID = 0;  // for `device` only; 0 otherwise

  static constexpr WorkspaceSelection of(Kind kind) { return {kind, 0}; }
  static constexpr WorkspaceSelection device(std::uint64_t registryID) { return {Kind::device, registryID}; }

  bool operator==(const WorkspaceSelection&) const = default;
};

// Raw values are the case names; titles the panes' names in the sidebar and
// the menus ("" for `device`, which shows the device's own name).
inline constexpr auto workspaceSelectionKinds = enumTable<WorkspaceSelection::Kind>({
    {WorkspaceSelection::Kind::devices, "devices", "Device Explorer"},
    {WorkspaceSelection::Kind::topology, "topology", "Bus Topology"},
    {WorkspaceSelection::Kind::descriptorFile, "descriptorFile", "Descriptor Analyzer"},
    {WorkspaceSelection::Kind::features, "features", "Feature Status"},
    {WorkspaceSelection::Kind::monitor, "monitor", "Live Signal Monitor"},
    {WorkspaceSelection::Kind::captureStatus, "captureStatus", "Capture Status"},
    {WorkspaceSelection::Kind::analyzer, "analyzer", "Signal Analyzer"},
    {WorkspaceSelection::Kind::inspector, "inspector", "Protocol Inspector"},
    {WorkspaceSelection::Kind::discovery, "discovery", "Command Discovery"},
    {WorkspaceSelection::Kind::directAnalysis, "directAnalysis", "Direct Device Analysis"},
    {WorkspaceSelection::Kind::control, "control", "Device Control Studio"},
    {WorkspaceSelection::Kind::profiles, "profiles", "Device Profiles"},
    {WorkspaceSelection::Kind::sequences, "sequences", "Test Sequences"},
    {WorkspaceSelection::Kind::sdk, "sdk", "SDK Generator"},
    {WorkspaceSelection::Kind::reports, "reports", "Report Studio"},
    {WorkspaceSelection::Kind::extensions, "extensions", "Extensions"},
    {WorkspaceSelection::Kind::biometric, "biometric", "Biometric Device Toolkit"},
    {WorkspaceSelection::Kind::projects, "projects", "Projects"},
    {WorkspaceSelection::Kind::researchNotes, "researchNotes", "Research Notes"},
    {WorkspaceSelection::Kind::annotations, "annotations", "Annotations"},
    {WorkspaceSelection::Kind::remoteLab, "remoteLab", "Remote Lab"},
    {WorkspaceSelection::Kind::device, "device", ""},
});

// Combines the discriminator and, for `device`, the registry ID.
std::size_t hashValue(const WorkspaceSelection& selection);

}  // namespace pollwick

template <>
struct std::hash<pollwick::WorkspaceSelection> {
  std::size_t operator()(const pollwick::WorkspaceSelection& s) const noexcept { return pollwick::hashValue(s); }
};
