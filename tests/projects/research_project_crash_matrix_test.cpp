// The crash matrix of the journaled save: a save is stopped at each of its
// file-system calls in turn (each content write, the journal, the manifest,
// the previous manifest, the clean-up), by a failing call or by a crash that
// changes nothing from there on (with a write torn in half, or not). The
// next open for editing must then give a healthy package at the old or the
// new generation, never a mix, with every file either generation lists.

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/projects/fault_injecting_file_system.hpp"
#include "pollwick/projects/research_project.hpp"
#include "project_lifecycle_support.hpp"

namespace pollwick {
namespace {

using namespace project_test;
using OpenMode = ResearchProject::OpenMode;

enum class Stop {
  failingCall,  // the call fails (ENOSPC); the save handles it
  crash,        // the process stops before the call
  tornCrash,    // the process stops in the middle of the call, a write
};

std::string stopName(const ::testing::TestParamInfo<Stop>& info) {
  switch (info.param) {
    case Stop::failingCall: return "FailingCall";
    case Stop::crash: return "Crash";
    case Stop::tornCrash: return "TornCrash";
  }
  return "Unknown";
}

// The save under test replaces notes/a.md by notes/c.md, adds
// attachments/d.bin and keeps captures/t.pcapng.
const ItemFile kept = itemFile(ResearchItemKind::captures, "captures/t.pcapng", "pcapng bytes", 2);
const ItemFile replaced = itemFile(ResearchItemKind::notes, "notes/a.md", "# A", 1);
const ItemFile written[] = {itemFile(ResearchItemKind::notes, "notes/c.md", "# C, the new text", 3),
                            itemFile(ResearchItemKind::attachments, "attachments/d.bin", "D", 4)};

class SaveCrashMatrix : public ::testing::TestWithParam<Stop> {
 protected:
  // A package at generation 2 holding the kept and the replaced item.
  std::filesystem::path makePackage(const TemporaryFolder& folder) const {
    const std::filesystem::path path = folder / "Matrix.pollwick";
    const auto project = ResearchProject::create(path, "Matrix", {}, "Pollwick", env.environment());
    saveItems(*project, {replaced, kept});
    project->close();
    return path;
  }

  // What a run of the save gave.
  struct Run {
    std::size_t start = 0;  // the index of the first call the save makes
    std::size_t end = 0;    // the index of the one after its last
    bool reportedFailure = false;
    std::shared_ptr<ResearchProject> project;  // the object that saved, still open; none after a crash
  };

  // Runs the save on an object opened through `fileSystem`.
  Run runSave(const std::filesystem::path& path, FaultInjectingFileSystem& fileSystem,
              const std::function<void()>& arm) const {
    Run run;
    run.project =
        ResearchProject::open(path, OpenMode::readWrite, false, "Pollwick", {}, env.environment(&fileSystem));
    run.start = fileSystem.calls();
    arm();
    try {
      saveItems(*run.project, {written[0], written[1]}, {replaced.item.path}, "replace notes/a.md");
    } catch (const std::exception&) {
      run.reportedFailure = true;
    }
    run.end = fileSystem.calls();
    fileSystem.clearFaults();
    // A crashed session is dropped without closing, as a stopped process is.
    if (fileSystem.crashed()) run.project.reset();
    return run;
  }

  // The manifest the save makes of `old`.
  ResearchProjectManifest newManifestOf(ResearchProjectManifest old) const {
    old.items = {kept.item, written[0].item, written[1].item};
    old.saveGeneration += 1;
    old.modifiedAt = env.now();
    return old;
  }

  TestEnvironment env;
};

TEST_P(SaveCrashMatrix, EveryStepRecoversToOneWholeGeneration) {
  // A save without faults gives the calls to stop at.
  TemporaryFolder first;
  const std::filesystem::path firstPath = makePackage(first);
  FaultInjectingFileSystem counting;
  counting.skipSyncs();
  const Run firstRun = runSave(firstPath, counting, [] {});
  firstRun.project->close();
  const std::size_t firstCall = firstRun.start;
  const std::size_t endCall = firstRun.end;
  ASSERT_FALSE(firstRun.reportedFailure);
  ASSERT_EQ(ResearchProject::readManifest(firstPath / "manifest.json").manifest,
            newManifestOf(ResearchProject::readManifest(firstPath / "manifest.previous.json").manifest));
  const std::vector<std::string> calls(counting.log().begin() + static_cast<std::ptrdiff_t>(firstCall),
                                       counting.log().begin() + static_cast<std::ptrdiff_t>(endCall));
  ASSERT_GT(calls.size(), 20u);

  for (std::size_t call = 1; call <= calls.size(); ++call) {
    const std::string& line = calls[call - 1];
    if (GetParam() == Stop::tornCrash && !line.starts_with("write ")) continue;
    SCOPED_TRACE(fmt::format("stopped at call {}: {}", call, line));

    TemporaryFolder folder;
    const std::filesystem::path path = makePackage(folder);
    // The two generations a stopped save may end at.
    const ResearchProjectManifest oldManifest = ResearchProject::readManifest(path / "manifest.json").manifest;
    const ResearchProjectManifest newManifest = newManifestOf(oldManifest);
    FaultInjectingFileSystem fileSystem;
    fileSystem.skipSyncs();
    const Run run = runSave(path, fileSystem, [&] {
      if (GetParam() == Stop::failingCall) {
        fileSystem.failAt(call, ENOSPC);
      } else {
        fileSystem.crashAt(call, GetParam() == Stop::tornCrash);
      }
    });

    const bool crashed = GetParam() != Stop::failingCall;
    std::optional<bool> reportedNew;
    std::optional<ResearchProjectManifest> savedAgain;
    if (!crashed) {
      // What the save reports is what the package holds: a failure the old
      // generation, a success the new one; and the same object saves again
      // on top of it, healthily.
      ASSERT_TRUE(run.project);
      reportedNew = !run.reportedFailure;
      const ResearchProjectManifest reported = *reportedNew ? newManifest : oldManifest;
      EXPECT_EQ(ResearchProject::readManifest(path / "manifest.json").manifest, reported);
      EXPECT_EQ(run.project->manifest(), reported);
      if (run.reportedFailure) {
        EXPECT_FALSE(std::filesystem::exists(path / ".pollwick-journal.json"));
      }
      saveItems(*run.project, {itemFile(ResearchItemKind::notes, "notes/e.md", "# E", 5)});
      EXPECT_TRUE(run.project->verification().isHealthy());
      savedAgain = run.project->manifest();
      EXPECT_EQ(ResearchProject::readManifest(path / "manifest.json").manifest, *savedAgain);
      run.project->close();
    } else {
      // A crashed session's lock blocks editing until an open forces it.
      EXPECT_EQ(projectErrorOf([&] {
                  (void)ResearchProject::open(path, OpenMode::readWrite, false, "Pollwick", {}, env.environment());
                })->kind(),
                ResearchProjectError::Kind::locked);
    }
    const auto project =
        ResearchProject::open(path, OpenMode::readWrite, crashed, "Pollwick", {}, env.environment());
    const ResearchProjectManifest manifest = project->manifest();
    bool atNew = false;
    if (savedAgain) {
      ASSERT_EQ(manifest, *savedAgain);
      atNew = *reportedNew;
    } else {
      ASSERT_TRUE(manifest == oldManifest || manifest == newManifest) << manifest.saveGeneration;
      atNew = manifest == newManifest;
    }

    EXPECT_FALSE(project->isReadOnly());
    EXPECT_FALSE(std::filesystem::exists(path / ".pollwick-journal.json"));
    const ProjectVerification& verification = project->verification();
    EXPECT_TRUE(verification.isHealthy());
    // The only file outside the generation may be the replaced note whose
    // removal failed after the new manifest was written.
    for (const ProjectIntegrityIssue& issue : verification.issues) {
      EXPECT_TRUE(atNew && issue.path == replaced.item.path) << issue.description();
    }

    const ProjectRecovery recovery = project->recovery();
    if (savedAgain) {
      EXPECT_EQ(recovery, ProjectRecovery{});
    }
    if (atNew) {
      EXPECT_TRUE(recovery == ProjectRecovery{} ||
                  recovery == ProjectRecovery{ProjectRecovery::CompletedInterruptedSave{newManifest.saveGeneration}});
    } else {
      // A new file that reached its name before the save stopped is set
      // aside, never lost and never left in the package.
      std::vector<std::string> expectedMoved;
      for (const ItemFile& file : written) {
        const bool reachedItsName =
            std::any_of(fileSystem.log().begin(), fileSystem.log().end(), [&](const std::string& l) {
              return l.starts_with("rename ") && l.ends_with("→" + file.item.path);
            });
        EXPECT_FALSE(std::filesystem::exists(path / file.item.path)) << file.item.path;
        std::vector<std::string> copies;
        for (const std::string& f : filesBelow(path / ".recovered")) {
          if (f.ends_with("/" + file.item.path)) copies.push_back(f);
        }
        EXPECT_EQ(copies.size(), reachedItsName ? 1u : 0u) << file.item.path;
        for (const std::string& copy : copies) {
          EXPECT_EQ(readFile(path / ".recovered" / copy), file.content);
        }
        if (reachedItsName) expectedMoved.push_back(file.item.path);
      }
      const auto* back = recovery.as<ProjectRecovery::RolledBackInterruptedSave>();
      if (back != nullptr) {
        EXPECT_EQ(back->restoredGeneration, oldManifest.saveGeneration);
        EXPECT_EQ(back->movedFiles, expectedMoved);
      } else {
        EXPECT_EQ(recovery, ProjectRecovery{});
      }
    }

    // The package saves again.
    saveItems(*project, {itemFile(ResearchItemKind::notes, "notes/f.md", "# F", 6)});
    EXPECT_TRUE(project->verification().isHealthy());
    project->close();
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, SaveCrashMatrix, ::testing::Values(Stop::failingCall, Stop::crash, Stop::tornCrash),
                         stopName);

}  // namespace
}  // namespace pollwick
