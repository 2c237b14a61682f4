#include "pollwick/app_control/control_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::control_texts {

std::string notConfiguredMessage(const USBDevice& device) {
  return fmt::format(
      "No profile for {}. Pollwick doesn't send commands to a device it has no verified information about.",
      device.vidPidText());
}

std::string deviceRow(const USBDevice& device) { return device.captureLabel(); }

std::string profileRow(const DeviceProfile& profile) { return fmt::format("{} rev {}", profile.name, profile.revision); }

GateSummary gateSummary(const DeviceProfile& profile) {
  GateSummary out;
  out.allowed = profile.safety.allowCommands;
  out.headline = out.allowed ? "Commands allowed by the profile" : "Commands are off in this profile's safety policy";
  if (profile.safety.isBiometricDevice) out.biometric = "\u00B7 Biometric device: indicator and status commands only";
  const auto sendable = std::count_if(profile.commands.begin(), profile.commands.end(), [](const CommandDefinition& c) {
    return allowsSending(c.verification) && atMostStateChanging(c.safety);
  });
  out.counts = fmt::format("Sendable commands: {} of {}. Minimum interval {} ms.", sendable, profile.commands.size(),
                           profile.safety.minimumCommandIntervalMs);
  const bool anyBacked = std::any_of(profile.commands.begin(), profile.commands.end(),
                                     [](const CommandDefinition& c) { return allowsSending(c.verification); });
  if (!anyBacked) {
    out.whyZero =
        "Why 0: only Documented or Verified commands are sent, and this profile has none. Find candidates from "
        "captures in Command Discovery; they're saved here as Candidate and stay unsendable until a specification or "
        "verification record backs them.";
  }
  return out;
}

LEDTestStatus ledTestStatus(const std::vector<Lab::ProfileCommand>& commands, const USBDevice& device) {
  LEDTestStatus out;
  out.available = !commands.empty();
  if (out.available) {
    out.title = std::string(ledTestTitle);
    for (const auto& [profile, command] : commands) {
      out.commands.push_back(fmt::format("{} \u00B7 {} \u00B7 {}", command->name, title(command->verification),
                                         command->sourceReference.empty() ? "\u2014" : command->sourceReference));
    }
    out.caption = std::string(PlatformTexts::text(PlatformTexts::Key::controlLEDTestCaption));
  } else {
    out.title = std::string(ledTestUnavailableTitle);
    out.caption = fmt::format(
        "No documented or verified indicator LED command is known for {}. Pollwick doesn't send unconfirmed or "
        "guessed commands. Sensor illumination (near-infrared light) is never controlled.",
        device.vidPidText());
  }
  return out;
}

LogRow logRow(const ControlLogEntry& entry, bool editable) {
  const CommandResult& r = entry.result;
  LogRow row;
  row.name = r.commandName;
  row.status = std::string(title(r.status));
  row.passed = r.passed();
  if (r.duration) row.duration = fmt::format("{:.2f} ms", *r.duration * 1000.0);
  if (r.response) {
    row.response = "Response " + Hex::string(*r.response, " ");
    if (r.responseMatched == true) row.response += " (matches)";
    if (r.responseMatched == false) row.response += " (doesn't match)";
  }
  row.message = r.message;
  if (r.status == CompletionStatus::success && !entry.error) {
    if (entry.checked) {
      row.observed = fmt::format("Observed: {}", title(*entry.checked));
    } else {
      row.asks = editable;
    }
  }
  return row;
}

std::string checkNote(std::string_view commandName, VerificationRecord::Outcome outcome) {
  return fmt::format("Check of {}: {}", commandName, title(outcome));
}

}  // namespace pollwick::control_texts
