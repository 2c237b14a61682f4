// The staging folders of creations and copies: held by their maker while it
// works, left behind when it is killed, and swept away then, never while
// it lives; the notes folder and staging folders refused as a place for a
// package; sweeps that never wait.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "private_mounts.hpp"
#include "pollwick/core/trash.hpp"
#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_lifecycle_support.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;
using ExportFormat = ResearchProject::ExportFormat;
namespace fs = std::filesystem;

// The bytes of the files below `folder`.
std::uint64_t bytesBelow(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

bool isStaging(const std::string& name) {
  return name.ends_with(ResearchProject::creatingSuffix) || name.ends_with(ResearchProject::copyingSuffix);
}

class StagingTest : public ::testing::Test {
 protected:
  StagingTest() {
    auto project = ResearchProject::create(source(), "Study", {}, "g", env.environment());
    saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/n.md", std::string(3000, 'n'), 1)});
    project->close();
  }
  fs::path source() const { return parent / "Study.pollwick"; }

  // Each way a staging folder is made, through `files`, into `out`.
  struct Operation {
    std::string name;
    std::function<void(const fs::path& out, ProjectFileSystem& files)> run;
  };
  std::vector<Operation> operations() {
    const auto copy = [this](const std::function<void(ResearchProject&, const fs::path&)>& body) {
      return [this, body](const fs::path& out, ProjectFileSystem& files) {
        auto project = ResearchProject::open(source(), OpenMode::readOnly, false, "g",
                                             ResearchProject::registeredMigrations(), environmentFor(files));
        try {
          body(*project, out);
        } catch (...) {
          project->close();
          throw;
        }
        project->close();
      };
    };
    return {
        {"create",
         [this](const fs::path& out, ProjectFileSystem& files) {
           ResearchProject::create(out / "New.pollwick", "New", {}, "g", environmentFor(files))->close();
         }},
        {"duplicate", copy([](ResearchProject& p, const fs::path& out) { p.duplicate(out / "Copy.pollwick"); })},
        {"export folder", copy([](ResearchProject& p, const fs::path& out) {
           p.exportProject(out / "Out.pollwick", ExportFormat::packageDirectory);
         })},
        {"export ZIP",
         copy([](ResearchProject& p, const fs::path& out) { p.exportProject(out / "Out.zip", ExportFormat::zip); })},
    };
  }

  // The environment of the operations: with `notes`, their staging folders
  // are noted there.
  ProjectEnvironment environmentFor(ProjectFileSystem& files) const {
    ProjectEnvironment environment = env.environment(&files);
    if (notes) environment.stagingNotes = *notes;
    return environment;
  }

  TestEnvironment env;
  TemporaryFolder parent;
  std::optional<fs::path> notes;
};

TEST_F(StagingTest, AKilledMakersFolderIsSweptALiveOnesStays) {
  for (const Operation& operation : operations()) {
    SCOPED_TRACE(operation.name);
    const fs::path out = parent / operation.name;

    // Alive: a sweep in the middle of the work, just before the move into
    // place, leaves the folder to its maker, which then ends well.
    FaultInjectingFileSystem liveFiles;
    std::optional<ResearchProject::StagingSweep> midway;
    std::vector<std::string> seen;
    liveFiles.onCall("(no replace)", [&] {
      midway = ResearchProject::removeAbandonedStaging(out, env.environment());
      seen = namesIn(out);
    });
    operation.run(out, liveFiles);
    ASSERT_TRUE(midway);
    EXPECT_TRUE(midway->removed.empty());
    ASSERT_EQ(std::count_if(seen.begin(), seen.end(), isStaging), 1);
    for (const std::string& name : namesIn(out)) EXPECT_FALSE(isStaging(name)) << name;

    // Killed just before the move into place: the folder stays behind with
    // no one holding it, and the next sweep takes it.
    const fs::path killedOut = out / "killed";
    FaultInjectingFileSystem killed;
    killed.onCall("(no replace)", [&] { killed.crashAt(1); });
    EXPECT_ANY_THROW(operation.run(killedOut, killed));
    const std::vector<std::string> left = namesIn(killedOut);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(isStaging(left[0])) << left[0];
    const std::uint64_t bytes = bytesBelow(killedOut / left[0]);
    const ResearchProject::StagingSweep swept = ResearchProject::removeAbandonedStaging(killedOut, env.environment());
    EXPECT_EQ(swept.removed, left);
    EXPECT_EQ(swept.byteCount, bytes);
    EXPECT_TRUE(namesIn(killedOut).empty());
  }
}

TEST_F(StagingTest, TheSweepTakesOnlyUnheldFoldersOfItsOwnNames) {
  const fs::path folder = parent / "beside";
  const std::string uuid = "0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41F";
  const std::string killedCopy = "." + uuid + ".pollwick-copying";
  const std::string killedCreation = ".0e6c1d2a-5b3c-4d4e-8f90-a1b2c3d4a41e.pollwick-creating";
  const std::string held = ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41D.pollwick-copying";
  const std::string link = ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41C.pollwick-copying";
  const std::string file = ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41B.pollwick-creating";
  const std::string killedExport = ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41A";
  writeFile(folder / killedCopy / "manifest.json", "12345");
  writeFile(folder / killedExport / ("." + uuid + ".pollwick-copying") / "manifest.json", "12");
  writeFile(folder / killedCopy / "notes" / "n.md", "abc");
  fs::create_directories(folder / killedCreation);
  writeFile(folder / held / "manifest.json", "held");
  writeFile(folder / "target" / "kept.txt", "kept");
  fs::create_directory_symlink("target", folder / link);
  writeFile(folder / file, "a file");
  for (const std::string& other : {std::string(".x.pollwick-creating"), uuid + ".pollwick-copying",
                                   "." + uuid + ".pollwick-copy", std::string(".ProjectExport-x"),
                                   std::string("Study.pollwick")}) {
    fs::create_directories(folder / other);
  }

  // A maker alive in another open of the folder.
  const int holder = ::open((folder / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::string> before = namesIn(folder);
  const ResearchProject::StagingSweep swept = ResearchProject::removeAbandonedStaging(folder, env.environment());
  std::vector<std::string> removed = swept.removed;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{killedCopy, killedCreation, killedExport}));
  EXPECT_EQ(swept.byteCount, 10u);
  std::vector<std::string> expected;
  for (const std::string& name : before) {
    if (name != killedCopy && name != killedCreation && name != killedExport) expected.push_back(name);
  }
  EXPECT_EQ(namesIn(folder), expected);
  EXPECT_EQ(readFile(folder / "target" / "kept.txt"), "kept");

  // Its maker gone, the last one goes too; a missing folder sweeps nothing.
  ::close(holder);
  EXPECT_EQ(ResearchProject::removeAbandonedStaging(folder, env.environment()).removed,
            std::vector<std::string>{held});
  EXPECT_EQ(ResearchProject::removeAbandonedStaging(parent / "missing", env.environment()),
            ResearchProject::StagingSweep{});
}

// Made elsewhere than beside the notes, a staging folder is noted first; the
// note goes with the folder when its maker ends, and stays when the maker is
// killed, so that a sweep of the notes finds the folder wherever it is.
TEST_F(StagingTest, StagingElsewhereIsNotedAndTheNotesSweepTakesAKilledMakersFolder) {
  notes = parent / "library" / ".notes";
  for (const Operation& operation : operations()) {
    SCOPED_TRACE(operation.name);
    const fs::path out = parent / "elsewhere" / operation.name;

    FaultInjectingFileSystem liveFiles;
    std::vector<std::string> notedMidway;
    std::string noteMidway;
    std::optional<std::vector<ResearchProject::NotedStagingSweep>> midway;
    // The first rename that replaces nothing gives the note its name.
    liveFiles.onCall("(no replace)", [&] {
      liveFiles.onCall("(no replace)", [&] {
        notedMidway = namesIn(*notes);
        if (!notedMidway.empty()) noteMidway = readFile(*notes / notedMidway[0]);
        midway = ResearchProject::removeNotedStaging(*notes, env.environment());
      });
    });
    operation.run(out, liveFiles);
    ASSERT_TRUE(midway);
    EXPECT_TRUE(midway->empty());
    ASSERT_EQ(notedMidway.size(), 1u);
    EXPECT_TRUE(isStaging(notedMidway[0])) << notedMidway[0];
    EXPECT_EQ(noteMidway, out.string());
    EXPECT_EQ(fs::status(*notes).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(namesIn(*notes).empty());

    const fs::path killedOut = out / "killed";
    FaultInjectingFileSystem killed;
    killed.onCall("(no replace)", [&] { killed.onCall("(no replace)", [&] { killed.crashAt(1); }); });
    EXPECT_ANY_THROW(operation.run(killedOut, killed));
    const std::vector<std::string> left = namesIn(killedOut);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(namesIn(*notes), left);
    const std::uint64_t bytes = bytesBelow(killedOut / left[0]);
    EXPECT_EQ(ResearchProject::removeNotedStaging(*notes, env.environment()),
              (std::vector<ResearchProject::NotedStagingSweep>{{killedOut, {left, bytes}}}));
    EXPECT_TRUE(namesIn(killedOut).empty());
    EXPECT_TRUE(namesIn(*notes).empty());
  }

  // Beside the notes (the library, swept as it is) nothing is noted; a note
  // whose folder is gone, one without an absolute path and a note killed
  // while it was written go at the next sweep, one of a held folder stays.
  FaultInjectingFileSystem files;
  ResearchProject::create(parent / "library" / "In.pollwick", "In", {}, "g", environmentFor(files))->close();
  EXPECT_TRUE(namesIn(*notes).empty());
  const std::string held = ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41D.pollwick-copying";
  writeFile(*notes / ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41C.pollwick-creating", (parent / "gone").string());
  writeFile(*notes / ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41B", "relative/folder");
  writeFile(*notes / ".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41A", "half");
  writeFile(*notes / held, (parent / "beside").string());
  writeFile(parent / "beside" / held / "manifest.json", "held");
  const int holder = ::open((parent / "beside" / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(ResearchProject::removeNotedStaging(*notes, env.environment()).empty());
  EXPECT_EQ(namesIn(*notes), std::vector<std::string>{held});
  ::close(holder);
  EXPECT_EQ(ResearchProject::removeNotedStaging(*notes, env.environment()),
            (std::vector<ResearchProject::NotedStagingSweep>{{parent / "beside", {{held}, 4}}}));
  EXPECT_TRUE(namesIn(*notes).empty());
  EXPECT_TRUE(ResearchProject::removeNotedStaging(parent / "missing", env.environment()).empty());
}

// An interrupted export's staging folder as its maker leaves it in `beside`:
// private, holding the earlier export `leaf` and the note that records it at
// `destination` (by default beside/leaf), and noted in the private `notes`.
// Gives the staging folder.
fs::path plantInterruptedExport(const fs::path& beside, const std::string& name, const fs::path& notes,
                                const std::string& leaf = "Out.pollwick", std::optional<fs::path> destination = {},
                                std::optional<fs::path> noted = {}) {
  const fs::path staging = beside / name;
  writeFile(staging / leaf / "manifest.json", "earlier");
  fs::permissions(staging, fs::perms::owner_all);
  struct stat st {};
  EXPECT_EQ(::lstat((staging / leaf).c_str(), &st), 0);
  ProjectFolder::Status status;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  const Bytes bytes = ResearchProject::earlierExportNote(status, destination ? *destination : beside / leaf);
  writeFile(staging / std::string(ResearchProject::earlierExportNoteName), std::string(bytes.begin(), bytes.end()));
  writeFile(notes / name, (noted ? *noted : beside).string());
  fs::permissions(notes, fs::perms::owner_all);
  return staging;
}

// An interrupted export's staging folder that holds the earlier export its
// note names: the sweep moves that to the Trash, recorded at the
// destination, and removes the rest; while the Trash refuses it, the folder
// stays whole and the sweep says where the earlier export is and why. One
// whose note names another file (the new export, swapped back) is removed as
// any other.
TEST_F(StagingTest, AnInterruptedExportsEarlierExportGoesToTheTrashNeverAway) {
  const fs::path beside = parent / "beside";
  const fs::path destination = beside / "Out.pollwick";
  const std::string held = ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41C";
  const std::string swappedBack = ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41B";
  ProjectEnvironment environment = env.environment();
  environment.trash = parent / "trash";
  environment.stagingNotes = parent / "notes";
  plantInterruptedExport(beside, held, environment.stagingNotes);
  // Swapped back: the noted export is at the destination, and the new one
  // in the staging folder.
  plantInterruptedExport(beside, swappedBack, environment.stagingNotes);
  fs::rename(beside / swappedBack / "Out.pollwick", destination);
  writeFile(beside / swappedBack / "Out.pollwick" / "manifest.json", "new");

  writeFile(parent / "trash", "not a folder");
  ResearchProject::StagingSweep sweep = ResearchProject::removeAbandonedStaging(beside, environment);
  EXPECT_EQ(sweep.removed, std::vector<std::string>{swappedBack});
  EXPECT_TRUE(sweep.trashed.empty());
  ASSERT_EQ(sweep.untrashed.size(), 1u);
  EXPECT_EQ(sweep.untrashed[0].destination, destination);
  EXPECT_EQ(sweep.untrashed[0].location, beside / held / "Out.pollwick");
  EXPECT_TRUE(sweep.untrashed[0].reason.ends_with(": Not a directory.")) << sweep.untrashed[0].reason;
  EXPECT_TRUE(sweep.leftAlone.empty());
  EXPECT_EQ(readFile(beside / held / "Out.pollwick" / "manifest.json"), "earlier");

  fs::remove(parent / "trash");
  sweep = ResearchProject::removeAbandonedStaging(beside, environment);
  EXPECT_EQ(sweep.removed, std::vector<std::string>{held});
  EXPECT_EQ(sweep.trashed, std::vector<fs::path>{destination});
  EXPECT_TRUE(sweep.untrashed.empty());
  EXPECT_EQ(namesIn(beside), std::vector<std::string>{"Out.pollwick"});
  EXPECT_EQ(readFile(parent / "trash" / "files" / "Out.pollwick" / "manifest.json"), "earlier");
  EXPECT_NE(readFile(parent / "trash" / "info" / "Out.pollwick.trashinfo")
                .find("\nPath=" + trashInfoEscapedPath(destination.string()) + "\n"),
            std::string::npos);
}

// A planted staging folder whose note would have the Trash record its item
// at any place (a restore from a file manager writes it there) is never
// followed: only a folder of the user's own notes naming the swept folder,
// private and the user's, holding an item of the user's, recorded directly
// in the swept folder. Each of the others is left whole and said.
TEST_F(StagingTest, ASweepFollowsOnlyTheNoteOfAnExportOfTheUsersOwn) {
  const std::string name = ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41C";
  const bool asRoot = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<fs::path(const fs::path& beside, const fs::path& notes)> plant;
  } cases[] = {
      {"recorded at a file elsewhere",
       [&](const fs::path& beside, const fs::path& notes) {
         return plantInterruptedExport(beside, name, notes, ".bashrc", parent / "home" / ".bashrc");
       }},
      {"recorded below the swept folder",
       [&](const fs::path& beside, const fs::path& notes) {
         fs::create_directories(beside / "inner");
         return plantInterruptedExport(beside, name, notes, "Out.pollwick", beside / "inner" / "Out.pollwick");
       }},
      {"not in the notes",
       [&](const fs::path& beside, const fs::path& notes) {
         const fs::path staging = plantInterruptedExport(beside, name, notes);
         fs::remove(notes / name);
         return staging;
       }},
      {"noted for another folder",
       [&](const fs::path& beside, const fs::path& notes) {
         return plantInterruptedExport(beside, name, notes, "Out.pollwick", std::nullopt, parent.path());
       }},
      {"open to others",
       [&](const fs::path& beside, const fs::path& notes) {
         const fs::path staging = plantInterruptedExport(beside, name, notes);
         fs::permissions(staging, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
         return staging;
       }},
      {"noted in notes open to others",
       [&](const fs::path& beside, const fs::path& notes) {
         const fs::path staging = plantInterruptedExport(beside, name, notes);
         fs::permissions(notes, fs::perms::all);
         return staging;
       }},
      {"another user's folder",
       [&](const fs::path& beside, const fs::path& notes) {
         const fs::path staging = plantInterruptedExport(beside, name, notes);
         EXPECT_EQ(::lchown(staging.c_str(), 65534, 65534), 0);
         return staging;
       }},
      {"another user's export",
       [&](const fs::path& beside, const fs::path& notes) {
         const fs::path staging = plantInterruptedExport(beside, name, notes);
         EXPECT_EQ(::lchown((staging / "Out.pollwick").c_str(), 65534, 65534), 0);
         return staging;
       }},
  };
  ProjectEnvironment environment = env.environment();
  environment.trash = parent / "trash";
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what).starts_with("another user's") && !asRoot) {
      // Only root can give a file away; CI runs as root.
      continue;
    }
    const fs::path beside = parent / std::to_string(++number);
    environment.stagingNotes = beside / "notes";
    const fs::path staging = c.plant(beside, environment.stagingNotes);
    const std::vector<std::string> before = namesIn(staging);
    const ResearchProject::StagingSweep sweep = ResearchProject::removeAbandonedStaging(beside, environment);
    EXPECT_EQ(sweep.leftAlone, std::vector<fs::path>{staging});
    EXPECT_TRUE(sweep.removed.empty());
    EXPECT_TRUE(sweep.trashed.empty());
    EXPECT_EQ(namesIn(staging), before);
    EXPECT_FALSE(fs::exists(parent / "trash" / "files"));
  }

  // Without a notes folder no note is followed; as its maker left it, it is.
  const fs::path beside = parent / "own";
  environment.stagingNotes.clear();
  const fs::path staging = plantInterruptedExport(beside, name, beside / "notes");
  EXPECT_EQ(ResearchProject::removeAbandonedStaging(beside, environment).leftAlone, std::vector<fs::path>{staging});
  environment.stagingNotes = beside / "notes";
  const ResearchProject::StagingSweep sweep = ResearchProject::removeAbandonedStaging(beside, environment);
  EXPECT_TRUE(sweep.leftAlone.empty());
  EXPECT_EQ(sweep.trashed, std::vector<fs::path>{beside / "Out.pollwick"});
  EXPECT_EQ(readFile(parent / "trash" / "files" / "Out.pollwick" / "manifest.json"), "earlier");
}

// Runs each operation into `folder` in a child that an alarm ends (so that
// a wait fails instead of hanging) and asks that it was refused.
bool everyOperationIsRefused(const std::vector<std::function<void(const fs::path&, ProjectFileSystem&)>>& runs,
                             const fs::path& folder) {
  const std::string refusal = "Choose another folder: this one holds Pollwick's own staging notes.";
  bool refused = true;
  for (const auto& run : runs) {
    refused = refused && testing::failureInChild([&] {
                           FaultInjectingFileSystem files;
                           try {
                             run(folder, files);
                           } catch (const ResearchProjectFailure& failure) {
                             return failure.error.message() == refusal;
                           }
                           return false;
                         }) == "";
  }
  return refused;
}

// The notes folder, a staging folder a killed maker left, and every folder
// inside either, reached by their names or through a link: no creation or
// copy goes there (its maker would wait for the notes' lock it holds, or
// its package would be swept away), and nothing is left there or noted.
TEST_F(StagingTest, TheNotesFolderAndStagingFoldersAreRefusedAsThePlaceOfAPackage) {
  notes = parent / "library" / ".notes";
  const fs::path leftover = parent / "beside" / ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41F.pollwick-copying";
  const fs::path exported = parent / "beside" / ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41E";
  fs::create_directories(*notes / "sub");
  fs::create_directories(leftover / "sub" / "deeper");
  fs::create_directories(exported / "sub");
  fs::create_directory_symlink(*notes, parent / "to-notes");
  fs::create_directory_symlink(leftover, parent / "to-leftover");
  fs::create_directory_symlink(exported / "sub", parent / "to-exported-sub");
  std::vector<std::function<void(const fs::path&, ProjectFileSystem&)>> runs;
  std::vector<std::string> names;
  for (const Operation& operation : operations()) {
    runs.push_back(operation.run);
    names.push_back(operation.name);
  }
  for (const fs::path& folder : {*notes, parent / "to-notes", *notes / "sub", *notes / "sub" / "..", leftover,
                                 parent / "to-leftover", leftover / "sub" / "deeper", parent / "to-leftover" / "sub",
                                 exported / "sub", parent / "to-exported-sub"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_TRUE(everyOperationIsRefused(runs, folder));
    EXPECT_EQ(namesIn(*notes), std::vector<std::string>{"sub"});
    EXPECT_TRUE(namesIn(*notes / "sub").empty());
    EXPECT_EQ(namesIn(leftover / "sub"), std::vector<std::string>{"deeper"});
    EXPECT_TRUE(namesIn(leftover / "sub" / "deeper").empty());
    EXPECT_TRUE(namesIn(exported / "sub").empty());
  }
}

// A bind mount of a staging folder, or of a folder inside one, is refused
// as well: by the folder that was bound, as the mount table names it, and
// for a staging folder the notes name, by its device and inode.
TEST_F(StagingTest, ABindMountOfAStagingFolderIsRefusedAsThePlaceOfAPackage) {
  if (const std::string why = testing::privateMountsUnavailable(); !why.empty()) POLLWICK_SKIP_FOR_WANT(why);
  notes = parent / "library" / ".notes";
  const std::string name = ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41E";
  const fs::path exported = parent / "beside" / name;
  fs::create_directories(*notes);
  fs::create_directories(exported / "sub");
  writeFile(*notes / name, (parent / "beside").string());
  for (const char* bound : {"bound", "bound-sub", "bound-notes"}) fs::create_directories(parent / bound);
  std::vector<std::function<void(const fs::path&, ProjectFileSystem&)>> runs;
  for (const Operation& operation : operations()) runs.push_back(operation.run);
  EXPECT_EQ(testing::failureInPrivateMounts([&] {
              EXPECT_TRUE(testing::bindMount(exported, parent / "bound"));
              EXPECT_TRUE(testing::bindMount(exported / "sub", parent / "bound-sub"));
              EXPECT_TRUE(testing::bindMount(*notes, parent / "bound-notes"));
              for (const fs::path& folder : {parent / "bound", parent / "bound" / "sub", parent / "bound-sub",
                                             parent / "bound-notes"}) {
                SCOPED_TRACE(folder.string());
                EXPECT_TRUE(everyOperationIsRefused(runs, folder));
              }
              EXPECT_EQ(namesIn(exported), std::vector<std::string>{"sub"});
              EXPECT_TRUE(namesIn(exported / "sub").empty());
              return !::testing::Test::HasFailure();
            }),
            "");
}

// No sweep waits for a lock its own process holds: a note naming the notes
// folder itself (directly or through a link, as a maker that waited there
// for ever left it) goes without a wait, and a noted folder whose lock this
// process holds is passed over until it is given back.
TEST_F(StagingTest, NoSweepWaitsForALockItsOwnProcessHolds) {
  notes = parent / "library" / ".notes";
  const fs::path busy = parent / "busy";
  const std::string killed = ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41F.pollwick-copying";
  const std::string self = ".0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41E.pollwick-copying";
  const std::string linked = ".ProjectExport-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41D";
  fs::create_directories(*notes);
  fs::create_directory_symlink(*notes, parent / "to-notes");
  writeFile(*notes / self, notes->string());
  writeFile(*notes / linked, (parent / "to-notes").string());
  writeFile(*notes / killed, busy.string());
  writeFile(busy / killed / "manifest.json", "12345");

  EXPECT_EQ(testing::failureInChild([&] {
              const ProjectFolder folder = ProjectFolder::open(busy);
              const ProjectFolder::ExclusiveUse turn(folder);
              return ResearchProject::removeNotedStaging(*notes, env.environment()).empty() &&
                     ResearchProject::removeAbandonedStaging(busy, env.environment()).removed.empty() &&
                     namesIn(*notes) == std::vector<std::string>{killed};
            }),
            "");
  EXPECT_EQ(namesIn(*notes), std::vector<std::string>{killed});
  EXPECT_EQ(namesIn(busy), std::vector<std::string>{killed});

  // Given back, the folder is swept and its note goes.
  EXPECT_EQ(testing::failureInChild([&] {
              return ResearchProject::removeNotedStaging(*notes, env.environment()) ==
                     std::vector<ResearchProject::NotedStagingSweep>{{busy, {{killed}, 5}}};
            }),
            "");
  EXPECT_TRUE(namesIn(*notes).empty());
  EXPECT_TRUE(namesIn(busy).empty());
}

}  // namespace
}  // namespace pollwick
