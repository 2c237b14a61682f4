// The research controller over real packages: start-up and the recent
// projects, opening (and its failures), creating, restoring and closing,
// the annotation sets and capture map that follow an adoption, the
// question about unsaved notes, and results that never reach the main
// thread.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "pollwick/app_research/item_names.hpp"
#include "pollwick/core/base64.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/clock.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/trash.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "child_process.hpp"
#include "private_mounts.hpp"
#include "research_world.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"

namespace pollwick::research_test {
namespace fs = std::filesystem;
using Level = ConsoleEntry::Level;

// What jq reads from the settings file.
std::string jq(const fs::path& file, const std::string& filter) {
  return trimmedWhiteSpace(
      testing::runCommand(fmt::format("jq -r {} {}", testing::shellQuoted(filter), testing::shellQuoted(file.string())))
          .first);
}

TEST(ResearchStart, RecentsAreReadBackOrLeftAlone) {
  ResearchWorld world;
  EXPECT_TRUE(world.research->recents().empty());
  EXPECT_FALSE(world.research->current());
  EXPECT_TRUE(world.research->isReadOnly());

  // A value that is not a list of recent projects is ignored and kept.
  world.settings->setValue(RecentProject::settingsKey, json::parse(R"([{"path": "/p/A.pollwick"}])"));
  world.make();
  EXPECT_TRUE(world.research->recents().empty());
  EXPECT_EQ(json::write(*world.settings->value(RecentProject::settingsKey), {.pretty = false}),
            R"([{"path":"/p/A.pollwick"}])");

  const RecentProject kept{"/p/B.pollwick", "B", Bytes{'/', 'p'}, Date{12.5}};
  world.settings->setValue(RecentProject::settingsKey, RecentProject::encodeList({kept}));
  world.make();
  EXPECT_EQ(world.research->recents(), std::vector<RecentProject>{kept});
}

// Staging folders of creations and copies whose maker was killed (no one
// holds them) go at start, in the library and beside recent projects, and
// whenever the library is listed; one a live maker holds stays.
TEST(ResearchStart, StagingFoldersOfKilledMakersAreRemovedWithOneLine) {
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  world.open(url);
  world.research->closeProject();
  world.settle();
  const fs::path library = world.library();
  const auto staging = [](char last, std::string_view suffix) {
    return fmt::format(".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41{}{}", last, suffix);
  };
  const std::string creating = staging('1', ResearchProject::creatingSuffix);
  const std::string copying = staging('2', ResearchProject::copyingSuffix);
  const std::string held = staging('3', ResearchProject::copyingSuffix);
  testing::writeFileText(library / creating / "manifest.json", "0123456789");
  testing::writeFileText(world.outside.path() / copying / "notes" / "n.md", "notes");
  testing::writeFileText(library / held / "manifest.json", "{}");
  const int holder = ::open((library / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  world.owner->lines.clear();
  world.make();
  EXPECT_EQ(world.owner->lines,
            (std::vector<std::pair<Level, std::string>>{
                {Level::info, fmt::format("Removed 2 staging folders that interrupted project creations or copies "
                                          "left in {}, {}, freeing 15 bytes.",
                                          library.string(), world.outside.path().string())}}));
  EXPECT_FALSE(fs::exists(library / creating));
  EXPECT_FALSE(fs::exists(world.outside.path() / copying));
  EXPECT_TRUE(fs::exists(library / held));

  // Listing the library again: the held one stays without a word until its
  // maker is gone.
  world.owner->lines.clear();
  world.research->reloadLibrary();
  EXPECT_TRUE(world.owner->lines.empty());
  ::close(holder);
  world.research->reloadLibrary();
  EXPECT_EQ(world.owner->lines,
            (std::vector<std::pair<Level, std::string>>{
                {Level::info, fmt::format("Removed 1 staging folder that interrupted project creations or copies "
                                          "left in {}, freeing 2 bytes.",
                                          library.string())}}));
  EXPECT_FALSE(fs::exists(library / held));
}

// An export stages in a folder of its own beside the destination, held
// while it runs: a sweep meanwhile leaves it alone.
TEST(ResearchStart, ASweepLeavesARunningExportAlone) {
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  FaultInjectingFileSystem files;
  ProjectEnvironment environment;
  environment.fileSystem = &files;
  const auto project = ResearchProject::open(url, ResearchProject::OpenMode::readOnly, false, "g",
                                             ResearchProject::registeredMigrations(), environment);
  const fs::path out = world.outside.path() / "out";
  fs::create_directories(out);
  std::optional<ResearchProject::StagingSweep> midway;
  files.onCall("(no replace)", [&] { midway = ResearchProject::removeAbandonedStaging(out); });
  EXPECT_EQ(ResearchProjects::backgroundExport(*project, out / "Field.pollwick", false, world.outside.path() / "trash",
                                               world.now, UUID::random()),
            out / "Field.pollwick");
  project->close();
  ASSERT_TRUE(midway);
  EXPECT_TRUE(midway->removed.empty());
  EXPECT_TRUE(fs::exists(out / "Field.pollwick" / "manifest.json"));
}

// An export to a folder that no recent project names: killed, its staging
// folder is found through the library's note at the next start and removed
// with the library's line; alive (its lock held), it stays.
TEST(ResearchStart, AnExportKilledElsewhereIsSweptAtTheNextStart) {
  const auto namesIn = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) names.push_back(entry.path().filename());
    return names;
  };
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  const fs::path out = world.outside.path() / "elsewhere";
  fs::create_directories(out);
  for (const bool asZIP : {false, true}) {
    SCOPED_TRACE(asZIP ? "ZIP" : "folder");
    testing::StoppedChild exporter([&](const std::function<void()>& stop) {
      FaultInjectingFileSystem files;
      ProjectEnvironment environment = world.research->projectEnvironment();
      environment.fileSystem = &files;
      // Stopped where the copy is whole, just before it takes its name (the
      // first rename that replaces nothing names the note).
      files.onCall("(no replace)", [&] { files.onCall("(no replace)", stop); });
      const auto project = ResearchProject::open(url, ResearchProject::OpenMode::readOnly, false, "g",
                                                 ResearchProject::registeredMigrations(), environment);
      (void)ResearchProjects::backgroundExport(*project, out / (asZIP ? "Field.pollwick.zip" : "Field.pollwick"),
                                               asZIP, world.outside.path() / "trash", world.now, UUID::random());
    });
    ASSERT_TRUE(exporter.stopped());
    const std::vector<std::string> staged = namesIn(out);
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(staged[0].starts_with(ResearchProject::exportStagingPrefix)) << staged[0];
    const fs::path notes = world.library() / ResearchProjects::stagingNotesFolderName;
    EXPECT_EQ(namesIn(notes), staged);

    // A start while the export runs leaves it alone.
    world.owner->lines.clear();
    world.make();
    EXPECT_TRUE(world.owner->lines.empty());
    EXPECT_EQ(namesIn(out), staged);

    ASSERT_TRUE(exporter.kill());
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    ASSERT_GT(bytes, 0u);
    world.make();
    EXPECT_EQ(world.owner->lines,
              (std::vector<std::pair<Level, std::string>>{
                  {Level::info, fmt::format("Removed 1 staging folder that interrupted project creations or copies "
                                            "left in {}, freeing {}.",
                                            out.string(), decimalByteCountText(static_cast<std::int64_t>(bytes)))}}));
    EXPECT_TRUE(namesIn(out).empty());
    EXPECT_TRUE(namesIn(notes).empty());
  }
}

// The library's notes folder, by its name or through a link, is no place
// for an export: the maker would wait for the notes' lock it holds itself.
// A note naming it, as such a maker left it, never holds up a start: it
// goes. Each runs in a child that an alarm ends, so a wait fails the test.
TEST(ResearchStart, TheNotesFolderIsRefusedForAnExportAndItsOwnNoteNeverHoldsUpAStart) {
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  const fs::path notes = world.library() / ResearchProjects::stagingNotesFolderName;
  const fs::path link = world.outside.path() / "to-notes";
  fs::create_directories(notes);
  fs::create_directory_symlink(notes, link);
  world.open(url);
  for (const fs::path& folder : {notes, link}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(testing::failureInChild([&] {
                world.panels->saveChoice = folder / "Out.pollwick";
                world.research->exportProject(false);
                world.settle();
                return world.lastLine() ==
                       std::pair(Level::error, std::string("Couldn't export the project: Choose another folder: this "
                                                           "one holds Pollwick's own staging notes."));
              }),
              "");
    EXPECT_TRUE(fs::is_empty(notes));
  }

  testing::writeFileText(notes / ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41F.pollwick-copying", notes.string());
  testing::writeFileText(notes / ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41E", link.string());
  EXPECT_EQ(testing::failureInChild([&] {
              world.make();
              return fs::is_empty(notes);
            }),
            "");
}

// What an export holds: each file below a folder with its bytes, or the
// bytes of a file.
std::map<std::string, std::string> exportContents(const fs::path& location) {
  std::map<std::string, std::string> contents;
  if (fs::is_regular_file(fs::symlink_status(location))) {
    contents[""] = testing::fileText(location);
  } else if (fs::is_directory(fs::symlink_status(location))) {
    for (const auto& entry : fs::recursive_directory_iterator(location)) {
      if (entry.is_regular_file()) contents[fs::relative(entry.path(), location).string()] = testing::fileText(entry);
    }
  }
  return contents;
}

// What the kills of one export over an earlier one left after the next
// start: the kill points, those that left the earlier export in place (the
// new one gone with the staging folder), and those that left the new one in
// place with the earlier one in the Trash.
struct KillTally {
  std::size_t points = 0;
  std::size_t earlierInPlace = 0;
  std::size_t earlierTrashed = 0;
  std::size_t trashedByTheStart = 0;  // of those, moved there by the start's sweep
};

// Exported again over an earlier export in `out` and killed at each
// file-system call after the new export is whole (the note, the swap, the
// flush, what follows the move to the Trash): after the next start the
// destination holds, whole, the earlier export or the new one, nothing else
// is beside it, and when it holds the new one the earlier one is in the
// Trash that takes the destination (the home trash, or the one at the top of
// another mount), recorded under the destination's name. A Trash that can't
// be made fails the export before anything is written; one that refuses the
// move after the swap swaps them back; a file system that can't swap two
// names still ends with the new one there.
void exportOverAnEarlierOneKilledAnywhere(ResearchWorld& world, const fs::path& out, bool asZIP, KillTally& tally) {
  const auto namesIn = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const fs::path url = world.package(asZIP ? "Zipped.pollwick" : "Field.pollwick", "Field trip");
  const fs::path aside = world.outside.path() / "aside";
  const fs::path home = xdg::homeTrash();
  fs::create_directories(out);
  fs::create_directories(aside);
  // One export of the project as it is, through `files`, dated alike
  // (a ZIP's entries carry the date).
  const auto calendar = std::make_shared<SettableClock>(std::chrono::seconds{1'800'000'000});
  const auto exportTo = [&](const fs::path& destination, FaultInjectingFileSystem& files) {
    ProjectEnvironment environment = world.research->projectEnvironment();
    environment.fileSystem = &files;
    environment.calendar = calendar;
    const auto project = ResearchProject::open(url, ResearchProject::OpenMode::readOnly, false, "g",
                                               ResearchProject::registeredMigrations(), environment);
    (void)ResearchProjects::backgroundExport(*project, destination, asZIP, home, world.now, UUID::random());
    project->close();
  };

  const std::string leaf = asZIP ? "Field.pollwick.zip" : "Field.pollwick";
  const fs::path destination = out / leaf;
  FaultInjectingFileSystem first;
  exportTo(aside / leaf, first);
  const auto earlier = exportContents(aside / leaf);
  {
    auto project = ResearchProject::open(url, ResearchProject::OpenMode::readWrite, false, "g");
    project->addNote("Later", "a note the earlier export lacks");
    project->close();
  }
  const auto putEarlier = [&] {
    fs::remove_all(destination);
    fs::copy(aside / leaf, destination, fs::copy_options::recursive);
  };
  const fs::path trash = trashFolderFor(destination, home).folder;
  const auto trashed = [&] { return exportContents(trash / "files" / leaf); };
  const auto recordedAt = [&] {
    return testing::fileText(trash / "info" / (leaf + ".trashinfo"))
        .find("\nPath=" + trashInfoEscapedPath(trash == home ? destination.string() : "exports/" + leaf) + "\n");
  };
  // The new export in full, and the calls that make it over the earlier
  // one: the first that gives the destination's name ends the store's copy.
  putEarlier();
  FaultInjectingFileSystem counted;
  exportTo(destination, counted);
  const auto fresh = exportContents(destination);
  ASSERT_NE(fresh, earlier);
  const std::vector<std::string>& log = counted.log();
  const auto named = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.ends_with("/" + leaf + " (no replace)");
  });
  ASSERT_NE(named, log.end());
  const auto whole = static_cast<std::size_t>(named - log.begin()) + 1;
  ASSERT_GT(log.size(), whole);

  for (std::size_t call = whole + 1; call <= log.size(); ++call) {
    SCOPED_TRACE(fmt::format("killed before call {}: {}", call, log[call - 1]));
    putEarlier();
    fs::remove_all(trash);
    testing::StoppedChild exporter([&](const std::function<void()>& stop) {
      FaultInjectingFileSystem files;
      // Each hook arms the next, so that the stop comes just before the
      // call-th call.
      std::function<void(std::size_t)> arm = [&](std::size_t left) {
        files.onCall("", [&, left] { left == 1 ? stop() : arm(left - 1); });
      };
      arm(call);
      exportTo(destination, files);
    });
    ASSERT_TRUE(exporter.stopped());
    ASSERT_TRUE(exporter.kill());
    world.owner->lines.clear();
    world.make();
    ++tally.points;
    const std::pair<Level, std::string> trashedLine{
        Level::info, fmt::format("Moved the earlier export at {}, which an interrupted export replaced, to the Trash.",
                                 destination.string())};
    if (std::find(world.owner->lines.begin(), world.owner->lines.end(), trashedLine) != world.owner->lines.end()) {
      ++tally.trashedByTheStart;
    }
    EXPECT_EQ(namesIn(out), std::vector<std::string>{leaf});
    const auto left = exportContents(destination);
    if (left == earlier) {
      ++tally.earlierInPlace;
      EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "files" / leaf)));
    } else {
      ++tally.earlierTrashed;
      EXPECT_EQ(left, fresh);
      EXPECT_EQ(trashed(), earlier);
      EXPECT_NE(recordedAt(), std::string::npos);
    }
  }

  // Run to its end, the earlier export is in the Trash, recorded at the
  // destination.
  putEarlier();
  fs::remove_all(trash);
  FaultInjectingFileSystem files;
  exportTo(destination, files);
  EXPECT_EQ(exportContents(destination), fresh);
  EXPECT_EQ(trashed(), earlier);
  EXPECT_NE(recordedAt(), std::string::npos);
  EXPECT_EQ(namesIn(out), std::vector<std::string>{leaf});

  // A Trash that can't be made: the export fails before it writes anything,
  // saying where the earlier export is and what the user can do.
  const auto refusedByTheTrash = [&](FaultInjectingFileSystem& files) {
    try {
      exportTo(destination, files);
    } catch (const Failure<ResearchProjects::ExportError>& failure) {
      EXPECT_TRUE(failure.error.trashRefused);
      EXPECT_FALSE(failure.error.keptEarlier);
      EXPECT_TRUE(failure.error.message().ends_with(
          fmt::format(" The earlier export is still at {}: choose another folder, or remove the earlier export "
                      "yourself.",
                      destination.string())))
          << failure.error.message();
      return true;
    }
    return false;
  };
  putEarlier();
  fs::remove_all(trash);
  testing::writeFileText(trash, "not a folder");
  FaultInjectingFileSystem blocked;
  EXPECT_TRUE(refusedByTheTrash(blocked));
  EXPECT_EQ(exportContents(destination), earlier);
  EXPECT_EQ(namesIn(out), std::vector<std::string>{leaf});
  EXPECT_TRUE(std::none_of(blocked.log().begin(), blocked.log().end(), [](const std::string& line) {
    return line.find(ResearchProject::exportStagingPrefix) != std::string::npos;
  }));
  fs::remove(trash);
  // One that refuses the move after the swap: the two swap back.
  FaultInjectingFileSystem refused;
  refused.onCall("exchange", [&] {
    fs::remove_all(trash / "files");
    testing::writeFileText(trash / "files", "not a folder");
  });
  EXPECT_TRUE(refusedByTheTrash(refused));
  EXPECT_EQ(exportContents(destination), earlier);
  EXPECT_EQ(namesIn(out), std::vector<std::string>{leaf});
  fs::remove_all(trash);
  // A file system that can't swap: the earlier one goes first.
  FaultInjectingFileSystem unswapped;
  unswapped.failWhere("exchange", EINVAL);
  exportTo(destination, unswapped);
  EXPECT_EQ(exportContents(destination), fresh);
  EXPECT_EQ(trashed(), earlier);
  EXPECT_EQ(namesIn(out), std::vector<std::string>{leaf});
  fs::remove_all(aside / leaf);
  fs::remove_all(destination);
  fs::remove_all(trash);
}

TEST(ResearchStart, AnExportOverAnEarlierOneKilledAnywhereLeavesOneWholeExport) {
  ResearchWorld world;
  for (const bool asZIP : {false, true}) {
    SCOPED_TRACE(asZIP ? "ZIP" : "folder");
    KillTally tally;
    exportOverAnEarlierOneKilledAnywhere(world, world.outside.path() / "exports", asZIP, tally);
    RecordProperty(asZIP ? "zip" : "folder",
                   fmt::format("{} kill points: {} left the earlier export in place, {} the new one with the earlier "
                               "in the Trash ({} moved there by the start)",
                               tally.points, tally.earlierInPlace, tally.earlierTrashed, tally.trashedByTheStart));
    EXPECT_GT(tally.earlierInPlace, 0u);
    EXPECT_GT(tally.trashedByTheStart, 0u);
  }
}

// The same on another file system than the home trash's (a tmpfs the test
// mounts): the earlier export goes to that file system's own trash.
TEST(ResearchStart, AnExportOverAnEarlierOneOnAnotherFileSystemKilledAnywhereLeavesOneWholeExport) {
  if (const std::string why = testing::privateMountsUnavailable(); !why.empty()) POLLWICK_SKIP_FOR_WANT(why);
  EXPECT_EQ(testing::failureInPrivateMounts(
                [] {
                  ResearchWorld world;
                  const fs::path stick = world.outside.path() / "stick";
                  fs::create_directories(stick);
                  if (!testing::mountTmpfs(stick)) return false;
                  for (const bool asZIP : {false, true}) {
                    SCOPED_TRACE(asZIP ? "ZIP" : "folder");
                    KillTally tally;
                    exportOverAnEarlierOneKilledAnywhere(world, stick / "exports", asZIP, tally);
                    std::printf("%s on another file system: %zu kill points: %zu left the earlier export in place, "
                                "%zu the new one with the earlier in the Trash (%zu moved there by the start)\n",
                                asZIP ? "ZIP" : "folder", tally.points, tally.earlierInPlace, tally.earlierTrashed,
                                tally.trashedByTheStart);
                    EXPECT_GT(tally.trashedByTheStart, 0u);
                    EXPECT_FALSE(fs::exists(xdg::homeTrash() / "files"));
                  }
                  return !::testing::Test::HasFailure();
                },
                120),
            "");
}

TEST(ResearchStart, TheLibraryListsNewerProjectsFirstAndUndatedOnesLast) {
  std::vector<ProjectListing> listings(4);
  listings[0].title = "undated";
  listings[1].title = "old";
  listings[1].modifiedAt = Date{10};
  listings[2].title = "new";
  listings[2].modifiedAt = Date{20};
  listings[3].title = "unreadable";
  listings[3].problem = "The manifest can't be read. Open the project to see why.";
  std::stable_sort(listings.begin(), listings.end(), &ResearchProjects::listingNewerFirst);
  std::vector<std::string> titles;
  for (const auto& listing : listings) titles.push_back(listing.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"new", "old", "undated", "unreadable"}));
}

// Over an earlier export, a sync of the destination's folder that fails once
// the two have swapped names swaps them back: the export fails, and the
// earlier one stays with nothing beside it and nothing in the Trash.
TEST(ResearchStart, AFolderSyncThatFailsAfterTheSwapKeepsTheEarlierExport) {
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  const fs::path out = world.outside.path() / "exports";
  const fs::path trash = world.outside.path() / "trash";
  const fs::path destination = out / "Field.pollwick";
  fs::create_directories(out);
  const auto exportThrough = [&](FaultInjectingFileSystem& files) {
    ProjectEnvironment environment = world.research->projectEnvironment();
    environment.fileSystem = &files;
    const auto project = ResearchProject::open(url, ResearchProject::OpenMode::readOnly, false, "g",
                                               ResearchProject::registeredMigrations(), environment);
    (void)ResearchProjects::backgroundExport(*project, destination, false, trash, world.now, UUID::random());
    project->close();
  };
  FaultInjectingFileSystem first;
  exportThrough(first);
  const auto earlier = exportContents(destination);
  {
    auto project = ResearchProject::open(url, ResearchProject::OpenMode::readWrite, false, "g");
    project->addNote("Later", "a note the earlier export lacks");
    project->close();
  }

  FaultInjectingFileSystem unsynced;
  unsynced.onCall("exchange", [&] { unsynced.failWhere("sync exports"); });
  EXPECT_THROW(exportThrough(unsynced), FileSystemFailure);
  EXPECT_EQ(exportContents(destination), earlier);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Field.pollwick"});
  EXPECT_FALSE(fs::exists(trash / "files" / "Field.pollwick"));
}

// Over an earlier export, a sync that fails after the swap and a swap back
// that fails too: the new export stays in place and the earlier one in the
// staging folder, which stays with its note and its entry in the staging
// notes; the error says so. A start whose Trash refuses the earlier export
// says where it is, once however often the library is listed; the next
// start with a Trash that takes it moves it there.
TEST(ResearchStart, AnEarlierExportThatCantBeSwappedBackIsKeptForTheNextStart) {
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  const fs::path out = world.outside.path() / "exports";
  const fs::path destination = out / "Field.pollwick";
  const fs::path notes = world.library() / ResearchProjects::stagingNotesFolderName;
  fs::create_directories(out);
  const auto exportThrough = [&](FaultInjectingFileSystem& files, const UUID& staging) {
    ProjectEnvironment environment = world.research->projectEnvironment();
    environment.fileSystem = &files;
    const auto project = ResearchProject::open(url, ResearchProject::OpenMode::readOnly, false, "g",
                                               ResearchProject::registeredMigrations(), environment);
    try {
      (void)ResearchProjects::backgroundExport(*project, destination, false, xdg::homeTrash(), world.now, staging);
    } catch (...) {
      project->close();
      throw;
    }
    project->close();
  };
  FaultInjectingFileSystem first;
  exportThrough(first, UUID::random());
  const auto earlier = exportContents(destination);
  {
    auto project = ResearchProject::open(url, ResearchProject::OpenMode::readWrite, false, "g");
    project->addNote("Later", "a note the earlier export lacks");
    project->close();
  }

  const UUID id = UUID::random();
  const std::string staging = std::string(ResearchProjects::exportStagingPrefix) + id.text();
  const fs::path kept = out / staging / "Field.pollwick";
  FaultInjectingFileSystem files;
  files.onCall("exchange", [&] {
    files.failWhere("sync exports");
    files.onCall("exchange", [&] { files.failWhere("exchange"); });
  });
  std::optional<ResearchProjects::ExportError> error;
  try {
    exportThrough(files, id);
  } catch (const Failure<ResearchProjects::ExportError>& failure) {
    error = failure.error;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->keptEarlier, kept);
  EXPECT_TRUE(error->newInPlace);
  EXPECT_FALSE(error->cause.empty());
  EXPECT_EQ(error->message(),
            fmt::format("{} The new export is in place at {}. The earlier export is kept at {}; the next start tries "
                        "to move it to the Trash.",
                        error->cause, destination.string(), kept.string()));
  const auto fresh = exportContents(destination);
  EXPECT_NE(fresh, earlier);
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(exportContents(kept), earlier);
  EXPECT_TRUE(fs::exists(out / staging / std::string(ResearchProject::earlierExportNoteName)));
  EXPECT_TRUE(fs::exists(notes / staging));

  // A start whose Trash refuses it: said once, with where it is.
  ProjectEnvironment refusing;
  refusing.trash = world.outside.path() / "trash";
  testing::writeFileText(refusing.trash, "not a folder");
  world.owner->lines.clear();
  world.make(refusing);
  const std::string said = fmt::format("The earlier export at {}, which an interrupted export replaced, couldn't be "
                                       "moved to the Trash: it stays at {}, and the next start tries again (or remove "
                                       "it yourself). ",
                                       destination.string(), kept.string());
  const auto warnings = [&] {
    std::vector<std::string> found;
    for (const auto& [level, line] : world.owner->lines) {
      if (level == Level::warning && line.starts_with(said)) found.push_back(line);
    }
    return found;
  };
  EXPECT_EQ(warnings().size(), 1u) << fmt::format("{}", fmt::join(world.messages(), "\n"));
  world.research->reloadLibrary();
  world.research->reloadLibrary();
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(exportContents(kept), earlier);

  world.owner->lines.clear();
  world.make();
  EXPECT_NE(std::find(world.owner->lines.begin(), world.owner->lines.end(),
                      std::pair(Level::info, fmt::format("Moved the earlier export at {}, which an interrupted export "
                                                         "replaced, to the Trash.",
                                                         destination.string()))),
            world.owner->lines.end())
      << fmt::format("{}", fmt::join(world.messages(), "\n"));
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(exportContents(xdg::homeTrash() / "files" / "Field.pollwick"), earlier);
  EXPECT_EQ(exportContents(destination), fresh);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Field.pollwick"});
  EXPECT_TRUE(fs::is_empty(notes));
}

// A staging folder planted in the library whose note would have the Trash
// record its item at another place: never followed, and said once per start.
TEST(ResearchStart, APlantedExportNoteIsLeftAloneAndSaidOncePerStart) {
  ResearchWorld world;
  const fs::path staging = world.library() / ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41C";
  testing::writeFileText(staging / ".bashrc", "planted");
  fs::permissions(staging, fs::perms::owner_all);
  const ProjectFolder::Status planted = *ProjectFolder::open(staging).status(".bashrc");
  const Bytes note = ResearchProject::earlierExportNote(planted, world.outside.path() / ".bashrc");
  testing::writeFileText(staging / std::string(ResearchProject::earlierExportNoteName),
                         std::string(note.begin(), note.end()));
  const std::pair<Level, std::string> said{
      Level::warning,
      fmt::format("Left {} alone: it isn't an interrupted export of yours. You may remove it.", staging.string())};
  world.owner->lines.clear();
  world.make();
  EXPECT_EQ(std::count(world.owner->lines.begin(), world.owner->lines.end(), said), 1)
      << fmt::format("{}", fmt::join(world.messages(), "\n"));
  world.research->reloadLibrary();
  EXPECT_EQ(std::count(world.owner->lines.begin(), world.owner->lines.end(), said), 1);
  EXPECT_EQ(testing::fileText(staging / ".bashrc"), "planted");
  EXPECT_FALSE(fs::exists(world.outside.path() / ".bashrc"));
  EXPECT_FALSE(fs::exists(xdg::homeTrash() / "files"));
}

TEST(ResearchOpen, OpensLocksAdoptsAndRemembersOutsideProjects) {
  ResearchWorld world;
  const fs::path url = world.package("Field.pollwick", "Field trip");
  ResearchProjects& research = *world.research;
  research.selectedItemID.set(UUID::random());
  research.noteDrafts.set({{UUID::random(), "draft"}});

  research.open(url / "", false, false);
  EXPECT_EQ(research.busy(), "Opening and verifying Field.pollwick\u2026");
  EXPECT_FALSE(research.current());
  world.settle();
  ASSERT_TRUE(research.current());
  EXPECT_FALSE(research.busy());
  EXPECT_TRUE(ResearchWorld::locked(url));
  EXPECT_FALSE(research.isReadOnly());
  EXPECT_EQ(research.manifest()->title, "Field trip");
  EXPECT_FALSE(research.selectedItemID());
  EXPECT_TRUE(research.noteDrafts().empty());
  EXPECT_EQ(research.editBlockedReason(), std::nullopt);
  EXPECT_EQ(world.lastLine(), std::pair(Level::info, std::string("Opened Field trip: 0 items checked, no damage.")));
  EXPECT_EQ(ProjectLockInfo::decode(bytesOf(testing::fileText(url / ResearchProject::lockFileName))).generator,
            "Pollwick 9.8.7");

  // Remembered in settings.json, as jq reads it back.
  ASSERT_EQ(research.recents().size(), 1u);
  ASSERT_TRUE(world.settings->flush());
  const fs::path file = world.settings->file();
  EXPECT_EQ(jq(file, ".researchRecentProjects | length"), "1");
  EXPECT_EQ(jq(file, ".researchRecentProjects[0].path"), url.string());
  EXPECT_EQ(jq(file, ".researchRecentProjects[0].title"), "Field trip");
  EXPECT_EQ(jq(file, ".researchRecentProjects[0].bookmark | @base64d"), url.string());
  EXPECT_EQ(jq(file, ".researchRecentProjects[0].lastOpened"), fmt::format("{}", world.now.sinceReferenceDate));
}

TEST(ResearchOpen, RecentsHoldOneEntryPerPathTwelveAtMostAndNoLibraryProject) {
  ResearchWorld world;
  std::vector<fs::path> urls;
  for (int i = 0; i < 13; ++i) {
    urls.push_back(world.package(fmt::format("P{}.pollwick", i), fmt::format("P{}", i)));
    world.now = Date{world.now.sinceReferenceDate + 60};
    world.open(urls.back());
  }
  const auto& recents = world.research->recents();
  ASSERT_EQ(recents.size(), 12u);
  EXPECT_EQ(recents.front().path, urls[12].string());
  EXPECT_EQ(recents.back().path, urls[1].string());

  // Opened again: one entry, at the front, with the new date; the earlier
  // project's lock was given back when this one opened.
  world.now = Date{world.now.sinceReferenceDate + 60};
  world.open(urls[5]);
  EXPECT_FALSE(ResearchWorld::locked(urls[12]));
  EXPECT_EQ(world.research->recents().size(), 12u);
  EXPECT_EQ(world.research->recents().front().path, urls[5].string());
  EXPECT_EQ(world.research->recents().front().lastOpened, world.now);

  const fs::path inLibrary = world.package("Lib.pollwick", "Lib", world.library());
  EXPECT_TRUE(world.research->isInLibrary(inLibrary));
  world.open(inLibrary);
  EXPECT_EQ(world.research->current()->url(), inLibrary);
  EXPECT_EQ(world.research->recents().front().path, urls[5].string());

  // A path that can't be kept as text is not remembered, and says so.
  const fs::path odd = world.package("Odd\xFF.pollwick", "Odd");
  world.open(odd);
  EXPECT_EQ(world.research->current()->url(), odd);
  const auto lines = world.owner->lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            std::pair(Level::warning, std::string("Pollwick can't remember Odd\xEF\xBF\xBD.pollwick for next time (its path "
                                                  "isn't valid UTF-8 text). Open it with Open Project\u2026 again.")));
  EXPECT_EQ(lines.back().second, "Opened Odd: 0 items checked, no damage.");
  EXPECT_EQ(world.research->recents().front().path, urls[5].string());

  // A longer stored list is read as its first twelve.
  std::vector<RecentProject> many(15, world.research->recents().front());
  world.settings->setValue(RecentProject::settingsKey, RecentProject::encodeList(many));
  world.make();
  EXPECT_EQ(world.research->recents().size(), 12u);
}

TEST(ResearchOpen, TheSameModeDoesNothingAndTheOtherModeReopens) {
  ResearchWorld world;
  const fs::path url = world.package("Same.pollwick", "Same");
  world.open(url);
  const auto first = world.research->current();
  const std::size_t lines = world.owner->lines.size();
  world.research->open(url.parent_path() / "." / "Same.pollwick", false, true);
  EXPECT_FALSE(world.research->busy());
  EXPECT_EQ(world.owner->lines.size(), lines);
  world.settle();
  EXPECT_EQ(world.research->current(), first);

  // For viewing: the editing session's lock goes first.
  world.open(url, true);
  EXPECT_NE(world.research->current(), first);
  EXPECT_TRUE(world.research->isReadOnly());
  EXPECT_FALSE(ResearchWorld::locked(url));
  EXPECT_EQ(world.research->editBlockedReason(), "The project is open read-only: opened for viewing.");

  // A reopen that fails leaves no project open.
  fs::remove(url / "manifest.json");
  world.open(url, false);
  EXPECT_FALSE(world.research->current());
  EXPECT_EQ(world.lastLine(),
            std::pair(Level::error, std::string("Couldn't open Same.pollwick: The project has no manifest.json.")));
  EXPECT_EQ(world.research->editBlockedReason(), "No project is open. Open or create a project in Projects first.");
}

TEST(ResearchOpen, AFailedOpenKeepsTheProjectThatWasOpen) {
  ResearchWorld world;
  const fs::path open = world.package("Open.pollwick", "Open");
  const fs::path locked = world.package("Locked.pollwick", "Locked");
  const UUID otherSession = ResearchProject::acquireLock(locked, false, "Pollwick 0.0.1");
  const fs::path damaged = world.package("Damaged.pollwick", "Damaged");
  testing::writeFileText(damaged / "manifest.json", "{");
  const fs::path newer = world.package("Newer.pollwick", "Newer");
  {
    json::Value manifest = json::parse(testing::fileText(newer / "manifest.json"));
    manifest["formatVersion"] = 4;
    testing::writeFileText(newer / "manifest.json", json::write(manifest));
  }
  fs::create_directory(world.outside.path() / "plain");
  world.open(open);
  const auto first = world.research->current();

  const struct {
    fs::path url;
    std::optional<std::string> line;
  } cases[] = {
      {locked, std::nullopt},
      {damaged, "Couldn't open Damaged.pollwick: The project manifest is damaged (not valid JSON or truncated)."},
      {newer,
       "Couldn't open Newer.pollwick: The project uses format version 4, which is newer than this version of Pollwick "
       "(1). Update Pollwick to open it."},
      {world.outside.path() / "plain", "Couldn't open plain: plain isn't a Pollwick research project (.pollwick folder)."},
      {world.outside.path() / "Gone.pollwick",
       "Couldn't open Gone.pollwick: Gone.pollwick isn't a Pollwick research project (.pollwick folder)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.filename().string());
    const std::size_t lines = world.owner->lines.size();
    world.research->openProblem.set(std::nullopt);
    world.open(c.url);
    EXPECT_EQ(world.research->current(), first);
    EXPECT_TRUE(ResearchWorld::locked(open));
    EXPECT_FALSE(world.research->busy());
    if (c.line) {
      ASSERT_EQ(world.owner->lines.size(), lines + 1);
      EXPECT_EQ(world.lastLine(), std::pair(Level::error, *c.line));
    } else {
      EXPECT_EQ(world.owner->lines.size(), lines);
    }
  }
  // The problems the browser turns into its dialogs.
  world.open(locked);
  ASSERT_TRUE(world.research->openProblem());
  const auto* lockProblem = std::get_if<ProjectOpenProblem::Locked>(&world.research->openProblem()->value);
  ASSERT_NE(lockProblem, nullptr);
  EXPECT_EQ(lockProblem->lock.sessionID, otherSession);
  EXPECT_EQ(world.research->openProblem()->identity(), "lock " + locked.string());
  world.open(damaged);
  EXPECT_EQ(world.research->openProblem(),
            (ProjectOpenProblem{ProjectOpenProblem::DamagedManifest{damaged, "not valid JSON or truncated", false}}));

  // Overriding the lock: the warning follows the verification line.
  world.open(locked, false, true);
  EXPECT_EQ(world.research->current()->url(), locked);
  const auto messages = world.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "Opened Locked: 0 items checked, no damage.");
  EXPECT_EQ(world.lastLine(), std::pair(Level::warning, std::string("Overrode the lock of Locked after you confirmed it.")));
  EXPECT_FALSE(ResearchWorld::locked(open));
}

TEST(ResearchOpen, VerificationLinesCountDamageButNotUntrackedFiles) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Damage.pollwick";
  {
    auto project = ResearchProject::create(url, "Damage", {}, "test");
    project->addNote("one", "1");
    project->addNote("two", "2");
    project->close();
  }
  for (const auto& entry : fs::directory_iterator(url / "notes")) testing::writeFileText(entry.path(), "changed");
  testing::writeFileText(url / "attachments" / "stray.bin", "x");
  world.open(url);
  EXPECT_EQ(world.lastLine(),
            std::pair(Level::warning, std::string("Opened Damage: 2 integrity problems. Damaged items can't be read.")));
  EXPECT_EQ(world.research->verification()->issues.size(), 3u);
}

TEST(ResearchOpen, AnInterruptedSaveIsReportedAfterTheVerificationLine) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Cut.pollwick";
  {
    auto project = ResearchProject::create(url, "Cut", {}, "test");
    project->addNote("n", "text");
    project->close();
  }
  // A save from generation 2 that stopped before its manifest was written.
  const ResearchProject::Journal journal{"add notes/b.md", world.now, 2, 3, {"notes/b.md"}, {}};
  const Bytes bytes = journal.encoded();
  testing::writeFileText(url / ResearchProject::journalFileName, std::string(bytes.begin(), bytes.end()));
  testing::writeFileText(url / "notes" / "b.md", "half");

  world.open(url, true);
  EXPECT_EQ(world.research->readOnlyReason(), std::string(ResearchProject::interruptedSaveReason));
  EXPECT_EQ(world.messages().back(),
            "An interrupted save was found. Nothing was changed because the project is open read-only; open it for "
            "editing to recover it.");
  EXPECT_EQ(world.owner->lines.back().first, Level::warning);
  world.open(url, false);
  const auto messages = world.messages();
  EXPECT_EQ(messages[messages.size() - 2], "Opened Cut: 1 item checked, no damage.");
  EXPECT_EQ(messages.back(),
            "A save was interrupted before it finished. The project was rolled back to generation 2; 1 file that save "
            "had written was moved to .recovered/ in the package (kept, not deleted).");
}

TEST(ResearchOpen, HandedOverPackagesOpenTheFirstOnly) {
  ResearchWorld world;
  const fs::path a = world.package("A.pollwick", "A");
  const fs::path b = world.package("B.pollwick", "B");
  world.research->handleOpenedURLs({});
  EXPECT_EQ(world.owner->projectsShown, 0);
  world.research->handleOpenedURLs({a, b, world.outside.path() / "C.pollwick"});
  world.settle();
  EXPECT_EQ(world.owner->projectsShown, 1);
  EXPECT_EQ(world.messages(),
            (std::vector<std::string>{"Pollwick opens one project at a time. Opened A.pollwick; the others weren't opened.",
                                      "Opened A: 0 items checked, no damage."}));
  EXPECT_FALSE(ResearchWorld::locked(b));

  // Before the application model exists: no pane, no warning, the first opens.
  world.research->setApp({});
  world.research->handleOpenedURLs({b, a});
  world.settle();
  EXPECT_EQ(world.owner->projectsShown, 1);
  EXPECT_EQ(world.research->current()->url(), b);

  // Nothing at the path: said as it is, and the open project stays.
  world.research->setApp(world.owner);
  const fs::path missing = world.outside.path() / "Missing.pollwick";
  world.research->handleOpenedURLs({missing});
  world.settle();
  EXPECT_EQ(world.messages().back(), missing.string() + " doesn't exist.");
  EXPECT_EQ(world.research->openProblem(), ProjectOpenProblem{ProjectOpenProblem::Missing{missing}});
  EXPECT_EQ(world.research->current()->url(), b);
}

TEST(ResearchOpen, ThePanelAndTheRecentList) {
  ResearchWorld world;
  const fs::path url = world.package("Panel.pollwick", "Panel");
  world.research->chooseAndOpenProject(true);
  world.settle();
  EXPECT_FALSE(world.research->current());
  EXPECT_TRUE(world.owner->lines.empty());

  world.panels->choice = url;
  bool done = false;
  world.research->chooseAndOpenProject(true, [&] { done = true; });
  world.settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(world.panels->chosenReadOnly, (std::vector<bool>{true, true}));
  ASSERT_TRUE(world.research->current());
  EXPECT_TRUE(world.research->isReadOnly());
  const RecentProject recent = world.research->recents().front();
  world.research->closeProject();

  world.research->openRecent(recent, false);
  world.settle();
  EXPECT_FALSE(world.research->isReadOnly());
  world.research->closeProject();
  world.settle();

  fs::rename(url, world.outside.path() / "Moved.pollwick");
  world.research->openRecent(recent, false);
  world.settle();
  EXPECT_FALSE(world.research->current());
  EXPECT_EQ(world.lastLine(),
            std::pair(Level::error, fmt::format("Couldn't find Panel ({}): No such file or directory. It may have been "
                                                "moved or deleted; open it with Open Project\u2026.",
                                                url.string())));
  EXPECT_EQ(world.research->recents().size(), 1u);

  // Removing drops every entry with that path.
  world.research->recents.set({recent, RecentProject{"/other", "O", {}, {}}, recent});
  world.research->removeRecent(recent);
  ASSERT_EQ(world.research->recents().size(), 1u);
  EXPECT_EQ(world.research->recents().front().path, "/other");
  EXPECT_EQ(RecentProject::decodeList(*world.settings->value(RecentProject::settingsKey)), world.research->recents());
}

TEST(ResearchCreate, NewProjectsInTheLibraryOrAChosenFolder) {
  ResearchWorld world;
  const fs::path library = world.library();
  world.package("Lab notes.pollwick", "x", library);
  world.package("Lab notes 2.pollwick", "x", library);

  world.research->createProject(" \n\t", {}, std::nullopt);
  EXPECT_FALSE(world.research->busy());
  world.settle();
  EXPECT_TRUE(world.owner->lines.empty());

  world.research->createProject("  Lab notes\n", {"usb", "led"}, std::nullopt);
  EXPECT_EQ(world.research->busy(), "Creating the project\u2026");
  world.settle();
  ASSERT_TRUE(world.research->current());
  EXPECT_EQ(world.research->current()->url(), library / "Lab notes 3.pollwick");
  EXPECT_EQ(world.research->manifest()->tags, (std::vector<std::string>{"usb", "led"}));
  EXPECT_FALSE(world.research->isReadOnly());
  EXPECT_TRUE(world.research->recents().empty());
  EXPECT_EQ(world.lastLine(), std::pair(Level::info, std::string("Created research project Lab notes.")));

  world.research->createProject("a/b:c", {}, world.outside.path());
  world.settle();
  EXPECT_FALSE(ResearchWorld::locked(library / "Lab notes 3.pollwick"));
  EXPECT_EQ(world.research->current()->url(), world.outside.path() / "a_b_c.pollwick");
  EXPECT_EQ(world.research->manifest()->title, "a/b:c");
  ASSERT_EQ(world.research->recents().size(), 1u);
  EXPECT_EQ(world.research->recents().front().path, (world.outside.path() / "a_b_c.pollwick").string());

  // A folder that can't hold it: the open project stays.
  testing::writeFileText(world.outside.path() / "file", "x");
  world.research->createProject("Nope", {}, world.outside.path() / "file");
  world.settle();
  EXPECT_EQ(world.research->current()->url(), world.outside.path() / "a_b_c.pollwick");
  EXPECT_EQ(world.lastLine().first, Level::error);
  EXPECT_TRUE(world.lastLine().second.starts_with("Couldn't create the project: ")) << world.lastLine().second;
  EXPECT_FALSE(world.research->busy());
}

TEST(ResearchClose, ClosingClearsAtOnceAndGivesTheLockBackOnTheWorker) {
  ResearchWorld world;
  const fs::path url = world.package("Close.pollwick", "Close");
  world.open(url);
  world.research->selectedItemID.set(UUID::random());
  world.research->noteDrafts.set({{UUID::random(), "lost"}});
  const std::size_t lines = world.owner->lines.size();

  world.research->closeProject();
  EXPECT_FALSE(world.research->current());
  EXPECT_FALSE(world.research->manifest());
  EXPECT_TRUE(world.research->isReadOnly());
  EXPECT_TRUE(world.research->noteDrafts().empty());
  EXPECT_TRUE(world.research->selectedItemID());
  EXPECT_TRUE(ResearchWorld::locked(url));
  world.settle();
  EXPECT_FALSE(ResearchWorld::locked(url));
  EXPECT_EQ(world.owner->lines.size(), lines);
  // Again, with nothing open: the same state, no line.
  world.research->closeProject();
  world.settle();
  EXPECT_FALSE(world.research->current());

  // Closing a project open for viewing leaves another session's lock.
  const UUID other = ResearchProject::acquireLock(url, false, "elsewhere");
  world.open(url, true);
  world.research->closeProject();
  world.settle();
  EXPECT_EQ(ProjectLockInfo::decode(bytesOf(testing::fileText(url / ResearchProject::lockFileName))).sessionID, other);
}

TEST(ResearchClose, ResultsThatNeverReachTheMainThreadCloseTheirProject) {
  // Refused: the main executor stopped before the result was posted.
  {
    ResearchWorld world;
    const fs::path url = world.package("Refused.pollwick", "Refused");
    world.research->open(url, false, false);
    world.main->stop();
    world.worker->runReady();
    EXPECT_FALSE(ResearchWorld::locked(url));
  }
  // Dropped: posted, then discarded unrun.
  {
    ResearchWorld world;
    world.research->createProject("Made", {}, world.outside.path());
    world.worker->runReady();
    EXPECT_TRUE(ResearchWorld::locked(world.outside.path() / "Made.pollwick"));
    world.main->stop();
    EXPECT_FALSE(ResearchWorld::locked(world.outside.path() / "Made.pollwick"));
  }
  // The controller went while the open ran.
  {
    ResearchWorld world;
    const fs::path url = world.package("Orphan.pollwick", "Orphan");
    world.research->open(url, false, false);
    world.research.reset();
    world.settle();
    EXPECT_FALSE(ResearchWorld::locked(url));
  }
}

TEST(ResearchClose, AdoptingAndRefreshingTouchNoFileOnTheMainThread) {
  FaultInjectingFileSystem files;
  ProjectEnvironment projects;
  projects.fileSystem = &files;
  ResearchWorld world(projects);
  const fs::path url = world.outside.path() / "Calls.pollwick";
  {
    auto made = ResearchProject::create(url, "Calls", {}, "test");
    made->addNote("n", "text");
    made->close();
  }
  world.research->open(url, false, false);
  world.worker->runReady();
  const std::size_t before = files.calls();
  ASSERT_GT(before, 0u);
  world.main->runReady();
  ASSERT_TRUE(world.research->current());
  world.research->refreshFromCurrent();
  EXPECT_EQ(files.calls(), before);
  world.research->closeProject();
  EXPECT_EQ(files.calls(), before);
  world.settle();
}

TEST(ResearchRestore, ThePreviousManifestComesBackOrTheFailureIsSaid) {
  ResearchWorld world;
  const fs::path bare = world.package("Bare.pollwick", "Bare");
  testing::writeFileText(bare / "manifest.json", "");
  world.research->restorePreviousManifest(bare);
  EXPECT_FALSE(world.research->busy());
  world.settle();
  EXPECT_FALSE(world.research->current());
  EXPECT_EQ(world.lastLine(),
            std::pair(Level::error, std::string("Couldn't restore the previous manifest: The project manifest is "
                                                "damaged (no previous manifest).")));

  const fs::path url = world.outside.path() / "Saved.pollwick";
  {
    auto project = ResearchProject::create(url, "Saved", {}, "test");
    project->addNote("n", "text");
    project->close();
  }
  testing::writeFileText(url / "manifest.json", "{");
  world.open(url);
  ASSERT_TRUE(world.research->openProblem());
  EXPECT_TRUE(std::get<ProjectOpenProblem::DamagedManifest>(world.research->openProblem()->value).previousAvailable);
  world.research->restorePreviousManifest(url);
  world.settle();
  ASSERT_TRUE(world.research->current());
  EXPECT_TRUE(ResearchWorld::locked(url));
  const auto messages = world.messages();
  EXPECT_EQ(messages[messages.size() - 2],
            "Restored the previous manifest of Saved.pollwick. The damaged manifest was kept in the package. Items "
            "added by the lost save show as untracked files.");
  // The note the lost save added is an untracked file now.
  EXPECT_EQ(world.lastLine(), std::pair(Level::info, std::string("Opened Saved: 0 items checked, no damage.")));
  EXPECT_EQ(world.research->verification()->issues.size(), 1u);
}

// A journal left by a save of some other package (its start generation is
// neither manifest's) no longer locks the project: it opens for editing with
// a warning naming where the journal went, and a restore leaves the intact
// manifest where it is.
TEST(ResearchRestore, AJournalOfNeitherManifestIsSetAsideAndTheProjectOpens) {
  ResearchWorld world;
  const fs::path url = world.outside.path() / "Bench.pollwick";
  {
    auto project = ResearchProject::create(url, "Bench", {}, "test");
    project->addNote("n", "text");  // generation 2, the previous manifest at 1
    project->close();
  }
  const std::string manifest = testing::fileText(url / "manifest.json");
  const Bytes journal = ResearchProject::Journal{"add notes/x.md", world.now, 99, 100, {}, {}}.encoded();
  testing::writeFileText(url / ".pollwick-journal.json", std::string(journal.begin(), journal.end()));
  world.open(url);
  ASSERT_TRUE(world.research->current());
  EXPECT_FALSE(world.research->isReadOnly());
  const auto warning = std::find_if(world.owner->lines.begin(), world.owner->lines.end(), [](const auto& line) {
    return line.second.starts_with("The package held a save journal that belongs to neither of its manifests.");
  });
  ASSERT_NE(warning, world.owner->lines.end());
  EXPECT_EQ(warning->first, Level::warning);
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(url)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".pollwick-journal.unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(warning->second.find("It was kept as " + aside[0] + " in the package, and the project stays at "
                                 "generation 2, as its manifest stands."),
            std::string::npos)
      << warning->second;
  EXPECT_FALSE(fs::exists(url / ".pollwick-journal.json"));
  world.research->closeProject();
  world.settle();

  world.research->restorePreviousManifest(url);
  world.settle();
  EXPECT_EQ(testing::fileText(url / "manifest.json"), manifest);
  const auto messages = world.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Kept the manifest of Bench.pollwick: it reads as it is, so the previous manifest was not "
                      "restored."),
            messages.end());
  ASSERT_TRUE(world.research->current());
  EXPECT_FALSE(world.research->isReadOnly());
}

// A project with two annotation items (one damaged), a packet capture and
// two capture documents holding one capture ID.
struct Evidence {
  fs::path url;
  UUID goodSet, badSet, pcap, firstCapture, secondCapture, captureID;
};

Evidence evidence(ResearchWorld& world, const std::string& name) {
  Evidence e;
  e.url = world.outside.path() / (name + ".pollwick");
  auto project = ResearchProject::create(e.url, name, {}, "test");
  const AnnotationSet set(UUID::random(), "Set", {});
  e.goodSet = project->addAnnotations(set).id;
  const ResearchProjectItem bad = project->addAnnotations(set);
  e.badSet = bad.id;
  e.pcap = project->addItem(bytesOf(std::string("\xD4\xC3\xB2\xA1", 4)), ResearchItemKind::captures, "t.pcap").id;
  CaptureDocument capture;
  capture.id = UUID::random();
  capture.name = "First";
  e.captureID = capture.id;
  e.firstCapture = project->addCapture(capture).id;
  capture.name = "Second";
  e.secondCapture = project->addCapture(capture).id;
  project->close();
  testing::writeFileText(e.url / bad.path, "{}");
  return e;
}

TEST(ResearchAnnotations, SetsProblemsAndTheCaptureMapFollowTheOpenProject) {
  ResearchWorld world;
  const Evidence e = evidence(world, "Evidence");
  world.open(e.url);
  const ResearchProjects& research = *world.research;
  ASSERT_EQ(research.annotationSets().size(), 1u);
  EXPECT_EQ(research.annotationSets().begin()->first, e.goodSet);
  ASSERT_EQ(research.annotationProblems().size(), 1u);
  EXPECT_TRUE(research.annotationProblems().at(e.badSet).starts_with("Integrity check failed: annotations/"));
  EXPECT_EQ(research.captureItems(), (std::map<UUID, UUID>{{e.pcap, e.pcap}, {e.captureID, e.secondCapture}}));

  // An empty project ends with all three empty.
  world.open(world.package("Empty.pollwick", "Empty"));
  EXPECT_TRUE(research.annotationSets().empty());
  EXPECT_TRUE(research.annotationProblems().empty());
  EXPECT_TRUE(research.captureItems().empty());

  // Closed while its sets are read: nothing arrives afterwards.
  world.research->open(e.url, false, false);
  world.worker->runReady();  // the open
  world.main->runReady();    // the adoption, which starts the reading
  world.research->closeProject();
  world.settle();
  EXPECT_TRUE(research.annotationSets().empty());
  EXPECT_TRUE(research.captureItems().empty());

  // Another project opened while the capture map is built: only its own.
  const Evidence other = evidence(world, "Other");
  world.research->open(e.url, false, false);
  world.worker->runReady();
  world.main->runReady();
  world.worker->runReady();  // the annotation sets
  world.main->runReady();    // stored; the capture map starts
  world.research->open(other.url, false, false);
  world.settle();
  EXPECT_EQ(research.current()->url(), other.url);
  EXPECT_EQ(research.captureItems(),
            (std::map<UUID, UUID>{{other.pcap, other.pcap}, {other.captureID, other.secondCapture}}));
  EXPECT_EQ(research.annotationSets().begin()->first, other.goodSet);
}

TEST(ResearchAnnotations, RefreshKeepsOrDropsTheSelectedItem) {
  ResearchWorld world;
  const fs::path url = world.package("Select.pollwick", "Select");
  world.open(url);
  ResearchProjects& research = *world.research;
  const ResearchProjectItem note = research.current()->addNote("n", "x");
  research.refreshFromCurrent();
  research.selectedItemID.set(note.id);
  research.refreshFromCurrent();
  EXPECT_EQ(research.selectedItemID(), note.id);
  ASSERT_EQ(research.items().size(), 1u);
  research.current()->removeItem(note.id);
  research.refreshFromCurrent();
  EXPECT_FALSE(research.selectedItemID());
  EXPECT_TRUE(research.items().empty());
}

TEST(ResearchDrafts, ActionsThatCloseAProjectWithDraftsAskFirst) {
  ResearchWorld world;
  const fs::path kept = world.package("Kept.pollwick", "Kept");
  const fs::path other = world.package("Other.pollwick", "Other");
  using Action = std::function<void(ResearchProjects&, ResearchProjects::Done)>;
  const struct {
    const char* name;
    Action action;
  } actions[] = {
      {"close", [](ResearchProjects& r, ResearchProjects::Done done) { r.requestClose(std::move(done)); }},
      {"open another", [&](ResearchProjects& r, ResearchProjects::Done done) { r.open(other, false, false, done); }},
      {"reopen for viewing", [&](ResearchProjects& r, ResearchProjects::Done done) { r.open(kept, true, false, done); }},
      {"create", [&](ResearchProjects& r, ResearchProjects::Done done) {
         r.createProject("New", {}, world.outside.path(), done);
       }},
  };
  for (const auto& a : actions) {
    for (const bool discard : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, discard {}", a.name, discard));
      world.open(kept);
      ASSERT_EQ(world.research->current()->url(), kept);
      const UUID note = UUID::random();
      world.research->noteDrafts.set({{note, "unsaved"}});
      world.panels->questions.clear();
      world.panels->discard = discard;
      bool done = false;
      a.action(*world.research, [&] { done = true; });
      world.settle();
      EXPECT_TRUE(done);
      EXPECT_EQ(world.panels->questions,
                std::vector<std::string>{
                    "1 note of Kept has unsaved changes. It's lost when the project closes."});
      if (discard) {
        EXPECT_TRUE(world.research->noteDrafts().empty());
        EXPECT_TRUE(!world.research->current() || world.research->current()->url() != kept ||
                    world.research->isReadOnly());
      } else {
        EXPECT_EQ(world.research->noteDrafts(), (std::map<UUID, std::string>{{note, "unsaved"}}));
        EXPECT_EQ(world.research->current()->url(), kept);
        EXPECT_FALSE(world.research->isReadOnly());
      }
      world.research->noteDrafts.set({});
      world.research->closeProject();
      world.settle();
      fs::remove_all(world.outside.path() / "New.pollwick");
    }
  }
  // Several drafts are counted in the plural.
  world.open(kept);
  world.research->noteDrafts.set({{UUID::random(), "one"}, {UUID::random(), "two"}});
  world.panels->questions.clear();
  world.panels->discard = false;
  world.research->requestClose([] {});
  world.settle();
  EXPECT_EQ(world.panels->questions,
            std::vector<std::string>{"2 notes of Kept have unsaved changes. They're lost when the project closes."});
  world.research->noteDrafts.set({});
  world.research->closeProject();
  world.settle();
  // Quitting drops them unasked.
  world.open(kept);
  world.research->noteDrafts.set({{UUID::random(), "unsaved"}});
  world.panels->questions.clear();
  world.research->terminationHook();
  world.settle();
  EXPECT_TRUE(world.panels->questions.empty());
  EXPECT_FALSE(ResearchWorld::locked(kept));
}

}  // namespace pollwick::research_test
