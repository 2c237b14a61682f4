#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "annotation_text.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

using Issue = ProjectIntegrityIssue;

// The components of a path that passed the item path rule.
std::vector<std::string_view> componentsOf(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    components.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return components;
    start = end + 1;
  }
}

Issue issueOf(const ResearchProjectItem& item, Issue::Kind kind) { return Issue{std::move(kind), item.path, item.id}; }

// The finding for an item whose file could not be opened or read.
Issue issueOfFailure(const ResearchProjectItem& item, int code) {
  switch (code) {
    case ELOOP:  // a symbolic link on the way, or the file itself a link
    case EXDEV:  // a way out of the package
      return issueOf(item, Issue::UnsafePath{});
    case ENOENT:
    case ENOTDIR:  // a file where a folder of the path should be
      return issueOf(item, Issue::MissingFile{});
    default:
      return issueOf(item, Issue::Unreadable{std::system_category().message(code)});
  }
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Adds an untrackedFile for every regular file below the kind folder
// `kindName` whose path no item names. Folders that cannot be opened or
// listed, and entries that are not regular files, are passed over.
void scanKindFolder(const ProjectFolder& package, std::string_view kindName,
                    const std::unordered_set<std::string, TextHash, std::equal_to<>>& seenPaths,
                    std::vector<Issue>& issues) {
  std::optional<ProjectFolder> top;
  try {
    top.emplace(package.folder(kindName));
  } catch (const FileSystemFailure&) {
    return;
  }
  // Depth first, each folder's files in listing order before its
  // sub-folders, without recursion: a hostile package may nest deeply.
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    const std::string below = std::move(pending.back());
    pending.pop_back();
    std::vector<ProjectFolder::Entry> entries;
    try {
      entries = below.empty() ? top->list() : top->folder(below).list();
    } catch (const FileSystemFailure&) {
      continue;
    }
    const std::string prefix = std::string(kindName) + "/" + (below.empty() ? "" : below + "/");
    std::vector<std::string> subfolders;
    for (const ProjectFolder::Entry& entry : entries) {
      if (entry.type == ProjectFolder::EntryType::folder) {
        subfolders.push_back(below.empty() ? entry.name : below + "/" + entry.name);
        continue;
      }
      if (entry.type != ProjectFolder::EntryType::regularFile) continue;
      if (startsWith(entry.name, ResearchProject::temporaryFilePrefix) ||
          entry.name == ResearchProject::desktopMetadataFileName) {
        continue;
      }
      std::string path = prefix + entry.name;
      if (!seenPaths.contains(path)) issues.push_back(Issue{Issue::UntrackedFile{}, validUTF8(path), std::nullopt});
    }
    pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }
}

// The verification with `check` giving each unrepeated item's findings.
template <class Check>
ProjectVerification verifyWith(const ResearchProjectManifest& manifest, const ProjectFolder* package, Check&& check) {
  ProjectVerification verification;
  verification.checkedItems = static_cast<std::int64_t>(manifest.items.size());
  std::unordered_set<std::string, TextHash, std::equal_to<>> seenPaths;
  std::unordered_set<UUID> seenIDs;
  for (const ResearchProjectItem& item : manifest.items) {
    if (!seenPaths.insert(item.path).second || !seenIDs.insert(item.id).second) {
      verification.issues.push_back(issueOf(item, Issue::DuplicateEntry{}));
      continue;
    }
    for (Issue& issue : check(item)) verification.issues.push_back(std::move(issue));
  }
  if (package != nullptr) {
    for (const ResearchItemKind kind : allResearchItemKinds()) {
      scanKindFolder(*package, rawValue(kind), seenPaths, verification.issues);
    }
  }
  return verification;
}

}  // namespace

bool ResearchProject::isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  const std::vector<std::string_view> components = componentsOf(path);
  if (components.size() < 2) return false;
  for (const std::string_view component : components) {
    if (component.empty() || component == "." || component == "..") return false;
  }
  return true;
}

bool ResearchProject::isItemPathInsideItsFolder(const ResearchProjectItem& item) {
  // With no "." or ".." component, a path whose first component is the kind
  // folder lies inside it.
  return isSafeRelativePath(item.path) && componentsOf(item.path).front() == rawValue(item.kind);
}

std::optional<std::filesystem::path> ResearchProject::resolveProjectPath(const ProjectFolder& root,
                                                                         std::string_view relative) {
  if (!isSafeRelativePath(relative)) return std::nullopt;
  for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
    const std::string_view sofar = relative.substr(0, end);
    try {
      const auto status = root.status(sofar);
      if (status && status->type == ProjectFolder::EntryType::symbolicLink) return std::nullopt;
    } catch (const FileSystemFailure& failure) {
      // A link on the way to this component; anything else that cannot be
      // looked at (a folder that cannot be searched) is passed.
      if (failure.error.code == ELOOP) return std::nullopt;
    }
    if (end == std::string_view::npos) break;
  }
  return root.locationOf(relative);
}

std::optional<std::filesystem::path> ResearchProject::resolveProjectPath(const std::filesystem::path& root,
                                                                         std::string_view relative,
                                                                         ProjectFileSystem& fileSystem) {
  if (!isSafeRelativePath(relative)) return std::nullopt;
  try {
    return resolveProjectPath(ProjectFolder::open(root, fileSystem), relative);
  } catch (const FileSystemFailure&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> ResearchProject::resolveItemFile(const ProjectFolder& package,
                                                                      const ResearchProjectItem& item) {
  if (!isItemPathInsideItsFolder(item)) return std::nullopt;
  return resolveProjectPath(package, item.path);
}

std::optional<std::filesystem::path> ResearchProject::resolveItemFile(const std::filesystem::path& package,
                                                                      const ResearchProjectItem& item,
                                                                      ProjectFileSystem& fileSystem) {
  if (!isItemPathInsideItsFolder(item)) return std::nullopt;
  return resolveProjectPath(package, item.path, fileSystem);
}

namespace {

// The item's file hashed (with its status as opened), or the issue of a
// file that could not be. The path has passed the item's folder rule.
std::optional<Issue> hashItemFile(const ProjectFolder& package, const ResearchProjectItem& item, FileDigest& digest,
                                  ProjectFileSystem::Status* opened = nullptr) {
  try {
    // Opened beneath the package with no link followed anywhere: a link
    // fails here as ELOOP, however late it was swapped in.
    digest = package.digest(item.path, opened);
  } catch (const FileSystemFailure& failure) {
    return issueOfFailure(item, failure.error.code);
  } catch (const Integrity::IntegrityFailure& failure) {
    return issueOf(item, Issue::Unreadable{failure.error.message()});
  }
  return std::nullopt;
}

// The size and hash rules of the per-item check, for the digest of its file.
std::vector<Issue> issuesOfDigest(const ResearchProjectItem& item, const FileDigest& digest) {
  if (digest.byteCount != static_cast<std::uint64_t>(item.byteCount) || item.byteCount < 0) {
    return {issueOf(item, Issue::SizeMismatch{item.byteCount, static_cast<std::int64_t>(digest.byteCount)})};
  }
  if (digest.sha256 != annotation_text::lowercased(item.sha256)) {
    return {issueOf(item, Issue::HashMismatch{item.sha256, digest.sha256})};
  }
  return {};
}

}  // namespace

std::vector<ProjectIntegrityIssue> ResearchProject::checkItem(const ProjectFolder& package,
                                                              const ResearchProjectItem& item) {
  if (!isItemPathInsideItsFolder(item)) return {issueOf(item, Issue::UnsafePath{})};
  FileDigest digest;
  if (std::optional<Issue> issue = hashItemFile(package, item, digest)) return {std::move(*issue)};
  return issuesOfDigest(item, digest);
}

std::vector<ProjectIntegrityIssue> ResearchProject::checkItem(const std::filesystem::path& package,
                                                              const ResearchProjectItem& item,
                                                              ProjectFileSystem& fileSystem) {
  if (!isItemPathInsideItsFolder(item)) return {issueOf(item, Issue::UnsafePath{})};
  try {
    return checkItem(ProjectFolder::open(package, fileSystem), item);
  } catch (const FileSystemFailure& failure) {
    return {issueOfFailure(item, failure.error.code)};
  }
}

ProjectVerification ResearchProject::verify(const ProjectFolder& package, const ResearchProjectManifest& manifest) {
  return verifyWith(manifest, &package, [&](const ResearchProjectItem& item) { return checkItem(package, item); });
}

ProjectVerification ResearchProject::verifyKnowing(const ProjectFolder& package,
                                                   const ResearchProjectManifest& manifest,
                                                   std::string_view latestWrite, HashedFiles& hashed) {
  using Status = ProjectFileSystem::Status;
  // A file whose status was last changed before this moment of the file
  // system's clock shows any later change in its status: the change time
  // of the last file written, read before any item file is looked at.
  std::optional<ProjectFileSystem::Time> settledBefore;
  try {
    if (const std::optional<Status> latest = package.status(latestWrite)) settledBefore = latest->changed;
  } catch (const FileSystemFailure&) {
    // Nothing is trusted: every file is hashed again next time.
  }
  HashedFiles learnt;
  ProjectVerification verification = verifyWith(manifest, &package, [&](const ResearchProjectItem& item) {
    if (!isItemPathInsideItsFolder(item)) return std::vector<Issue>{issueOf(item, Issue::UnsafePath{})};
    if (const auto known = hashed.find(item.path); known != hashed.end()) {
      std::optional<Status> now;
      try {
        // Looked at beneath the package without following a link: a link
        // has a status of its own, and one on the way fails.
        now = package.status(item.path);
      } catch (const FileSystemFailure&) {
      }
      if (now && *now == known->second.status) {
        const auto kept = learnt.insert(hashed.extract(known)).position;
        return issuesOfDigest(item, kept->second.digest);
      }
    }
    HashedFile file;
    if (std::optional<Issue> issue = hashItemFile(package, item, file.digest, &file.status)) {
      return std::vector<Issue>{std::move(*issue)};
    }
    std::vector<Issue> issues = issuesOfDigest(item, file.digest);
    if (settledBefore && file.status.changed < *settledBefore && file.status.modified < *settledBefore) {
      learnt.insert_or_assign(item.path, std::move(file));
    }
    return issues;
  });
  hashed = std::move(learnt);
  return verification;
}

ProjectVerification ResearchProject::verify(const std::filesystem::path& package,
                                            const ResearchProjectManifest& manifest, ProjectFileSystem& fileSystem) {
  int openError = 0;
  try {
    return verify(ProjectFolder::open(package, fileSystem), manifest);
  } catch (const FileSystemFailure& failure) {
    openError = failure.error.code;
  }
  // The package folder itself cannot be opened: every item is missing or
  // unreadable, and there are no folders to scan.
  return verifyWith(manifest, nullptr, [&](const ResearchProjectItem& item) -> std::vector<Issue> {
    if (!isItemPathInsideItsFolder(item)) return {issueOf(item, Issue::UnsafePath{})};
    return {issueOfFailure(item, openError)};
  });
}

FileDigest ResearchProject::digestFile(const std::filesystem::path& file, ProjectFileSystem& fileSystem) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") {
    fail(FileSystemError{"read", file.string(), EISDIR, {}, std::nullopt});
  }
  return ProjectFolder::open(folder, fileSystem).digest(name);
}

void ResearchProject::writeAtomically(ByteSpan bytes, const std::filesystem::path& target,
                                      ProjectFileSystem& fileSystem) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    fail(FileSystemError{"write", target.string(), EISDIR, {}, std::nullopt});
  }
  ProjectFolder opened = [&] {
    try {
      return ProjectFolder::open(folder, fileSystem);
    } catch (const FileSystemFailure& failure) {
      // Reported for the file being written, as every other step is.
      fail(FileSystemError{"write", target.string(), failure.error.code, {}, std::nullopt});
    }
  }();
  opened.writeAtomically(name, bytes);
}

}  // namespace pollwick
