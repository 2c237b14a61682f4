#pragma once

// The research controller over real packages in temporary folders, with
// manual executors for the main thread and the worker, temporary XDG
// folders (the library and the settings), a recording owner and scripted
// panels.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "external_tools.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"

namespace pollwick::research_test {

inline ByteSpan bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records the controller's console lines and pane switches.
class RecordingOwner final : public ResearchOwner {
 public:
  void appendConsole(ConsoleEntry::Level level, std::string_view message) override {
    lines.push_back({level, std::string(message)});
  }
  void showProjects() override { ++projectsShown; }
  std::string_view applicationVersion() const override { return "9.8.7"; }
  void openInspectorPane() override { ++inspectorShown; }
  void openDiscoveryPane() override { ++discoveryShown; }
  Lab& lab() const override {
    if (!labModel) throw std::logic_error("this test has no Lab");
    return *labModel;
  }
  void visitDescriptorBuffers(const DescriptorVisit& visit) const override {
    for (const auto& [registryID, blobs] : buffers) visit(registryID, blobs);
  }

  std::vector<std::pair<ConsoleEntry::Level, std::string>> lines;
  int projectsShown = 0;
  int inspectorShown = 0;
  int discoveryShown = 0;
  // The workspace model, for the tests that need one (research_lab_world.hpp).
  std::shared_ptr<Lab> labModel;
  // Descriptor buffers read, by registry ID.
  std::map<std::uint64_t, std::vector<DescriptorBlob>> buffers;
};

// Answers the panels as the test says, and records the questions.
class ScriptedPanels final : public ProjectPanels {
 public:
  void chooseProject(bool readOnly, PathAnswer answer) override {
    chosenReadOnly.push_back(readOnly);
    answer(choice);
  }
  void confirmDiscardingDrafts(std::size_t count, std::string_view title, Answer answer) override {
    questions.push_back(discardMessage(count, title));
    answer(discard);
  }
  void askAboutDraftsBeforeQuitting(std::size_t count, std::string_view title, DraftsAnswerHandler answer) override {
    quitQuestions.push_back(discardMessage(count, title));
    answer(quitAnswer);
  }
  void chooseExportDestination(bool asZIP, std::string_view proposedName, PathAnswer answer) override {
    proposed.push_back(std::string(proposedName) + (asZIP ? " (ZIP)" : ""));
    answer(saveChoice);
  }
  void chooseCopyDestination(std::string_view proposedName, PathAnswer answer) override {
    proposed.push_back(std::string(proposedName));
    answer(saveChoice);
  }

  void chooseFiles(std::string_view message, FilesAnswer answer) override {
    fileMessages.push_back(std::string(message));
    answer(files);
  }

  std::optional<std::filesystem::path> choice;
  // What the files panel answers, and the messages it showed.
  std::vector<std::filesystem::path> files;
  std::vector<std::string> fileMessages;
  // What the save panels answer, and the names they proposed.
  std::optional<std::filesystem::path> saveChoice;
  std::vector<std::string> proposed;
  std::vector<bool> chosenReadOnly;
  bool discard = false;
  std::vector<std::string> questions;
  // What the question before quitting answers, and its messages.
  DraftsAnswer quitAnswer = DraftsAnswer::cancel;
  std::vector<std::string> quitQuestions;
};

class ResearchWorld {
 public:
  using Level = ConsoleEntry::Level;

  explicit ResearchWorld(ProjectEnvironment projects = {}) { make(std::move(projects)); }
  ~ResearchWorld() {
    research.reset();
    worker->stop();
    main->stop();
  }
  ResearchWorld(const ResearchWorld&) = delete;
  ResearchWorld& operator=(const ResearchWorld&) = delete;

  // A new controller on the same executors and settings (a new run).
  void make(ProjectEnvironment projects = {}) {
    ResearchEnvironment environment;
    environment.main = main;
    environment.worker = worker;
    environment.settings = settings;
    environment.projects = std::move(projects);
    environment.now = [this] { return now; };
    research = ResearchProjects::create(std::move(environment));
    research->setApp(owner);
    research->setPanels(panels);
  }

  // Runs the worker and the main thread in turn until neither has work.
  void settle() {
    while (worker->runReady() + main->runReady() > 0) {
    }
  }

  // A closed package titled `title` at folder/name (the outside folder
  // when none is given).
  std::filesystem::path package(const std::string& name, const std::string& title,
                                std::optional<std::filesystem::path> folder = std::nullopt) {
    const auto url = (folder ? *folder : outside.path()) / name;
    ResearchProject::create(url, title, {}, "test")->close();
    return url;
  }
  std::filesystem::path library() const { return Lab::storageFolder("Projects"); }

  // Opens `url` and lets everything run.
  void open(const std::filesystem::path& url, bool readOnly = false, bool overrideLock = false) {
    research->open(url, readOnly, overrideLock);
    settle();
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& [level, text] : owner->lines) out.push_back(text);
    return out;
  }
  std::pair<Level, std::string> lastLine() const {
    return owner->lines.empty() ? std::pair<Level, std::string>{} : owner->lines.back();
  }
  static bool locked(const std::filesystem::path& url) {
    return std::filesystem::exists(url / ResearchProject::lockFileName);
  }

  testing::TemporaryXDGFolders xdg;
  testing::TemporaryFolder outside{"pollwick-outside-"};
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
  std::shared_ptr<Settings> settings = std::make_shared<Settings>(xdg::settingsFile(), main);
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  Date now = Date::fromUnixSeconds(1'797'460'000);
  std::shared_ptr<ResearchProjects> research;
};

}  // namespace pollwick::research_test
