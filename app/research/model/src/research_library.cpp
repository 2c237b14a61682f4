// The library listing, the lookups of the open project's items, the
// orders of the lists the controller hands on, the reduction of a capture
// before it goes into a project, and the owners of descriptor buffers.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/project_folder.hpp"

namespace pollwick {

// ---- The library ----

void ResearchProjects::reloadLibrary() { listLibraryFolder(true); }

void ResearchProjects::listLibraryFolder(bool sweep) {
  std::filesystem::path folder;
  try {
    folder = libraryFolder();
  } catch (...) {
    library.set({});
    return;
  }
  if (sweep) sweepStaging({folder}, false);
  library.set(listLibrary(folder, environment_.projects));
}

void ResearchProjects::sweepStaging(const std::vector<std::filesystem::path>& folders, bool noted) {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> where;
  std::vector<std::pair<ConsoleEntry::Level, std::string>> lines;
  // A warning is said once per start, however often the folder is swept.
  const auto warn = [&](std::string line) {
    if (std::find(sweepWarnings_.begin(), sweepWarnings_.end(), line) != sweepWarnings_.end()) return;
    sweepWarnings_.push_back(line);
    lines.emplace_back(ConsoleEntry::Level::warning, std::move(line));
  };
  const auto add = [&](const std::filesystem::path& folder, const ResearchProject::StagingSweep& sweep) {
    for (const std::filesystem::path& earlier : sweep.trashed) {
      lines.emplace_back(ConsoleEntry::Level::info,
                         fmt::format("Moved the earlier export at {}, which an interrupted export replaced, to the "
                                     "Trash.",
                                     validUTF8(earlier.string())));
    }
    for (const ResearchProject::UntrashedExport& earlier : sweep.untrashed) {
      warn(fmt::format("The earlier export at {}, which an interrupted export replaced, couldn't be moved to the "
                       "Trash: it stays at {}, and the next start tries again (or remove it yourself). {}",
                       validUTF8(earlier.destination.string()), validUTF8(earlier.location.string()),
                       validUTF8(earlier.reason)));
    }
    for (const std::filesystem::path& staging : sweep.leftAlone) {
      warn(fmt::format("Left {} alone: it isn't an interrupted export of yours. You may remove it.",
                       validUTF8(staging.string())));
    }
    if (sweep.removed.empty()) return;
    count += sweep.removed.size();
    bytes += sweep.byteCount;
    std::string name = validUTF8(folder.string());
    if (std::find(where.begin(), where.end(), name) == where.end()) where.push_back(std::move(name));
  };
  for (const std::filesystem::path& folder : folders) {
    add(folder, ResearchProject::removeAbandonedStaging(folder, environment_.projects));
  }
  if (noted && !environment_.projects.stagingNotes.empty()) {
    for (const auto& swept : ResearchProject::removeNotedStaging(environment_.projects.stagingNotes,
                                                                 environment_.projects)) {
      add(swept.folder, swept.sweep);
    }
  }
  if (count > 0) {
    lines.emplace_back(
        ConsoleEntry::Level::info,
        fmt::format("Removed {} that interrupted project creations or copies left in {}, freeing {}.",
                    countedText(static_cast<std::int64_t>(count), "staging folder", "staging folders"),
                    fmt::join(where, ", "),
                    decimalByteCountText(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX)))));
  }
  for (auto& line : lines) {
    if (app()) {
      console(line.first, line.second);
    } else {
      pendingLines_.push_back(std::move(line));
    }
  }
}

std::vector<ProjectListing> ResearchProjects::listLibrary(const std::filesystem::path& folder,
                                                          const ProjectEnvironment& environment) {
  std::vector<ProjectListing> listings;
  try {
    const ProjectFolder packages = ProjectFolder::open(folder, environment.files());
    const std::string packageSuffix = "." + std::string(ResearchProject::packageExtension);
    for (const ProjectFolder::Entry& entry : packages.list()) {
      const std::filesystem::path location = folder / entry.name;
      if (location.extension().string() != packageSuffix) continue;
      ProjectListing listing;
      listing.url = location;
      try {
        // Beneath the library folder, never through a link: neither the
        // package nor its manifest may be one.
        const Bytes bytes = packages.read(entry.name + "/" + std::string(ResearchProject::manifestFileName),
                                          ResearchProject::maxManifestBytes);
        ResearchProjectManifest manifest = ResearchProjectManifest::decode(bytes);
        listing.title = std::move(manifest.title);
        listing.tags = std::move(manifest.tags);
        listing.modifiedAt = manifest.modifiedAt;
        listing.itemCount = static_cast<std::int64_t>(manifest.items.size());
      } catch (...) {
        listing.title = validUTF8(location.stem().string());
        listing.problem = std::string(unreadableManifestProblem);
      }
      listings.push_back(std::move(listing));
    }
  } catch (...) {
    listings.clear();
  }
  std::stable_sort(listings.begin(), listings.end(), &ResearchProjects::listingNewerFirst);
  return listings;
}

bool ResearchProjects::isCurrentInLibrary() const {
  const std::shared_ptr<ResearchProject> project = current();
  return project && isInLibrary(project->url());
}

// ---- The open project's items ----

std::vector<ResearchProjectItem> ResearchProjects::itemsOfKind(ResearchItemKind kind) const {
  std::vector<ResearchProjectItem> out;
  for (const ResearchProjectItem& item : items()) {
    if (item.kind == kind) out.push_back(item);
  }
  return out;
}

std::optional<ResearchProjectItem> ResearchProjects::selectedItem() const {
  const std::optional<UUID> selected = selectedItemID();
  if (!selected) return std::nullopt;
  for (const ResearchProjectItem& item : items()) {
    if (item.id == *selected) return item;
  }
  return std::nullopt;
}

std::optional<std::string> ResearchProjects::displayName(const UUID& id) const {
  for (const ResearchProjectItem& item : items()) {
    if (item.id == id) return item.displayName;
  }
  return std::nullopt;
}

// ---- Orders ----

std::vector<ProjectAnnotation> ResearchProjects::allAnnotations() const {
  std::vector<ProjectAnnotation> out;
  for (const auto& [setID, set] : annotationSets()) {
    for (const Annotation& annotation : set.annotations) out.push_back({setID, annotation});
  }
  std::stable_sort(out.begin(), out.end(), [](const ProjectAnnotation& a, const ProjectAnnotation& b) {
    return a.annotation.createdAt.sinceReferenceDate > b.annotation.createdAt.sinceReferenceDate;
  });
  return out;
}

bool ResearchProjects::uuidStringAscending(const UUID& a, const UUID& b) {
  // The upper-case text with its hyphens in fixed places orders as the 16
  // bytes do, read as one big-endian number.
  return a < b;
}

// ---- Captures going into a project ----

TransferPointer ResearchProjects::reducedInboundTransfer(const TransferPointer& transfer, std::int64_t& cut) {
  if (transfer->direction != TransferDirection::deviceToHost) return transfer;
  const CapturedPayload* payload = transfer->payload.capturedPayload();
  // The bytes the record holds, whatever length the transfer had.
  if (payload == nullptr || payload->bytes.size() <= largeInboundPayloadBytes) return transfer;
  auto reduced = std::make_shared<TransferEvent>(*transfer);
  reduced->payload = PayloadState::withheld("device-to-host payload over " + std::to_string(largeInboundPayloadBytes) +
                                            " bytes not stored");
  ++cut;
  return reduced;
}

ResearchProjects::ReducedCapture ResearchProjects::withoutLargeInboundPayloads(CaptureDocument document, bool keep) {
  ReducedCapture out;
  if (!keep) {
    for (TransferPointer& transfer : document.events) transfer = reducedInboundTransfer(transfer, out.cut);
    if (out.cut > 0) {
      document.notes.push_back(std::to_string(out.cut) + " device-to-host payloads over " +
                               std::to_string(largeInboundPayloadBytes) +
                               " bytes were not stored in the project (they may contain images or biometric data). "
                               "Lengths and timing are kept.");
    }
  }
  out.document = std::move(document);
  return out;
}

// ---- Descriptor buffers ----

std::map<std::string, std::string> ResearchProjects::descriptorBufferOwners() const {
  const std::shared_ptr<ResearchOwner> owner = app();
  return owner ? descriptorBufferOwners(*owner) : std::map<std::string, std::string>{};
}

std::map<std::string, std::string> ResearchProjects::descriptorBufferOwners(const ResearchOwner& owner) {
  static constexpr std::string_view disconnected = "a disconnected device";
  std::map<std::string, std::string> out;
  owner.visitDescriptorBuffers([&](std::uint64_t registryID, const std::vector<DescriptorBlob>& blobs) {
    if (blobs.empty()) return;
    const std::optional<USBDevice> device = owner.connectedDevice(registryID);
    const std::string text = device ? device->captureLabel() : std::string(disconnected);
    for (const DescriptorBlob& blob : blobs) {
      // Of two buffers with one digest, a connected device's name wins.
      auto [at, added] = out.try_emplace(Integrity::sha256Hex(blob.bytes), text);
      if (!added && device && at->second == disconnected) at->second = text;
    }
  });
  return out;
}

}  // namespace pollwick
