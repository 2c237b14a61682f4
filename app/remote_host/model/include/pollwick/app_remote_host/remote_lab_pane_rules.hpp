#pragma once

// What the Remote Lab pane shows, without Qt: the server status line and
// its colour, the local address lines, the pairing code in large digits
// with its spoken form and its countdown, the rows' secondary lines and the
// audit table's cells, and the pane's fixed texts. Texts are keys whose
// English text is the key; names, addresses and details from the lists are
// passed through unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_wire/local_network.hpp"

namespace pollwick::remote_host {

// ---- Fixed texts ----
inline constexpr std::string_view serverHeader = "Server";
inline constexpr std::string_view serverFooter =
    "Off by default, and off again each time Pollwick starts. It listens on the local network only: connections "
    "from other networks are refused, and there is no relay or cloud service.";
inline constexpr std::string_view serverSwitchTitle = "Remote Lab Server";
inline constexpr std::string_view serverStatusLabel = "Server Status";
inline constexpr std::string_view thisComputerHeader = "This Computer";
inline constexpr std::string_view computerNameLabel = "Computer Name";
inline constexpr std::string_view localAddressLabel = "Local Address";
inline constexpr std::string_view portLabel = "Port";
inline constexpr std::string_view portPlaceholder = "Automatic";
inline constexpr std::string_view keyFingerprintLabel = "Key Fingerprint";
inline constexpr std::string_view noLocalAddressText = "No local network address";
inline constexpr std::string_view sendPayloadTitle = "Send Payload Bytes";
inline constexpr std::string_view sendPayloadExplanation =
    "Off: iPads see each transfer without its data bytes. This computer's own payload rules (biometric devices, "
    "keyboards and pointing devices, profile policy) apply either way.";
inline constexpr std::string_view pairingHeader = "Pairing Code";
inline constexpr std::string_view pairingFooter =
    "A 6-digit code, valid for 120 seconds and one use. Five wrong attempts cancel it. The QR code holds this "
    "computer's address, port, key fingerprint and the code; no long-term secret. When you pair by typing the "
    "code, compare the key fingerprint shown on the iPad with the one above.";
inline constexpr std::string_view showPairingCodeTitle = "Show Pairing Code";
inline constexpr std::string_view cancelCodeTitle = "Cancel Code";
inline constexpr std::string_view pairingInstructions =
    "Enter this code on the iPad, or scan the QR code. It works once.";
// While no QR code can be shown (no address, server not running).
inline constexpr std::string_view pairingInstructionsWithoutQR = "Enter this code on the iPad. It works once.";
inline constexpr std::string_view qrAccessibleName =
    "QR code with this computer's address, port, key fingerprint and the one-time code";
inline constexpr std::string_view qrFailedText = "Couldn't make the QR code.";
inline constexpr std::string_view connectedHeader = "Connected iPads";
inline constexpr std::string_view noClientText = "No iPad is connected.";
inline constexpr std::string_view incomingHeader = "Incoming Files";
inline constexpr std::string_view pairedHeader = "Paired iPads";
inline constexpr std::string_view noPairedText = "No iPad is paired.";
inline constexpr std::string_view permissionsHeader = "Access Permissions";
inline constexpr std::string_view permissionsFooter =
    "A newly paired iPad gets View Only. Each level includes the ones above it. You can lower it at any time; the "
    "computer checks the level on every request. Commands from an iPad pass the same command safety checks as "
    "commands sent on this computer, and are refused unless you confirmed control of that device on this computer.";
inline constexpr std::string_view permissionPickerLabel = "Permission";
inline constexpr std::string_view disconnectTitle = "Disconnect";
inline constexpr std::string_view removePairingTitle = "Remove Pairing";
inline constexpr std::string_view removePairingMessage =
    "The iPad's pinned key is deleted. It has to pair again with a new code.";
inline constexpr std::string_view cancelTitle = "Cancel";
inline constexpr std::string_view auditHeader = "Audit Log";
inline constexpr std::string_view clearLogTitle = "Clear Log";
inline constexpr std::string_view noPermissionText = "\u2014";

// ---- Server status ----
enum class StatusTint : std::uint8_t { green, red, yellow, secondary };
struct ServerStatus {
  StatusTint tint = StatusTint::secondary;
  std::string text;
  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};
// "On, listening on port <port>" green, "Failed: <message>" red,
// "Starting…" yellow, "Off" grey.
ServerStatus serverStatus(const RemoteLabServerState& state);

// ---- Local addresses ----
struct AddressLine {
  std::string address;    // "192.168.1.5" or "fd00::2", with ":<port>" while the server runs ("[fd00::2]:<port>")
  std::string interface;  // "(eth0)"
  friend bool operator==(const AddressLine&, const AddressLine&) = default;
};
// One line per entry, in its order; empty for none (the pane then shows
// `noLocalAddressText`).
std::vector<AddressLine> addressLines(const std::vector<AddressEntry>& addresses, const RemoteLabServerState& state);

// ---- The pairing code ----
// "012 345": the first three characters, one space, the rest.
std::string codeDisplay(std::string_view code);
// "Pairing code 0 1 2 3 4 5", so that each digit is said by itself.
std::string codeAccessibleName(std::string_view code);
struct Countdown {
  std::string text;  // "Expires in 2:00", "Expired"
  bool expired = false;
  friend bool operator==(const Countdown&, const Countdown&) = default;
};
// From the seconds left (negative counts as none), taken upwards to whole
// seconds: 120 → "Expires in 2:00", 0.4 → "Expires in 0:01", 0 → "Expired".
Countdown countdown(double remainingSeconds);

// ---- Rows ----
// "%lld events not delivered (the iPad fell behind)"; empty for none.
std::string droppedEventsText(std::uint64_t dropped);
// "Remove the pairing with <name>?"
std::string removePairingQuestion(std::string_view name);
// "Key <grouped fingerprint> · paired <when>"
std::string pairedDetailText(std::string_view fingerprint, std::string_view when);
// "<address> · connected at <time>"
std::string connectedDetailText(std::string_view address, std::string_view time);

// ---- The audit log ----
// "%lld entries".
std::string auditCountText(std::size_t count);
enum class AuditTint : std::uint8_t { green, orange, red, secondary };
struct AuditCells {
  std::string client;
  std::string request;     // the key to look up, its own fallback
  std::string permission;  // the granted level's title, "—" without one
  std::string result;
  AuditTint resultTint = AuditTint::secondary;
  std::string detail;
  friend bool operator==(const AuditCells&, const AuditCells&) = default;
};
// Every cell but the date, which the view writes in the user's locale.
AuditCells auditCells(const AuditEntry& entry);
enum class AuditColumn : std::uint8_t { time, client, request, permission, result, detail };
inline constexpr std::size_t auditColumnCount = 6;
// "Time", "iPad", "Request", "Permission", "Result", "Detail".
std::string_view auditColumnTitle(AuditColumn column);
struct ColumnWidth {
  int minimum = 0;
  int ideal = 0;  // 0: the remaining width
};
ColumnWidth auditColumnWidth(AuditColumn column);

}  // namespace pollwick::remote_host
