#pragma once

// The panels in front of ProjectAttach and of saving generated files into a
// folder: choosing a research project to add to, naming a new one, and
// choosing the folder a set of files goes into. Every answer arrives
// through a callback; a cancelled panel answers nothing (std::nullopt) and
// changes nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QString>

#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/app_shell/project_attach.hpp"
#include "pollwick/ui_kit/file_folders.hpp"

class QWidget;

namespace pollwick {
class ResearchProjects;
}

namespace pollwick::ui {

class Dialogs;

using AttachDone = std::function<void(std::optional<ProjectAttach::Outcome>)>;

// The folder panel "Add to Project", starting in the folder of projects; a
// choice whose extension isn't exactly "pollwick" is refused, else the items
// are added to it.
void chooseProjectAndAttach(Dialogs& dialogs, QWidget* parent, ResearchProjects& research,
                            std::vector<ProjectAttach::Item> items, AttachDone done);
// The save panel "New Research Project", proposing safeFileBaseName(title)
// + ".pollwick" in the folder of projects (FileKind::projects, as New
// Project… offers); the package made there (".pollwick" added when missing)
// is titled with the chosen name, takes the items and opens.
void attachToNewProject(Dialogs& dialogs, QWidget* parent, ResearchProjects& research,
                        std::vector<ProjectAttach::Item> items, const std::string& title, AttachDone done);

// A folder panel with `message` and the prompt "Save Here", starting in
// the folder of `kind`.
void chooseSaveFolder(Dialogs& dialogs, QWidget* parent, const QString& message,
                      std::function<void(std::optional<std::filesystem::path>)> done,
                      FileKind kind = FileKind::other);
// chooseSaveFolder, then writeFilesToFolder there: the number of files
// written or the first error; nothing when cancelled.
using FolderWriteDone = std::function<void(std::optional<std::variant<std::size_t, std::string>>)>;
void writeFilesToChosenFolder(Dialogs& dialogs, QWidget* parent, std::vector<GeneratedFile> files,
                              const QString& message, FolderWriteDone done);

}  // namespace pollwick::ui
