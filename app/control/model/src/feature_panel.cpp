#include "pollwick/app_control/feature_panel.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

using Kind = ProfileFeature::Kind;
using Action = ProfileFeature::Action;

FeatureResolver::FeatureResolver(const Lab& lab, const DeviceProfile& profile, const USBDevice& device)
    : profile_(profile), judged_(profile), facts_(lab.targetFacts(device)) {
  if (!judged_.safety.isBiometricDevice && lab.isBiometric(device)) judged_.safety.isBiometricDevice = true;
}

ResolvedCommand FeatureResolver::resolve(const std::optional<UUID>& id) const {
  std::optional<CommandDefinition> command = profile_.command(id);
  if (!command) return {std::nullopt, std::string(feature_texts::notConfigured)};
  const CommandGate::Decision decision = CommandGate::evaluate(*command, judged_, facts_);
  for (const CommandGate::Check& check : decision.checks) {
    if (!check.passed) return {std::move(command), check.message};
  }
  return {std::move(command), std::nullopt};
}

std::string actionHelpText(const CommandDefinition& command) {
  return fmt::format("{}: {} {} ({})", command.name, command.transport.summary(), command.payloadHex(),
                     title(command.verification));
}

ActionButtonModel actionButton(std::string title, ResolvedCommand resolved, bool disabled) {
  ActionButtonModel button;
  button.title = std::move(title);
  button.enabled = resolved.sendable() && !disabled;
  if (resolved.reason) {
    button.help = *resolved.reason;
  } else if (resolved.command) {
    button.help = actionHelpText(*resolved.command);
  }
  button.resolved = std::move(resolved);
  return button;
}

namespace {

std::optional<UUID> mapped(const ProfileFeature& feature, Action action) {
  const auto it = feature.actions.find(action);
  if (it == feature.actions.end()) return std::nullopt;
  return it->second;
}

std::optional<ActionButtonModel> queryButton(const ProfileFeature& feature, const FeatureResolver& resolver,
                                             bool blinking) {
  const auto it = feature.actions.find(Action::query);
  if (it == feature.actions.end()) return std::nullopt;
  return actionButton(std::string(title(Action::query)), resolver.resolve(it->second), blinking);
}

BlinkSection blinkSection(const ProfileFeature& feature, const FeatureResolver& resolver, bool blinking) {
  BlinkSection blink;
  blink.on = resolver.resolve(mapped(feature, Action::on));
  blink.off = resolver.resolve(mapped(feature, Action::off));
  blink.floor = std::max(feature.minimumToggleIntervalMs, resolver.profile().safety.minimumCommandIntervalMs);
  // Above the stepper's usual top the floor is its one value.
  blink.intervalMinimum = blink.floor;
  blink.intervalMaximum = std::max(blink.floor, BlinkSection::maximumInterval);
  blink.startEnabled = blink.on.sendable() && blink.off.sendable() && !blinking;
  if (blink.on.reason) {
    blink.note = *blink.on.reason;
  } else if (blink.off.reason) {
    blink.note = "Off: " + *blink.off.reason;
  } else {
    blink.note = fmt::format(
        "Alternates the verified On and Off commands. Never faster than {} ms; Stop (Ctrl+.) ends it at once.",
        blink.floor);
  }
  blink.noteWarning = blink.on.reason.has_value() || blink.off.reason.has_value();
  return blink;
}

}  // namespace

FeaturePanelModel featurePanel(const ProfileFeature& feature, const FeatureResolver& resolver, bool blinking) {
  FeaturePanelModel panel;
  panel.name = feature.name;
  panel.kindTitle = std::string(title(feature.kind));
  switch (feature.kind) {
    case Kind::led:
    case Kind::indicator:
    case Kind::buzzer:
    case Kind::display:
    case Kind::gpio: {
      panel.content = FeaturePanelModel::Content::actions;
      const bool light = feature.kind == Kind::led || feature.kind == Kind::indicator;
      std::vector<Action> actions{Action::on, Action::off};
      if (light) {
        actions.push_back(Action::blink);
        actions.push_back(Action::stopBlink);
      }
      for (const Action action : actions) {
        panel.actions.push_back(
            actionButton(std::string(title(action)), resolver.resolve(mapped(feature, action)), blinking));
      }
      if (light) {
        // std::map keeps the names in byte order and the levels numeric.
        ChoiceRow colors{std::string(feature_texts::color), {}};
        for (const auto& [name, id] : feature.colorCommands) {
          colors.buttons.push_back(actionButton(name, resolver.resolve(id), blinking));
        }
        ChoiceRow levels{std::string(feature_texts::brightness), {}};
        for (const auto& [level, id] : feature.brightnessCommands) {
          levels.buttons.push_back(actionButton(std::to_string(level), resolver.resolve(id), blinking));
        }
        panel.colors = std::move(colors);
        panel.levels = std::move(levels);
        panel.blink = blinkSection(feature, resolver, blinking);
      }
      break;
    }
    case Kind::buttonMonitor:
    case Kind::sensorMonitor:
    case Kind::deviceStatus:
      panel.content = FeaturePanelModel::Content::monitor;
      panel.query = queryButton(feature, resolver, blinking);
      break;
    case Kind::diagnostics:
      panel.content = FeaturePanelModel::Content::diagnostics;
      panel.query = queryButton(feature, resolver, blinking);
      if (!panel.query) panel.notConfigured = std::string(feature_texts::noDiagnosticCommand);
      break;
  }
  return panel;
}

const TransferEvent* newestMatch(const CaptureStore& store, std::string_view captureKey,
                                 const ResponseDecoder& decoder) {
  const std::int64_t count = store.count();
  const std::int64_t oldest = std::max<std::int64_t>(0, count - MonitorState::scanLimit);
  for (std::int64_t i = count - 1; i >= oldest; --i) {
    const TransferEvent& event = store[i];
    if (event.deviceKey.view() == captureKey && decoder.matches(event)) return &event;
  }
  return nullptr;
}

MonitorState monitorState(const Lab& lab, const ProfileFeature& feature, const DeviceProfile& profile,
                          const USBDevice& device) {
  MonitorState state;
  const std::optional<ResponseDecoder> decoder = profile.decoder(feature.decoderID);
  if (!decoder) {
    state.kind = MonitorState::Kind::noDecoder;
    state.note = std::string(feature_texts::noDecoder);
    return state;
  }
  const TransferEvent* event = newestMatch(lab.live(), device.captureKey(), *decoder);
  const CapturedPayload* payload = event != nullptr ? event->payload.capturedPayload() : nullptr;
  if (payload == nullptr) {
    state.kind = MonitorState::Kind::noMatch;
    state.note = std::string(lab.activeSourceCount() > 0 ? feature_texts::noMatchingInput
                                                          : feature_texts::noCaptureSource);
    return state;
  }
  state.kind = MonitorState::Kind::decoded;
  state.fields = decoder->decode(payload->bytes);
  state.caption = fmt::format("From event #{} at {:.3f} s \u00B7 decoder {}", event->id, event->timestamp,
                              title(decoder->verification));
  return state;
}

std::string speedTitle(const Observed<USBSpeed>& speed) {
  if (speed.hasValue()) return std::string(title(speed.value()));
  return speed.isNotSupported() ? "Not Supported" : "Unavailable";
}

DiagnosticsState diagnosticsState(const Lab& lab, const USBDevice& device) {
  const DeviceCaptureDiagnosis diagnosis = CaptureDiagnostics::diagnose(device, lab.captureStatus(device));
  DiagnosticsState state;
  state.condition = diagnosis.condition;
  state.summary = diagnosis.summary;
  const std::string code =
      device.releaseNumber.hasValue() ? fmt::format("{:04X}", device.releaseNumber.value()) : std::string("?");
  state.line = fmt::format("Speed: {} \u00B7 bcdDevice {} \u00B7 {}", speedTitle(device.speed), code,
                           countedText(static_cast<std::int64_t>(device.interfaces.size()), "interface", "interfaces"));
  return state;
}

}  // namespace pollwick
