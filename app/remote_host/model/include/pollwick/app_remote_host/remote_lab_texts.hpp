#pragma once

// The Remote Lab host's fixed texts and the small rules behind its settings:
// the port field's reading, the computer's name, the console lines, the
// display texts of permission levels and audit results, and the approval
// window's words. Texts shown on this computer are keys whose English text
// is the key; what comes from a client or from stored data is shown as it
// is. Where the design names the host "Mac", these say "computer".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_wire/handshake.hpp"

namespace pollwick::remote_host {

inline constexpr std::string_view portRefusedText =
    "The port must be a number from 1024 to 65535, or empty for automatic.";
inline constexpr std::string_view couldNotStartPrefix = "Couldn't start Remote Lab: ";
inline constexpr std::string_view turnedOnLine =
    "Remote Lab turned on. Paired iPads can connect over the local network.";
inline constexpr std::string_view turnedOffLine = "Remote Lab turned off.";
inline constexpr std::string_view deviceNotConnectedText = "Device not connected.";
inline constexpr std::string_view remoteLabOffText = "Remote Lab is off.";

// The approval window.
inline constexpr std::string_view approvalWindowTitle = "Remote Lab Request";
inline constexpr std::string_view noRequestsText = "No requests from an iPad.";
inline constexpr std::string_view approvalNoticeText =
    "Nothing reaches the device unless you allow it. Without an answer within 2 minutes, the request is refused. "
    "Every request is in Remote Lab \u203a Audit Log.";
inline constexpr std::string_view dontAllowTitle = "Don't Allow";
inline constexpr std::string_view approvalSymbol = "ipad.and.arrow.forward";
// "<n> more requests are waiting."
std::string moreRequestsText(std::size_t count);
// "• " and the detail line.
std::string detailBullet(std::string_view line);
// "Key " and the requester's key fingerprint in groups: a client names
// itself, so the key is what tells two clients apart. Empty without one.
std::string requesterKeyText(std::string_view fingerprint);

// The port field: spaces and tabs around it are ignored (line breaks are
// not); empty is 0 (the system picks a port); else a decimal number, with
// an optional leading "+", from 1024 to 65535. Nothing for anything else.
std::optional<std::uint16_t> portFromText(std::string_view text);

// The name the computer is offered under: PRETTY_HOSTNAME of the
// machine-info file's text (shell-style quoting undone), else `hostName`;
// kept to one line.
std::string computerNameFrom(std::string_view machineInfo, std::string_view hostName);
// The same from /etc/machine-info and the system's host name.
std::string computerName();

// Console lines, each beginning "Remote Lab: ".
std::string pairedLine(std::string_view peerName);
// "Remote Lab: <client> — <request>: <detail>", for refused and failed entries.
std::string auditLine(const AuditEntry& entry);
std::string descriptorsLine(std::string_view client, std::string_view device);
// "Remote Lab: " and a request's title.
std::string requestLine(std::string_view title);
// A removed pairing or a changed level the key store refused, which holds
// in memory: "Couldn't save the change to <client>: <reason>. It holds
// until Pollwick quits, unless Try Again at quit stores it."
std::string unsavedSecurityChangeText(std::string_view client, std::string_view reason);
// What the quit question names for such a change: "the removed pairing of
// <client>" or "the permission of <client> (<level>)".
std::string unsavedSecurityChangeName(std::string_view client, bool removed, PermissionLevel level);

// Remote commands.
inline constexpr std::string_view commandNotFoundText = "The profile or command isn't in the computer's library.";
inline constexpr std::string_view controlUnconfirmedText =
    "Sending commands to this device isn't confirmed on the computer. Send one command from Device Control Studio "
    "on the computer first.";
std::string controlUnconfirmedLine(std::string_view client, std::string_view command, std::string_view device);
std::string commandBlockedLine(std::string_view command, std::string_view client);
std::string commandSentLine(std::string_view client, std::string_view command, std::string_view device);

// "View Only", ...; what each level allows, in this computer's words.
std::string_view permissionTitle(PermissionLevel level);
std::string_view permissionExplanation(PermissionLevel level);
// "Allowed", "Refused", "Failed", "Info".
std::string_view auditResultTitle(AuditResult result);

}  // namespace pollwick::remote_host
