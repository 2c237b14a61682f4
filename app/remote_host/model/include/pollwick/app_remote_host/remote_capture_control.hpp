#pragma once

// Capture control from a client: the replies' fixed texts and the rules
// behind them (a marker's label, the interfaces the interface reader takes,
// the reply that names what was claimed), and the capture state of one
// device as a client sees it. The requests themselves are the host model's
// (`RemoteLabModel::captureControl`, `captureState`); these parts need no
// application. Where the design names the host "Mac", the texts say
// "computer"; the iPad keeps its name.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_devices/usb_device.hpp"
#include "pollwick/profiles/target_device_facts.hpp"

namespace pollwick::remote_host {

// A marker's label keeps at most this many user-perceived characters.
inline constexpr std::size_t maxMarkerGraphemes = 64;

inline constexpr std::string_view emptyMarkerText = "Empty marker label.";
inline constexpr std::string_view markerAddedText = "Marker added.";
inline constexpr std::string_view listenerOnComputerText = "Start the listener for this device on the computer.";
inline constexpr std::string_view listenerRunningText = "HID listener running.";
inline constexpr std::string_view listenerDidNotStartText = "The HID listener didn't start.";
inline constexpr std::string_view listenerStoppedText = "HID listener stopped.";
inline constexpr std::string_view noListenerText = "No HID listener is running for this device.";
inline constexpr std::string_view captureStatusText = "Capture status of the computer.";
inline constexpr std::string_view noReadableInterfaceText =
    "No interface with an IN endpoint that Pollwick can claim. HID interfaces use the HID listener.";
inline constexpr std::string_view claimNotAllowedText =
    "The computer's user didn't allow claiming this device's interfaces.";
inline constexpr std::string_view claimFailedText = "The interface couldn't be claimed.";
inline constexpr std::string_view nothingClaimedText = "No interface of this device is claimed on the computer.";
inline constexpr std::string_view claimQuestionText =
    "Pollwick opens the interface exclusively and reads its IN pipes. While it is claimed, the device's driver and "
    "other apps can't use it. Nothing is written to the device. You are asked once per interface until Pollwick "
    "quits.";
inline constexpr std::string_view allowUntilQuitTitle = "Allow Until Quit";
// A start that a stop sent after it overtook while it waited.
inline constexpr std::string_view stoppedByLaterRequestText = "Stopped by a later stop request.";

// The label cut to its first 64 user-perceived characters, then trimmed
// of white space and line breaks at both ends (so leading blanks use up
// part of the 64), then made visible as a client's text (clientText);
// nothing when nothing is left.
std::optional<std::string> markerLabel(std::string_view label);
// "Remote Lab: " and the client's name: the marker's note.
std::string markerNote(std::string_view client);

// The interfaces the interface reader claims, in the order of the device's
// interfaces, each number once (alternate settings share it), interfaces
// without a number skipped. Without `interface`: those with an IN endpoint
// in `facts`, not of class HID (3; an unknown class is not HID) and not in
// `claimed`. With it: the interface of that number, untested.
std::vector<std::int64_t> readerCandidates(const USBDevice& device, const TargetDeviceFacts& facts,
                                           const std::set<std::int64_t>& claimed,
                                           std::optional<std::int64_t> interface);
// "The device has no interface <n>."
std::string noSuchInterfaceText(std::int64_t number);
// The question's title and its two detail lines.
std::string claimQuestionTitle(std::string_view client, std::string_view device);
std::vector<std::string> claimQuestionDetails(const USBDevice& device, const std::vector<std::int64_t>& candidates);
// "Reading interface 1, 2", then "; couldn't claim 3" when some failed,
// and ".".
std::string readingInterfacesText(const std::vector<std::int64_t>& claimed, const std::vector<std::int64_t>& failed);
// "Released interface 1, 2."
std::string releasedInterfacesText(const std::vector<std::int64_t>& released);

// The console lines.
std::string listenerStartedLine(std::string_view client, std::string_view device);
std::string readerStartedLine(std::string_view client, std::string_view device);
std::string readerStoppedLine(std::string_view client, std::string_view device);
// "Remote Lab: <client> may no longer control capture, so what it started on
// <device> was stopped."
std::string permissionStoppedLine(std::string_view client, std::string_view device);
// "Remote Lab: <client> is no longer paired, so what it started on <device>
// was stopped."
std::string unpairedStoppedLine(std::string_view client, std::string_view device);

// One device's capture state as a client sees it: `status` from the
// workspace, whether a claim still waits for the user, the live capture's
// markers.
RemoteCaptureState remoteCaptureState(const USBDevice& device, const CaptureRuntimeState& status,
                                      bool claimNeedsConfirmation, std::int64_t markers);

}  // namespace pollwick::remote_host
