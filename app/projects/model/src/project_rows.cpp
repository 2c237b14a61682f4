#include "pollwick/app_projects/project_rows.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_research/item_names.hpp"
#include "pollwick/app_research/research_types.hpp"

namespace pollwick::projects_view {

namespace {

// Spaces of any kind and tabs, not line breaks: what a tag loses at its
// ends.
bool isTagSpace(std::string_view text, std::size_t at, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[at]);
  length = 1;
  if (c == ' ' || c == '\t') return true;
  // U+00A0 and the spaces U+1680, U+2000–U+200A, U+202F, U+205F, U+3000.
  if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0) {
    length = 2;
    return true;
  }
  if (at + 2 >= text.size()) return false;
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  length = 3;
  if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return true;
  if (c == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xAF)) return true;
  if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return true;
  if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return true;
  length = 1;
  return false;
}

std::string_view trimmedTag(std::string_view piece) {
  std::size_t length = 0;
  while (!piece.empty() && isTagSpace(piece, 0, length)) piece.remove_prefix(length);
  // From the end: find the last character that is not a space.
  std::size_t end = 0;
  for (std::size_t at = 0; at < piece.size();) {
    if (isTagSpace(piece, at, length)) {
      at += length;
    } else {
      at += 1;
      end = at;
    }
  }
  return piece.substr(0, end);
}

}  // namespace

std::vector<std::string> parseTags(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (const std::string_view tag = trimmedTag(piece); !tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tags;
}

std::string joinTags(const std::vector<std::string>& tags) { return fmt::format("{}", fmt::join(tags, ", ")); }

std::string abbreviatingWithTilde(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  if (path.starts_with(home) && path[home.size()] == '/') return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

std::string librarySubtitle(const ProjectListing& listing, const RowTexts& texts) {
  if (listing.problem) return *listing.problem;
  std::string out = texts.itemCount(listing.itemCount);
  if (listing.modifiedAt) out += " \u00B7 " + texts.date(*listing.modifiedAt);
  return out;
}

bool isOpenListing(const ProjectListing& listing, const std::optional<std::filesystem::path>& open) {
  return open && standardizedLocation(*open) == standardizedLocation(listing.url);
}

bool isOpenRecent(const RecentProject& recent, const std::optional<std::filesystem::path>& open) {
  return open && open->string() == recent.path;
}

std::vector<SidebarRow> sidebarRows(const std::vector<ProjectListing>& library,
                                    const std::vector<RecentProject>& recents,
                                    const std::optional<std::filesystem::path>& open, std::string_view home,
                                    const RowTexts& texts) {
  std::vector<SidebarRow> rows;
  rows.reserve(library.size() + recents.size());
  for (std::size_t i = 0; i < library.size(); ++i) {
    const ProjectListing& listing = library[i];
    rows.push_back({SidebarRow::Section::library, i, listing.title, librarySubtitle(listing, texts),
                    listing.problem.has_value(), isOpenListing(listing, open)});
  }
  for (std::size_t i = 0; i < recents.size(); ++i) {
    const RecentProject& recent = recents[i];
    rows.push_back({SidebarRow::Section::recents, i, recent.title, abbreviatingWithTilde(recent.path, home), false,
                    isOpenRecent(recent, open)});
  }
  return rows;
}

ProblemAlert problemAlert(const ProjectOpenProblem& problem, std::string_view since) {
  if (const auto* locked = std::get_if<ProjectOpenProblem::Locked>(&problem.value)) {
    return {"The Project Is Open Elsewhere",
            fmt::format("{} on {} (process {}) has had it open since {}. If that app quit unexpectedly, the lock was "
                        "left behind and can be overridden. Override it only when you are sure the project isn't "
                        "open anywhere else.",
                        locked->lock.generator, locked->lock.hostName, static_cast<long long>(locked->lock.processID),
                        since),
            {ProblemButton::openReadOnly, ProblemButton::overrideLock, ProblemButton::cancel}};
  }
  if (const auto* missing = std::get_if<ProjectOpenProblem::Missing>(&problem.value)) {
    return {"Couldn't Open the Project", missingProjectText(missing->url), {ProblemButton::ok}};
  }
  const auto& damaged = std::get<ProjectOpenProblem::DamagedManifest>(problem.value);
  if (damaged.previousAvailable) {
    return {"The Project Manifest Is Damaged",
            fmt::format("The manifest can't be read ({}). Pollwick can restore the manifest from before the last "
                        "save. The damaged manifest is kept in the package; items added by the lost save show as "
                        "untracked files.",
                        damaged.detail),
            {ProblemButton::restorePreviousManifest, ProblemButton::cancel}};
  }
  return {"The Project Manifest Is Damaged",
          fmt::format("The manifest can't be read ({}), and there is no previous manifest to restore.", damaged.detail),
          {ProblemButton::cancel}};
}

std::string_view buttonTitle(ProblemButton button) {
  switch (button) {
    case ProblemButton::openReadOnly: return "Open Read-Only";
    case ProblemButton::overrideLock: return "Override Lock and Edit";
    case ProblemButton::restorePreviousManifest: return "Restore Previous Manifest";
    case ProblemButton::cancel: return "Cancel";
    case ProblemButton::ok: return "OK";
  }
  return {};
}

}  // namespace pollwick::projects_view
