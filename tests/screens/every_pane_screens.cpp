// Every navigator pane in the main window at 1280×800 with the inspector
// switched on, with every area's panes registered: a common laptop screen,
// where a pane's least width decides whether the inspector column shows.

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "app_model_world.hpp"
#include "every_area_panes.hpp"
#include "pollwick/app_shell/shell_rules.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace every_pane_screens {
// Every recorded machine of the fixtures.
testing::AppModelWorld& world() {
  return testing::worldFor<struct Tag>(
      [](testing::AppModelWorld& made) { made.addRecordings(testing::umockdevRecordings()); });
}

// "Device Control Studio" → "device-control-studio".
std::string slug(std::string_view title) {
  std::string out;
  for (const char c : title) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}
}  // namespace every_pane_screens

void addEveryPaneScreens(std::vector<Screen>& screens) {
  using namespace every_pane_screens;
  for (const auto& section : shell::navigatorSections()) {
    for (const auto& row : section.rows) {
      // The Remote Lab's own screens show it in the main window.
      if (row.kind == WorkspaceSelection::Kind::remoteLab) continue;
      const WorkspaceSelection::Kind kind = row.kind;
      screens.push_back({"pane-" + slug(row.title) + "-1280x800-inspector", QSize(1280, 800),
                         [kind] {
                           AppModel& model = *world().model;
                           model.showInspector.set(true);
                           return areaMainWindow(model, testing::registerEveryArea, WorkspaceSelection::of(kind));
                         },
                         {}, true});
    }
  }
}

}  // namespace pollwick::screens
