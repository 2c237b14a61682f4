#pragma once

// The panels and questions of the research controller, without Qt: the
// application answers them with its dialogs, tests with a script. Every
// answer arrives through a callback, which may run before the call returns.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollwick {

class ProjectPanels {
 public:
  using PathAnswer = std::function<void(std::optional<std::filesystem::path>)>;
  using Answer = std::function<void(bool)>;
  using FilesAnswer = std::function<void(std::vector<std::filesystem::path>)>;
  enum class DraftsAnswer { save, discard, cancel };
  using DraftsAnswerHandler = std::function<void(DraftsAnswer)>;

  // The open panel's message and its two prompts.
  static constexpr std::string_view openMessage = "Choose a Pollwick research project (.pollwick).";
  static constexpr std::string_view openPrompt = "Open";
  static constexpr std::string_view openReadOnlyPrompt = "Open Read-Only";

  // The question before unsaved note drafts go with their project.
  static constexpr std::string_view discardTitle = "Discard unsaved notes?";
  static constexpr std::string_view discardButton = "Discard Changes";
  static constexpr std::string_view cancelButton = "Cancel";
  // Before quitting, the question offers to save the drafts first, under
  // "Save changes to the notes of “<title>” before quitting?".
  static constexpr std::string_view saveButton = "Save";
  static std::string quitTitle(std::string_view title);
  // "<n> notes of <title> have unsaved changes. They're lost when the
  // project closes.", or for one note "1 note of <title> has unsaved
  // changes. It's lost when the project closes."
  static std::string discardMessage(std::size_t count, std::string_view title);

  // The save panel of an export.
  static constexpr std::string_view exportPackageMessage =
      "Exports a verified copy of the project package, without lock or recovery files.";
  static constexpr std::string_view exportZIPMessage =
      "Exports a verified ZIP of the project, without lock or recovery files.";

  virtual ~ProjectPanels();

  // One project package (a folder); `answer` hears it, or nothing when the
  // user cancels.
  virtual void chooseProject(bool readOnly, PathAnswer answer) = 0;
  // Asks whether the drafts may go; true for "Discard Changes".
  virtual void confirmDiscardingDrafts(std::size_t count, std::string_view title, Answer answer) = 0;
  // Before quitting: whether the drafts are saved first ("Save"), may go
  // ("Discard Changes") or the program stays ("Cancel").
  virtual void askAboutDraftsBeforeQuitting(std::size_t count, std::string_view title, DraftsAnswerHandler answer) = 0;
  // Where an export goes: a project package (".pollwick") or, with
  // `asZIP`, a ZIP archive; `proposedName` is preset. The panel may create
  // folders; nothing is answered on cancel.
  virtual void chooseExportDestination(bool asZIP, std::string_view proposedName, PathAnswer answer) = 0;
  // Where a copy of an item's bytes goes, `proposedName` preset.
  virtual void chooseCopyDestination(std::string_view proposedName, PathAnswer answer) = 0;
  // Files to copy into the project (several may be chosen, no folders, no
  // filter); the panel shows `message` and the prompt "Add". Nothing, or
  // an empty list, when the user cancels.
  static constexpr std::string_view addFilesPrompt = "Add";
  virtual void chooseFiles(std::string_view message, FilesAnswer answer) = 0;
};

}  // namespace pollwick
