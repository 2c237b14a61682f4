// A direct-analysis session handed on: its transfers as a capture document
// (under the session's discoveryCaptureID, so a second hand-off replaces the
// first), opened in the protocol inspector, or sent with its LED
// observations to a linked Command Discovery session whose analysis then
// starts.

#include <utility>

#include <fmt/format.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

CaptureDocument Lab::directCaptureDocument(const DirectAnalysisSession& session) const {
  std::vector<TransferEvent> timeline = session.transferTimeline();
  std::vector<TransferPointer> events;
  events.reserve(timeline.size());
  // A later label wins for a key; runs of one device's transfers are looked
  // up once.
  std::map<std::string, std::string> devices;
  std::string_view key, label;
  for (TransferEvent& transfer : timeline) {
    auto event = std::make_shared<const TransferEvent>(std::move(transfer));
    if (event->deviceKey.view() != key || event->deviceLabel.view() != label) {
      key = event->deviceKey.view();
      label = event->deviceLabel.view();
      devices.insert_or_assign(std::string(key), std::string(label));
    }
    events.push_back(std::move(event));
  }
  std::vector<std::string> notes = {
      "Only Pollwick's own standard requests and IN reads. Traffic of other apps isn't included."};
  for (std::string& limitation : DirectProbe::standardLimitations()) notes.push_back(std::move(limitation));
  return CaptureDocument::make(session.discoveryCaptureID, session.name + " (Direct Analysis)",
                               CaptureDocument::Role::action, session.createdAt, generatorText(),
                               {CaptureSourceKind::pollwickRequest}, std::move(devices), std::move(events), {}, 0,
                               std::move(notes));
}

void Lab::showDirectTransfersInInspector(const DirectAnalysisSession& session) {
  auto document = std::make_shared<const CaptureDocument>(directCaptureDocument(session));
  const UUID id = document->id;
  storeCapture(std::move(document), false);
  inspectorCaptureID.set(id);
  if (const auto owner = app()) owner->openInspectorPane();
}

void Lab::sendDirectAnalysisToDiscovery(const UUID& sessionID, Done done) {
  const DirectAnalysisSession* found = lab_internal::findDirectSession(directSessions(), sessionID);
  if (found == nullptr) {
    if (done) done();
    return;
  }
  // The session as it is now is what is sent, whatever happens to it while a
  // new discovery session waits for its device's interfaces.
  const DirectAnalysisSession sent = *found;
  auto document = std::make_shared<const CaptureDocument>(directCaptureDocument(sent));
  const std::size_t transfers = document->events.size();
  storeImportedCapture(std::move(document), storeLargeInboundPayloads()());

  // The id by value: the session it names moves while it is saved.
  const auto attach = [weak = weak_from_this(), sent, transfers, done](UUID discoveryID) {
    const auto lab = weak.lock();
    if (!lab) return;
    bool saved = false;
    if (const DiscoverySession* target = lab_internal::findDiscoverySession(lab->discoverySessions(), discoveryID)) {
      DiscoverySession session = *target;
      attachDirectAnalysis(sent, session, lab->environment_.now());
      saved = lab->saveDiscoverySession(std::move(session));
    }
    // The link goes on the session as it is now; one trashed meanwhile stays
    // gone.
    if (const DirectAnalysisSession* now = lab_internal::findDirectSession(lab->directSessions(), sent.id)) {
      DirectAnalysisSession linked = *now;
      linked.discoverySessionID = discoveryID;
      lab->saveDirectSession(std::move(linked));
    }
    lab->currentDiscoveryID.set(discoveryID);
    // Said once the discovery session holding them is written (a failure is
    // said by the write; the capture's own write says its failure).
    if (saved) lab->console(ConsoleEntry::Level::info, fmt::format("Sent {} and {} to Command Discovery.",
                                                        countedText(static_cast<std::int64_t>(transfers), "transfer", "transfers"),
                                                        countedText(static_cast<std::int64_t>(sent.observations.size()), "observation", "observations")));
    lab->runDiscoveryAnalysis(discoveryID);
    if (done) done();
  };

  if (sent.discoverySessionID && lab_internal::findDiscoverySession(discoverySessions(), *sent.discoverySessionID)) {
    attach(*sent.discoverySessionID);
    return;
  }
  const std::string purpose =
      fmt::format("LED control ({})", PlatformTexts::text(PlatformTexts::Key::directAnalysisCaptureCondition));
  if (const std::optional<USBDevice> device = directTargetDevice(sent)) {
    createDiscoverySession(sent.name, device, purpose, [attach](const DiscoverySession& made) { attach(made.id); });
    return;
  }
  // No device: the session is made here, with the interfaces of a built-in
  // profile of the same IDs when there is one.
  std::vector<InterfaceDefinition> interfaces;
  for (const DeviceProfile& profile : builtInProfiles_) {
    if (profile.vendorID == sent.vendorID && profile.productID == sent.productID) {
      interfaces = profile.interfaces;
      break;
    }
  }
  DiscoverySession made = DiscoverySession::make(UUID::random(), sent.name, sent.deviceName, "", sent.vendorID,
                                                 sent.productID, "", "", std::move(interfaces), purpose, "",
                                                 sent.isBiometricDevice, environment_.now());
  const UUID id = made.id;
  saveDiscoverySession(std::move(made));
  attach(id);
}

}  // namespace pollwick
