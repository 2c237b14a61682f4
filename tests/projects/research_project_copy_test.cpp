// Duplicating a project and exporting it as a folder or a ZIP archive, over
// real folders; archives are read back with libarchive.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "external_tools.hpp"
#include "without_modules.hpp"
#include "project_lifecycle_support.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;
using ExportFormat = ResearchProject::ExportFormat;
using Issue = ProjectIntegrityIssue;

const std::vector<std::string> itemFolderNames = {"captures", "snapshots", "discovery", "notes",
                                              "annotations", "results", "attachments"};

// One entry of an archive: a folder, or a file with its bytes.
struct ArchiveEntry {
  bool folder = false;
  std::string bytes;
  bool operator==(const ArchiveEntry&) const = default;
};

// Archive names are UTF-8: libarchive converts them to the locale's
// character set, so this thread reads archives in a UTF-8 locale.
class UTF8Locale {
 public:
  UTF8Locale() : locale_(::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    EXPECT_NE(locale_, static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(locale_);
  }
  ~UTF8Locale() {
    if (locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  UTF8Locale(const UTF8Locale&) = delete;
  UTF8Locale& operator=(const UTF8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

// The entries of the ZIP archive `file` by name, read with libarchive.
std::map<std::string, ArchiveEntry> readZip(const std::filesystem::path& file) {
  const UTF8Locale utf8;
  std::map<std::string, ArchiveEntry> entries;
  struct archive* archive = archive_read_new();
  archive_read_support_format_zip(archive);
  EXPECT_EQ(archive_read_open_filename(archive, file.c_str(), 65536), ARCHIVE_OK) << archive_error_string(archive);
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(archive, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname_utf8(entry);
    ArchiveEntry read;
    read.folder = archive_entry_filetype(entry) == AE_IFDIR;
    char buffer[65536];
    la_ssize_t n = 0;
    while ((n = archive_read_data(archive, buffer, sizeof buffer)) > 0) read.bytes.append(buffer, buffer + n);
    EXPECT_EQ(n, 0) << archive_error_string(archive);
    EXPECT_TRUE(entries.emplace(name != nullptr ? name : "?", read).second) << "repeated " << name;
  }
  EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(archive);
  archive_read_free(archive);
  return entries;
}

// Unpacks the ZIP archive `file` into the folder `into` as an unpacking
// program would (no way out of the folder, no links followed).
void unpackZip(const std::filesystem::path& file, const std::filesystem::path& into) {
  const UTF8Locale utf8;
  struct archive* archive = archive_read_new();
  archive_read_support_format_zip(archive);
  struct archive* disk = archive_write_disk_new();
  archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  ASSERT_EQ(archive_read_open_filename(archive, file.c_str(), 65536), ARCHIVE_OK) << archive_error_string(archive);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(archive, &entry) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname_utf8(entry);
    archive_entry_set_pathname_utf8(entry, (into / name).c_str());
    ASSERT_EQ(archive_write_header(disk, entry), ARCHIVE_OK) << archive_error_string(disk);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(archive, &block, &size, &offset) == ARCHIVE_OK) {
      ASSERT_EQ(archive_write_data_block(disk, block, size, offset), ARCHIVE_OK) << archive_error_string(disk);
    }
    ASSERT_EQ(archive_write_finish_entry(disk), ARCHIVE_OK);
  }
  archive_write_free(disk);
  archive_read_free(archive);
}

// The digests `sha256sum` gives for `files` of `folder`, by file.
std::map<std::string, std::string> sha256sumOf(const std::filesystem::path& folder,
                                               const std::vector<std::string>& files) {
  std::string command = "cd " + testing::shellQuoted(folder.string()) + " && sha256sum --";
  for (const std::string& file : files) command += " " + testing::shellQuoted(file);
  const auto [output, status] = testing::runCommand(command);
  EXPECT_EQ(status, 0) << command;
  std::map<std::string, std::string> digests;
  for (const std::string& line : testing::splitText(output, '\n')) {
    if (line.size() > 66) digests[line.substr(66)] = line.substr(0, 64);
  }
  return digests;
}

// What a package folder holds (files and folders, relative, sorted).
std::set<std::string> entriesBelow(const std::filesystem::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    entries.insert(entry.path().lexically_relative(folder).string() + (entry.is_directory() ? "/" : ""));
  }
  return entries;
}

// The entries an export of `manifest` holds: the manifest, the seven item
// folders and the items' files.
std::set<std::string> exportedEntries(const ResearchProjectManifest& manifest) {
  std::set<std::string> entries{"manifest.json"};
  for (const std::string& kind : itemFolderNames) entries.insert(kind + "/");
  for (const ResearchProjectItem& item : manifest.items) entries.insert(item.path);
  return entries;
}

// Passes every call on to the Linux file system, but hands back the bytes
// of the `opening`-th open of a file named `name` with their first byte
// changed: a file that changes after it was checked.
class ChangingFileSystem final : public ProjectFileSystem {
 public:
  ChangingFileSystem(std::string name, int opening) : name_(std::move(name)), opening_(opening) {}

  int openFolder(const std::filesystem::path& path, Handle& folder) override { return inner_.openFolder(path, folder); }
  int openBeneath(Handle base, std::string_view relative, OpenAs as, Handle& opened) override {
    const int result = inner_.openBeneath(base, relative, as, opened);
    if (result == 0 && as == OpenAs::readFile && relative.ends_with(name_) && ++opened_ == opening_) {
      changed_ = opened.value;
    }
    return result;
  }
  int statusBeneath(Handle base, std::string_view relative, Status& status) override {
    return inner_.statusBeneath(base, relative, status);
  }
  int statusOf(Handle handle, Status& status) override { return inner_.statusOf(handle, status); }
  int list(Handle folder, std::vector<Entry>& entries) override { return inner_.list(folder, entries); }
  int read(Handle file, std::span<std::uint8_t> buffer, std::size_t& count) override {
    const int result = inner_.read(file, buffer, count);
    if (result == 0 && count > 0 && file.value == changed_) buffer[0] ^= 0xFF;
    return result;
  }
  int createFile(Handle folder, std::string_view name, std::uint32_t mode, bool exactMode, Handle& file) override {
    return inner_.createFile(folder, name, mode, exactMode, file);
  }
  int write(Handle file, ByteSpan bytes) override { return inner_.write(file, bytes); }
  int sync(Handle) override { return 0; }
  int close(Handle handle) override {
    if (handle.value == changed_) changed_ = -1;
    return inner_.close(handle);
  }
  int makeFolder(Handle folder, std::string_view name, std::uint32_t mode) override {
    return inner_.makeFolder(folder, name, mode);
  }
  int rename(Handle fromFolder, std::string_view fromName, Handle toFolder, std::string_view toName,
             bool replace) override {
    return inner_.rename(fromFolder, fromName, toFolder, toName, replace);
  }
  int exchange(Handle fromFolder, std::string_view fromName, Handle toFolder, std::string_view toName) override {
    return inner_.exchange(fromFolder, fromName, toFolder, toName);
  }
  int removeFile(Handle folder, std::string_view name) override { return inner_.removeFile(folder, name); }
  int removeFolder(Handle folder, std::string_view name) override { return inner_.removeFolder(folder, name); }
  int lockFolder(Handle folder) override { return inner_.lockFolder(folder); }
  int unlockFolder(Handle folder) override { return inner_.unlockFolder(folder); }
  int tryLockFolder(Handle folder) override { return inner_.tryLockFolder(folder); }

 private:
  LinuxProjectFileSystem inner_;
  std::string name_;
  int opening_;
  int opened_ = 0;
  int changed_ = -1;
};

class CopyTest : public ::testing::Test {
 protected:
  CopyTest() {
    // ZIP exports make their work folder in the temporary folder: this
    // test's own, so it can be seen empty afterwards.
    if (const char* runtime = ::getenv("XDG_RUNTIME_DIR")) savedRuntime = runtime;
    if (const char* tmp = ::getenv("TMPDIR")) savedTmp = tmp;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", temporary.path().c_str(), 1);

    project = ResearchProject::create(path(), "Bench study", {"usb"}, "Pollwick 2.1", env.environment());
    notes = project->addNote("Findings", "# LED\nOn at 0x21.");
    capture = project->addItem(bytesOf(std::string("\x0A\x0D\x0D\x0A" "blocks", 10)), ResearchItemKind::captures,
                               "Ünïcödé trace.pcapng");
    attachment = project->addItem(bytesOf(""), ResearchItemKind::attachments, "empty.bin");
  }
  ~CopyTest() override {
    project->close();
    if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
    if (savedTmp) {
      ::setenv("TMPDIR", savedTmp->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  std::filesystem::path path() const { return parent / "Study.pollwick"; }
  // Hidden staging folders and temporary files left in `folder`.
  static std::vector<std::string> leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : namesIn(folder)) {
      if (name.ends_with(".pollwick-copying") || name.starts_with(".tmp-")) found.push_back(name);
    }
    return found;
  }

  TestEnvironment env;
  TemporaryFolder parent;
  TemporaryFolder temporary;
  std::optional<std::string> savedRuntime;
  std::optional<std::string> savedTmp;
  // File systems of the tests' own, kept until the projects opened with
  // them are gone.
  std::vector<std::unique_ptr<ProjectFileSystem>> fileSystems;
  std::shared_ptr<ResearchProject> project;
  ResearchProjectItem notes;
  ResearchProjectItem capture;
  ResearchProjectItem attachment;
};

// MARK: Duplicate

TEST_F(CopyTest, ADuplicateIsANewProjectWithTheSameItems) {
  writeFile(path() / "captures/untracked.bin", "not part of it");
  const ResearchProjectManifest source = project->manifest();
  const auto before = snapshotOf(path());
  env.advanceSeconds(3600);

  const std::filesystem::path destination = parent / "copies" / "Copy.pollwick";
  EXPECT_EQ(project->duplicate(destination), destination);

  const ResearchProjectManifest copy = ResearchProject::readManifest(destination / "manifest.json").manifest;
  EXPECT_NE(copy.id, source.id);
  EXPECT_EQ(copy.title, "Bench study copy");
  EXPECT_EQ(copy.createdAt, env.now());
  EXPECT_EQ(copy.modifiedAt, env.now());
  EXPECT_EQ(copy.saveGeneration, 1);
  EXPECT_EQ(copy.items, source.items);
  EXPECT_EQ(copy.tags, source.tags);
  EXPECT_EQ(copy.generator, source.generator);
  EXPECT_EQ(entriesBelow(destination), exportedEntries(source));
  EXPECT_TRUE(leftovers(destination.parent_path()).empty());

  // The source is untouched, and the copy is a project of its own.
  EXPECT_EQ(snapshotOf(path()), before);
  EXPECT_EQ(project->manifest(), source);
  const auto opened = ResearchProject::open(destination, OpenMode::readWrite, false, "Pollwick", {}, env.environment());
  EXPECT_TRUE(opened->verification().issues.empty());
  EXPECT_EQ(textOf(opened->readItem(notes.id)), "# LED\nOn at 0x21.");
  opened->close();

  // A given title is used as it is, even empty.
  project->duplicate(parent / "Empty.pollwick", "");
  EXPECT_EQ(ResearchProject::readManifest(parent / "Empty.pollwick" / "manifest.json").manifest.title, "");
  project->duplicate(parent / "Spaced.pollwick", "  Spaced ");
  EXPECT_EQ(ResearchProject::readManifest(parent / "Spaced.pollwick" / "manifest.json").manifest.title, "  Spaced ");
}

TEST_F(CopyTest, CopiesAreRefusedBeforeAnythingIsMade) {
  EXPECT_EQ(projectErrorOf([&] { project->duplicate(parent / "Copy.zip"); }),
            ResearchProjectError::notAProjectPackage("Copy.zip"));
  std::filesystem::create_directory(parent / "Taken.pollwick");
  EXPECT_EQ(projectErrorOf([&] { project->duplicate(parent / "Taken.pollwick"); }),
            ResearchProjectError::alreadyExists("Taken.pollwick"));
  for (const ExportFormat format : {ExportFormat::packageDirectory, ExportFormat::zip}) {
    EXPECT_EQ(projectErrorOf([&] { project->exportProject(parent / "Taken.pollwick", format); }),
              ResearchProjectError::alreadyExists("Taken.pollwick"));
  }

  // A missing file fails every copy with the verification's findings.
  std::filesystem::remove(path() / notes.path);
  writeFile(path() / "notes/untracked.md", "x");
  const ResearchProjectError missing =
      ResearchProjectError::integrity({Issue{Issue::MissingFile{}, notes.path, notes.id}});
  EXPECT_EQ(projectErrorOf([&] { project->duplicate(parent / "Copy.pollwick"); }), missing);
  EXPECT_EQ(projectErrorOf([&] { project->exportProject(parent / "Copy.pollwick", ExportFormat::packageDirectory); }),
            missing);
  EXPECT_EQ(projectErrorOf([&] { project->exportProject(parent / "Copy.zip", ExportFormat::zip); }), missing);
  EXPECT_EQ(namesIn(parent.path()), (std::vector<std::string>{"Study.pollwick", "Taken.pollwick"}));
  EXPECT_TRUE(namesIn(temporary.path()).empty());
}

// MARK: Export

TEST_F(CopyTest, AFolderExportHoldsTheManifestItsFoldersAndItemFilesOnly) {
  // A lock, a previous manifest, set-aside files and untracked files stay
  // behind.
  writeFile(path() / ".recovered/2026-01-01T00-00-00Z/notes/old.md", "old");
  writeFile(path() / "attachments/untracked.bin", "x");
  writeFile(path() / "manifest.v0.json", "{}");
  ASSERT_TRUE(std::filesystem::exists(path() / ".pollwick-lock.json"));
  ASSERT_TRUE(std::filesystem::exists(path() / "manifest.previous.json"));

  // Any name will do.
  const std::filesystem::path destination = parent / "out" / "Study export.zip";
  EXPECT_EQ(project->exportProject(destination, ExportFormat::packageDirectory), destination);
  EXPECT_EQ(entriesBelow(destination), exportedEntries(project->manifest()));
  EXPECT_EQ(ResearchProject::readManifest(destination / "manifest.json").manifest, project->manifest());
  for (const ResearchProjectItem& item : project->manifest().items) {
    EXPECT_EQ(Integrity::sha256Hex(bytesOf(readFile(destination / item.path))), item.sha256) << item.path;
  }
  EXPECT_TRUE(leftovers(destination.parent_path()).empty());
}

TEST_F(CopyTest, AZipExportHoldsOneProjectFolderUnderThePackagesName) {
  // A package name beyond ASCII keeps its letters in the archive.
  project->renameProject("Étude LED", std::nullopt, true);
  writeFile(project->url() / "captures/untracked.bin", "x");
  const ResearchProjectManifest manifest = project->manifest();
  const std::filesystem::path destination = parent / "Study.zip";
  EXPECT_EQ(project->exportProject(destination, ExportFormat::zip), destination);

  const std::map<std::string, ArchiveEntry> entries = readZip(destination);
  const std::string top = "Étude_LED.pollwick/";
  std::set<std::string> names;
  for (const auto& [name, entry] : entries) {
    EXPECT_TRUE(name.starts_with(top)) << name;
    EXPECT_EQ(entry.folder, name.ends_with("/")) << name;
    if (name != top) names.insert(name.substr(top.size()));
  }
  EXPECT_TRUE(entries.contains(top));
  EXPECT_EQ(names, exportedEntries(manifest));
  EXPECT_EQ(ResearchProjectManifest::decode(bytesOf(entries.at(top + "manifest.json").bytes)), manifest);
  for (const ResearchProjectItem& item : manifest.items) {
    EXPECT_EQ(Integrity::sha256Hex(bytesOf(entries.at(top + item.path).bytes)), item.sha256) << item.path;
  }
  // The work folder is gone, and nothing is left beside the archive.
  EXPECT_TRUE(namesIn(temporary.path()).empty());
  EXPECT_TRUE(leftovers(parent.path()).empty());

  // Unpacked, it is the project, as sha256sum and an open for viewing see it.
  const TemporaryFolder unpacked;
  unpackZip(destination, unpacked.path());
  const std::filesystem::path folder = unpacked.path() / "Étude_LED.pollwick";
  EXPECT_EQ(namesIn(unpacked.path()), std::vector<std::string>{"Étude_LED.pollwick"});
  EXPECT_EQ(entriesBelow(folder), exportedEntries(manifest));
  std::vector<std::string> files;
  std::map<std::string, std::string> expected;
  for (const ResearchProjectItem& item : manifest.items) {
    files.push_back(item.path);
    expected[item.path] = item.sha256;
  }
  EXPECT_EQ(sha256sumOf(folder, files), expected);
  const auto opened = ResearchProject::open(folder, OpenMode::readOnly, false, "Pollwick", {}, env.environment());
  EXPECT_EQ(opened->manifest(), manifest);
  EXPECT_TRUE(opened->verification().issues.empty());
}

TEST_F(CopyTest, AFileThatChangesAfterTheCheckFailsTheExport) {
  // The capture's file is opened by the verification of the open, by the
  // export's verification, then by the copy: the third open changes.
  for (const ExportFormat format : {ExportFormat::packageDirectory, ExportFormat::zip}) {
    SCOPED_TRACE(static_cast<int>(format));
    project->close();
    auto& changing = *fileSystems.emplace_back(
        std::make_unique<ChangingFileSystem>(capture.path.substr(capture.path.find('/') + 1), 3));
    project = ResearchProject::open(path(), OpenMode::readOnly, false, "Pollwick", {}, env.environment(&changing));
    const std::optional<ResearchProjectError> error =
        projectErrorOf([&] { project->exportProject(parent / "Out", format); });
    ASSERT_TRUE(error && error->as<ResearchProjectError::Integrity>());
    const std::vector<Issue>& issues = error->as<ResearchProjectError::Integrity>()->issues;
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_TRUE(issues[0].as<Issue::HashMismatch>());
    EXPECT_EQ(issues[0].itemID, capture.id);
    EXPECT_FALSE(std::filesystem::exists(parent / "Out"));
    EXPECT_TRUE(leftovers(parent.path()).empty());
    EXPECT_TRUE(namesIn(temporary.path()).empty());
  }
}

TEST_F(CopyTest, ACopyThatFailsAnywhereLeavesNothingHalfMade) {
  project->close();
  const auto before = snapshotOf(path());
  enum class Copy { folder, zip, duplicate };
  for (const Copy kind : {Copy::folder, Copy::zip, Copy::duplicate}) {
    const std::string tag = kind == Copy::folder ? "folder" : kind == Copy::zip ? "zip" : "duplicate";
    SCOPED_TRACE(tag);
    auto& fileSystem = static_cast<FaultInjectingFileSystem&>(
        *fileSystems.emplace_back(std::make_unique<FaultInjectingFileSystem>()));
    fileSystem.skipSyncs();
    project->close();
    project = ResearchProject::open(path(), OpenMode::readOnly, false, "Pollwick", {}, env.environment(&fileSystem));
    const auto copyTo = [&](const std::filesystem::path& destination) {
      if (kind == Copy::duplicate) {
        project->duplicate(destination);
      } else {
        project->exportProject(destination, kind == Copy::zip ? ExportFormat::zip : ExportFormat::packageDirectory);
      }
    };

    std::size_t start = fileSystem.calls();
    copyTo(parent / ("whole-" + tag) / "Out.pollwick");
    const std::size_t calls = fileSystem.calls() - start;
    ASSERT_GT(calls, 20u);

    for (std::size_t call = 1; call <= calls; ++call) {
      SCOPED_TRACE(call);
      // The folder holding the destination is made by the copy.
      const std::filesystem::path destination =
          parent / ("failed-" + tag + "-" + std::to_string(call)) / "Out.pollwick";
      start = fileSystem.calls();
      fileSystem.failAt(call, EIO);
      bool failed = false;
      try {
        copyTo(destination);
      } catch (...) {
        failed = true;
      }
      fileSystem.clearFaults();
      const std::string& failedCall = fileSystem.log().at(start + call - 1);
      if (failed) {
        // Nothing made stays, the folder made for the destination included.
        EXPECT_FALSE(std::filesystem::exists(destination.parent_path())) << failedCall;
      } else {
        // Only a failure of the staging folder's clean-up once the copy is
        // in place, which is ignored, leaves that folder behind.
        EXPECT_TRUE(std::filesystem::exists(destination)) << failedCall;
        if (!leftovers(destination.parent_path()).empty()) {
          EXPECT_NE(failedCall.find(".pollwick-copying"), std::string::npos) << failedCall;
        }
      }
      EXPECT_TRUE(namesIn(temporary.path()).empty()) << failedCall;
    }
  }
  EXPECT_EQ(snapshotOf(path()), before);
}

TEST_F(CopyTest, AZipExportIsMadeBesideItsDestination) {
  // No usable temporary folder: the archive is staged next to where it goes.
  ::setenv("TMPDIR", (temporary / "missing").c_str(), 1);
  const std::filesystem::path destination = parent / "out" / "Study.zip";
  EXPECT_EQ(project->exportProject(destination, ExportFormat::zip), destination);
  EXPECT_EQ(readZip(destination).size(), exportedEntries(project->manifest()).size() + 1);
  EXPECT_EQ(namesIn(parent / "out"), std::vector<std::string>{"Study.zip"});
}

// Without the ZIP writer's module the export says why, in the dynamic
// linker's words, and leaves nothing behind; a folder export needs no module.
TEST_F(CopyTest, WithoutTheZIPModuleAZipExportSaysWhyAndLeavesNothing) {
  if (!testing::insideProcessWithoutModules()) return;
  const std::filesystem::path destination = parent / "Study.zip";
  const std::optional<ResearchProjectError> error =
      projectErrorOf([&] { project->exportProject(destination, ExportFormat::zip); });
  ASSERT_TRUE(error && error->as<ResearchProjectError::ExportUnavailable>());
  const std::string file = std::string(std::getenv("POLLWICK_MODULE_DIR")) + "/pollwick-zip-writer.so";
  EXPECT_EQ(error->as<ResearchProjectError::ExportUnavailable>()->reason,
            "the ZIP writer could not be loaded: " + file + ": cannot open shared object file: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(leftovers(parent.path()).empty());
  EXPECT_TRUE(namesIn(temporary.path()).empty());
  EXPECT_EQ(project->exportProject(parent / "Copy", ExportFormat::packageDirectory), parent / "Copy");
}

TEST_F(CopyTest, ItemsInFoldersOfTheirOwnAreCopied) {
  saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/sub/deeper/n.md", "nested", 41),
                       itemFile(ResearchItemKind::notes, "notes/sub/m.md", "beside", 42)});
  const ResearchProjectManifest manifest = project->manifest();
  ASSERT_TRUE(project->refreshVerification().isHealthy());
  std::set<std::string> expected = exportedEntries(manifest);
  expected.insert({"notes/sub/", "notes/sub/deeper/"});

  project->duplicate(parent / "Copy.pollwick");
  EXPECT_EQ(entriesBelow(parent / "Copy.pollwick"), expected);
  EXPECT_EQ(readFile(parent / "Copy.pollwick/notes/sub/deeper/n.md"), "nested");

  project->exportProject(parent / "Export", ExportFormat::packageDirectory);
  EXPECT_EQ(entriesBelow(parent / "Export"), expected);

  project->exportProject(parent / "Study.zip", ExportFormat::zip);
  const TemporaryFolder unpacked;
  unpackZip(parent / "Study.zip", unpacked.path());
  EXPECT_EQ(entriesBelow(unpacked / "Study.pollwick"), expected);
  const std::map<std::string, ArchiveEntry> entries = readZip(parent / "Study.zip");
  EXPECT_TRUE(entries.at("Study.pollwick/notes/sub/").folder);
  EXPECT_TRUE(entries.at("Study.pollwick/notes/sub/deeper/").folder);
  EXPECT_EQ(entries.at("Study.pollwick/notes/sub/m.md").bytes, "beside");
  EXPECT_TRUE(leftovers(parent.path()).empty());
}

}  // namespace
}  // namespace pollwick
