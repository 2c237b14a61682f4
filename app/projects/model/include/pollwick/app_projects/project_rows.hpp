#pragma once

// The Projects workspace's rules and texts without Qt: the tags field, a
// path with the home folder written "~", the sidebar's rows (which one is
// the open project, what each subtitle says) and the words of the dialog
// that resolves a project that did not open.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_research/research_types.hpp"

namespace pollwick::projects_view {

// The tags field: split at every comma, each piece trimmed of spaces and
// tabs (not of line breaks), empty pieces dropped; order, duplicates and
// case kept.
std::vector<std::string> parseTags(std::string_view text);
// Tags shown in the field: joined with ", ".
std::string joinTags(const std::vector<std::string>& tags);

// `path` with `home` (when it is its start, at a component boundary)
// written "~". An empty or root `home` abbreviates nothing.
std::string abbreviatingWithTilde(std::string_view path, std::string_view home);
// The user's home folder: $HOME, else the password database's; empty when
// neither says.
std::string homeFolder();

// How the sidebar words a count and a date (the widgets' locale).
struct RowTexts {
  std::function<std::string(std::int64_t)> itemCount;  // "3 items"
  std::function<std::string(Date)> date;               // abbreviated date, short time
};

// One row of the sidebar.
struct SidebarRow {
  enum class Section { library, recents };
  Section section = Section::library;
  std::size_t index = 0;  // into `library` or `recents`
  std::string title;
  std::string subtitle;
  bool problem = false;  // the warning symbol instead of the package
  bool open = false;     // the open project: semibold, with the green dot

  bool operator==(const SidebarRow&) const = default;
};

// A library row's subtitle: its problem when it has one, else the item
// count, then " · " and the date when it is known.
std::string librarySubtitle(const ProjectListing& listing, const RowTexts& texts);
// A library row is the open project when both locations are the same once
// standardised (lexically); a recent row only when its stored path is the
// open project's path exactly.
bool isOpenListing(const ProjectListing& listing, const std::optional<std::filesystem::path>& open);
bool isOpenRecent(const RecentProject& recent, const std::optional<std::filesystem::path>& open);
// Every row: the library's in its order, then the recent projects'.
std::vector<SidebarRow> sidebarRows(const std::vector<ProjectListing>& library,
                                    const std::vector<RecentProject>& recents,
                                    const std::optional<std::filesystem::path>& open, std::string_view home,
                                    const RowTexts& texts);

// The dialog of a project that did not open: its title, message and
// buttons in order.
enum class ProblemButton { openReadOnly, overrideLock, restorePreviousManifest, cancel, ok };
struct ProblemAlert {
  std::string title;
  std::string message;
  std::vector<ProblemButton> buttons;
};
// `since` is the lock's date as the widgets word it (with seconds).
ProblemAlert problemAlert(const ProjectOpenProblem& problem, std::string_view since);
std::string_view buttonTitle(ProblemButton button);

}  // namespace pollwick::projects_view
