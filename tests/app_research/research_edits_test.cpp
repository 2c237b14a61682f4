// The research controller's changes of the open project over real
// packages: the change runner, the library listing, renaming, duplicating,
// exporting, verifying and trashing projects, and renaming, removing and
// copying items.

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "file_size_limit.hpp"
#include "pollwick/app_research/item_names.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/json_impl.hpp"
#include "research_world.hpp"
#include "text_files.hpp"

namespace pollwick::research_test {
namespace fs = std::filesystem;
using Level = ConsoleEntry::Level;
using Line = std::pair<Level, std::string>;

// A note at `path` (its folders made), saved as the item operations save.
ResearchProjectItem noteAt(ResearchProject& project, const std::string& path, const std::string& text) {
  const Bytes bytes(text.begin(), text.end());
  ResearchProjectManifest next = project.manifest();
  ResearchProjectItem item;
  item.id = UUID::random();
  item.kind = ResearchItemKind::notes;
  item.path = path;
  item.displayName = fs::path(path).stem().string();
  item.sha256 = Integrity::sha256Hex(bytes);
  item.byteCount = static_cast<std::int64_t>(bytes.size());
  item.addedAt = next.modifiedAt;
  item.modifiedAt = next.modifiedAt;
  item.contentFormat = "markdown";
  next.items.push_back(item);
  const ResearchProject::ChangeLock held = project.lockForChange();
  project.commit(held, std::move(next), "add " + path, {{path, bytes}}, {});
  return item;
}

// The names in a folder.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Every file below a folder, relative to it.
std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).string());
  }
  return out;
}

ResearchProjectManifest manifestOf(const fs::path& package) {
  return ResearchProject::readManifest(package / "manifest.json").manifest;
}

// ---- The runner ----

TEST(ResearchRunner, RefusalsWriteTheReasonAndLeaveBusyAlone) {
  ResearchWorld world;
  const fs::path viewed = world.package("Viewed.pollwick", "Viewed");
  const struct {
    bool open;
    std::string reason;
  } cases[] = {
      {false, "No project is open. Open or create a project in Projects first."},
      {true, "The project is open read-only: opened for viewing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    if (c.open) world.open(viewed, true);
    world.research->busy.set("Another operation");
    world.owner->lines.clear();
    bool ran = false;
    std::vector<std::string> answers;
    world.research->runEdit(
        "Adding x",
        [&](ResearchProject& project) {
          ran = true;
          return project.addNote("x", "x");
        },
        [&](std::optional<ResearchProjectItem> item) { answers.push_back(item ? "item" : "none"); });
    world.research->runEdit(
        "Renaming the item", [&](ResearchProject&) { ran = true; },
        [&](bool done) { answers.push_back(done ? "done" : "refused"); });
    world.settle();
    EXPECT_FALSE(ran);
    EXPECT_EQ(answers, (std::vector<std::string>{"none", "refused"}));
    EXPECT_EQ(world.owner->lines, (std::vector<Line>{{Level::error, c.reason}, {Level::error, c.reason}}));
    EXPECT_EQ(world.research->busy(), "Another operation");
  }
}

TEST(ResearchRunner, ASuccessReloadsTheLibraryAFailureOnlyRefreshes) {
  ResearchWorld world;
  const fs::path url = world.package("Runner.pollwick", "Runner", world.library());
  world.open(url);
  ResearchProjects& research = *world.research;
  research.library.set({});

  std::optional<ResearchProjectItem> made;
  research.runEdit(
      "Adding note A", [](ResearchProject& project) { return project.addNote("A", "a"); },
      [&](std::optional<ResearchProjectItem> item) { made = item; });
  EXPECT_EQ(research.busy(), "Adding note A");
  world.settle();
  ASSERT_TRUE(made);
  EXPECT_EQ(research.items(), std::vector<ResearchProjectItem>{*made});
  ASSERT_EQ(research.library().size(), 1u);
  EXPECT_EQ(research.library().front().itemCount, 1);
  EXPECT_FALSE(research.busy());

  // A body that saved, then failed: the fields show the save, the library
  // is left as it was.
  research.library.set({});
  bool succeeded = true;
  research.runEdit(
      "Adding note B",
      [](ResearchProject& project) {
        project.addNote("B", "b");
        project.renameItem(UUID::random(), "C");
      },
      [&](bool done) { succeeded = done; });
  world.settle();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(research.items().size(), 2u);
  EXPECT_TRUE(research.library().empty());
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Adding note B failed: The item isn't in the project."));
  EXPECT_FALSE(research.busy());
}

TEST(ResearchRunner, TheFirstRunnerToEndClearsBusyAndABodyKeepsItsProject) {
  ResearchWorld world;
  const fs::path url = world.package("Two.pollwick", "Two");
  world.open(url);
  ResearchProjects& research = *world.research;
  research.runEdit("First", [](ResearchProject& project) { return project.addNote("1", "1"); });
  world.worker->runReady();  // the first body
  research.runEdit("Second", [](ResearchProject& project) { return project.addNote("2", "2"); });
  EXPECT_EQ(research.busy(), "Second");
  world.main->runReady();  // the first ends
  EXPECT_FALSE(research.busy());
  EXPECT_EQ(world.worker->pendingCount(), 1u);
  world.settle();
  EXPECT_EQ(research.items().size(), 2u);

  // Closed while the body waits: it still adds to the project it started on.
  std::optional<ResearchProjectItem> made;
  research.runEdit(
      "Third", [](ResearchProject& project) { return project.addNote("3", "3"); },
      [&](std::optional<ResearchProjectItem> item) { made = item; });
  research.closeProject();
  world.settle();
  ASSERT_TRUE(made);
  EXPECT_EQ(manifestOf(url).items.size(), 3u);
  EXPECT_FALSE(ResearchWorld::locked(url));
  EXPECT_TRUE(research.items().empty());
}

TEST(ResearchRunner, ALockTakenByAnotherProcessRefusesTheEditAndChangesNothing) {
  ResearchWorld world;
  const fs::path url = world.package("Taken.pollwick", "Taken", world.library());
  world.open(url);
  const ResearchProjectItem note = world.research->current()->addNote("Kept", "kept");
  world.research->refreshFromCurrent();

  ASSERT_EQ(testing::failureInChild([&] {
              (void)ResearchProject::open(url, ResearchProject::OpenMode::readWrite, true, "Pollwick 0.0.2");
              return true;  // leaves without closing: the lock stays
            }),
            "");
  const ProjectLockInfo other =
      ProjectLockInfo::decode(bytesOf(testing::fileText(url / ResearchProject::lockFileName)));
  ASSERT_NE(other.processID, ::getpid());
  const std::string lockLine = ResearchProjectError::locked(other).message();
  EXPECT_NE(lockLine.find(fmt::format("process {}", other.processID)), std::string::npos) << lockLine;

  world.research->renameProject("Moved on", std::nullopt);
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Renaming the project failed: " + lockLine));
  world.research->removeItem(note.id);
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Removing Kept failed: " + lockLine));

  EXPECT_TRUE(fs::exists(url));
  EXPECT_EQ(manifestOf(url).title, "Taken");
  EXPECT_TRUE(ResearchProject::verifyPackage(url).issues.empty());
  EXPECT_EQ(world.research->items().size(), 1u);
}

// ---- The library ----

TEST(ResearchLibrary, ListsPackagesNewestFirstAndUnreadableOnesWithTheirProblem) {
  ResearchWorld world;
  const fs::path library = world.library();
  const auto dated = [&](const std::string& name, const std::string& title, double date, int items) {
    const fs::path url = world.package(name, title, library);
    ResearchProjectManifest manifest = manifestOf(url);
    manifest.tags = {"usb", title};
    manifest.modifiedAt = Date{date};
    manifest.items.resize(static_cast<std::size_t>(items));
    const Bytes bytes = manifest.encoded();
    testing::writeFileText(url / "manifest.json", std::string(bytes.begin(), bytes.end()));
  };
  dated("Old.pollwick", "Old", 100, 2);
  dated("New.pollwick", "New", 200, 0);
  const fs::path valid = world.package("Valid.pollwick", "Valid", world.outside.path());

  // Unreadable, each its own way.
  fs::create_directory(library / "Bare.pollwick");
  fs::create_directory(library / "Linked.pollwick");
  fs::create_symlink(valid / "manifest.json", library / "Linked.pollwick" / "manifest.json");
  fs::create_directory_symlink(valid, library / "Alias.pollwick");
  fs::create_directory(library / "Huge.pollwick");
  testing::writeFileText(library / "Huge.pollwick" / "manifest.json", "{");
  fs::resize_file(library / "Huge.pollwick" / "manifest.json", ResearchProject::maxManifestBytes + 1);
  fs::create_directory(library / "Broken.pollwick");
  testing::writeFileText(library / "Broken.pollwick" / "manifest.json", R"({"format": "pollwick.project"})");
  testing::writeFileText(library / "File.pollwick", "not a folder");
  // Not packages.
  fs::rename(world.package("Staging.pollwick", "Staging", library), library / ".x.pollwick-creating");
  fs::rename(world.package("Upper.pollwick", "Upper", library), library / "Upper.POLLWICK");
  fs::create_directory(library / "Folder");
  testing::writeFileText(library / "notes.txt", "x");

  world.research->reloadLibrary();
  const std::vector<ProjectListing> listings = world.research->library();
  ASSERT_EQ(listings.size(), 8u);
  EXPECT_EQ(listings[0].title, "New");
  EXPECT_EQ(listings[0].url, library / "New.pollwick");
  EXPECT_EQ(listings[0].tags, (std::vector<std::string>{"usb", "New"}));
  EXPECT_EQ(listings[1].title, "Old");
  EXPECT_EQ(listings[1].itemCount, 2);
  EXPECT_EQ(listings[1].modifiedAt, Date{100});
  std::set<std::string> problems;
  for (std::size_t i = 2; i < listings.size(); ++i) {
    EXPECT_EQ(listings[i].problem, "The manifest can't be read. Open the project to see why.");
    EXPECT_EQ(listings[i].url, library / (listings[i].title + ".pollwick"));
    EXPECT_EQ(listings[i].itemCount, 0);
    EXPECT_FALSE(listings[i].modifiedAt);
    problems.insert(listings[i].title);
  }
  EXPECT_EQ(problems, (std::set<std::string>{"Bare", "Linked", "Alias", "Huge", "Broken", "File"}));

  // A controller lists the library as it starts.
  world.make();
  EXPECT_EQ(world.research->library(), listings);
}

// ---- Renaming, duplicating, trashing ----

TEST(ResearchProjectEdits, RenamingALibraryProjectRenamesItsFolderElsewhereOnlyItsTitle) {
  ResearchWorld world;
  const fs::path library = world.library();
  world.open(world.package("Lab.pollwick", "Lab", library));
  world.research->renameProject("Field test", std::vector<std::string>{"led"});
  EXPECT_EQ(world.research->busy(), "Renaming the project");
  world.settle();
  const fs::path moved = library / "Field_test.pollwick";
  EXPECT_EQ(world.research->current()->url(), moved);
  EXPECT_TRUE(ResearchWorld::locked(moved));
  EXPECT_EQ(manifestOf(moved).title, "Field test");
  ASSERT_EQ(world.research->library().size(), 1u);
  EXPECT_EQ(world.research->library().front().url, moved);
  EXPECT_TRUE(world.research->recents().empty());
  EXPECT_FALSE(world.research->busy());

  // Outside the library: the folder keeps its name, the recent entry takes
  // the title, the tags stay.
  const fs::path outside = world.package("Outside.pollwick", "Outside");
  world.open(outside);
  world.research->renameProject("  Renamed\n", std::nullopt);
  world.settle();
  EXPECT_EQ(world.research->current()->url(), outside);
  EXPECT_EQ(world.research->manifest()->title, "Renamed");
  ASSERT_EQ(world.research->recents().size(), 1u);
  EXPECT_EQ(world.research->recents().front().title, "Renamed");
  EXPECT_EQ(RecentProject::decodeList(*world.settings->value(RecentProject::settingsKey)).front().title, "Renamed");

  world.open(outside, true);
  world.owner->lines.clear();
  world.research->renameProject("Again", std::nullopt);
  EXPECT_FALSE(world.research->busy());
  world.settle();
  EXPECT_EQ(world.owner->lines, (std::vector<Line>{{Level::error, "The project is open read-only: opened for viewing."}}));
  EXPECT_EQ(manifestOf(outside).title, "Renamed");
}

TEST(ResearchProjectEdits, AFolderNameThatIsTakenRefusesTheRenameAndChangesNothing) {
  ResearchWorld world;
  const fs::path library = world.library();
  const fs::path url = world.package("Lab.pollwick", "Lab", library);
  fs::create_directory(library / "Field_test.pollwick");
  world.open(url);
  const std::int64_t generation = world.research->manifest()->saveGeneration;
  world.research->renameProject("Field test", std::nullopt);
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Renaming the project failed: Field_test.pollwick already exists."));
  EXPECT_EQ(world.research->current()->url(), url);
  EXPECT_EQ(world.research->manifest()->title, "Lab");
  EXPECT_EQ(manifestOf(url).title, "Lab");
  EXPECT_EQ(manifestOf(url).saveGeneration, generation);
}

TEST(ResearchProjectEdits, DuplicatesGoToTheLibraryAndOpenForEditing) {
  ResearchWorld world;
  const fs::path source = world.outside.path() / "Source.pollwick";
  {
    auto project = ResearchProject::create(source, "Source", {}, "test");
    noteAt(*project, "notes/sub/n.md", "deep");
    project->close();
  }
  testing::writeFileText(source / "notes" / "stray.md", "untracked");
  world.open(source);
  for (const char* expected : {"Copy.pollwick", "Copy 2.pollwick"}) {
    SCOPED_TRACE(expected);
    world.open(source);
    world.research->duplicateProject("Copy");
    EXPECT_EQ(world.research->busy(), "Duplicating\u2026");
    world.settle();
    const fs::path copy = world.library() / expected;
    ASSERT_TRUE(world.research->current());
    EXPECT_EQ(world.research->current()->url(), copy);
    EXPECT_FALSE(world.research->isReadOnly());
    EXPECT_TRUE(ResearchWorld::locked(copy));
    EXPECT_FALSE(ResearchWorld::locked(source));
    EXPECT_EQ(filesBelow(copy),
              (std::set<std::string>{"manifest.json", "notes/sub/n.md", std::string(ResearchProject::lockFileName)}));
    EXPECT_EQ(world.research->manifest()->title, "Copy");
    EXPECT_FALSE(world.research->busy());
    const auto messages = world.messages();
    EXPECT_EQ(messages[messages.size() - 2], fmt::format("Duplicated the project as {}.", expected));
    EXPECT_EQ(messages.back(), "Opened Copy: 1 item checked, no damage.");
  }
  EXPECT_EQ(world.research->library().size(), 2u);

  // A damaged source is not copied and stays open.
  world.open(source);
  testing::writeFileText(source / "notes" / "sub" / "n.md", "DEEP");
  world.research->duplicateProject("Broken copy");
  world.settle();
  EXPECT_EQ(world.research->current()->url(), source);
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Couldn't duplicate the project: Integrity check failed: notes/sub/n.md: "
                                                 "the SHA-256 doesn't match the manifest. The file was changed or "
                                                 "damaged."));
  EXPECT_FALSE(fs::exists(world.library() / "Broken copy.pollwick"));
  EXPECT_FALSE(world.research->busy());
}

TEST(ResearchProjectEdits, TheOpenProjectGoesToTheTrashClosed) {
  ResearchWorld world;
  world.research->createProject("Bin", {}, std::nullopt);
  world.settle();
  ASSERT_EQ(world.research->library().size(), 1u);
  const fs::path url = world.library() / "Bin.pollwick";
  world.research->moveToTrash(url);
  EXPECT_FALSE(world.research->current());
  world.settle();
  const fs::path trash = world.xdg.data() / "Trash";
  EXPECT_FALSE(fs::exists(url));
  EXPECT_TRUE(fs::exists(trash / "files" / "Bin.pollwick" / "manifest.json"));
  EXPECT_FALSE(fs::exists(trash / "files" / "Bin.pollwick" / ResearchProject::lockFileName));
  EXPECT_NE(testing::fileText(trash / "info" / "Bin.pollwick.trashinfo").find("Path=" + url.string()),
            std::string::npos);
  EXPECT_EQ(world.lastLine(), Line(Level::info, "Moved Bin.pollwick to the Trash."));
  EXPECT_TRUE(world.research->library().empty());

  world.research->moveToTrash(world.library() / "Gone.pollwick");
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Couldn't move Gone.pollwick to the Trash: No such file or directory "
                                                 "(ENOENT)."));
}

TEST(ResearchProjectEdits, DuplicatingOrTrashingTheOpenProjectAsksAboutDrafts) {
  ResearchWorld world;
  int n = 0;
  for (const bool trash : {false, true}) {
    for (const bool discard : {false, true}) {
      SCOPED_TRACE(fmt::format("trash {}, discard {}", trash, discard));
      const fs::path url = world.package(fmt::format("Drafts {}.pollwick", ++n), "Drafts", world.library());
      world.open(url);
      world.research->noteDrafts.set({{UUID::random(), "unsaved"}});
      world.panels->questions.clear();
      world.panels->discard = discard;
      if (trash) {
        world.research->moveToTrash(url);
      } else {
        world.research->duplicateProject("Drafted");
      }
      world.settle();
      EXPECT_EQ(world.panels->questions.size(), 1u);
      EXPECT_EQ(world.research->current() && world.research->current()->url() == url, !discard);
      EXPECT_EQ(fs::exists(url), !(trash && discard));
      EXPECT_EQ(world.research->noteDrafts().empty(), discard);
      world.research->noteDrafts.set({});
    }
  }
}

// ---- Exporting and verifying ----

TEST(ResearchProjectEdits, ExportsAreVerifiedStagedBesideTheDestinationAndReplaceTheOldOneLast) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Export.pollwick";
  ResearchProjectItem deep;
  {
    auto project = ResearchProject::create(url, "Export: LED", {}, "test");
    project->addNote("Top", "top");
    deep = noteAt(*project, "notes/sub/n.md", "deep");
    project->close();
  }
  testing::writeFileText(url / "attachments" / "stray.bin", "untracked");
  world.open(url);
  const testing::TemporaryFolder exports{"pollwick-exports-"};
  const fs::path trash = world.xdg.data() / "Trash";

  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "ZIP" : "package");
    const fs::path destination = exports.path() / (zip ? "Out.zip" : "Out.pollwick");
    world.panels->proposed.clear();
    world.panels->saveChoice = destination;
    world.research->exportProject(zip);
    EXPECT_EQ(world.research->busy(), "Preparing the export\u2026");
    world.settle();
    EXPECT_EQ(world.panels->proposed,
              std::vector<std::string>{zip ? "Export_ LED.pollwick.zip (ZIP)" : "Export_ LED.pollwick"});
    EXPECT_EQ(world.lastLine(),
              Line(Level::info, fmt::format("Exported {} (verified, without lock or recovery files).",
                                            destination.filename().string())));
    EXPECT_FALSE(world.research->busy());
    std::set<std::string> files;
    if (zip) {
      const auto [listing, status] = testing::runCommand(
          "python3 -m zipfile -l " + testing::shellQuoted(destination.string()) + " | tail -n +2 | cut -d' ' -f1");
      ASSERT_EQ(status, 0);
      for (const std::string& line : testing::splitText(listing, '\n')) {
        if (!line.empty() && line.back() != '/') files.insert(line);
      }
    } else {
      for (const std::string& file : filesBelow(destination)) files.insert("Export.pollwick/" + file);
    }
    EXPECT_EQ(files, (std::set<std::string>{"Export.pollwick/manifest.json", "Export.pollwick/" + deep.path,
                                            "Export.pollwick/" + world.research->items().front().path}));

    // Again over it: the first export goes to the trash, the new one takes
    // its name, and nothing else is left beside it.
    world.research->exportProject(zip);
    world.settle();
    EXPECT_EQ(world.lastLine().first, Level::info);
    EXPECT_TRUE(fs::exists(trash / "files" / destination.filename()));
    EXPECT_TRUE(fs::exists(trash / "info" / (destination.filename().string() + ".trashinfo")));
  }
  EXPECT_EQ(namesIn(exports.path()), (std::set<std::string>{"Out.zip", "Out.pollwick"}));

  // A damaged project is not exported: the file there stays, nothing is
  // left hidden beside it.
  testing::writeFileText(url / deep.path, "changed!");
  const auto before = testing::fileText(exports.path() / "Out.zip");
  world.panels->saveChoice = exports.path() / "Out.zip";
  world.research->exportProject(true);
  world.settle();
  EXPECT_EQ(world.lastLine(),
            Line(Level::error, "Couldn't export the project: Integrity check failed: " + deep.path +
                                   ": 8 bytes, the manifest says 4."));
  EXPECT_EQ(testing::fileText(exports.path() / "Out.zip"), before);
  EXPECT_EQ(namesIn(exports.path()), (std::set<std::string>{"Out.zip", "Out.pollwick"}));
  EXPECT_FALSE(world.research->busy());

  // Cancelled: nothing at all.
  const std::size_t lines = world.owner->lines.size();
  world.panels->saveChoice.reset();
  world.research->exportProject(false);
  world.settle();
  EXPECT_EQ(world.owner->lines.size(), lines);
  EXPECT_FALSE(world.research->busy());
  EXPECT_EQ(namesIn(exports.path()), (std::set<std::string>{"Out.zip", "Out.pollwick"}));
}

TEST(ResearchProjectEdits, VerifyingAgainCountsProblemsAndUntrackedFiles) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Verify.pollwick";
  ResearchProjectItem changed;
  {
    auto project = ResearchProject::create(url, "Verify", {}, "test");
    for (const char* name : {"a", "b", "c"}) project->addNote(name, name);
    changed = project->addNote("d", "d");
    project->close();
  }
  world.open(url);
  testing::writeFileText(url / changed.path, "e");
  testing::writeFileText(url / "notes" / "stray.md", "stray");
  world.research->verifyAgain();
  EXPECT_EQ(world.research->busy(), "Verifying\u2026");
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::warning, "Verified 4 items: 1 problem, 1 untracked file."));
  EXPECT_EQ(world.research->verification()->issues.size(), 2u);
  EXPECT_FALSE(world.research->busy());

  testing::writeFileText(url / changed.path, "d");
  world.research->verifyAgain();
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::info, "Verified 4 items: 0 problems, 1 untracked file."));
  EXPECT_EQ(world.research->verification()->issues.size(), 1u);
}

// ---- Items ----

TEST(ResearchItems, RenamingAnItem) {
  ResearchWorld world;
  const fs::path url = world.package("Items.pollwick", "Items");
  world.open(url);
  const ResearchProjectItem note = world.research->current()->addNote("Note", "text");
  world.research->refreshFromCurrent();
  const struct {
    std::string name;
    std::optional<UUID> id;
    std::optional<std::string> failure;
    std::string stored;
  } cases[] = {
      {"  Findings\n", std::nullopt, std::nullopt, "Findings"},
      {"   ", std::nullopt, "Renaming the item failed: \"   \" can't be used as a name.", "Findings"},
      {"Other", UUID::random(), "Renaming the item failed: The item isn't in the project.", "Findings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = world.owner->lines.size();
    world.research->renameItem(c.id.value_or(note.id), c.name);
    world.settle();
    EXPECT_EQ(world.research->items().front().displayName, c.stored);
    EXPECT_EQ(world.research->items().front().path, note.path);
    if (c.failure) {
      EXPECT_EQ(world.lastLine(), Line(Level::error, *c.failure));
    } else {
      EXPECT_EQ(world.owner->lines.size(), lines);
    }
  }
  world.open(url, true);
  world.research->renameItem(note.id, "Viewed");
  EXPECT_FALSE(world.research->busy());
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::error, "The project is open read-only: opened for viewing."));
}

TEST(ResearchItems, RemovingAnItemDropsWhatHangsOnIt) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Remove.pollwick";
  ResearchProjectItem set, capture, note;
  UUID captureID;
  {
    auto project = ResearchProject::create(url, "Remove", {}, "test");
    set = project->addAnnotations(AnnotationSet(UUID::random(), "Marks", {}));
    CaptureDocument document;
    document.id = UUID::random();
    document.name = "Run";
    captureID = document.id;
    capture = project->addCapture(document);
    note = project->addNote("Idea", "x");
    project->close();
  }
  world.open(url);
  ResearchProjects& research = *world.research;
  ASSERT_EQ(research.annotationSets().count(set.id), 1u);
  const UUID otherCapture = UUID::random();
  research.captureItems.set({{captureID, capture.id}, {otherCapture, capture.id}, {UUID::random(), note.id}});
  research.annotationProblems.set({{set.id, "unreadable"}});
  research.noteDrafts.set({{note.id, "draft"}});
  research.selectedItemID.set(note.id);

  research.removeItem(capture.id);
  EXPECT_EQ(research.busy(), "Removing Run");
  world.settle();
  EXPECT_EQ(world.lastLine(), Line(Level::info, "Removed Run from the project."));
  EXPECT_EQ(research.captureItems().size(), 1u);
  EXPECT_FALSE(fs::exists(url / capture.path));

  research.removeItem(set.id);
  world.settle();
  EXPECT_TRUE(research.annotationSets().empty());
  EXPECT_TRUE(research.annotationProblems().empty());

  // A damaged item, removed: its finding goes with it.
  testing::writeFileText(url / note.path, "y");
  research.verifyAgain();
  world.settle();
  ASSERT_EQ(research.verification()->issues.size(), 1u);
  research.removeItem(note.id);
  world.settle();
  EXPECT_TRUE(research.verification()->issues.empty());
  EXPECT_FALSE(research.selectedItemID());
  EXPECT_TRUE(research.noteDrafts().empty());
  EXPECT_TRUE(research.captureItems().empty());
  EXPECT_TRUE(research.items().empty());

  const UUID missing = UUID::random();
  research.removeItem(missing);
  world.settle();
  EXPECT_EQ(world.lastLine(),
            Line(Level::error, "Removing " + missing.text() + " failed: The item isn't in the project."));
}

TEST(ResearchItems, SavingACopy) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Copy.pollwick";
  ResearchProjectItem note;
  {
    auto project = ResearchProject::create(url, "Copy", {}, "test");
    note = project->addNote("Plan", "# The plan");
    project->renameItem(note.id, "Renamed plan");
    note = *project->item(note.id);
    project->close();
  }
  const testing::TemporaryFolder copies{"pollwick-copies-"};
  const fs::path target = copies.path() / "plan copy.md";
  world.panels->saveChoice = target;

  // For viewing too; the file's own name is proposed.
  world.open(url, true);
  world.research->saveCopy(note);
  world.settle();
  EXPECT_EQ(world.panels->proposed, std::vector<std::string>{"Plan.md"});
  EXPECT_EQ(testing::fileText(target), "# The plan");
  EXPECT_EQ(world.lastLine(), Line(Level::info, "Saved a copy of Renamed plan to plan copy.md."));

  // A write that fails leaves the file there whole.
  testing::writeFileText(target, "old");
  {
    const testing::ScopedFileSizeLimit small(4);
    world.research->saveCopy(note);
    world.settle();
  }
  EXPECT_EQ(world.lastLine(), Line(Level::error, "Couldn't save plan copy.md: File too large (EFBIG)."));
  EXPECT_EQ(testing::fileText(target), "old");
  EXPECT_EQ(namesIn(copies.path()), std::set<std::string>{"plan copy.md"});

  // A changed file is not copied, and no panel asks where.
  testing::writeFileText(url / note.path, "# Another plan");
  world.panels->proposed.clear();
  world.research->saveCopy(note);
  world.settle();
  EXPECT_TRUE(world.panels->proposed.empty());
  EXPECT_EQ(world.lastLine().second.rfind("Couldn't read the item: Integrity check failed: " + note.path, 0), 0u)
      << world.lastLine().second;
}

// ---- Orders, reductions and look-ups ----

TEST(ResearchOrders, AnnotationsNewestFirstSetsByIdentifierNamesByItem) {
  ResearchWorld world;
  const auto annotation = [](const std::string& text, double date) {
    Annotation a;
    a.id = UUID::random();
    a.target = AnnotationTarget::freeNote();
    a.content.text = text;
    a.createdAt = Date{date};
    a.modifiedAt = Date{date};
    return a;
  };
  const UUID first = *UUID::parse("0F000000-0000-4000-8000-000000000000");
  const UUID second = *UUID::parse("A1000000-0000-4000-8000-000000000000");
  EXPECT_TRUE(ResearchProjects::uuidStringAscending(first, second));
  EXPECT_FALSE(ResearchProjects::uuidStringAscending(second, first));

  EXPECT_TRUE(world.research->allAnnotations().empty());
  world.research->annotationSets.set({
      {first, AnnotationSet(first, "A", {annotation("old", 1), annotation("tie 1", 5), annotation("tie 2", 5)})},
      {second, AnnotationSet(second, "B", {annotation("new", 9)})},
  });
  std::vector<std::string> texts;
  for (const ProjectAnnotation& entry : world.research->allAnnotations()) texts.push_back(entry.annotation.content.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"new", "tie 1", "tie 2", "old"}));
  EXPECT_EQ(world.research->allAnnotations().front().setID, second);

  EXPECT_FALSE(world.research->displayName(UUID::random()));
}

TEST(ResearchOrders, CapturesLoseLargeDeviceToHostPayloadsOnly) {
  const auto transfer = [](TransferDirection direction, PayloadState payload) {
    auto event = std::make_shared<TransferEvent>();
    event->direction = direction;
    event->payload = std::move(payload);
    return TransferPointer(std::move(event));
  };
  const auto in = TransferDirection::deviceToHost;
  const auto out = TransferDirection::hostToDevice;
  const struct {
    const char* what;
    TransferPointer event;
    bool cut;
  } cases[] = {
      {"64 stored bytes in", transfer(in, PayloadState::captured(Bytes(64, 1), 64)), false},
      {"65 stored bytes in", transfer(in, PayloadState::captured(Bytes(65, 1), 65)), true},
      {"65 stored of a shorter transfer", transfer(in, PayloadState::captured(Bytes(65, 1), 10)), true},
      {"10 stored of a long transfer", transfer(in, PayloadState::captured(Bytes(10, 1), 5000)), false},
      {"1000 bytes out", transfer(out, PayloadState::captured(Bytes(1000, 1), 1000)), false},
      {"withheld in", transfer(in, PayloadState::withheld("biometric")), false},
      {"unavailable in", transfer(in, PayloadState::unavailable()), false},
  };
  CaptureDocument document;
  document.notes = {"first"};
  for (const auto& c : cases) document.events.push_back(c.event);

  const auto kept = ResearchProjects::withoutLargeInboundPayloads(document, true);
  EXPECT_EQ(kept.cut, 0);
  EXPECT_EQ(kept.document.events, document.events);
  EXPECT_EQ(kept.document.notes, document.notes);

  const auto reduced = ResearchProjects::withoutLargeInboundPayloads(document, false);
  EXPECT_EQ(reduced.cut, 2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const TransferPointer& after = reduced.document.events[i];
    if (cases[i].cut) {
      EXPECT_EQ(after->payload, PayloadState::withheld("device-to-host payload over 64 bytes not stored"));
      TransferEvent expected = *cases[i].event;
      expected.payload = after->payload;
      EXPECT_EQ(*after, expected);
    } else {
      EXPECT_EQ(after, cases[i].event);
    }
  }
  EXPECT_EQ(reduced.document.notes,
            (std::vector<std::string>{"first", "2 device-to-host payloads over 64 bytes were not stored in the project "
                                               "(they may contain images or biometric data). Lengths and timing are "
                                               "kept."}));
  // Nothing cut, no note.
  document.events = {cases[0].event};
  EXPECT_EQ(ResearchProjects::withoutLargeInboundPayloads(document, false).document.notes, document.notes);
}

// An owner that has read descriptors of two devices, one still connected.
class DescriptorOwner final : public ResearchOwner {
 public:
  void appendConsole(ConsoleEntry::Level, std::string_view) override {}
  void showProjects() override {}
  std::string_view applicationVersion() const override { return "1"; }
  Lab& lab() const override { throw std::logic_error("no Lab"); }
  void visitDescriptorBuffers(const DescriptorVisit& visit) const override {
    for (const auto& [id, blobs] : buffers) visit(id, blobs);
  }
  std::optional<USBDevice> connectedDevice(std::uint64_t registryID) const override {
    if (registryID != connected.id) return std::nullopt;
    return connected;
  }
  std::map<std::uint64_t, std::vector<DescriptorBlob>> buffers;
  USBDevice connected;
};

TEST(ResearchOrders, DescriptorBuffersAreOwnedByTheirDevice) {
  DescriptorOwner owner;
  owner.connected.id = 7;
  owner.connected.product = std::string("LED Board");
  owner.connected.vendorID = 0x05AC;
  owner.connected.productID = 0x12A8;
  DescriptorBlob shared, own, gone;
  shared.bytes = {0x12, 0x01};
  own.bytes = {0x09, 0x02};
  gone.bytes = {0x05};
  owner.buffers = {{3, {gone, shared}}, {7, {shared, own}}};
  const std::string board = owner.connected.captureLabel();
  EXPECT_EQ(ResearchProjects::descriptorBufferOwners(owner),
            (std::map<std::string, std::string>{{Integrity::sha256Hex(shared.bytes), board},
                                                {Integrity::sha256Hex(own.bytes), board},
                                                {Integrity::sha256Hex(gone.bytes), "a disconnected device"}}));
  ResearchWorld world;
  EXPECT_TRUE(world.research->descriptorBufferOwners().empty());
}

}  // namespace pollwick::research_test
