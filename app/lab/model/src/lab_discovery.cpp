// Command discovery sessions in the workspace: the list and its selection,
// making, saving and trashing sessions (Discovery/<ID>.pollwickdiscovery),
// attaching saved captures and pinning their transfers, the devices of a
// capture that a session studies, the store that shows a capture, the
// transfers an analysis reads, and deleting a device's discovery data.

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/discovery_sessions/candidate_records.hpp"

namespace pollwick {
namespace {

using lab_internal::findCapture;
using lab_internal::findDiscoverySession;
using lab_internal::fileCommentPrefix;

constexpr std::string_view discoveryFolderName = "Discovery";

std::string discoveryFileName(const UUID& id) { return id.text() + "." + std::string(DiscoverySession::fileExtension); }

// "Low Speed" ... "Other", or why the record holds none.
std::string sessionSpeedText(const Observed<USBSpeed>& speed) {
  if (const USBSpeed* value = speed.get()) return std::string(title(*value));
  return speed.isUnavailable() ? "Unavailable" : "Not Supported";
}

// The USB version in binary-coded decimal as "2.00"; empty when unknown.
std::string sessionUSBVersionText(const Observed<std::uint16_t>& version) {
  const std::uint16_t* bcd = version.get();
  if (bcd == nullptr) return "";
  return fmt::format("{:x}.{:02x}", *bcd >> 8, *bcd & 0xFF);
}

bool isFromCaptureFile(const CaptureDocument& document) {
  return std::find(document.sources.begin(), document.sources.end(), CaptureSourceKind::captureFile) !=
         document.sources.end();
}

}  // namespace

// Discovery/*.pollwickdiscovery, most recently modified first (equal dates
// in listing order); the first is selected.
void Lab::loadDiscoverySessions() {
  auto loaded = loadAtStart<DiscoverySession>(
      discoveryFolderName, DiscoverySession::fileExtension,
      [](const std::filesystem::path& file) { return DiscoverySession::decode(readFileLimited(file, maxDiscoveryBytes)); },
      {"Command Discovery session", "Command Discovery sessions"});
  lab_internal::showLoadedSessions(std::move(loaded), discoverySessions, currentDiscoveryID);
}

std::optional<DiscoverySession> Lab::currentDiscoverySession() const {
  if (!currentDiscoveryID()) return std::nullopt;
  const DiscoverySession* current = findDiscoverySession(discoverySessions(), *currentDiscoveryID());
  return current != nullptr ? std::optional<DiscoverySession>(*current) : std::nullopt;
}

void Lab::createDiscoverySession(std::string name, std::optional<USBDevice> device, std::string purpose,
                                 std::function<void(const DiscoverySession&)> done) {
  DiscoverySession session = DiscoverySession::make(UUID::random(), std::move(name), "", "", std::nullopt, std::nullopt,
                                                    "", "", {}, std::move(purpose), "", false, environment_.now());
  const auto finish = [weak = weak_from_this(), done = std::move(done)](DiscoverySession made) {
    const auto lab = weak.lock();
    if (!lab) return;
    const bool saved = lab->saveDiscoverySession(made);
    lab->currentDiscoveryID.set(made.id);
    // Said once its file is written; a failure is said by the write.
    if (saved) lab->console(ConsoleEntry::Level::info, fmt::format("Created Command Discovery session {}.", made.name));
    if (done) {
      // The saved copy, with its stamp.
      if (const DiscoverySession* saved = findDiscoverySession(lab->discoverySessions(), made.id)) done(*saved);
    }
  };
  if (!device) {
    finish(std::move(session));
    return;
  }
  session.deviceName = device->displayName();
  session.manufacturer = device->manufacturer.optionalValue().value_or("");
  session.vendorID = device->vendorID.optionalValue();
  session.productID = device->productID.optionalValue();
  session.usbVersion = sessionUSBVersionText(device->usbVersion);
  session.speed = sessionSpeedText(device->speed);
  // The one wait: the interfaces may need the device's cached descriptors.
  interfaceDefinitions(*device, [weak = weak_from_this(), session = std::move(session), target = *device,
                                 finish](std::vector<InterfaceDefinition> interfaces) mutable {
    const auto lab = weak.lock();
    if (!lab) return;
    session.interfaces = std::move(interfaces);
    session.isBiometricDevice = lab->isBiometric(target);
    finish(std::move(session));
  });
}

bool Lab::saveDiscoverySession(DiscoverySession session) {
  session.modifiedAt = environment_.now();
  lab_internal::putSession(discoverySessions, session);
  const std::filesystem::path file = storageFolder(discoveryFolderName) / discoveryFileName(session.id);
  // The Lab owns the list the write reads and every kept write.
  return !writeUserFile(file, "Command Discovery session " + visibleText(session.name),
                        lab_internal::sessionWrite(discoverySessions, session.id, file));
}

void Lab::dropUnstoredDiscoverySession(const UUID& requested) {
  const UUID id = requested;  // a copy: the list it may come from changes below
  userWriteEnded(storageFolder(discoveryFolderName) / discoveryFileName(id), {}, std::nullopt, {});
  discoverySessions.update([&](std::vector<DiscoverySession>& list) {
    std::erase_if(list, [&](const DiscoverySession& s) { return s.id == id; });
  });
  if (currentDiscoveryID() == id) {
    const auto& rest = discoverySessions();
    currentDiscoveryID.set(rest.empty() ? std::nullopt : std::optional<UUID>(rest.front().id));
  }
}

void Lab::updateDiscoverySession(const UUID& id, const std::function<void(DiscoverySession&)>& change) {
  const DiscoverySession* found = findDiscoverySession(discoverySessions(), id);
  if (found == nullptr) return;
  DiscoverySession session = *found;
  change(session);
  saveDiscoverySession(std::move(session));
}

bool Lab::trashDiscoverySession(const UUID& requested) {
  const UUID id = requested;  // a copy: the list it may come from changes below
  const DiscoverySession* held = findDiscoverySession(discoverySessions(), id);
  const std::string what = held != nullptr ? "Command Discovery session " + visibleText(held->name)
                                           : std::string("the Command Discovery session");
  // The file first: one that stays on disk keeps the session listed.
  if (!trashUserFile(discoveryFolderName, discoveryFileName(id), what)) return false;
  discoverySessions.update(
      [&](std::vector<DiscoverySession>& list) { std::erase_if(list, [&](const DiscoverySession& s) { return s.id == id; }); });
  discoveryReports.update([&](std::map<UUID, DiscoveryReport>& reports) { reports.erase(id); });
  if (currentDiscoveryID() == id) {
    const auto& rest = discoverySessions();
    currentDiscoveryID.set(rest.empty() ? std::nullopt : std::optional<UUID>(rest.front().id));
  }
  console(ConsoleEntry::Level::info, "Moved the Command Discovery session to the Trash.");
  return true;
}

void Lab::addCaptureToDiscoverySession(const UUID& captureID, const UUID& sessionID, SessionCaptureRole role) {
  const SavedCapture* capture = findCapture(sessions(), captureID);
  const DiscoverySession* found = findDiscoverySession(discoverySessions(), sessionID);
  if (capture == nullptr || found == nullptr) return;
  const CaptureDocument& document = **capture;
  DiscoverySession session = *found;
  if (!session.capture(captureID)) {
    SessionCapture entry;
    entry.id = captureID;
    entry.label = session.nextCaptureLabel();
    entry.role = role;
    if (isFromCaptureFile(document)) {
      std::vector<std::string> comments;
      for (const std::string& note : document.notes) {
        if (note.starts_with(fileCommentPrefix)) comments.push_back(note.substr(fileCommentPrefix.size()));
      }
      entry.provenance = provenanceFromComments(comments, "");
      entry.sourceFormat = "PCAP/PCAPNG";
    } else {
      entry.provenance = SessionCaptureProvenance::recordedFromDevice;
      entry.sourceFormat = "Pollwick";
    }
    entry.sourceFileName = document.name;
    entry.importedAt = environment_.now();
    entry.transferCount = static_cast<std::int64_t>(document.events.size());
    entry.deviceKeys = discoveryDeviceKeys(document, session);
    session.captures.push_back(std::move(entry));
  }
  // Already attached: saved unchanged, which only refreshes its stamp.
  saveDiscoverySession(std::move(session));
}

void Lab::addTransferToDiscoverySession(const TransferEvent& transfer, const std::optional<UUID>& captureID) {
  const std::optional<DiscoverySession> current = currentDiscoverySession();
  if (!current) {
    console(ConsoleEntry::Level::warning, "Create or select a Command Discovery session first.");
    return;
  }
  const SavedCapture* capture = captureID ? findCapture(sessions(), *captureID) : nullptr;
  if (capture == nullptr) {
    console(ConsoleEntry::Level::warning,
            "Save the live capture first (Live Signal Monitor › Save), then add its transfers.");
    return;
  }
  const SavedCapture document = *capture;
  if (!current->capture(document->id)) {
    addCaptureToDiscoverySession(document->id, current->id, SessionCaptureRole::experiment);
  }
  bool saved = false;
  if (const DiscoverySession* attached = findDiscoverySession(discoverySessions(), current->id)) {
    DiscoverySession session = *attached;
    pinTransferEvidence(session, document->id, *document, transfer);
    saved = saveDiscoverySession(std::move(session));
  }
  // Said once the session's file is written; a failure is said by the write.
  if (saved) console(ConsoleEntry::Level::info, fmt::format("Added transfer #{} to {}.", transfer.id, current->name));
}

void Lab::pinTransferEvidence(DiscoverySession& session, const UUID& captureID, const CaptureDocument& document,
                              const TransferEvent& transfer) {
  const std::optional<SessionCapture> entry = session.capture(captureID);
  EvidenceReference reference;
  reference.id = UUID::random();
  reference.captureID = captureID;
  reference.captureLabel = entry ? entry->label : document.name;
  reference.sourceFileName = entry ? entry->sourceFileName : document.name;
  reference.sourceSHA256 = entry ? entry->sourceSHA256 : std::nullopt;
  reference.transferID = transfer.id;
  reference.timestamp = transfer.timestamp;
  reference.note = TransferKey::from(transfer).shapeText();
  session.pin(std::move(reference));  // nothing when that transfer is pinned already
}

std::vector<std::string> Lab::discoveryDeviceKeys(const CaptureDocument& document, const DiscoverySession& session) {
  std::set<std::uint16_t> endpoints;
  for (const InterfaceDefinition& interface : session.interfaces) {
    for (const EndpointDefinition& endpoint : interface.endpoints) endpoints.insert(endpoint.address);
  }
  if (endpoints.empty()) return {};
  std::set<std::string_view> matching;
  std::set<std::string_view> all;
  for (const TransferPointer& event : document.events) {
    all.insert(event->deviceKey.view());
    // An endpoint the source did not see counts as one no device has.
    if (endpoints.contains(event->streamEndpoint())) matching.insert(event->deviceKey.view());
  }
  // Every device of the capture (or none at all): no filter.
  if (matching.size() == all.size()) return {};
  return std::vector<std::string>(matching.begin(), matching.end());
}

CaptureStore& Lab::store(const std::optional<UUID>& captureID) {
  if (!captureID) return live_;
  const SavedCapture* capture = findCapture(sessions(), *captureID);
  if (capture == nullptr) return live_;
  if (const auto cached = viewStores().find(*captureID); cached != viewStores().end()) return *cached->second;
  auto made = std::make_shared<CaptureStore>((*capture)->makeStore());
  CaptureStore& built = *made;
  viewStores.update([&](auto& stores) { stores[*captureID] = std::move(made); });
  return built;
}

Lab::CapturesByID Lab::discoveryCaptureDocuments(const DiscoverySession& session) const {
  CapturesByID captures;
  for (const SessionCapture& entry : session.captures) {
    if (captures.contains(entry.id)) continue;
    if (const SavedCapture* capture = findCapture(sessions(), entry.id)) captures.emplace(entry.id, *capture);
  }
  return captures;
}

std::int64_t Lab::deleteDiscoveryData(std::uint16_t vendorID, std::uint16_t productID) {
  std::vector<DiscoverySession> selected;
  for (const DiscoverySession& session : discoverySessions()) {
    if (session.vendorID == vendorID && session.productID == productID) selected.push_back(session);
  }
  std::int64_t moved = 0;
  for (const DiscoverySession& session : selected) {
    // A session whose file stays (said) keeps its captures too.
    if (!trashDiscoverySession(session.id)) continue;
    for (const SessionCapture& entry : session.captures) deleteCapture(entry.id);
    ++moved;
  }
  return moved;
}

}  // namespace pollwick
