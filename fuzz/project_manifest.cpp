// Reads arbitrary bytes as a project manifest, a save journal, a lock record
// and a JSON document's format header. A manifest that reads must write and
// read back equal with the same hash and the same bytes, and every item's
// path and name must go through the path rule and the naming of new items
// without harm; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pollwick/core/json.hpp"
#include "pollwick/projects/research_project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  const ByteSpan bytes(data, size);

  (void)ResearchProject::readFormatHeader(bytes);
  try {
    const ResearchProject::Journal journal = ResearchProject::Journal::decode(bytes);
    if (!(ResearchProject::Journal::decode(journal.encoded()) == journal)) std::abort();
  } catch (const json::JSONFailure& failure) {
    (void)failure.error.message();
  }
  try {
    const ProjectLockInfo lock = ProjectLockInfo::decode(bytes);
    if (!(ProjectLockInfo::decode(lock.encoded()) == lock)) std::abort();
    (void)ResearchProjectError::locked(lock).message();
  } catch (const json::JSONFailure& failure) {
    (void)failure.error.message();
  }

  ResearchProjectManifest manifest;
  try {
    manifest = ResearchProjectManifest::decode(bytes);
  } catch (const json::JSONFailure& failure) {
    (void)failure.error.message();
    return 0;
  }

  // Everything read writes, and reads back as the same manifest.
  const Bytes written = manifest.encoded();
  const ResearchProjectManifest again = ResearchProjectManifest::decode(written);
  if (!(again == manifest)) std::abort();
  if (hashValue(again) != hashValue(manifest)) std::abort();
  if (again.encoded() != written) std::abort();

  for (const ResearchProjectItem& item : manifest.items) {
    const bool inside = ResearchProject::isItemPathInsideItsFolder(item);
    if (inside && !ResearchProject::isSafeRelativePath(item.path)) std::abort();
    const std::string path = ResearchProject::newItemPath(item.kind, item.id, item.displayName);
    if (!ResearchProject::isSafeRelativePath(path)) std::abort();
    if (path.size() - path.find('/') - 1 > ResearchProject::maxFileNameBytes) std::abort();
    (void)ResearchProject::removingControlCharacters(item.displayName);
    (void)ResearchProjectError::integrity({ProjectIntegrityIssue{
                                              ProjectIntegrityIssue::HashMismatch{item.sha256, item.path}, item.path,
                                              item.id}})
        .message();
  }
  return 0;
}
