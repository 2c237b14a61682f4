#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_json.hpp"

namespace pollwick {

std::string ResearchProject::migrationBackupFileName(std::int64_t version) {
  return fmt::format("manifest.v{}.json", version);
}

const std::vector<ResearchProjectMigration>& ResearchProject::registeredMigrations() {
  static const std::vector<ResearchProjectMigration> migrations;
  return migrations;
}

ResearchProject::ManifestRead ResearchProject::readManifest(const ProjectFolder& package, std::string_view fileName,
                                                            const std::vector<ResearchProjectMigration>& migrations) {
  // Whether "manifest.previous.json" could stand in for a damaged
  // "manifest.json": it must read and decode (its versions do not matter).
  const auto previousAvailable = [&] {
    if (fileName != manifestFileName) return false;
    try {
      (void)ResearchProjectManifest::decode(package.read(previousManifestFileName, maxManifestBytes));
      return true;
    } catch (const FileSystemFailure&) {
      return false;
    } catch (const json::JSONFailure&) {
      return false;
    }
  };
  const auto damaged = [&](std::string reason) {
    fail(ResearchProjectError::manifestDamaged(std::move(reason), previousAvailable()));
  };

  Bytes bytes;
  try {
    bytes = package.read(fileName, maxManifestBytes);
  } catch (const FileSystemFailure& failure) {
    // A link where the manifest belongs is never followed: the package was
    // tampered with or damaged, not merely incomplete.
    if (failure.error.code == ELOOP) damaged(fmt::format("{} is a symbolic link", fileName));
    if (failure.error.code == EFBIG) damaged(fmt::format("the file is larger than {} MB", maxManifestBytes >> 20));
    fail(ResearchProjectError::manifestMissing());
  }

  Header header;
  try {
    const json::Tree document = json::parseTree(project_json::textOf(bytes));
    const json::In in(document);
    header.format = in["format"].string();
    header.formatVersion = in["formatVersion"].int64();
  } catch (const json::JSONFailure&) {
    damaged(bytes.empty() ? "empty file" : "not valid JSON or truncated");
  }

  if (header.format != ResearchProjectManifest::formatTag) fail(ResearchProjectError::notAProject(header.format));
  if (header.formatVersion > ResearchProjectManifest::supportedFormatVersion) {
    fail(ResearchProjectError::newerMajorVersion(header.formatVersion));
  }

  std::optional<std::int64_t> migratedFrom;
  if (header.formatVersion < ResearchProjectManifest::supportedFormatVersion) {
    for (std::int64_t version = header.formatVersion; version < ResearchProjectManifest::supportedFormatVersion;
         ++version) {
      const ResearchProjectMigration* step = nullptr;
      for (const ResearchProjectMigration& migration : migrations) {
        if (migration.fromVersion == version) {
          step = &migration;
          break;
        }
      }
      if (step == nullptr) fail(ResearchProjectError::noMigration(header.formatVersion));
      bytes = step->migrate(ByteSpan(bytes));
    }
    migratedFrom = header.formatVersion;
  }

  ManifestRead read;
  try {
    read.manifest = ResearchProjectManifest::decode(bytes);
  } catch (const json::JSONFailure&) {
    damaged("fields are missing or have the wrong type");
  }
  if (migratedFrom) read.manifest.formatVersion = ResearchProjectManifest::supportedFormatVersion;
  read.migratedFrom = migratedFrom;
  return read;
}

ResearchProject::ManifestRead ResearchProject::readManifest(const std::filesystem::path& file,
                                                            const std::vector<ResearchProjectMigration>& migrations,
                                                            ProjectFileSystem& fileSystem) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") fail(ResearchProjectError::manifestMissing());
  std::optional<ProjectFolder> package;
  try {
    package.emplace(ProjectFolder::open(folder, fileSystem));
  } catch (const FileSystemFailure&) {
    fail(ResearchProjectError::manifestMissing());
  }
  return readManifest(*package, name, migrations);
}

}  // namespace pollwick
