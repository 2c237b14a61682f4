// Reading, adding, replacing, removing and renaming the items of an open
// project, and retitling it (with its folder), over real folders.

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_lifecycle_support.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;
using Issue = ProjectIntegrityIssue;

const std::string pcapngBytes("\x0A\x0D\x0D\x0A" "block", 9);

class ItemsTest : public ::testing::Test {
 protected:
  ItemsTest() : project(ResearchProject::create(path(), "Bench study", {"usb"}, "Pollwick 2.1", env.environmentWithDistinctPrefixes())) {}
  ~ItemsTest() override { project->close(); }

  std::filesystem::path path() const { return parent / "Study.pollwick"; }
  ResearchProjectManifest onDisk() const { return ResearchProject::readManifest(project->url() / "manifest.json").manifest; }
  std::string fileOf(const ResearchProjectItem& item) const { return readFile(project->url() / item.path); }
  // The same save as the item operations make, with a manifest entry of the
  // test's own making.
  void saveEntry(const ResearchProjectItem& item, std::optional<std::string> content) {
    const ResearchProject::ChangeLock held = project->lockForChange();
    ResearchProjectManifest next = project->manifest();
    next.items.push_back(item);
    std::vector<ResearchProject::FileWrite> writes;
    if (content) writes.push_back({item.path, Bytes(content->begin(), content->end())});
    project->commit(held, std::move(next), "add", writes, {});
  }

  TestEnvironment env;
  TemporaryFolder parent;
  std::shared_ptr<ResearchProject> project;
};

// MARK: Adding

TEST_F(ItemsTest, AnAddedItemIsNamedHashedAndSavedInOneSave) {
  env.advanceSeconds(30);
  const ResearchProjectItem item =
      project->addItem(bytesOf(pcapngBytes), ResearchItemKind::captures, "My trace (2).pcapng", std::nullopt);

  // The identity's first 8 characters, in lower case, prefix the safe name.
  EXPECT_TRUE(std::regex_match(item.path, std::regex("captures/[0-9a-f]{8}-My_trace_2\\.pcapng"))) << item.path;
  std::string idPrefix = item.id.text().substr(0, 8);
  for (char& c : idPrefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(item.path.substr(9, 8), idPrefix);
  EXPECT_EQ(item.kind, ResearchItemKind::captures);
  EXPECT_EQ(item.displayName, "My trace (2).pcapng");
  EXPECT_EQ(item.originalFileName, "My trace (2).pcapng");
  EXPECT_EQ(item.contentFormat, "pcapng");
  EXPECT_EQ(item.sha256, Integrity::sha256Hex(bytesOf(pcapngBytes)));
  EXPECT_EQ(item.byteCount, 9);
  EXPECT_EQ(item.addedAt, env.now());
  EXPECT_EQ(item.modifiedAt, item.addedAt);

  EXPECT_EQ(fileOf(item), pcapngBytes);
  const ResearchProjectManifest manifest = onDisk();
  EXPECT_EQ(manifest, project->manifest());
  EXPECT_EQ(manifest.saveGeneration, 2);
  ASSERT_EQ(manifest.items.size(), 1u);
  EXPECT_EQ(manifest.items[0], item);
  EXPECT_TRUE(project->verification().issues.empty());
  EXPECT_FALSE(std::filesystem::exists(path() / ".pollwick-journal.json"));
}

TEST_F(ItemsTest, FileNamesAndDisplayNamesAreCleaned) {
  struct Case {
    ResearchItemKind kind;
    std::string fileName;
    std::optional<std::string> displayName;
    std::string safeName;         // after "<kind>/<8 digits>-"
    std::string storedDisplayName;
  };
  const std::string longName = std::string(120 - 7, 'n') + ".pcapng";
  const std::vector<Case> cases = {
      {ResearchItemKind::notes, "***", std::nullopt, "item.md", "***"},
      {ResearchItemKind::notes, "..hidden", std::nullopt, "hidden.md", "..hidden"},
      // Cut to 80 characters before the extension test: the "." went.
      {ResearchItemKind::attachments, longName, std::nullopt, std::string(80, 'n') + ".bin", longName},
      {ResearchItemKind::attachments, "Ünïcödé 2", std::nullopt, "Ünïcödé_2.bin", "Ünïcödé 2"},
      // A name of only spaces and control characters is stored empty.
      {ResearchItemKind::attachments, "a.bin", std::string(" \t\x01\xE2\x80\x8B "), "a.bin", ""},
      {ResearchItemKind::attachments, "a.bin", std::string("  Front\x07 panel\n"), "a.bin", "Front panel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    const ResearchProjectItem item = project->addItem(bytesOf("# x"), c.kind, c.fileName, c.displayName);
    EXPECT_EQ(item.path.substr(item.path.find('-') + 1), c.safeName);
    EXPECT_EQ(item.path.substr(0, item.path.find('/')), rawValue(c.kind));
    EXPECT_EQ(item.displayName, c.storedDisplayName);
    EXPECT_EQ(item.originalFileName, c.fileName);
  }
  EXPECT_EQ(onDisk().items.size(), cases.size());
  EXPECT_TRUE(project->verification().isHealthy());
}

TEST_F(ItemsTest, ANewFileNeverTakesThePathOfAnotherItemOrFile) {
  // The next identity would give the path of a file already there.
  writeFile(path() / "attachments/00000004-a.bin", "untracked");
  const ResearchProjectItem first = project->addItem(bytesOf("A"), ResearchItemKind::attachments, "a.bin");
  EXPECT_EQ(first.path, "attachments/00000005-a.bin");
  EXPECT_EQ(first.id.text().substr(0, 8), "00000005");
  EXPECT_EQ(readFile(path() / "attachments/00000004-a.bin"), "untracked");

  // Identities that always share their first 8 characters: a second file
  // of the name finds no path of its own and is refused.
  project->close();
  project = ResearchProject::open(path(), OpenMode::readWrite, false, "Pollwick", {}, env.environment());
  const ResearchProjectItem second = project->addItem(bytesOf("B"), ResearchItemKind::attachments, "b.bin");
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  const auto before = snapshotOf(path());
  EXPECT_EQ(projectErrorOf([&] { project->addItem(bytesOf("C"), ResearchItemKind::attachments, "b.bin"); }),
            ResearchProjectError::alreadyExists("00000000-b.bin"));
  // Nor is a replaced file written over itself, which a crash before the
  // new manifest could not undo.
  EXPECT_EQ(projectErrorOf([&] { project->replaceItem(note.id, bytesOf("# B")); }),
            ResearchProjectError::alreadyExists("00000000-Findings.md"));
  EXPECT_EQ(snapshotOf(path()), before);
  EXPECT_EQ(readFile(path() / second.path), "B");
}

TEST_F(ItemsTest, EachWayOfAddingNamesAndChecksItsContent) {
  // A file the user picked, through a link of their own.
  writeFile(parent / "picked" / "bench run.pcapng", pcapngBytes);
  std::filesystem::create_symlink(parent / "picked" / "bench run.pcapng", parent / "picked" / "link.pcapng");
  const ResearchProjectItem picked = project->addFile(parent / "picked" / "link.pcapng", ResearchItemKind::captures);
  EXPECT_EQ(picked.originalFileName, "link.pcapng");
  EXPECT_EQ(picked.displayName, "link.pcapng");
  EXPECT_EQ(fileOf(picked), pcapngBytes);
  const ResearchProjectItem named =
      project->addFile(parent / "picked" / "bench run.pcapng", ResearchItemKind::attachments, "Raw trace");
  EXPECT_EQ(named.displayName, "Raw trace");
  EXPECT_EQ(named.contentFormat, std::nullopt);

  const CaptureDocument document =
      CaptureDocument::make(uuid(7), "Key press", CaptureDocument::Role::action, wholeSecond, "Pollwick 2.1", {}, {},
                            {}, {}, 0, {});
  const ResearchProjectItem capture = project->addCapture(document);
  EXPECT_TRUE(std::regex_match(capture.path, std::regex("captures/[0-9a-f]{8}-Key_press\\.pollwickcapture")));
  EXPECT_EQ(capture.displayName, "Key press");
  EXPECT_EQ(capture.contentFormat, "pollwick.capture");
  EXPECT_EQ(project->readCapture(capture.id), document);

  const AnnotationSet set(uuid(8), "LED study", {annotation_samples::noteOn(AnnotationTarget::freeNote(), 1)});
  const ResearchProjectItem annotations = project->addAnnotations(set);
  EXPECT_TRUE(std::regex_match(annotations.path, std::regex("annotations/[0-9a-f]{8}-LED_study\\.json")));
  EXPECT_EQ(annotations.contentFormat, "pollwick.annotations");
  EXPECT_EQ(project->readAnnotations(annotations.id), set);

  const ResearchProjectItem note = project->addNote("Findings", "# LED\nOn at 0x21.");
  EXPECT_TRUE(std::regex_match(note.path, std::regex("notes/[0-9a-f]{8}-Findings\\.md")));
  EXPECT_EQ(note.originalFileName, "Findings.md");
  EXPECT_EQ(note.displayName, "Findings");
  EXPECT_EQ(note.contentFormat, "markdown");
  EXPECT_EQ(fileOf(note), "# LED\nOn at 0x21.");

  EXPECT_EQ(onDisk().saveGeneration, 6);
  EXPECT_TRUE(project->verification().issues.empty());
}

TEST_F(ItemsTest, RefusalsComeInTheirOrderAndChangeNothing) {
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  auto before = snapshotOf(path());

  // The content check, per kind.
  const auto refused = projectErrorOf([&] { project->addItem(bytesOf("\xFF"), ResearchItemKind::notes, "n.md"); });
  EXPECT_EQ(refused, ResearchProjectError::invalidContent(ResearchItemKind::notes, "notes must be UTF-8 Markdown text"));
  const auto annotations =
      projectErrorOf([&] { project->addItem(bytesOf("{}"), ResearchItemKind::annotations, "a.json"); });
  ASSERT_TRUE(annotations && annotations->as<ResearchProjectError::InvalidContent>());
  EXPECT_FALSE(annotations->as<ResearchProjectError::InvalidContent>()->reason.empty());
  // A name is checked before the item is looked up.
  EXPECT_EQ(projectErrorOf([&] { project->renameItem(uuid(99), " \x01 "); }),
            ResearchProjectError::invalidName(" \x01 "));
  EXPECT_EQ(projectErrorOf([&] { project->renameItem(uuid(99), "x"); }), ResearchProjectError::itemNotFound(uuid(99)));
  EXPECT_EQ(projectErrorOf([&] { project->removeItem(uuid(99)); }), ResearchProjectError::itemNotFound(uuid(99)));
  EXPECT_EQ(projectErrorOf([&] { project->renameProject("\n ", std::nullopt, false); }),
            ResearchProjectError::invalidName("\n "));
  // A source that cannot be read, and one too large to be read.
  EXPECT_EQ(fileSystemErrorOf([&] { project->addFile(parent / "none.bin", ResearchItemKind::attachments); }), ENOENT);
  EXPECT_EQ(fileSystemErrorOf([&] { project->addFile(parent.path(), ResearchItemKind::attachments); }), EISDIR);
  EXPECT_EQ(snapshotOf(path()), before);
  EXPECT_EQ(project->manifest().saveGeneration, 2);

  // Opened for viewing, every change is refused; a source that cannot be
  // read is still reported first.
  project->close();
  project = ResearchProject::open(path(), OpenMode::readOnly, false, "Pollwick", {}, env.environmentWithDistinctPrefixes());
  before.erase(".pollwick-lock.json");  // given back by the close
  const auto readOnly = ResearchProjectError::readOnly("opened for viewing");
  EXPECT_EQ(projectErrorOf([&] { project->addNote("B", "# B"); }), readOnly);
  EXPECT_EQ(projectErrorOf([&] { project->addItem(bytesOf("\xFF"), ResearchItemKind::notes, "n.md"); }), readOnly);
  EXPECT_EQ(fileSystemErrorOf([&] { project->addFile(parent / "none.bin", ResearchItemKind::attachments); }), ENOENT);
  EXPECT_EQ(projectErrorOf([&] { project->replaceItem(note.id, bytesOf("# B")); }), readOnly);
  EXPECT_EQ(projectErrorOf([&] { project->removeItem(note.id); }), readOnly);
  EXPECT_EQ(projectErrorOf([&] { project->renameItem(note.id, ""); }), readOnly);
  EXPECT_EQ(projectErrorOf([&] { project->renameProject("New", std::nullopt, true); }), readOnly);
  EXPECT_EQ(project->readItem(note.id), Bytes({'#', ' ', 'A'}));
  EXPECT_EQ(snapshotOf(path()), before);
}

// MARK: Changing

TEST_F(ItemsTest, ReplacingANoteWritesANewFileAndDropsTheOldInOneSave) {
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  env.advanceSeconds(60);
  const ResearchProjectItem replaced = project->replaceItem(note.id, bytesOf("# B, longer"));

  EXPECT_EQ(replaced.id, note.id);
  EXPECT_EQ(replaced.addedAt, note.addedAt);
  EXPECT_EQ(replaced.displayName, note.displayName);
  EXPECT_EQ(replaced.originalFileName, note.originalFileName);
  EXPECT_EQ(replaced.modifiedAt, env.now());
  EXPECT_NE(replaced.path, note.path);
  EXPECT_TRUE(std::regex_match(replaced.path, std::regex("notes/[0-9a-f]{8}-Findings\\.md")));
  EXPECT_EQ(replaced.byteCount, 11);
  EXPECT_EQ(fileOf(replaced), "# B, longer");
  EXPECT_FALSE(std::filesystem::exists(path() / note.path));
  EXPECT_EQ(onDisk().items, std::vector<ResearchProjectItem>{replaced});
  EXPECT_TRUE(project->verification().issues.empty());

  // Without an original file name, the display name and the kind's
  // extension name the new file.
  ResearchProjectItem bare = itemOf(ResearchItemKind::discovery, "discovery/old.json", "{}", 5);
  bare.originalFileName.reset();
  bare.displayName = "Session one";
  saveEntry(bare, "{}");
  const std::string session = R"({"format":"pollwick.discovery"})";
  const ResearchProjectItem updated = project->replaceItem(bare.id, bytesOf(session));
  EXPECT_TRUE(std::regex_match(updated.path, std::regex("discovery/[0-9a-f]{8}-Session_one\\.pollwickdiscovery")));
  EXPECT_EQ(updated.contentFormat, "pollwick.discovery");
}

TEST_F(ItemsTest, EvidenceIsNeverReplaced) {
  const ResearchProjectItem capture = project->addItem(bytesOf(pcapngBytes), ResearchItemKind::captures, "t.pcapng");
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  const auto before = snapshotOf(path());
  for (const ResearchItemKind kind : {ResearchItemKind::captures, ResearchItemKind::snapshots,
                                      ResearchItemKind::results, ResearchItemKind::attachments}) {
    ResearchProjectItem evidence = capture;
    if (kind != ResearchItemKind::captures) {
      evidence = project->addItem(bytesOf(R"({"format":"pollwick.export"})"), kind, "e.json");
    }
    EXPECT_EQ(projectErrorOf([&] { project->replaceItem(evidence.id, bytesOf(pcapngBytes)); }),
              ResearchProjectError::notEditable(kind));
  }
  EXPECT_EQ(projectErrorOf([&] { project->replaceItem(note.id, bytesOf("\xC3")); }),
            ResearchProjectError::invalidContent(ResearchItemKind::notes, "notes must be UTF-8 Markdown text"));
  EXPECT_EQ(projectErrorOf([&] { project->replaceItem(uuid(99), bytesOf("# B")); }),
            ResearchProjectError::itemNotFound(uuid(99)));
  EXPECT_EQ(fileOf(note), "# A");
  EXPECT_EQ(readFile(path() / capture.path), pcapngBytes);
}

TEST_F(ItemsTest, RemovingDeletesOnlyAFileThatIsTheItemsOwn) {
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  project->removeItem(note.id);
  EXPECT_TRUE(onDisk().items.empty());
  EXPECT_FALSE(std::filesystem::exists(path() / note.path));

  // An entry whose path leaves its folder goes without the file it names.
  saveEntry(itemOf(ResearchItemKind::captures, "captures/a.bin", "A", 1), std::string("A"));
  saveEntry(itemOf(ResearchItemKind::notes, "captures/a.bin", "A", 2), std::nullopt);
  project->removeItem(uuid(2));
  EXPECT_EQ(readFile(path() / "captures/a.bin"), "A");
  // Of two entries naming one file, the file goes with the last.
  saveEntry(itemOf(ResearchItemKind::captures, "captures/a.bin", "A", 3), std::nullopt);
  project->removeItem(uuid(1));
  EXPECT_EQ(readFile(path() / "captures/a.bin"), "A");
  project->removeItem(uuid(3));
  EXPECT_FALSE(std::filesystem::exists(path() / "captures/a.bin"));
  EXPECT_TRUE(onDisk().items.empty());
}

TEST_F(ItemsTest, RenamingAnItemChangesOnlyItsDisplayName) {
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  env.advanceSeconds(60);
  project->renameItem(note.id, "\t LED \x7F findings\n");
  ResearchProjectItem expected = note;
  expected.displayName = "LED  findings";
  EXPECT_EQ(onDisk().items, std::vector<ResearchProjectItem>{expected});
  EXPECT_EQ(onDisk().saveGeneration, 3);
}

TEST_F(ItemsTest, RetitlingKeepsOrReplacesTheTags) {
  project->renameProject("  New title \n", std::nullopt, false);
  EXPECT_EQ(onDisk().title, "New title");
  EXPECT_EQ(onDisk().tags, std::vector<std::string>{"usb"});
  project->renameProject("New title", std::vector<std::string>{"led", "hid"}, false);
  EXPECT_EQ(onDisk().tags, (std::vector<std::string>{"led", "hid"}));
  project->renameProject("New title", std::vector<std::string>{}, false);
  EXPECT_TRUE(onDisk().tags.empty());
  EXPECT_EQ(project->url(), path());
}

TEST_F(ItemsTest, RetitlingWithTheFolderMovesThePackageBesideItself) {
  const ResearchProjectItem note = project->addNote("Findings", "# A");
  project->renameProject("LED: study #2", std::nullopt, true);
  const std::filesystem::path moved = parent / "LED_study_2.pollwick";
  EXPECT_EQ(project->url(), moved);
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_TRUE(std::filesystem::exists(moved / ".pollwick-lock.json"));
  EXPECT_EQ(ResearchProject::readManifest(moved / "manifest.json").manifest.title, "LED: study #2");
  // The project goes on working at its new place.
  const ResearchProjectItem second = project->addNote("More", "# B");
  EXPECT_TRUE(std::filesystem::exists(moved / second.path));
  EXPECT_EQ(project->readItem(note.id), Bytes({'#', ' ', 'A'}));

  // A title whose safe name is the folder's own moves nothing.
  project->renameProject("LED study 2", std::nullopt, true);
  EXPECT_EQ(project->url(), moved);

  // Never over anything, and a name that is taken changes nothing.
  std::filesystem::create_directory(parent / "Taken.pollwick");
  const std::int64_t generation = onDisk().saveGeneration;
  EXPECT_EQ(projectErrorOf([&] { project->renameProject("Taken", std::nullopt, true); }),
            ResearchProjectError::alreadyExists("Taken.pollwick"));
  EXPECT_EQ(project->url(), moved);
  EXPECT_EQ(project->manifest().title, "LED study 2");
  EXPECT_EQ(onDisk().title, "LED study 2");
  EXPECT_EQ(onDisk().saveGeneration, generation);

  // A long title is cut to 100 characters.
  project->renameProject(std::string(150, 'x'), std::nullopt, true);
  EXPECT_EQ(project->url(), parent / (std::string(100, 'x') + ".pollwick"));
  // Closing gives back the lock at the new place.
  project->close();
  EXPECT_FALSE(std::filesystem::exists(project->url() / ".pollwick-lock.json"));
}

// MARK: Reading

TEST_F(ItemsTest, ReadingChecksTheBytesAgainstTheManifest) {
  const std::string content = "0123456789";
  const ResearchProjectItem item = project->addItem(bytesOf(content), ResearchItemKind::attachments, "a.bin");
  EXPECT_EQ(textOf(project->readItem(item.id)), content);

  struct Case {
    std::string name;
    std::string onDisk;
    Issue::Kind finding;
  };
  const std::string digest = Integrity::sha256Hex(bytesOf(content));
  const std::vector<Case> cases = {
      {"one byte changed", "0123456780", Issue::HashMismatch{digest, Integrity::sha256Hex(bytesOf("0123456780"))}},
      {"longer, not read", "0123456789AB", Issue::SizeMismatch{10, 12}},
      {"shorter", "012", Issue::SizeMismatch{10, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path() / item.path, c.onDisk);
    EXPECT_EQ(projectErrorOf([&] { project->readItem(item.id); }),
              ResearchProjectError::integrity({Issue{c.finding, item.path, item.id}}));
  }

  // A digest stored in upper case passes verification but not a read.
  ResearchProjectItem upper = itemOf(ResearchItemKind::attachments, "attachments/u.bin", content, 7);
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  saveEntry(upper, content);
  EXPECT_TRUE(project->verifyItem(upper.id).empty());
  EXPECT_EQ(projectErrorOf([&] { project->readItem(upper.id); }),
            ResearchProjectError::integrity({Issue{Issue::HashMismatch{upper.sha256, digest}, upper.path, upper.id}}));
}

TEST_F(ItemsTest, AnAnnotationItemAboveTheFileLimitIsNotRead) {
  const AnnotationSet set(uuid(4), "Notes", {});
  std::string content = textOf(set.encoded());
  content.resize(AnnotationSet::maxFileBytes + 1, ' ');
  const ResearchProjectItem big = itemOf(ResearchItemKind::annotations, "annotations/big.json", content, 9);
  saveEntry(big, content);
  try {
    (void)project->readAnnotations(big.id);
    ADD_FAILURE() << "read";
  } catch (const FileSystemFailure& failure) {
    EXPECT_EQ(failure.error.code, EFBIG);
    EXPECT_EQ(failure.error.sizeLimit, AnnotationSet::maxFileBytes);
    EXPECT_EQ(failure.error.path, (project->url() / big.path).string());
  }
  // The bytes themselves are still there to read.
  EXPECT_EQ(project->readItem(big.id).size(), content.size());
}

TEST_F(ItemsTest, ReadingRefusesUnsafeAndMissingFiles) {
  EXPECT_EQ(projectErrorOf([&] { project->readItem(uuid(99)); }), ResearchProjectError::itemNotFound(uuid(99)));

  saveEntry(itemOf(ResearchItemKind::notes, "captures/a.bin", "A", 1), std::string("A"));
  EXPECT_EQ(projectErrorOf([&] { project->readItem(uuid(1)); }),
            ResearchProjectError::integrity({Issue{Issue::UnsafePath{}, "captures/a.bin", uuid(1)}}));

  writeFile(parent / "outside.bin", "B");
  saveEntry(itemOf(ResearchItemKind::attachments, "attachments/link.bin", "B", 2), std::nullopt);
  std::filesystem::create_symlink(parent / "outside.bin", path() / "attachments/link.bin");
  EXPECT_EQ(projectErrorOf([&] { project->readItem(uuid(2)); }),
            ResearchProjectError::integrity({Issue{Issue::UnsafePath{}, "attachments/link.bin", uuid(2)}}));

  saveEntry(itemOf(ResearchItemKind::attachments, "attachments/gone.bin", "C", 3), std::nullopt);
  EXPECT_EQ(fileSystemErrorOf([&] { project->readItem(uuid(3)); }), ENOENT);
}

}  // namespace
}  // namespace pollwick
