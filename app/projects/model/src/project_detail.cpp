#include "pollwick/app_projects/project_detail.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::projects_view {

namespace {

constexpr std::string_view dot = " \u00B7 ";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

DetailState detailState(const ResearchProjects& research) {
  DetailState state;
  const auto& project = research.current();
  state.projectOpen = project != nullptr;
  state.hasURL = project != nullptr && !project->url().empty();
  state.isReadOnly = research.isReadOnly();
  state.readOnlyReason = research.readOnlyReason();
  state.recovery = research.recovery();
  state.migratedFrom = research.migratedFrom();
  state.verification = research.verification();
  state.annotationProblems = research.annotationProblems();
  return state;
}

BannerRegion bannerRegion(const DetailState& state) {
  BannerRegion region;
  if (state.isReadOnly && state.readOnlyReason) {
    // A project saved by a newer version stays read-only: no button.
    const bool newer = state.readOnlyReason->starts_with("it was saved by a newer version");
    region.banners.push_back({Banner::Kind::readOnly, "lock", Tint::orange,
                              "Read-only: " + readOnlyReasonText(*state.readOnlyReason) + ".",
                              state.hasURL && !newer});
  }
  if (std::optional<std::string> message = recoveryMessage(state.recovery)) {
    region.banners.push_back({Banner::Kind::recovery, "arrow.uturn.backward.circle", Tint::orange, *message, false});
  }
  if (state.migratedFrom) {
    region.banners.push_back({Banner::Kind::migration, "arrow.up.circle", Tint::blue,
                              migrationText(*state.migratedFrom, state.isReadOnly), false});
  }
  if (state.verification) {
    std::size_t untracked = 0;
    for (const ProjectIntegrityIssue& issue : state.verification->issues) {
      if (issue.isUntrackedFile()) {
        ++untracked;
        region.untrackedLines.push_back(integrityIssueMessage(issue));
      } else {
        region.problemLines.push_back(integrityIssueMessage(issue));
      }
    }
    if (region.problemLines.empty()) {
      region.banners.push_back(
          {Banner::Kind::integrityHealthy, "checkmark.shield", Tint::green,
           countedText(static_cast<std::int64_t>(state.verification->checkedItems), "item", "items") + " checked with SHA-256: no missing, changed or damaged file.",
           false});
    } else {
      region.banners.push_back(
          {Banner::Kind::integrityProblems, "exclamationmark.octagon", Tint::red,
           fmt::format("{} integrity problems. Damaged items can't be read, exported or duplicated, and their hashes "
                       "are never updated to match.",
                       region.problemLines.size()),
           false});
    }
    if (untracked > 0) {
      region.untrackedLabel =
          untracked == 1 ? std::string("1 file in the package isn't listed in the manifest. It isn't part of the project.")
                         : fmt::format("{} in the package aren't listed in the manifest. They aren't part of the "
                                       "project.",
                                       countedText(untracked, "file", "files"));
    }
  }
  if (!state.annotationProblems.empty()) {
    std::vector<std::string> messages;
    for (const auto& [id, message] : state.annotationProblems) messages.push_back(message);
    region.banners.push_back({Banner::Kind::annotationFiles, "exclamationmark.triangle", Tint::orange,
                              fmt::format("{} can't be read: {}",
                                          countedText(static_cast<std::int64_t>(state.annotationProblems.size()),
                                                      "annotation file", "annotation files"),
                                          joined(messages, " ")),
                              false});
  }
  return region;
}

std::set<UUID> damagedItemIDs(const std::optional<ProjectVerification>& verification) {
  return verification ? verification->problemItemIDs() : std::set<UUID>{};
}

std::string factsLine(const ResearchProjectManifest& manifest, const DateText& date) {
  std::string out;
  for (const std::string& tag : manifest.tags) {
    if (!out.empty()) out += ' ';
    out += '#' + tag;
  }
  if (!manifest.tags.empty()) out += dot;
  out += fmt::format("Created by {}{}{}{}save {}", manifest.generator, dot, date(manifest.createdAt), dot,
                     manifest.saveGeneration);
  return out;
}

std::string itemDetailLine(const ResearchProjectItem& item, const DateText& date) {
  std::vector<std::string> parts;
  if (item.contentFormat) parts.push_back(*item.contentFormat);
  parts.push_back(decimalByteCountText(item.byteCount));
  parts.push_back(date(item.modifiedAt));
  return joined(parts, dot);
}

std::string_view itemRowSymbol(ResearchItemKind kind, bool damaged) {
  return damaged ? "exclamationmark.triangle.fill" : symbolName(kind);
}

std::optional<std::string_view> openEntryTitle(ResearchItemKind kind) {
  switch (kind) {
    case ResearchItemKind::captures: return "Open in Protocol Inspector";
    case ResearchItemKind::discovery: return "Open in Command Discovery";
    case ResearchItemKind::notes: return "Open in Research Notes";
    case ResearchItemKind::annotations: return "Show Annotations";
    case ResearchItemKind::snapshots:
    case ResearchItemKind::results:
    case ResearchItemKind::attachments: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> itemRowButton(ResearchItemKind kind, bool damaged) {
  if (damaged) return std::nullopt;
  return openEntryTitle(kind);
}

OpenItem openItemAction(ResearchItemKind kind) {
  switch (kind) {
    case ResearchItemKind::captures: return OpenItem::captureInInspector;
    case ResearchItemKind::discovery: return OpenItem::discoverySession;
    case ResearchItemKind::notes: return OpenItem::noteInEditor;
    case ResearchItemKind::annotations: return OpenItem::annotationBrowser;
    case ResearchItemKind::snapshots:
    case ResearchItemKind::results:
    case ResearchItemKind::attachments: return OpenItem::selectAndInspect;
  }
  return OpenItem::selectAndInspect;
}

std::vector<MenuEntry> itemMenu(ResearchItemKind kind, bool editable) {
  std::vector<MenuEntry> entries;
  if (std::optional<std::string_view> open = openEntryTitle(kind)) {
    entries.push_back({ItemMenuAction::open, std::string(*open), true, false});
  }
  entries.push_back({ItemMenuAction::saveCopy, "Save a Copy\u2026", true, false});
  entries.push_back({ItemMenuAction::divider, "", true, false});
  entries.push_back({ItemMenuAction::rename, "Rename\u2026", editable, false});
  entries.push_back({ItemMenuAction::remove, "Remove from Project\u2026", editable, true});
  return entries;
}

std::optional<ResearchProjectItem> itemUnderClick(const std::vector<UUID>& ids,
                                                  const std::vector<ResearchProjectItem>& items) {
  if (ids.empty()) return std::nullopt;
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const ResearchProjectItem& item) { return item.id == ids.front(); });
  if (found == items.end()) return std::nullopt;
  return *found;
}

bool addMenuEnabled(const DetailState& state) { return state.projectOpen && !state.isReadOnly; }

std::string addMenuTooltip(const std::optional<std::string>& editBlockedReason) {
  return editBlockedReason ? *editBlockedReason : std::string(addMenuReadyTooltip);
}

std::vector<AddMenuEntry> addMenuEntries() {
  using K = ResearchItemKind;
  const AddMenuEntry divider{AddEntry::divider, "", std::nullopt, false};
  return {
      {AddEntry::captureFromThisComputer,
       std::string(PlatformTexts::text(PlatformTexts::Key::projectsCaptureFromThisComputer)), std::nullopt, true},
      {AddEntry::captureFile, "Capture File (PCAP, PCAPNG, Pollwick)\u2026", K::captures, false},
      divider,
      {AddEntry::deviceSnapshot, "Device Snapshot", std::nullopt, true},
      {AddEntry::deviceExportFile, "Device Export File (JSON)\u2026", K::snapshots, false},
      divider,
      {AddEntry::discoverySession, "Discovery Session", std::nullopt, true},
      {AddEntry::testResult, "Test Result", std::nullopt, true},
      {AddEntry::resultFile, "Result File (JSON)\u2026", K::results, false},
      divider,
      {AddEntry::newNote, "New Note\u2026", std::nullopt, false},
      {AddEntry::noteFile, "Note File (Markdown)\u2026", K::notes, false},
      {AddEntry::annotationFile, "Annotation File (JSON)\u2026", K::annotations, false},
      {AddEntry::attachment, "Attachment\u2026", K::attachments, false},
  };
}

Submenu submenu(AddEntry entry, std::vector<std::string> names) {
  Submenu out;
  if (!names.empty()) {
    out.titles = std::move(names);
    return out;
  }
  switch (entry) {
    case AddEntry::captureFromThisComputer: out.emptyText = "No saved or imported captures"; break;
    case AddEntry::deviceSnapshot: out.emptyText = "No devices connected"; break;
    case AddEntry::discoverySession: out.emptyText = "No Command Discovery sessions"; break;
    case AddEntry::testResult: out.emptyText = "No test runs"; break;
    default: out.emptyText = ""; break;
  }
  return out;
}

std::vector<StoredTestRun> offeredRuns(const std::vector<StoredTestRun>& runs) {
  const std::size_t count = std::min(runs.size(), offeredRunCount);
  return {runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string testRunLabel(const TestRunResult& result, const DateText& date) {
  return result.sequenceName + std::string(dot) + std::string(title(result.outcome)) + std::string(dot) +
         date(result.startedAt);
}

std::vector<ProjectMenuEntry> projectMenu(const DetailState& state) {
  using A = ProjectMenuAction;
  const ProjectMenuEntry divider{A::divider, "", true};
  std::vector<ProjectMenuEntry> entries{
      {A::rename, "Rename\u2026", state.projectOpen && !state.isReadOnly},
      {A::duplicate, "Duplicate\u2026", true},
      divider,
      {A::exportPackage, "Export Package\u2026", true},
      {A::exportZIP, "Export as ZIP\u2026", true},
      divider,
      {A::verifyAgain, "Verify Again", true},
  };
  if (state.projectOpen) {
    entries.push_back({A::showInFileManager,
                       std::string(PlatformTexts::text(PlatformTexts::Key::projectsShowInFileManager)), true});
    if (state.isReadOnly) {
      entries.push_back({A::openForEditing, "Open for Editing", true});
    } else {
      entries.push_back({A::reopenReadOnly, "Reopen Read-Only", true});
    }
  }
  entries.push_back(divider);
  entries.push_back({A::closeProject, "Close Project", true});
  return entries;
}

std::string duplicateInitialTitle(const std::optional<ResearchProjectManifest>& manifest) {
  return (manifest ? manifest->title : std::string()) + " copy";
}

std::string renameFootnote() { return std::string(PlatformTexts::text(PlatformTexts::Key::projectsRenameFootnote)); }

std::string_view duplicateFootnote() {
  return "The copy gets a new project ID and is saved in Pollwick's projects folder. A damaged project isn't "
         "duplicated.";
}

std::string newNoteContent(std::string_view title) { return "# " + std::string(title) + "\n\n"; }

std::string removeButtonTitle(const ResearchProjectItem& item) { return "Remove " + item.displayName; }

std::string removeMessage(const ResearchProjectItem& item) {
  return item.displayName +
         " is deleted from the package. Annotations that refer to it stay and are shown as referring to a missing "
         "item.";
}

}  // namespace pollwick::projects_view
