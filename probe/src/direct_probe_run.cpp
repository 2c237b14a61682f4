#include <limits>
#include <set>

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"

namespace pollwick::DirectProbe {

namespace {

constexpr std::uint16_t kMaxConfigurationRead = 4096;
constexpr std::uint16_t kMaxBOSRead = 1024;
constexpr std::uint16_t kStringRead = 255;
constexpr std::uint16_t kDefaultLanguage = 0x0409;
constexpr std::string_view kStallFallbackForReads =
    "The endpoint is halted. Pollwick doesn't clear stalls (that would send CLEAR_FEATURE).";
constexpr std::string_view kHeldByPollwick =
    "Pollwick's Live Signal Monitor already holds this interface. Stop it there to probe it here.";
constexpr std::string_view kOpenedByPollwick = "Opened by Pollwick (exclusive while the probe runs).";
constexpr std::string_view kTurnedOff = "Turned off in the probe options.";

std::string commaJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

std::vector<std::string> ownerNames(const USBInterfaceInfo& interface) {
  std::vector<std::string> out;
  for (const auto& d : driversExcludingUserClients(interface.drivers)) out.push_back(d.className);
  return out;
}

SetupPacket standardGet(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                        std::uint16_t wLength) {
  return SetupPacket{bmRequestType, bRequest, wValue, wIndex, wLength};
}

// The state of one run.
class Run {
 public:
  Run(const DirectProbeContext& context, DirectProbeTransport& transport, const DirectProbeOptions& options,
      std::uint64_t firstTransferID, const ActivityCallback& activity, const CancellationCheck& cancelled)
      : context_(context),
        transport_(transport),
        options_(options.clamped()),
        counter_(firstTransferID),
        activity_(activity),
        cancelled_(cancelled),
        record_(UUID::random(), Date::now(), options_, ProbeDeviceIdentity::from(context.device, context.biometric)),
        clock_(transport.clock()),
        check_([this] { return askCancelled(); }),
        step_{transport_, counter_, record_, activity_, check_} {}

  DirectProbeRun run() {
    if (!transport_.isDevicePresent()) {
      note(ActivityKind::disconnected, "Device not found",
           std::string(PlatformTexts::text(PlatformTexts::Key::probeDeviceNotFoundDetail)));
      record_.stages = stageResults(record_, false);
      record_.finishedAt = Date::now();
      return std::move(record_);
    }
    registryFacts();
    osCache();
    if (options_.standardRequests) {
      standardRequests();
    } else {
      note(ActivityKind::skipped, "Standard requests", std::string(kTurnedOff));
    }
    interfaceAccess();
    finish();
    return std::move(record_);
  }

 private:
  // The caller's check; remembers whether it ever asked to stop, which is
  // when a step was left out.
  bool askCancelled() {
    const bool stop = cancelled_ && cancelled_();
    if (stop) stoppedEarly_ = true;
    return stop;
  }

  double now() const { return clock_.now(); }

  void append(ActivityEntry entry) {
    record_.activity.push_back(std::move(entry));
    if (activity_) activity_(record_.activity.back());
  }

  // An entry stamped now, without IOReturn or transfer.
  void note(ActivityKind kind, std::string title, std::string detail, std::optional<std::int32_t> ioReturn = {}) {
    ActivityEntry e;
    e.id = UUID::random();
    e.date = Date::now();
    e.timestamp = now();
    e.kind = kind;
    e.title = std::move(title);
    e.detail = std::move(detail);
    e.ioReturn = ioReturn;
    append(std::move(e));
  }

  void addBlob(std::string title, DescriptorBufferKind kind, DataSource source, Bytes bytes, std::string noteText) {
    record_.descriptors.push_back(
        DescriptorBlob{std::move(title), kind, source, std::move(bytes), Date::now(), std::move(noteText)});
  }

  static std::string interfaceTitle(const USBInterfaceInfo& i) {
    if (!i.number.hasValue()) return "Interface ?";
    return fmt::format("Interface {}", i.number.value());
  }

  void registryFacts() {
    const ProbeDeviceIdentity& d = record_.device;
    std::string detail = fmt::format("{} ({})", d.name, d.vidPidText());
    if (d.speed) detail += ", " + *d.speed;
    note(ActivityKind::connected, "Device present", std::move(detail));
    const auto& interfaces = context_.device.interfaces;
    if (!interfaces.empty()) {
      note(ActivityKind::enumerated, std::string(PlatformTexts::text(PlatformTexts::Key::probeEnumeratedTitle)),
           PlatformTexts::fill(PlatformTexts::Key::probeEnumeratedDetail, fmt::format("{}", interfaces.size())));
    }
    for (const auto& i : interfaces) {
      std::string classPart = i.interfaceClass.hasValue()
                                  ? fmt::format("Class 0x{:02X} {}", i.interfaceClass.value(),
                                                USBCodes::className(i.interfaceClass.value()))
                                  : std::string("Class ?");
      const auto owners = ownerNames(i);
      note(ActivityKind::interfaceAvailable, interfaceTitle(i),
           classPart + " · driver: " + (owners.empty() ? std::string("—") : commaJoined(owners)));
    }
  }

  void osCache() {
    ProbeStep step;
    step.id = UUID::random();
    step.name = "Cached configuration descriptor";
    step.kind = ProbeStepKind::osCache;
    step.timestamp = now();
    const CachedConfigurationResult result = transport_.cachedConfigurationDescriptor();
    if (const auto* error = std::get_if<USBAccessError>(&result)) {
      step.outcome = probeOutcome(error->code, 0);
      step.ioReturn = error->code;
      step.reason = std::string(USBAccessError::meaning(error->code));
    } else {
      const Bytes& bytes = std::get<Bytes>(result);
      if (bytes.empty()) {
        step.outcome = ProbeStepOutcome::notSupported;
        step.reason = std::string(PlatformTexts::text(PlatformTexts::Key::probeCacheEmpty));
      } else {
        addBlob(std::string(PlatformTexts::text(PlatformTexts::Key::probeCachedConfigurationTitle)),
                DescriptorBufferKind::configuration, DataSource::osCachedDescriptor, bytes,
                std::string(PlatformTexts::text(PlatformTexts::Key::probeCachedConfigurationNote)));
        step.outcome = ProbeStepOutcome::data;
        step.requested = step.received = static_cast<std::int64_t>(bytes.size());
        step.bytes = bytes;
        step.decoded = configurationSummary(bytes);
      }
    }
    record_.steps.push_back(std::move(step));
  }

  std::optional<Bytes> request(std::string_view name, const SetupPacket& setup, const Decoder& decoder = {}) {
    return standardRequestStep(name, setup, decoder, step_);
  }

  void standardRequests() {
    // Device descriptor.
    const Decoder deviceLines = [](ByteSpan bytes) {
      const DescriptorAnalysis analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::device);
      std::vector<ParsedDescriptor> first;
      if (!analysis.descriptors.empty()) first.push_back(analysis.descriptors.front());
      return fieldLines(first);
    };
    std::optional<Bytes> device = request("GET_DESCRIPTOR Device", standardGet(0x80, 6, 0x0100, 0, 18), deviceLines);
    if (device) addBlob("Device", DescriptorBufferKind::device, DataSource::deviceRequest, *device, "");

    // Configuration: the header, then the whole set.
    std::optional<Bytes> configuration;
    if (const auto header = request("GET_DESCRIPTOR Configuration (header)", standardGet(0x80, 6, 0x0200, 0, 9));
        header && header->size() >= 4) {
      const std::uint32_t total = (*header)[2] + 256u * (*header)[3];
      if (total < 10) {
        configuration = header;
      } else {
        const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(total, kMaxConfigurationRead));
        configuration = request("GET_DESCRIPTOR Configuration", standardGet(0x80, 6, 0x0200, 0, length),
                                [](ByteSpan b) { return configurationSummary(b); });
      }
    }
    if (configuration) {
      addBlob("Configuration", DescriptorBufferKind::configuration, DataSource::deviceRequest, *configuration, "");
    }

    // Strings.
    if (const auto languages = request("GET_DESCRIPTOR String 0 (languages)", standardGet(0x80, 6, 0x0300, 0, kStringRead),
                                       [](ByteSpan b) { return std::vector<std::string>{languageListText(b)}; })) {
      addBlob("String 0", DescriptorBufferKind::string, DataSource::deviceRequest, *languages, "");
      const std::uint16_t language =
          languages->size() >= 4 ? static_cast<std::uint16_t>((*languages)[2] | ((*languages)[3] << 8)) : kDefaultLanguage;
      strings(device, configuration, language);
    }

    // Device qualifier and BOS, by the USB version.
    std::optional<std::uint16_t> bcdUSB;
    if (device && device->size() >= 4) {
      bcdUSB = static_cast<std::uint16_t>((*device)[2] | ((*device)[3] << 8));
    } else if (context_.device.usbVersion.hasValue()) {
      bcdUSB = context_.device.usbVersion.value();
    }
    if (bcdUSB) {
      if (*bcdUSB >= 0x0200 && *bcdUSB <= 0x02FF) {
        request("GET_DESCRIPTOR Device Qualifier", standardGet(0x80, 6, 0x0600, 0, 10),
                [](ByteSpan b) { return deviceQualifierLines(b); });
      }
      if (*bcdUSB >= 0x0201) bos();
    }

    request("GET_STATUS Device", standardGet(0x80, 0, 0, 0, 2), [](ByteSpan b) { return deviceStatusText(b); });
    request("GET_CONFIGURATION", standardGet(0x80, 8, 0, 0, 1), [](ByteSpan b) { return configurationValueLines(b); });

    for (const auto& i : context_.device.interfaces) {
      if (!i.number.hasValue()) continue;
      const std::uint8_t n = i.number.value();
      request(fmt::format("GET_STATUS Interface {}", n), standardGet(0x81, 0, 0, n, 2),
              [](ByteSpan b) { return interfaceStatusLines(b); });
      request(fmt::format("GET_INTERFACE {}", n), standardGet(0x81, 0x0A, 0, n, 1),
              [](ByteSpan b) { return alternateSettingLines(b); });
    }

    // Endpoint status: the endpoints of the configuration read, else of the
    // cached one.
    std::optional<Bytes> endpointSource = configuration;
    if (!endpointSource) {
      for (const auto& blob : record_.descriptors) {
        if (blob.source == DataSource::osCachedDescriptor) {
          endpointSource = blob.bytes;
          break;
        }
      }
    }
    if (endpointSource) {
      for (const auto& e : EndpointMap::endpoints(*endpointSource)) {
        request(fmt::format("GET_STATUS Endpoint 0x{:02X}", e.address), standardGet(0x82, 0, 0, e.address, 2),
                [](ByteSpan b) { return endpointStatusLines(b); });
      }
    }
  }

  void strings(const std::optional<Bytes>& device, const std::optional<Bytes>& configuration, std::uint16_t language) {
    std::vector<std::pair<std::uint8_t, std::string>> candidates;
    if (device && device->size() >= 17) {
      candidates.emplace_back((*device)[14], "iManufacturer");
      candidates.emplace_back((*device)[15], "iProduct");
      candidates.emplace_back((*device)[16], "iSerialNumber");
    }
    if (configuration) {
      for (auto& pair : stringDescriptorIndexes(*configuration)) candidates.push_back(std::move(pair));
    }
    std::set<std::uint8_t> seen;
    for (const auto& [index, label] : candidates) {
      if (index == 0 || !seen.insert(index).second) continue;
      const auto bytes = request(fmt::format("GET_DESCRIPTOR String {} ({})", index, label),
                                 standardGet(0x80, 6, static_cast<std::uint16_t>(0x0300 | index), language, kStringRead),
                                 [](ByteSpan b) { return stringDescriptorLines(b); });
      if (bytes) {
        addBlob(fmt::format("String {}", index), DescriptorBufferKind::string, DataSource::deviceRequest, *bytes,
                label);
      }
    }
  }

  void bos() {
    const auto header = request("GET_DESCRIPTOR BOS (header)", standardGet(0x80, 6, 0x0F00, 0, 5));
    if (!header || header->size() < 4) return;
    const std::uint32_t total = (*header)[2] + 256u * (*header)[3];
    if (total < 6) return;
    const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(total, kMaxBOSRead));
    if (const auto whole = request("GET_DESCRIPTOR BOS", standardGet(0x80, 6, 0x0F00, 0, length))) {
      addBlob("BOS", DescriptorBufferKind::bos, DataSource::deviceRequest, *whole, "");
    }
  }

  void interfaceAccess() {
    if (!options_.readInPipes) {
      note(ActivityKind::skipped, "Interface access", std::string(kTurnedOff));
      return;
    }
    if (const auto refusal = context_.device.claimRefusalReason()) {
      note(ActivityKind::skipped, "Interface access", std::string(*refusal));
      return;
    }
    for (const auto& i : context_.device.interfaces) {
      if (askCancelled() || !i.number.hasValue()) continue;
      const std::int64_t number = i.number.value();
      const std::string title = interfaceTitle(i);
      InterfaceAccess access;
      access.number = number;
      access.interfaceClass = i.interfaceClass.optionalValue();
      access.interfaceSubClass = i.interfaceSubClass.optionalValue();
      access.interfaceProtocol = i.interfaceProtocol.optionalValue();
      access.owners = ownerNames(i);

      if (context_.interfacesHeldByPollwick.count(number) != 0) {
        access.reason = std::string(kHeldByPollwick);
        note(ActivityKind::skipped, title, access.reason);
        record_.interfaces.push_back(std::move(access));
        continue;
      }

      // A driver-held interface is tried like any other: the system refuses
      // the claim and the refusal is what gets recorded. Nothing detaches the
      // driver.
      OpenInterfaceResult opened = transport_.openInterface(i);
      if (const auto* error = std::get_if<USBAccessError>(&opened)) {
        access.ioReturn = error->code;
        access.reason = probeFailureReason(error->code, access.owners, "");
        note(ActivityKind::accessDenied, title, access.reason, error->code);
        record_.interfaces.push_back(std::move(access));
        continue;
      }
      const std::shared_ptr<DirectInterfaceHandle> handle = std::get<std::shared_ptr<DirectInterfaceHandle>>(opened);
      access.opened = true;
      access.ioReturn = 0;
      access.reason = std::string(kOpenedByPollwick);
      access.pipes = handle->pipes();
      note(ActivityKind::interfaceOpened, title, commaJoined(pipeLabels(access.pipes)), 0);
      const std::vector<ProbePipe> pipes = access.pipes;
      record_.interfaces.push_back(std::move(access));

      bool stop = false;
      for (const auto& pipe : pipes) {
        if (stop) break;
        if (!pipe.isIn() || (pipe.type != TransferType::bulk && pipe.type != TransferType::interrupt)) continue;
        for (std::int64_t attempt = 1; attempt <= options_.readAttempts; ++attempt) {
          if (askCancelled()) {
            stop = true;
            break;
          }
          if (!readStep(*handle, number, pipe, attempt)) break;
        }
      }
      handle->close();
      note(ActivityKind::interfaceClosed, title,
           std::string(PlatformTexts::text(PlatformTexts::Key::probeInterfaceReleased)));
    }
  }

  // One read; false when the pipe gets no further reads.
  bool readStep(DirectInterfaceHandle& handle, std::int64_t interfaceNumber, const ProbePipe& pipe,
                std::int64_t attempt) {
    const std::string name = fmt::format("{} IN 0x{:02X} read {}/{}", pollwick::title(pipe.type), pipe.address, attempt,
                                         options_.readAttempts);
    const std::int64_t length = pipe.maxPacketSize > 64 ? pipe.maxPacketSize : 64;
    note(ActivityKind::readAttempt, name, fmt::format("≤ {} B · {} ms", length, options_.readTimeoutMs));

    const RawTransfer r = handle.read(pipe.address, length, static_cast<std::uint32_t>(options_.readTimeoutMs));
    const std::uint64_t transferID = counter_;
    if (counter_ < std::numeric_limits<std::uint64_t>::max()) ++counter_;
    const auto received = static_cast<std::int64_t>(r.data.size());
    const ProbeStepOutcome outcome = probeOutcome(r.ioReturn, received);
    const std::optional<double> duration = r.end > r.start ? std::optional<double>(r.end - r.start) : std::nullopt;

    const bool keep = !context_.biometric || options_.keepLargeInboundPayloads ||
                      received <= DirectProbeOptions::largeInboundPayloadLimit;
    const std::string withheld =
        keep ? std::string()
             : fmt::format("Biometric device: received bytes over {} B aren't kept (Probe Options).",
                           DirectProbeOptions::largeInboundPayloadLimit);

    TransferEvent t;
    t.id = transferID;
    t.timestamp = r.end;
    t.wallClock = Date::now();
    t.deviceKey = record_.device.captureKey;
    t.deviceLabel = record_.device.captureLabel;
    t.interfaceNumber = interfaceNumber;
    t.endpointAddress = pipe.address;
    t.direction = TransferDirection::deviceToHost;
    t.transferType = pipe.type;
    t.requestedLength = length;
    t.actualLength = received;
    t.payload = keep ? PayloadState::captured(r.data, received) : PayloadState::withheld(withheld);
    t.status = completionStatusForIOReturn(r.ioReturn);
    t.statusCode = r.ioReturn;
    if (r.ioReturn != 0) t.statusText = std::string(USBAccessError::meaning(r.ioReturn));
    t.duration = duration ? Observed<double>(*duration) : Observed<double>::unavailable();
    t.source = CaptureSourceKind::pollwickRequest;
    t.origin = fmt::format("{}: {}", originPrefix, name);
    record_.transfers.push_back(std::move(t));

    std::string reason;
    switch (outcome) {
      case ProbeStepOutcome::data: break;
      case ProbeStepOutcome::zeroLength: reason = "The device answered with a zero-length packet."; break;
      case ProbeStepOutcome::timeout: reason = std::string(readTimeoutText); break;
      default: reason = probeFailureReason(r.ioReturn, {}, kStallFallbackForReads); break;
    }

    ProbeStep step;
    step.id = UUID::random();
    step.name = name;
    step.kind = pipe.type == TransferType::bulk ? ProbeStepKind::bulkIn : ProbeStepKind::interruptIn;
    step.endpoint = pipe.address;
    step.outcome = outcome;
    step.ioReturn = r.ioReturn;
    step.reason = reason;
    step.requested = length;
    step.received = received;
    if (keep && !r.data.empty()) step.bytes = r.data;
    if (!keep) step.withheldReason = withheld;
    step.transferID = transferID;
    step.timestamp = r.end;
    step.duration = duration;
    record_.steps.push_back(std::move(step));

    ActivityEntry entry;
    entry.id = UUID::random();
    entry.date = Date::now();
    entry.timestamp = r.end;
    entry.title = name;
    entry.ioReturn = r.ioReturn;
    entry.transferID = transferID;
    switch (outcome) {
      case ProbeStepOutcome::timeout:
        entry.kind = ActivityKind::timeout;
        entry.detail = reason;
        break;
      case ProbeStepOutcome::data:
      case ProbeStepOutcome::zeroLength:
        entry.kind = ActivityKind::responseReceived;
        entry.detail = fmt::format("{} B", received);
        break;
      default:
        entry.kind = ActivityKind::requestFailed;
        entry.detail = reason;
        break;
    }
    append(std::move(entry));

    return outcome != ProbeStepOutcome::stall && outcome != ProbeStepOutcome::denied &&
           outcome != ProbeStepOutcome::error;
  }

  void finish() {
    // Asked once more; the run counts as stopped only when a step was left
    // out, so a stop that arrives after the last step says nothing was
    // skipped.
    const bool leftOut = stoppedEarly_;
    (void)askCancelled();
    record_.cancelled = leftOut;
    if (record_.cancelled) note(ActivityKind::note, "Probe stopped", "Stopped before every step ran.");
    record_.limitations = standardLimitations();
    record_.stages = stageResults(record_, true);
    record_.finishedAt = Date::now();
  }

  const DirectProbeContext& context_;
  DirectProbeTransport& transport_;
  DirectProbeOptions options_;
  std::uint64_t counter_;
  const ActivityCallback& activity_;
  const CancellationCheck& cancelled_;
  DirectProbeRun record_;
  CaptureClock clock_;
  bool stoppedEarly_ = false;
  CancellationCheck check_;
  RequestStepState step_;
};

}  // namespace

DirectProbeRun run(const DirectProbeContext& context, DirectProbeTransport& transport,
                   const DirectProbeOptions& options, std::uint64_t firstTransferID,
                   const ActivityCallback& activity, const CancellationCheck& cancelled) {
  Run r(context, transport, options, firstTransferID, activity, cancelled);
  return r.run();
}

}  // namespace pollwick::DirectProbe
