#include "pollwick/app_direct/direct_views.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick::direct_pane {

using PlatformTexts::Key;

// ---- Activity list and detailed log ----

const std::vector<ActivityEntry>* LiveActivity::of(const DirectAnalysisSession& session) const {
  if (!running || entries == nullptr || sessionID != session.id) return nullptr;
  return entries;
}

bool isWarning(ActivityKind kind) {
  return kind == ActivityKind::timeout || kind == ActivityKind::disconnected || kind == ActivityKind::skipped;
}

bool isError(ActivityKind kind) { return kind == ActivityKind::accessDenied || kind == ActivityKind::requestFailed; }

KindLook kindLook(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::connected: return {"cable.connector", Tone::secondary};
    case ActivityKind::enumerated: return {"list.bullet", Tone::secondary};
    case ActivityKind::interfaceAvailable: return {"square.stack.3d.up", Tone::secondary};
    case ActivityKind::interfaceOpened: return {"lock.open", Tone::secondary};
    case ActivityKind::interfaceClosed: return {"lock", Tone::secondary};
    case ActivityKind::readAttempt: return {"arrow.down.circle", Tone::secondary};
    case ActivityKind::responseReceived: return {"checkmark.circle.fill", Tone::green};
    case ActivityKind::timeout: return {"clock.badge.exclamationmark", Tone::orange};
    case ActivityKind::disconnected: return {"cable.connector.slash", Tone::orange};
    case ActivityKind::accessDenied: return {"hand.raised.fill", Tone::red};
    case ActivityKind::requestCompleted: return {"checkmark.circle", Tone::secondary};
    case ActivityKind::requestFailed: return {"xmark.octagon", Tone::red};
    case ActivityKind::skipped: return {"forward", Tone::orange};
    case ActivityKind::note: break;
  }
  return {"info.circle", Tone::secondary};
}

namespace {

// What Linux calls a result: the libusb error the code stands for, else the
// libusb transfer state, else the errno name (the tables that turned Linux's
// results into the code); the code itself only when no table gives it.
std::string linuxResultText(std::int32_t code) {
  for (const auto rows : {PlatformResults::libusbErrors(), PlatformResults::libusbTransferStatuses(),
                          PlatformResults::errnoValues()}) {
    for (const PlatformResultRow& row : rows) {
      if (row.ioReturn == code) return std::string(row.platformName);
    }
  }
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
}

}  // namespace

std::optional<std::string> rowIOReturnText(const ActivityEntry& entry) {
  if (!entry.ioReturn || *entry.ioReturn == 0) return std::nullopt;
  return linuxResultText(*entry.ioReturn);
}

namespace {

void append(std::vector<ActivityEntry>& out, const std::vector<ActivityEntry>& entries) {
  out.insert(out.end(), entries.begin(), entries.end());
}

}  // namespace

std::vector<ActivityEntry> activityEntries(const DirectAnalysisSession& session, const LiveActivity& live) {
  std::vector<ActivityEntry> out;
  if (const auto* entries = live.of(session)) {
    append(out, *entries);
  } else if (const DirectProbeRun* last = session.lastRun()) {
    append(out, last->activity);
  }
  append(out, session.connection);
  std::stable_sort(out.begin(), out.end(),
                   [](const ActivityEntry& a, const ActivityEntry& b) { return a.date < b.date; });
  return out;
}

DetailedLog detailedLog(const DirectAnalysisSession* session, const LiveActivity& live, bool problemsOnly) {
  DetailedLog log;
  if (session == nullptr) return log;
  std::vector<ActivityEntry> all;
  if (const auto* entries = live.of(*session)) append(all, *entries);
  for (const DirectProbeRun& run : session->runs) append(all, run.activity);
  append(all, session->connection);
  std::stable_sort(all.begin(), all.end(),
                   [](const ActivityEntry& a, const ActivityEntry& b) { return b.date < a.date; });
  for (const ActivityEntry& e : all) {
    if (isWarning(e.kind)) ++log.warnings;
    if (isError(e.kind)) ++log.errors;
  }
  if (problemsOnly) {
    std::erase_if(all, [](const ActivityEntry& e) { return !isProblem(e.kind); });
  }
  log.entries = std::move(all);
  return log;
}

std::string logCounts(std::int64_t warnings, std::int64_t errors) {
  return countedText(warnings, "warning", "warnings") + " · " + countedText(errors, "error", "errors");
}

// ---- LED observations ----

std::string_view ledSymbol(LEDState state) {
  switch (state) {
    case LEDState::off: return "lightbulb.slash";
    case LEDState::on: return "lightbulb.fill";
    case LEDState::blinking: return "lightbulb.max";
    case LEDState::noChange: return "equal.circle";
    case LEDState::undetermined: break;
  }
  return "questionmark.circle";
}

bool showsInsufficientData(const DirectAnalysisSession& session) {
  return !session.conclusiveObservations().empty() && session.onlyOwnRequests();
}

std::vector<ObservationRow> observationRows(const DirectAnalysisSession& session) {
  std::vector<ObservationRow> out;
  out.reserve(session.observations.size());
  for (const LEDObservation& o : session.observations) {
    ObservationRow row{o.id, ledSymbol(o.state), o.date, std::string(title(o.state)),
                       fmt::format("· {}", title(o.cause)), std::nullopt};
    if (!o.note.empty()) row.note = fmt::format("— {}", o.note);
    out.push_back(std::move(row));
  }
  return out;
}

// ---- Command information ----

CommandCard commandCard(const DeviceProfile& profile, const CommandDefinition& command) {
  CommandCard card;
  card.commandID = command.id;
  card.name = command.name;
  card.badge = std::string(title(command.verification));
  card.profileName = profile.name;
  card.rows = {
      {"Device", fmt::format("{:04X}:{:04X}", command.vendorID, command.productID), {}},
      {"Transport", command.transport.summary(), {}},
      {"Payload", command.payload.empty() ? std::string("—") : Hex::string(command.payload, " "), {}},
      {"Expected response", command.expectedResponse ? std::string("Defined") : std::string("—"), {}},
      {"Source",
       command.sourceReference.empty() ? std::string(PlatformTexts::text(Key::directCommandWithoutSource))
                                       : command.sourceReference,
       {}},
      {"Safety", std::string(title(command.safety)), {}},
  };
  return card;
}

CommandInformation commandInformation(const DirectAnalysisSession& session,
                                      const std::vector<DeviceProfile>& userProfiles,
                                      const std::vector<DeviceProfile>& builtInProfiles) {
  std::vector<const DeviceProfile*> matching;
  for (const auto* list : {&userProfiles, &builtInProfiles}) {
    for (const DeviceProfile& p : *list) {
      if (p.vendorID == session.vendorID && p.productID == session.productID) matching.push_back(&p);
    }
  }
  CommandInformation info;
  std::int64_t builtIn = 0;
  std::int64_t documented = 0;
  for (const DeviceProfile* p : matching) {
    const bool isBuiltIn = std::any_of(builtInProfiles.begin(), builtInProfiles.end(),
                                       [&](const DeviceProfile& b) { return b.id == p->id; });
    if (isBuiltIn) ++builtIn;
    for (const CommandDefinition& c : p->commands) {
      if (!c.sourceReference.empty()) ++documented;
      info.cards.push_back(commandCard(*p, c));
    }
  }
  info.sources = {
      {std::string(PlatformTexts::text(Key::directReadHereTitle)),
       "Descriptors, standard request results and IN reads of the runs in this session.",
       static_cast<std::int64_t>(session.runs.size()), "desktopcomputer"},
      {"Built-in reference",
       "Structure only (interfaces and endpoints) confirmed earlier on a device. It contains no commands.", builtIn,
       "books.vertical"},
      {"External documents",
       "Commands you add to Device Profiles with a source (manual, SDK, specification). Pollwick doesn't search the "
       "internet.",
       documented, "doc.text"},
  };
  if (info.cards.empty()) {
    info.emptyText = fmt::format(
        "No command is known for {}. The vendor protocol is unknown, so no LED command can be sent.",
        session.vidPidText());
  }
  return info;
}

// ---- Detail pane ----

const DescriptorBlob* shownBlob(const std::vector<DescriptorBlob>& blobs, const std::optional<std::string>& blobID) {
  if (blobs.empty()) return nullptr;
  if (blobID) {
    for (const DescriptorBlob& b : blobs) {
      if (b.id() == *blobID) return &b;
    }
  }
  return &blobs.front();
}

std::string blobEntryText(const DescriptorBlob& blob) {
  return blob.note.empty() ? blob.title : fmt::format("{} · {}", blob.title, blob.note);
}

const ProbeStep* selectedStep(const DirectAnalysisSession& session, const std::optional<UUID>& stepID) {
  const DirectProbeRun* run = session.lastRun();
  if (run == nullptr || !stepID) return nullptr;
  for (const ProbeStep& s : run->steps) {
    if (s.id == *stepID) return &s;
  }
  return nullptr;
}

TransferTexts transferTexts(const ProbeStep& step) {
  TransferTexts out;
  out.name = step.name;
  out.kind = std::string(title(step.kind));
  if (step.setup) {
    const auto bytes = step.setup->bytes();
    out.setupBytes = "SETUP " + Hex::string(ByteSpan(bytes.data(), bytes.size()), " ");
    out.setupLine = fmt::format("{} · {} · wValue 0x{:04X} · wIndex 0x{:04X} · wLength {}", step.setup->requestName(),
                                step.setup->recipientName(), step.setup->wValue, step.setup->wIndex,
                                step.setup->wLength);
  } else if (step.endpoint) {
    out.endpoint = fmt::format("Endpoint 0x{:02X}", *step.endpoint);
  }
  out.outcome = std::string(title(step.outcome));
  out.ioReturn = "Result " + linuxResultText(step.ioReturn);
  out.received = fmt::format("Received {} of {} bytes", step.received, step.requested);
  if (step.duration) out.duration = fmt::format("{:.3f} ms", *step.duration * 1000.0);
  if (!step.reason.empty()) out.reason = step.reason;
  out.withheld = step.withheldReason;
  out.decoded = step.decoded;
  return out;
}

HexContent hexContent(const ProbeStep* step) {
  if (step == nullptr) return HexContent::noBytes;
  if (step->bytes && !step->bytes->empty()) return HexContent::bytes;
  if (step->withheldReason) return HexContent::bytesNotKept;
  return HexContent::noBytes;
}

}  // namespace pollwick::direct_pane
