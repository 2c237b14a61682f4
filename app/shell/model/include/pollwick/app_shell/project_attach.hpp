#pragma once

// Adding generated files (a report's exports, a test run's result files,
// sample code) to a research project as new items: to a package that
// exists, or to one created for them. The panels that choose the package
// are the widgets' (ui_shell's project_attach_panels.hpp); this is the work
// and its words.
//
// The store calls run on the research controller's serial worker, in order
// with its own, so no window waits for a large project's verification; the
// outcome comes back on the main thread. A package the controller has open
// for editing is added to through the controller's change runner (opening
// it a second time would fail on the controller's own lock).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {

class ResearchProjects;

namespace ProjectAttach {

// One file to add.
struct Item {
  Bytes data;
  ResearchItemKind kind = ResearchItemKind::attachments;
  std::string fileName;     // kept as the item's originalFileName; names it in the message
  std::string displayName;  // the item's name in the project
};

// What came of it: success, and the sentence for the user.
struct Outcome {
  bool success = false;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

using Done = std::function<void(Outcome)>;

// Adds `items` to the package `url`: created with `newTitle` (no tags) when
// one is given, else opened for editing (a lock is never overridden). The
// items go in one by one, in order; the first failure stops the rest (the
// items added before it stay). The project is closed afterwards unless it
// is the controller's open project; a project created here is then opened
// by the controller (which asks first when note drafts would go), as one
// made by New Project… is. `done` runs on the main thread.
void add(ResearchProjects& controller, std::vector<Item> items, std::filesystem::path url,
         std::optional<std::string> newTitle, Done done);

// The work itself on the calling thread (the worker): create or open, add,
// close. Never throws.
Outcome addToPackage(const std::vector<Item>& items, const std::filesystem::path& url,
                     const std::optional<std::string>& newTitle, const std::string& generator,
                     const ProjectEnvironment& environment = {});

// A chosen package whose extension isn't exactly "pollwick": the refusal.
std::optional<Outcome> refusedPackage(const std::filesystem::path& chosen);
// The name the new-project panel proposes: safeFileBaseName(title) +
// ".pollwick".
std::string proposedPackageName(std::string_view title);
// The package a save panel's choice names: unchanged when its extension is
// exactly "pollwick", else with ".pollwick" appended.
std::filesystem::path newPackageLocation(const std::filesystem::path& chosen);
// A new package's title: its name without the extension.
std::string newPackageTitle(const std::filesystem::path& location);

}  // namespace ProjectAttach

}  // namespace pollwick
