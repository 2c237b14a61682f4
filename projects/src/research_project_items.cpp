#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "annotation_text.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {
namespace {

using Issue = ProjectIntegrityIssue;

// A display name as stored: no control or format characters, no white
// space at either end.
std::string cleanedName(std::string_view name) {
  return trimmedWhiteSpace(ResearchProject::removingControlCharacters(name));
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

[[noreturn]] void failIntegrity(const ResearchProjectItem& item, Issue::Kind kind) {
  fail(ResearchProjectError::integrity({Issue{std::move(kind), item.path, item.id}}));
}

// The bytes of a file the user chose. Links in its location are followed:
// the user picked the place; only a regular file is read.
Bytes readSourceFile(const std::filesystem::path& source, ProjectFileSystem& fileSystem) {
  std::error_code ignored;
  std::filesystem::path file = std::filesystem::canonical(source, ignored);
  if (ignored) file = source;  // the read below reports why
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") {
    fail(FileSystemError{"read", source.string(), EISDIR, {}, std::nullopt});
  }
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  return ProjectFolder::open(folder, fileSystem).read(name, ResearchProject::maxSourceFileBytes);
}

// True when an item of `manifest` lists `path` or a file of `package` has
// that name. What cannot be told counts as free: the save then reports it.
bool isTaken(const ResearchProjectManifest& manifest, const ProjectFolder& package, const std::string& path) {
  if (std::any_of(manifest.items.begin(), manifest.items.end(),
                  [&](const ResearchProjectItem& item) { return item.path == path; })) {
    return true;
  }
  try {
    return package.status(path).has_value();
  } catch (const FileSystemFailure&) {
    return false;
  }
}

// Identities tried for a new file's path before giving up.
constexpr int pathAttempts = 16;

// A new identity and the path of a file named `fileName` made from it,
// free in the package. Only 8 characters of the identity go into the path:
// two files of one name would share a path once in a while, and a save
// would then write over another item's file (or over the file it
// replaces, which a crash could then not bring back). Throws
// ResearchProjectFailure alreadyExists when no identity drawn gives a free
// path.
std::pair<UUID, std::string> freeItemPath(const ProjectEnvironment& environment,
                                          const ResearchProjectManifest& manifest, const ProjectFolder& package,
                                          ResearchItemKind kind, std::string_view fileName) {
  std::string path;
  for (int attempt = 0; attempt < pathAttempts; ++attempt) {
    UUID id = environment.newID();
    path = ResearchProject::newItemPath(kind, id, fileName);
    if (!isTaken(manifest, package, path)) return {id, std::move(path)};
  }
  fail(ResearchProjectError::alreadyExists(path.substr(path.find('/') + 1)));
}

}  // namespace

// MARK: Reading

Bytes ResearchProject::readItem(const UUID& id) const { return readItem(id, std::numeric_limits<std::uint64_t>::max()); }

Bytes ResearchProject::readItem(const UUID& id, std::uint64_t maxBytes) const {
  const std::optional<ResearchProjectItem> found = item(id);
  if (!found) fail(ResearchProjectError::itemNotFound(id));
  const ResearchProjectItem& item = *found;
  const std::shared_ptr<const ProjectFolder> folder = package();
  if (item.byteCount > 0 && static_cast<std::uint64_t>(item.byteCount) > maxBytes) {
    fail(FileSystemError{"read", folder->locationOf(item.path).string(), EFBIG, {}, maxBytes});
  }
  if (!resolveItemFile(*folder, item)) failIntegrity(item, Issue::UnsafePath{});

  // A file larger than the manifest says is not read: its length is all
  // the finding needs.
  const auto expected = static_cast<std::uint64_t>(std::max<std::int64_t>(item.byteCount, 0));
  Bytes bytes;
  try {
    bytes = folder->read(item.path, expected);
  } catch (const FileSystemFailure& failure) {
    const int code = failure.error.code;
    // A link swapped in after the look above, or a way out of the package.
    if (code == ELOOP || code == EXDEV) failIntegrity(item, Issue::UnsafePath{});
    if (code != EFBIG || !failure.error.sizeLimit) throw;
    const std::optional<ProjectFolder::Status> status = folder->status(item.path);
    const std::uint64_t actual = status && status->size > expected ? status->size : expected + 1;
    failIntegrity(item, Issue::SizeMismatch{item.byteCount, static_cast<std::int64_t>(actual)});
  }
  if (item.byteCount < 0 || bytes.size() != expected) {
    failIntegrity(item, Issue::SizeMismatch{item.byteCount, static_cast<std::int64_t>(bytes.size())});
  }
  std::string digest = Integrity::sha256Hex(bytes);
  // Compared exactly as stored: a digest stored in upper case does not
  // match here, although verification accepts it.
  if (digest != item.sha256) failIntegrity(item, Issue::HashMismatch{item.sha256, std::move(digest)});
  return bytes;
}

CaptureDocument ResearchProject::readCapture(const UUID& id) const { return CaptureDocument::decode(readItem(id)); }

AnnotationSet ResearchProject::readAnnotations(const UUID& id) const {
  return AnnotationSet::decode(readItem(id, AnnotationSet::maxFileBytes));
}

// MARK: Adding

ResearchProjectItem ResearchProject::addItem(ByteSpan bytes, ResearchItemKind kind, std::string_view fileName,
                                             std::optional<std::string> displayName) {
  return addChecked(Bytes(bytes.begin(), bytes.end()), kind, fileName, displayName ? *displayName : fileName);
}

ResearchProjectItem ResearchProject::addFile(const std::filesystem::path& source, ResearchItemKind kind,
                                             std::optional<std::string> displayName) {
  Bytes bytes = readSourceFile(source, environment_.files());
  const std::string fileName = project_detail::placeOf(source).name;
  return addChecked(std::move(bytes), kind, fileName, displayName ? *displayName : fileName);
}

ResearchProjectItem ResearchProject::addCapture(const CaptureDocument& document) {
  Bytes bytes = bytesOf(document.encoded());
  return addChecked(std::move(bytes), ResearchItemKind::captures,
                    document.name + "." + std::string(defaultExtension(ResearchItemKind::captures)), document.name);
}

ResearchProjectItem ResearchProject::addAnnotations(const AnnotationSet& set) {
  // The content check of annotations reads the bytes back with
  // AnnotationSet::decode and refuses them with its error's text.
  Bytes bytes = set.encoded();
  return addChecked(std::move(bytes), ResearchItemKind::annotations, set.title + ".json", set.title);
}

ResearchProjectItem ResearchProject::addNote(std::string_view title, std::string_view markdown) {
  return addChecked(bytesOf(markdown), ResearchItemKind::notes, std::string(title) + ".md", title);
}

ResearchProjectItem ResearchProject::addChecked(Bytes bytes, ResearchItemKind kind, std::string_view fileName,
                                                std::string_view displayName) {
  const ChangeLock held = lockForChange();
  requireWritable(held);
  std::optional<std::string> contentFormat = checkContent(kind, bytes);

  ResearchProjectItem item;
  std::tie(item.id, item.path) = freeItemPath(environment_, manifest_, *package(), kind, fileName);
  item.kind = kind;
  item.addedAt = environment_.now();
  item.modifiedAt = item.addedAt;
  item.displayName = cleanedName(displayName);
  item.sha256 = Integrity::sha256Hex(bytes);
  item.byteCount = static_cast<std::int64_t>(bytes.size());
  item.originalFileName = validUTF8(fileName);
  item.contentFormat = std::move(contentFormat);

  ResearchProjectManifest next = manifest_;
  next.items.push_back(item);
  std::vector<FileWrite> writes;
  writes.push_back({item.path, std::move(bytes)});
  commit(held, std::move(next), "add " + item.path, writes, {});
  return item;
}

// MARK: Changing

std::size_t ResearchProject::indexOfItem(const ChangeLock& held, const UUID& id) const {
  (void)held;
  for (std::size_t i = 0; i < manifest_.items.size(); ++i) {
    if (manifest_.items[i].id == id) return i;
  }
  fail(ResearchProjectError::itemNotFound(id));
}

namespace {

// The removal of `path` when no item of `next` still lists it: a file two
// entries name goes only with the last of them.
std::vector<std::string> removalOf(std::string path, const ResearchProjectManifest& next) {
  const bool stillListed = std::any_of(next.items.begin(), next.items.end(),
                                       [&](const ResearchProjectItem& item) { return item.path == path; });
  if (stillListed) return {};
  return {std::move(path)};
}

}  // namespace

ResearchProjectItem ResearchProject::replaceItem(const UUID& id, ByteSpan bytes) {
  const ChangeLock held = lockForChange();
  requireWritable(held);
  const std::size_t index = indexOfItem(held, id);
  const ResearchProjectItem old = manifest_.items[index];
  if (!isEditable(old.kind)) fail(ResearchProjectError::notEditable(old.kind));
  std::optional<std::string> contentFormat = checkContent(old.kind, bytes);

  const std::string fileName = old.originalFileName
                                   ? *old.originalFileName
                                   : old.displayName + "." + std::string(defaultExtension(old.kind));
  ResearchProjectItem updated = old;
  updated.path = freeItemPath(environment_, manifest_, *package(), old.kind, fileName).second;
  updated.sha256 = Integrity::sha256Hex(bytes);
  updated.byteCount = static_cast<std::int64_t>(bytes.size());
  updated.modifiedAt = environment_.now();
  updated.contentFormat = std::move(contentFormat);

  ResearchProjectManifest next = manifest_;
  next.items[index] = updated;
  // The old file goes in the same save, unless its path leaves the item's
  // folder (then it may be another item's file) or another entry lists it.
  const std::vector<std::string> removals =
      resolveItemFile(*package(), old) ? removalOf(old.path, next) : std::vector<std::string>{};
  std::vector<FileWrite> writes;
  writes.push_back({updated.path, Bytes(bytes.begin(), bytes.end())});
  commit(held, std::move(next), "replace " + old.path, writes, removals);
  return updated;
}

void ResearchProject::removeItem(const UUID& id) {
  const ChangeLock held = lockForChange();
  requireWritable(held);
  const ResearchProjectItem item = manifest_.items[indexOfItem(held, id)];
  ResearchProjectManifest next = manifest_;
  std::erase_if(next.items, [&](const ResearchProjectItem& listed) { return listed.id == id; });
  const std::vector<std::string> removals =
      resolveItemFile(*package(), item) ? removalOf(item.path, next) : std::vector<std::string>{};
  commit(held, std::move(next), "remove " + item.path, {}, removals);
}

void ResearchProject::renameItem(const UUID& id, std::string_view displayName) {
  const ChangeLock held = lockForChange();
  requireWritable(held);
  std::string cleaned = cleanedName(displayName);
  if (cleaned.empty()) fail(ResearchProjectError::invalidName(std::string(displayName)));
  const std::size_t index = indexOfItem(held, id);
  ResearchProjectManifest next = manifest_;
  next.items[index].displayName = std::move(cleaned);
  commit(held, std::move(next), "rename item", {}, {});
}

void ResearchProject::renameProject(std::string_view title, std::optional<std::vector<std::string>> tags,
                                    bool renameFolder) {
  const ChangeLock held = lockForChange();
  requireWritable(held);
  const std::string trimmed = trimmedWhiteSpace(validUTF8(title));
  if (trimmed.empty()) fail(ResearchProjectError::invalidName(std::string(title)));
  // A folder name that is taken refuses the rename before anything is
  // saved.
  const project_detail::PlaceOf place = project_detail::placeOf(project_detail::standardized(package()->path()));
  const std::string target =
      safeFileStem(trimmed, packageFolderStemLength, maxPackageStemBytes) + "." + std::string(packageExtension);
  const bool moves = renameFolder && target != place.name;
  std::optional<ProjectFolder> parent;
  if (moves) {
    parent.emplace(ProjectFolder::open(place.parent, environment_.files()));
    if (parent->status(target)) fail(ResearchProjectError::alreadyExists(target));
  }
  ResearchProjectManifest next = manifest_;
  next.title = trimmed;
  if (tags) {
    next.tags.clear();
    for (const std::string& tag : *tags) next.tags.push_back(validUTF8(tag));
  }
  commit(held, std::move(next), "rename", {}, {});
  if (!moves) return;

  // The folder moves within the folder that holds it, never over anything;
  // the retitle above stays saved whatever happens here (only a name taken
  // since the look above, or the move's own failure, stops it).
  parent->move(place.name, target, false);
  auto moved = std::make_shared<const ProjectFolder>(parent->folder(target));
  const std::lock_guard state(stateMutex_);
  package_ = std::move(moved);
}

}  // namespace pollwick
