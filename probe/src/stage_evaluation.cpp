#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

constexpr std::int32_t kStalledAlternative = IOReturn::fromPattern(0xE0004061);
constexpr std::string_view kRequestFallback = "The device doesn't support this request.";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

ProbeStepOutcome probeOutcome(std::int32_t ioReturn, std::int64_t received) {
  switch (ioReturn) {
    case IOReturn::success: return received >= 1 ? ProbeStepOutcome::data : ProbeStepOutcome::zeroLength;
    // An overrun delivered what fitted; one that delivered nothing brought no
    // data and is a failed read.
    case IOReturn::overrun: return received >= 1 ? ProbeStepOutcome::data : ProbeStepOutcome::error;
    case IOReturn::timeout:
    case IOReturn::transactionTimeout: return ProbeStepOutcome::timeout;
    case IOReturn::pipeStalled:
    case kStalledAlternative: return ProbeStepOutcome::stall;
    case IOReturn::notPrivileged:
    case IOReturn::exclusiveAccess:
    case IOReturn::notPermitted: return ProbeStepOutcome::denied;
    case IOReturn::unsupported: return ProbeStepOutcome::notSupported;
    default: return ProbeStepOutcome::error;
  }
}

std::string probeFailureReason(std::int32_t ioReturn, const std::vector<std::string>& owners,
                               std::string_view fallback) {
  using PlatformTexts::Key;
  switch (ioReturn) {
    case IOReturn::noDevice: return "No device: it was disconnected.";
    case IOReturn::notPrivileged: return "Not privileged.";
    case IOReturn::exclusiveAccess:
      if (owners.empty()) return "Another client already has exclusive access (a driver or another app).";
      return PlatformTexts::fill(Key::probeOwnedBy, joined(owners, ", "));
    case IOReturn::unsupported: return std::string(PlatformTexts::text(Key::probeNotSupportedForPipe));
    case IOReturn::timeout:
    case IOReturn::transactionTimeout: return "Timed out.";
    case IOReturn::notPermitted:
      return std::string(PlatformTexts::text(Key::probeNotPermitted));
    case IOReturn::pipeStalled:
    case kStalledAlternative: return fallback.empty() ? "The device answered with STALL." : std::string(fallback);
    default: return std::string(USBAccessError::meaning(ioReturn));
  }
}

namespace DirectProbe {

std::vector<std::string> standardLimitations() {
  return {std::string(PlatformTexts::text(PlatformTexts::Key::probeLimitationOwnTraffic)),
          "No vendor request, OUT transfer or initialization command was sent, so a device that waits for a command "
          "stays silent.",
          "A timeout means nothing arrived in the time allowed. It isn't a response and doesn't show the pipe is "
          "unused."};
}

std::optional<Bytes> standardRequestStep(std::string_view name, const SetupPacket& setup, const Decoder& decoder,
                                         RequestStepState& state) {
  if (state.cancelled && state.cancelled()) return std::nullopt;
  const RawTransfer r = state.transport.controlRequest(setup, controlTimeoutMs);
  const std::uint64_t transferID = state.transferCounter;
  if (state.transferCounter < std::numeric_limits<std::uint64_t>::max()) ++state.transferCounter;
  const auto received = static_cast<std::int64_t>(r.data.size());
  const ProbeStepOutcome outcome = probeOutcome(r.ioReturn, received);
  const std::optional<double> duration = r.end > r.start ? std::optional<double>(r.end - r.start) : std::nullopt;
  const std::string origin = fmt::format("{}: {}", originPrefix, name);

  TransferEvent t;
  t.id = transferID;
  t.timestamp = r.end;
  t.wallClock = Date::now();
  t.deviceKey = state.record.device.captureKey;
  t.deviceLabel = state.record.device.captureLabel;
  t.interfaceNumber = setup.recipient() == 1 ? Observed<std::int64_t>(setup.wIndex & 0xFF)
                                             : Observed<std::int64_t>::notSupported();
  t.endpointAddress = std::uint8_t{0x80};
  t.direction = TransferDirection::deviceToHost;
  t.transferType = TransferType::control;
  t.setup = setup;
  t.requestedLength = std::int64_t{setup.wLength};
  t.actualLength = received;
  t.payload = PayloadState::captured(r.data, received);
  t.status = completionStatusForIOReturn(r.ioReturn);
  t.statusCode = r.ioReturn;
  if (r.ioReturn != 0) t.statusText = std::string(USBAccessError::meaning(r.ioReturn));
  t.duration = duration ? Observed<double>(*duration) : Observed<double>::unavailable();
  t.source = CaptureSourceKind::pollwickRequest;
  t.origin = origin;
  state.record.transfers.push_back(std::move(t));

  const std::string reason = r.ioReturn == 0 ? std::string() : probeFailureReason(r.ioReturn, {}, kRequestFallback);
  ProbeStep step;
  step.id = UUID::random();
  step.name = std::string(name);
  step.kind = ProbeStepKind::control;
  step.setup = setup;
  step.endpoint = std::uint8_t{0};
  step.outcome = outcome;
  step.ioReturn = r.ioReturn;
  step.reason = reason;
  step.requested = setup.wLength;
  step.received = received;
  if (!r.data.empty()) step.bytes = r.data;
  if (r.ioReturn == 0 && decoder) step.decoded = decoder(r.data);
  step.transferID = transferID;
  step.timestamp = r.end;
  step.duration = duration;
  state.record.steps.push_back(std::move(step));

  ActivityEntry entry;
  entry.id = UUID::random();
  entry.date = Date::now();
  entry.timestamp = r.end;
  entry.title = std::string(name);
  entry.ioReturn = r.ioReturn;
  entry.transferID = transferID;
  if (r.ioReturn == 0) {
    entry.kind = ActivityKind::requestCompleted;
    entry.detail = fmt::format("{} / {} B", received, setup.wLength);
  } else {
    entry.kind = outcome == ProbeStepOutcome::stall ? ActivityKind::note : ActivityKind::requestFailed;
    entry.detail = reason;
  }
  state.record.activity.push_back(entry);
  if (state.activity) state.activity(state.record.activity.back());

  if (r.ioReturn != 0) return std::nullopt;
  return r.data;
}

// Decoders.

std::vector<std::string> configurationSummary(ByteSpan b) {
  std::vector<std::string> lines;
  const std::size_t n = b.size();
  if (n >= 9) {
    lines.push_back(fmt::format("Total {} bytes, {}, value {}", b[2] | (b[3] << 8),
                                countedText(b[4], "interface", "interfaces"), b[5]));
  }
  for (std::size_t offset = 0; offset + 1 < n;) {
    const std::size_t length = b[offset];
    if (length == 0) break;
    if (b[offset + 1] == 4 && offset + 8 < n) {
      lines.push_back(fmt::format("Interface {} alt {}: class 0x{:02X}/0x{:02X}/0x{:02X}, {}",
                                  b[offset + 2], b[offset + 3], b[offset + 5], b[offset + 6], b[offset + 7],
                                  countedText(b[offset + 4], "endpoint", "endpoints")));
    }
    offset += length;
  }
  for (const auto& e : EndpointMap::endpoints(b)) {
    lines.push_back(fmt::format("Endpoint 0x{:02X} {} {}, max packet {}", e.address, (e.address & 0x80) ? "IN" : "OUT",
                                pollwick::title(e.type), e.maxPacketSize));
  }
  return lines;
}

std::string languageListText(ByteSpan b) {
  if (b.size() < 4) return "No language IDs";
  const std::size_t n = std::min<std::size_t>(b.size(), b[0]);
  std::vector<std::string> ids;
  for (std::size_t offset = 2; offset + 1 < n; offset += 2) {
    ids.push_back(fmt::format("0x{:04X}", b[offset] | (b[offset + 1] << 8)));
  }
  return "Languages: " + joined(ids, ", ");
}

std::vector<std::pair<std::uint8_t, std::string>> stringDescriptorIndexes(ByteSpan b) {
  std::vector<std::pair<std::uint8_t, std::string>> out;
  const std::size_t n = b.size();
  for (std::size_t offset = 0; offset + 1 < n;) {
    const std::size_t length = b[offset];
    if (length == 0) break;
    const std::uint8_t type = b[offset + 1];
    if (type == 2 && offset + 6 < n) out.emplace_back(b[offset + 6], "iConfiguration");
    if (type == 4 && offset + 8 < n) out.emplace_back(b[offset + 8], fmt::format("iInterface {}", b[offset + 2]));
    offset += length;
  }
  return out;
}

std::optional<std::string> stringDescriptorText(ByteSpan b) {
  if (b.size() < 2 || b[1] != 3) return std::nullopt;
  const std::size_t n = std::min<std::size_t>(b.size(), b[0]);
  if (n < 4) return std::string();
  const std::size_t units = (n - 2) / 2;
  return DescriptorParser::utf16LEText(b.subspan(2, units * 2));
}

std::vector<std::string> stringDescriptorLines(ByteSpan b) {
  const auto text = stringDescriptorText(b);
  if (!text) return {"(not a string descriptor)"};
  return {"\"" + *text + "\""};
}

std::vector<std::string> deviceStatusText(ByteSpan b) {
  if (b.size() < 2) return {};
  return {fmt::format("0x{:04X}: {}, remote wakeup {}", b[0] | (b[1] << 8),
                      (b[0] & 0x01) ? "self-powered" : "bus-powered", (b[0] & 0x02) ? "on" : "off")};
}

std::vector<std::string> deviceQualifierLines(ByteSpan b) {
  if (b.size() < 10) return {};
  return {fmt::format("Other-speed bcdUSB {:X}.{:02X}, bMaxPacketSize0 {}, configurations {}", b[3], b[2], b[7],
                      b[8])};
}

std::vector<std::string> configurationValueLines(ByteSpan b) {
  if (b.empty()) return {};
  return {fmt::format("bConfigurationValue {}{}", b[0], b[0] == 0 ? " (not configured)" : "")};
}

std::vector<std::string> interfaceStatusLines(ByteSpan b) {
  if (b.size() < 2) return {};
  return {fmt::format("Status 0x{:04X} (reserved bits)", b[0] | (b[1] << 8))};
}

std::vector<std::string> alternateSettingLines(ByteSpan b) {
  if (b.empty()) return {};
  return {fmt::format("Alternate setting {}", b[0])};
}

std::vector<std::string> endpointStatusLines(ByteSpan b) {
  if (b.empty()) return {};
  return {(b[0] & 0x01) ? "Halted (stalled)" : "Not halted"};
}

// Verdicts.

std::vector<StageResult> stageResults(const DirectProbeRun& run, bool devicePresent) {
  using PlatformTexts::Key;
  std::vector<StageResult> out;
  out.reserve(allDirectStages().size());

  if (devicePresent) {
    out.push_back({DirectStage::deviceDetected, StageState::yes,
                   PlatformTexts::fill(Key::probeDeviceInRegistry, run.device.vidPidText())});
  } else {
    out.push_back({DirectStage::deviceDetected, StageState::no,
                   std::string(PlatformTexts::text(Key::probeDeviceNotInRegistry))});
  }

  std::vector<std::string> openedNumbers;
  std::vector<std::string> refusals;
  for (const auto& i : run.interfaces) {
    if (i.opened) {
      openedNumbers.push_back(fmt::format("{}", i.number));
    } else if (i.ioReturn) {
      refusals.push_back(fmt::format("Interface {}: {}", i.number, i.reason));
    }
  }
  if (!openedNumbers.empty()) {
    out.push_back({DirectStage::interfaceAccessible, StageState::yes, "Opened: " + joined(openedNumbers, ", ")});
  } else if (!refusals.empty()) {
    out.push_back({DirectStage::interfaceAccessible, StageState::no, joined(refusals, " ")});
  } else {
    out.push_back({DirectStage::interfaceAccessible, StageState::notTested, "No interface was opened in this run."});
  }

  std::int64_t controlSteps = 0;
  std::int64_t controlAnswered = 0;
  std::int64_t reads = 0;
  std::int64_t withData = 0;
  std::int64_t timedOut = 0;
  std::int64_t zeroLength = 0;
  for (const auto& s : run.steps) {
    if (s.kind == ProbeStepKind::control) {
      ++controlSteps;
      if (answered(s.outcome)) ++controlAnswered;
    } else if (s.kind == ProbeStepKind::bulkIn || s.kind == ProbeStepKind::interruptIn) {
      ++reads;
      if (s.outcome == ProbeStepOutcome::data) ++withData;
      if (s.outcome == ProbeStepOutcome::timeout) ++timedOut;
      if (s.outcome == ProbeStepOutcome::zeroLength) ++zeroLength;
    }
  }
  if (controlAnswered > 0) {
    out.push_back({DirectStage::standardRequestsAvailable, StageState::yes,
                   fmt::format("{} of {} answered.", controlAnswered,
                               countedText(controlSteps, "standard request", "standard requests"))});
  } else if (controlSteps > 0) {
    out.push_back({DirectStage::standardRequestsAvailable, StageState::no,
                   controlSteps == 1
                       ? std::string("The standard request was not answered.")
                       : fmt::format("None of {} was answered.",
                                     countedText(controlSteps, "standard request", "standard requests"))});
  } else {
    out.push_back({DirectStage::standardRequestsAvailable, StageState::notTested, "No standard request was sent."});
  }

  if (withData > 0) {
    out.push_back(
        {DirectStage::inDataReceived, StageState::yes, fmt::format("{} of {} returned data.", withData, countedText(reads, "read", "reads"))});
  } else if (reads > 0) {
    std::string detail = fmt::format("{}: {} timed out", countedText(reads, "read", "reads"), timedOut);
    if (zeroLength != 0) detail += fmt::format(", {} zero-length", zeroLength);
    detail += ", none returned data.";
    out.push_back({DirectStage::inDataReceived, StageState::no, std::move(detail)});
  } else {
    out.push_back({DirectStage::inDataReceived, StageState::notTested,
                   openedNumbers.empty() ? "No interface could be read." : "No IN pipe was read."});
  }

  out.push_back({DirectStage::vendorProtocolUnknown, StageState::yes,
                 "The probe reads only standard information; it learns nothing about vendor commands."});
  out.push_back({DirectStage::ledCommandCandidate, StageState::no, "No LED command candidate."});
  out.push_back({DirectStage::ledCommandVerified, StageState::no, "No verified LED command."});
  return out;
}

}  // namespace DirectProbe

}  // namespace pollwick
