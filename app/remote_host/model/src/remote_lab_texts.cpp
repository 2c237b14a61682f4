#include "pollwick/app_remote_host/remote_lab_texts.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/missing_file.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"

namespace pollwick::remote_host {

namespace {

// The machine-info file is a few short lines.
constexpr std::uint64_t maxMachineInfoBytes = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A value of an environment-style file: quotes removed, backslash escapes
// inside double quotes and outside quotes undone, single quotes literal.
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        out += c;
      }
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (quote == '"' && c == '"') {
      quote = 0;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string moreRequestsText(std::size_t count) {
  return countedText(static_cast<std::int64_t>(count), "more request", "more requests") +
         (count == 1 ? " is waiting." : " are waiting.");
}

std::string detailBullet(std::string_view line) { return "\u2022 " + std::string(line); }

std::string requesterKeyText(std::string_view fingerprint) {
  return fingerprint.empty() ? std::string() : "Key " + KeyFingerprint::display(fingerprint);
}

std::optional<std::uint16_t> portFromText(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::uint16_t{0};
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1024) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string computerNameFrom(std::string_view machineInfo, std::string_view hostName) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::string pretty;
  while (!machineInfo.empty()) {
    const auto end = machineInfo.find('\n');
    std::string_view line = trimmed(machineInfo.substr(0, end));
    machineInfo.remove_prefix(end == std::string_view::npos ? machineInfo.size() : end + 1);
    if (line.substr(0, key.size()) == key) pretty = unquoted(trimmed(line.substr(key.size())));
  }
  if (!trimmed(pretty).empty()) return visibleText(trimmed(pretty));
  return visibleText(hostName);
}

std::string computerName() {
  std::string info;
  try {
    if (const auto bytes = readFileLimitedIfPresent("/etc/machine-info", maxMachineInfoBytes)) {
      info.assign(bytes->begin(), bytes->end());
    }
  } catch (const FileSystemFailure&) {
    // No pretty name: the host name.
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return computerNameFrom(info, host);
}

std::string pairedLine(std::string_view peerName) {
  return fmt::format("Remote Lab: paired with {} (View Only unless you change it).", peerName);
}

std::string auditLine(const AuditEntry& entry) {
  return fmt::format("Remote Lab: {} \u2014 {}: {}", entry.client, entry.request, entry.detail);
}

std::string descriptorsLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} asked for descriptors from {}.", client, device);
}

std::string requestLine(std::string_view title) { return "Remote Lab: " + std::string(title); }

std::string unsavedSecurityChangeText(std::string_view client, std::string_view reason) {
  while (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
  return fmt::format("Couldn't save the change to {}: {}. It holds until Pollwick quits, unless Try Again at quit "
                     "stores it.",
                     client, reason);
}

std::string unsavedSecurityChangeName(std::string_view client, bool removed, PermissionLevel level) {
  if (removed) return fmt::format("the removed pairing of {}", client);
  return fmt::format("the permission of {} ({})", client, title(level));
}

std::string_view permissionTitle(PermissionLevel level) { return title(level); }

std::string_view permissionExplanation(PermissionLevel level) {
  using PlatformTexts::Key;
  switch (level) {
    case PermissionLevel::viewOnly: return PlatformTexts::text(Key::remoteViewOnlyExplanation);
    case PermissionLevel::captureControl: return PlatformTexts::text(Key::remoteCaptureControlExplanation);
    case PermissionLevel::deviceDiagnostics:
      return "Also: read descriptors from the device with standard GET_DESCRIPTOR requests, and run the read-only "
             "Direct Device Analysis (you confirm it once per device).";
    case PermissionLevel::verifiedCommandExecution: return PlatformTexts::text(Key::remoteVerifiedCommandExplanation);
    case PermissionLevel::testAutomation: return PlatformTexts::text(Key::remoteTestAutomationExplanation);
  }
  return {};
}

std::string_view auditResultTitle(AuditResult result) { return title(result); }

std::string controlUnconfirmedLine(std::string_view client, std::string_view command, std::string_view device) {
  return fmt::format(
      "Remote Lab: {} asked to send {} to {}. Refused: control of this device isn't confirmed on the computer.", client,
      command, device);
}

std::string commandBlockedLine(std::string_view command, std::string_view client) {
  return fmt::format("Remote Lab: {} from {} blocked by the command safety checks.", command, client);
}

std::string commandSentLine(std::string_view client, std::string_view command, std::string_view device) {
  return fmt::format("Remote Lab: {} sends {} to {}.", client, command, device);
}

}  // namespace pollwick::remote_host
