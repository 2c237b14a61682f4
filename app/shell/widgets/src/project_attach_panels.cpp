#include "pollwick/ui_shell/project_attach_panels.hpp"

#include <memory>
#include <utility>

#include <QCoreApplication>

#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {

namespace {
QString text(const char* source) { return QCoreApplication::translate("ProjectAttach", source); }
}  // namespace

void chooseProjectAndAttach(Dialogs& dialogs, QWidget* parent, ResearchProjects& research,
                            std::vector<ProjectAttach::Item> items, AttachDone done) {
  FolderRequest request{text("Choose a Pollwick research project (.pollwick). The files are added as new items; "
                             "nothing in the project is changed."),
                        text("Choose")};
  request.kind = FileKind::projects;
  request.package = true;
  request.title = text("Add to Project");
  std::weak_ptr<ResearchProjects> weak = research.shared_from_this();
  dialogs.chooseFolder(parent, request,
                       [weak, items = std::move(items), done = std::move(done)](
                           std::optional<std::filesystem::path> chosen) mutable {
                         auto controller = weak.lock();
                         if (!chosen || !controller) return done(std::nullopt);
                         if (auto refused = ProjectAttach::refusedPackage(*chosen)) return done(std::move(refused));
                         ProjectAttach::add(*controller, std::move(items), *chosen, std::nullopt,
                                            [done](ProjectAttach::Outcome outcome) { done(std::move(outcome)); });
                       });
}

void attachToNewProject(Dialogs& dialogs, QWidget* parent, ResearchProjects& research,
                        std::vector<ProjectAttach::Item> items, const std::string& title, AttachDone done) {
  // In the folder of projects, as New Project…'s folder panel.
  const SaveRequest request{qstr(ProjectAttach::proposedPackageName(title)),
                            text("Pollwick research project (*.pollwick)"), QStringLiteral("pollwick"),
                            FileKind::projects};
  std::weak_ptr<ResearchProjects> weak = research.shared_from_this();
  dialogs.chooseSave(parent, request,
                     [weak, items = std::move(items), done = std::move(done)](
                         std::optional<std::filesystem::path> chosen) mutable {
                       auto controller = weak.lock();
                       if (!chosen || !controller) return done(std::nullopt);
                       const auto location = ProjectAttach::newPackageLocation(*chosen);
                       ProjectAttach::add(*controller, std::move(items), location,
                                          ProjectAttach::newPackageTitle(location),
                                          [done](ProjectAttach::Outcome outcome) { done(std::move(outcome)); });
                     });
}

void chooseSaveFolder(Dialogs& dialogs, QWidget* parent, const QString& message,
                      std::function<void(std::optional<std::filesystem::path>)> done, FileKind kind) {
  dialogs.chooseFolder(parent, FolderRequest{message, text("Save Here"), kind}, std::move(done));
}

void writeFilesToChosenFolder(Dialogs& dialogs, QWidget* parent, std::vector<GeneratedFile> files,
                              const QString& message, FolderWriteDone done) {
  chooseSaveFolder(dialogs, parent, message,
                   [files = std::move(files), done = std::move(done)](std::optional<std::filesystem::path> folder) {
                     if (!folder) return done(std::nullopt);
                     done(writeFilesToFolder(*folder, files));
                   });
}

}  // namespace pollwick::ui
