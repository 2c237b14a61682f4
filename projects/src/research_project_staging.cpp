// Staging folders beside packages: held by their maker while it works, and
// swept away once a killed maker's lock is gone.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_internal.hpp"

namespace pollwick {
namespace {

using EntryType = ProjectFolder::EntryType;

// "." + a UUID (either case) + one of the two staging suffixes, or the
// export staging prefix + a UUID.
bool isStagingName(std::string_view name) {
  if (name.starts_with(ResearchProject::exportStagingPrefix)) {
    return UUID::parse(name.substr(ResearchProject::exportStagingPrefix.size())).has_value();
  }
  for (const std::string_view suffix : {ResearchProject::creatingSuffix, ResearchProject::copyingSuffix}) {
    if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) continue;
    if (UUID::parse(name.substr(1, name.size() - 1 - suffix.size()))) return true;
  }
  return false;
}

// The bytes of the regular files below `folder`, walked without recursion
// and without following a link.
std::uint64_t treeByteCount(const ProjectFolder& folder) {
  std::uint64_t total = 0;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    const std::vector<ProjectFolder::Entry> entries = path.empty() ? folder.list() : folder.folder(path).list();
    for (const ProjectFolder::Entry& entry : entries) {
      const std::string relative = path.empty() ? entry.name : path + "/" + entry.name;
      if (entry.type == EntryType::folder) {
        pending.push_back(relative);
      } else if (entry.type == EntryType::regularFile) {
        if (const auto status = folder.status(relative)) total += status->size;
      }
    }
  }
  return total;
}

}  // namespace

namespace project_detail {

HeldStaging::HeldStaging(const ProjectFolder& parent, std::string name) : name_(std::move(name)) {
  // No sweep looks inside a staging folder (an application's export stages
  // the store's copy in one it holds itself): there is no turn to take.
  std::optional<ProjectFolder::ExclusiveUse> turn;
  if (!isStagingName(parent.path().filename().string())) turn.emplace(parent);
  parent.makeFolder(name_);
  try {
    folder_.emplace(parent.folder(name_));
    use_.emplace(*folder_);
  } catch (...) {
    use_.reset();
    folder_.reset();
    removeTreeIgnoringFailure(parent, name_);
    throw;
  }
}

HeldStaging::~HeldStaging() { release(); }

void HeldStaging::release() noexcept {
  use_.reset();
  folder_.reset();
}

}  // namespace project_detail

ResearchProject::StagingSweep ResearchProject::removeAbandonedStaging(const std::filesystem::path& folder,
                                                                      const ProjectEnvironment& environment) noexcept {
  StagingSweep sweep;
  try {
    const ProjectFolder parent = ProjectFolder::open(folder, environment.files());
    const ProjectFolder::ExclusiveUse turn(parent);
    for (const ProjectFolder::Entry& entry : parent.list()) {
      if (entry.type != EntryType::folder || !isStagingName(entry.name)) continue;
      try {
        const ProjectFolder staging = parent.folder(entry.name);
        if (!staging.tryHold()) continue;
        const std::uint64_t bytes = treeByteCount(staging);
        parent.removeTree(entry.name);
        sweep.removed.push_back(entry.name);
        sweep.byteCount += bytes;
      } catch (...) {
        // Left as it is; the next sweep tries again.
      }
    }
  } catch (...) {
    // A folder that can't be opened or listed holds nothing to sweep.
  }
  return sweep;
}

}  // namespace pollwick
