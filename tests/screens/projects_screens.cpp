// The Projects workspace: the pane with nothing open, the sidebar with the
// library, recent projects, the open project and an unreadable one; the
// lock alert, both damaged-manifest alerts and the new-project sheet.

#include <memory>

#include <QMessageBox>
#include <QVBoxLayout>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "no_dialogs.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/projects_view.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace projects_screens {

// Answers nothing: the screens open no panel.
using testing::NoDialogs;

NoDialogs& dialogs() {
  static NoDialogs d;
  return d;
}

// Nothing listed and nothing open.
testing::AppModelWorld& world() {
  static const auto w = std::make_unique<testing::AppModelWorld>();
  w->model->research().recents.set({});
  w->model->research().library.set({});
  return *w;
}

// The world with one project open and listings around it.
testing::AppModelWorld& filledWorld() {
  static const auto w = [] {
    auto made = std::make_unique<testing::AppModelWorld>();
    static testing::TemporaryFolder folder("pollwick-screens-projects-");
    const auto open = folder.path() / "Keyboard firmware study.pollwick";
    ResearchProject::create(open, "Keyboard firmware study", {"usb", "hid"}, "screens")->close();
    ResearchProjects& research = made->model->research();
    research.open(open, false, false);
    for (int i = 0; i < 5; ++i) {
      while (made->world->runReady() > 0) {
      }
    }
    const auto library = Lab::storageFolder("Projects");
    research.library.set({
        {library / "Lamp controller.pollwick", "Lamp controller", {}, Date::fromUnixSeconds(1'797'460'000), 12, {}},
        {library / "Sensor bring-up.pollwick", "Sensor bring-up", {}, Date::fromUnixSeconds(1'797'200'000), 4, {}},
        {library / "Old bench.pollwick", "Old bench", {}, std::nullopt, 0,
         std::string(ResearchProjects::unreadableManifestProblem)},
        {library / "Untitled.pollwick", "Untitled", {}, std::nullopt, 0, {}},
    });
    research.recents.set({
        {open.string(), "Keyboard firmware study", {}, {}},
        {"/media/usb-stick/shared/customer projects/2026/Returned units from the field.pollwick",
         "Returned units from the field", {}, {}},
    });
    return made;
  }();
  return *w;
}

QWidget* view(testing::AppModelWorld& w) { return new ui::ProjectsView(*w.model, dialogs()); }

// A dialog drawn inside a window-coloured page, at its top left.
QWidget* page(QWidget* dialog) {
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  dialog->setParent(page, Qt::Widget);
  layout->addWidget(dialog, 0, Qt::AlignTop | Qt::AlignLeft);
  layout->addStretch(1);
  return page;
}

ProjectOpenProblem lockProblem() {
  ProjectLockInfo lock;
  lock.generator = "Pollwick 1.4.0";
  lock.hostName = "lab-workstation";
  lock.processID = 48213;
  lock.createdAt = Date::fromUnixSeconds(1'797'431'405);
  return {ProjectOpenProblem::Locked{"/home/ana/Projects/Lamp controller.pollwick", lock}};
}

ProjectOpenProblem damaged(bool previous) {
  return {ProjectOpenProblem::DamagedManifest{"/home/ana/Projects/Lamp controller.pollwick",
                                              "The data couldn't be read because it isn't in the correct format.",
                                              previous}};
}

}  // namespace projects_screens

void addProjectsScreens(std::vector<Screen>& screens) {
  using namespace projects_screens;
  screens.push_back({"projects-empty", QSize(980, 600), [] { return view(world()); }, {}});
  screens.push_back({"projects-sidebar", QSize(980, 600), [] { return view(filledWorld()); }, {}});
  screens.push_back({"projects-lock-alert", QSize(620, 200), [] { return page(ui::makeProblemAlert(lockProblem(), nullptr)); }, {}});
  screens.push_back({"projects-damaged-alert", QSize(620, 200), [] { return page(ui::makeProblemAlert(damaged(true), nullptr)); }, {}});
  screens.push_back({"projects-damaged-alert-no-previous", QSize(620, 150),
                     [] { return page(ui::makeProblemAlert(damaged(false), nullptr)); }, {}});
  screens.push_back({"projects-trash-alert", QSize(620, 170), [] {
                       return page(ui::makeTrashAlert(
                           ProjectListing{"/home/ana/Projects/Lamp controller.pollwick", "Lamp controller"}, nullptr));
                     }, {}});
  screens.push_back({"projects-new-project-sheet", QSize(460, 230),
                     [] { return page(new ui::NewProjectSheet(*world().model, dialogs())); }, {}});
}

}  // namespace pollwick::screens
