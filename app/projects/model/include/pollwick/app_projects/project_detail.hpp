#pragma once

// The open project's pane without Qt: its banners (read-only, recovery,
// migration, integrity, unreadable annotation files), the header's facts
// line, each item row's detail line, icon and button, the item menu and
// what opening an item does, and the "Add" and "Project" menus with their
// enabling and texts. The widgets draw what these say; dates come worded by
// the widgets' locale.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/research_project_error.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {
class ResearchProjects;
}

namespace pollwick::projects_view {

// A date as the lists word it (abbreviated date, short time), or as the
// inspector and dialogs do (with seconds).
using DateText = std::function<std::string(Date)>;

enum class Tint { orange, blue, green, red };

struct Banner {
  enum class Kind { readOnly, recovery, migration, integrityHealthy, integrityProblems, annotationFiles };
  Kind kind = Kind::readOnly;
  std::string symbol;
  Tint tint = Tint::orange;
  std::string text;
  // The read-only banner's "Open for Editing" button.
  bool openForEditing = false;

  bool operator==(const Banner&) const = default;
};

// What the pane reads from the controller for its banners, header and
// menus.
struct DetailState {
  bool projectOpen = false;
  bool hasURL = false;
  bool isReadOnly = false;
  std::optional<std::string> readOnlyReason;  // the raw reason
  ProjectRecovery recovery;
  std::optional<std::int64_t> migratedFrom;
  std::optional<ProjectVerification> verification;
  std::map<UUID, std::string> annotationProblems;
};
DetailState detailState(const ResearchProjects& research);

// The banner region, top to bottom: the banners, each only when its
// condition holds, in their fixed order; under the integrity banner its
// problem lines, then (closed at first) the untracked files.
struct BannerRegion {
  std::vector<Banner> banners;
  std::vector<std::string> problemLines;  // under an integrityProblems banner
  std::optional<std::string> untrackedLabel;
  std::vector<std::string> untrackedLines;

  bool operator==(const BannerRegion&) const = default;
};
BannerRegion bannerRegion(const DetailState& state);

// The ids of the items with an integrity problem (untracked files aside);
// none without a verification.
std::set<UUID> damagedItemIDs(const std::optional<ProjectVerification>& verification);

// The header's facts line: the tags (each after "#", joined by spaces,
// then " · ") when there are any, then "Created by <generator> · <date> ·
// save <generation>".
std::string factsLine(const ResearchProjectManifest& manifest, const DateText& date);

// A row's detail line: the present parts of the content format, the size
// (decimal units) and the modification date, joined by " · ".
std::string itemDetailLine(const ResearchProjectItem& item, const DateText& date);
// The row's icon: the red filled triangle when damaged, else the kind's.
std::string_view itemRowSymbol(ResearchItemKind kind, bool damaged);
// The label of the row's trailing button; none for a damaged item and for
// the kinds that have none (snapshots, results, attachments).
std::optional<std::string_view> itemRowButton(ResearchItemKind kind, bool damaged);
// The item menu's open entry (the same label as the row's button,
// whatever the damage); none for snapshots, results and attachments.
std::optional<std::string_view> openEntryTitle(ResearchItemKind kind);

// What opening an item does, by its kind.
enum class OpenItem {
  captureInInspector,   // the protocol inspector, no transfer focused
  discoverySession,     // Command Discovery
  noteInEditor,         // notesSelection, then Research Notes
  annotationBrowser,    // the annotation browser
  selectAndInspect,     // selectedItemID, then the item inspector
};
OpenItem openItemAction(ResearchItemKind kind);

// The item menu: for the first id under the click that names an item.
enum class ItemMenuAction { open, saveCopy, divider, rename, remove };
struct MenuEntry {
  ItemMenuAction action = ItemMenuAction::divider;
  std::string title;  // empty for a divider
  bool enabled = true;
  bool destructive = false;
  bool operator==(const MenuEntry&) const = default;
};
// `editable`: a project is open and not read-only.
std::vector<MenuEntry> itemMenu(ResearchItemKind kind, bool editable);
// The first of `ids` (in their order) that names one of `items`; none
// when no item matches.
std::optional<ResearchProjectItem> itemUnderClick(const std::vector<UUID>& ids,
                                                  const std::vector<ResearchProjectItem>& items);

// ---- The "Add" menu ----
inline constexpr std::string_view addMenuReadyTooltip = "Add to the project. Originals are copied; they aren't changed.";
// Enabled while a project is open for editing.
bool addMenuEnabled(const DetailState& state);
// The edit-blocked reason when there is one, else the fixed text.
std::string addMenuTooltip(const std::optional<std::string>& editBlockedReason);

enum class AddEntry {
  captureFromThisComputer,  // submenu
  captureFile,
  deviceSnapshot,  // submenu
  deviceExportFile,
  discoverySession,  // submenu
  testResult,        // submenu
  resultFile,
  newNote,
  noteFile,
  annotationFile,
  attachment,
  divider,
};
struct AddMenuEntry {
  AddEntry entry = AddEntry::divider;
  std::string title;
  // The kind the files panel adds, for the file entries.
  std::optional<ResearchItemKind> fileKind;
  bool submenu = false;
  bool operator==(const AddMenuEntry&) const = default;
};
std::vector<AddMenuEntry> addMenuEntries();

// A submenu's entries: one per element, or its one inert text when empty.
struct Submenu {
  std::vector<std::string> titles;  // in list order; titles[i] is element i
  std::optional<std::string> emptyText;
  bool operator==(const Submenu&) const = default;
};
// The titles of `names`, or the submenu's empty text.
Submenu submenu(AddEntry entry, std::vector<std::string> names);
// How many of the Lab's runs (newest first) "Test Result" offers.
inline constexpr std::size_t offeredRunCount = 30;
// The first `offeredRunCount` runs.
std::vector<StoredTestRun> offeredRuns(const std::vector<StoredTestRun>& runs);
// "<sequence> · <outcome> · <start date and time>".
std::string testRunLabel(const TestRunResult& result, const DateText& date);

// ---- The "Project" menu ----
enum class ProjectMenuAction {
  rename, duplicate, exportPackage, exportZIP, verifyAgain, showInFileManager, openForEditing, reopenReadOnly,
  closeProject, divider,
};
// The entries in order: "Open for Editing" (read-only) or "Reopen
// Read-Only" (open for editing) and "Show in File Manager" only while a
// project is open; "Rename…" disabled unless it is open for editing.
struct ProjectMenuEntry {
  ProjectMenuAction action = ProjectMenuAction::divider;
  std::string title;  // empty for a divider
  bool enabled = true;
  bool operator==(const ProjectMenuEntry&) const = default;
};
std::vector<ProjectMenuEntry> projectMenu(const DetailState& state);

// ---- Sheets and the removal confirmation ----
// "<title> copy" ("copy" after a space when there is no title).
std::string duplicateInitialTitle(const std::optional<ResearchProjectManifest>& manifest);
// The Rename Project sheet's footnote, for a project outside the library.
std::string renameFootnote();
std::string_view duplicateFootnote();
// A new note's content: "# <title>" and two line feeds.
std::string newNoteContent(std::string_view title);
std::string removeButtonTitle(const ResearchProjectItem& item);
std::string removeMessage(const ResearchProjectItem& item);

}  // namespace pollwick::projects_view
