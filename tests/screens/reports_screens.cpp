// The Report Studio page: with nothing built ("No Report", the device
// analysis of no device), and a device analysis report built, its PDF in
// the preview under its page count, also at the page's least width.

#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app_model_world.hpp"
#include "pollwick/app_reports/report_studio.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_reports/report_studio_view.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace reports_screens {

ui::Dialogs& dialogs() {
  static ui::QtDialogs d;
  return d;
}

// A keyboard connected and its device analysis report built and rendered.
testing::AppModelWorld& builtWorld() {
  static std::unique_ptr<testing::AppModelWorld> w = [] {
    auto made = std::make_unique<testing::AppModelWorld>();
    AppModel& model = *made->model;
    USBDevice keyboard = testing::listedDevice(3, "Desk Keyboard", 0x0042);
    keyboard.manufacturer = Observed<std::string>("Example Devices");
    keyboard.registryPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    model.upsertDevice(keyboard);
    ReportStudioState& state = model.lab().reports;
    state.extraConditions.set("Room temperature: 21 °C\nCable: 1 m USB-C");
    ReportMaking making = ReportMaking::forThisMachine(generatorText());
    making.now = [] { return Date::fromUnixSeconds(1'797'460'000); };
    ReportStudio::buildReport(model, state, making);
    for (int i = 0; i < 4; ++i) {
      state.assembly.wait();
      state.render.wait();
      made->world->runReady();
    }
    return made;
  }();
  return *w;
}

// The preview loads and draws its pages on threads of its own: give them
// time to land.
void drawPDFPages() {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 1500) {
    QApplication::processEvents();
    QThread::msleep(20);
  }
}

}  // namespace reports_screens

void addReportsScreens(std::vector<Screen>& screens) {
  using namespace reports_screens;
  screens.push_back({"report-studio-empty", QSize(900, 600), [] {
                       static auto empty = std::make_unique<testing::AppModelWorld>();
                       return new ui::ReportStudioView(*empty->model, dialogs());
                     }, {}});
  screens.push_back({"report-studio-built", QSize(1100, 720),
                     [] { return new ui::ReportStudioView(*builtWorld().model, dialogs()); },
                     [](QWidget*) { drawPDFPages(); }});
  // The narrowest the page goes: the form's and the preview's least widths.
  screens.push_back({"report-studio-built-narrow", QSize(780, 560),
                     [] { return new ui::ReportStudioView(*builtWorld().model, dialogs()); },
                     [](QWidget*) { drawPDFPages(); }});
}

}  // namespace pollwick::screens
