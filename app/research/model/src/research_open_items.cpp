// Handing project items to the other tools: a captures item to the protocol
// inspector (among this computer's captures for the rest of the run, never
// saved there) and a discovery item to command discovery (saved as one of
// this computer's sessions).

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "research_work.hpp"

namespace pollwick {
namespace {

using Level = ConsoleEntry::Level;

struct OpenedCapture {
  bool ran = false;
  std::shared_ptr<const CaptureDocument> document;
  std::exception_ptr error;
};

// The transfers of a saved capture found in an item that doesn't say it
// holds one, as an import of them (named by the item, as a capture file is).
CaptureFileImport importOfSavedCapture(ByteSpan bytes, std::int64_t maxTransfers) {
  CaptureDocument saved = CaptureDocument::decode(bytes, maxTransfers);
  CaptureFileImport import;
  import.format = std::string(rawValue(CaptureFileKind::pollwick));
  import.packetCount = static_cast<std::int64_t>(saved.events.size());
  import.droppedByCapture = saved.droppedCount;
  import.notes = std::move(saved.notes);
  import.events = std::move(saved.events);
  return import;
}

}  // namespace

CaptureDocument ResearchProjects::backgroundOpenCapture(const ResearchProjectItem& item, const ResearchProject& project,
                                                        const std::string& projectTitle, const std::string& generator,
                                                        Date now) {
  std::vector<ProjectIntegrityIssue> issues = project.verifyItem(item.id);
  if (!issues.empty()) fail(ResearchProjectError::integrity(std::move(issues)));
  // The entry as the manifest holds it now; the file is read only through
  // the store, beneath the package and against that entry, so a link put
  // in its place after the check is not followed.
  const std::optional<ResearchProjectItem> entry = project.item(item.id);
  if (!entry) fail(ResearchProjectError::itemNotFound(item.id));
  if (entry->contentFormat == CaptureDocument::formatTag) return CaptureDocument::decode(project.readItem(item.id));

  const CaptureImportLimits limits = CaptureImportLimits::standard();
  if (entry->byteCount > limits.maxFileBytes) fail(CaptureFileError::tooLarge(entry->byteCount, limits.maxFileBytes));
  const Bytes bytes = project.readItem(item.id);
  CaptureFileImport import;
  if (detectCaptureFileKind(bytes) == CaptureFileKind::pollwick) {
    import = importOfSavedCapture(bytes, limits.maxTransfers);
  } else {
    CaptureFileReader::Options options;
    options.maxTransfers = limits.maxTransfers;
    import = CaptureFileReader::read(bytes, std::filesystem::path(entry->path).filename().string(), options);
  }
  // A later transfer's label replaces an earlier one for the same key.
  std::map<std::string, std::string> devices;
  for (const TransferPointer& event : import.events) devices.insert_or_assign(event->deviceKey.str(), event->deviceLabel.str());
  std::vector<std::string> notes = std::move(import.notes);
  notes.push_back(fmt::format("{}, {}, {} skipped (from research project {}).", import.format,
                              countedText(import.packetCount, "packet", "packets"), import.skippedPackets, projectTitle));
  // The item's ID names the capture, on every opening and in every run:
  // an annotation made on it then finds the item again after a restart, as
  // the project's capture map does (capture files map to themselves).
  return CaptureDocument::make(item.id, item.displayName, CaptureDocument::Role::imported, now, generator,
                               {CaptureSourceKind::captureFile}, std::move(devices), std::move(import.events), {},
                               import.droppedByCapture, std::move(notes));
}

void ResearchProjects::openCaptureInInspector(const ResearchProjectItem& item, std::optional<std::uint64_t> focus,
                                              Done done) {
  const std::shared_ptr<ResearchProject> project = current();
  if (!project || !app()) {
    finish(done);
    return;
  }
  busy.set("Opening " + item.displayName + "…");
  const std::string projectTitle = manifest() ? manifest()->title : std::string();
  research_work::run<OpenedCapture>(
      *environment_.worker, environment_.main, weak_from_this(),
      [project, item, projectTitle, generator = generator(), now = now()](OpenedCapture& opened) {
        opened.ran = true;
        try {
          opened.document = std::make_shared<const CaptureDocument>(
              backgroundOpenCapture(item, *project, projectTitle, generator, now));
        } catch (...) {
          opened.error = std::current_exception();
        }
      },
      [item, focus, done](ResearchProjects& controller, OpenedCapture& opened) {
        const std::shared_ptr<ResearchOwner> owner = controller.app();
        if (!opened.ran || !owner) {
          controller.clearBusy();
          controller.finish(done);
          return;
        }
        if (opened.error) {
          controller.console(Level::error,
                             "Couldn't open " + item.displayName + ": " + researchProjectErrorText(opened.error));
          controller.clearBusy();
          controller.finish(done);
          return;
        }
        const std::shared_ptr<const CaptureDocument>& document = opened.document;
        auto map = controller.captureItems();
        map.insert_or_assign(document->id, item.id);
        controller.captureItems.set(std::move(map));
        Lab& lab = owner->lab();
        bool held = false;
        for (const Lab::SavedCapture& capture : lab.sessions()) held = held || (capture && capture->id == document->id);
        if (held) {
          controller.console(Level::info,
                             PlatformTexts::fill(PlatformTexts::Key::researchCaptureAlreadyAmong, item.displayName));
        } else {
          lab.storeCapture(document, false);
        }
        controller.showCapture(document->id, focus);
        controller.console(Level::info,
                           PlatformTexts::fill(PlatformTexts::Key::researchCaptureOpened,
                                               {{"name", item.displayName},
                                                {"transfers", countedText(static_cast<std::int64_t>(document->events.size()),
                                                                           "transfer", "transfers")}}));
        controller.clearBusy();
        controller.finish(done);
      },
      [](OpenedCapture&) {});
}

void ResearchProjects::openDiscoverySession(const ResearchProjectItem& item, Done done) {
  readItemData(item.id, [weak = weak_from_this(), done](std::optional<Bytes> bytes) {
    const auto controller = weak.lock();
    if (!controller) return;
    const std::shared_ptr<ResearchOwner> owner = controller->app();
    if (!bytes || !owner) {
      controller->finish(done);
      return;
    }
    DiscoverySession session;
    try {
      session = DiscoverySession::decode(ByteSpan(*bytes));
    } catch (...) {
      controller->console(Level::error, "The item isn't a Command Discovery session this version can read.");
      controller->finish(done);
      return;
    }
    Lab& lab = owner->lab();
    for (const DiscoverySession& held : lab.discoverySessions()) {
      // This computer's session is never overwritten by the project's copy.
      if (held.id == session.id) {
        session.id = UUID::random();
        break;
      }
    }
    const UUID id = session.id;
    const std::string name = session.name;
    lab.saveDiscoverySession(std::move(session));
    lab.currentDiscoveryID.set(id);
    owner->openDiscoveryPane();
    controller->console(Level::info, "Opened the project's session " + name + " in Command Discovery.");
    controller->finish(done);
  });
}

}  // namespace pollwick
