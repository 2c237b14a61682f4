#include "pollwick/app_shell/app_commands.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"

namespace pollwick::shell {

using Kind = WorkspaceSelection::Kind;

namespace window_table {
constexpr std::array<WindowSpec, 4> windows{{
    {"main", "Pollwick", WindowKind::single, 980, 600, 1360, 860, "PollwickMainWindow"},
    {"monitor", "Live Signal Monitor", WindowKind::group, 900, 520, 1200, 760, ""},
    {"extensions", "Extensions", WindowKind::single, 760, 480, 980, 620, "PollwickExtensionsWindow"},
    {"remote-approval", "Remote Lab Request", WindowKind::floating, 0, 0, 0, 0, ""},
}};
}  // namespace window_table

std::span<const WindowSpec> windowSpecs() { return window_table::windows; }

const WindowSpec* windowSpec(std::string_view id) {
  for (const auto& spec : window_table::windows) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

namespace menu_table {
constexpr std::array<Menu, 6> order{Menu::file, Menu::view, Menu::navigate, Menu::research, Menu::capture, Menu::help};

constexpr std::array<MenuItem, 37> items{{
    {Menu::file, "New Signal Monitor Window", "Ctrl+Alt+N", Command::openMonitorWindow},
    {Menu::file, "Extensions Window", "", Command::openExtensions},
    {Menu::view, "Show Event Console", "Ctrl+Shift+Y", Command::toggleConsole},
    {Menu::view, "Show Inspector", "Ctrl+Alt+0", Command::toggleInspector},
    {Menu::navigate, "Device Explorer", "Ctrl+1", Command::select, Kind::devices},
    {Menu::navigate, "Bus Topology", "Ctrl+2", Command::select, Kind::topology},
    {Menu::navigate, "Descriptor Analyzer", "Ctrl+3", Command::select, Kind::descriptorFile},
    {Menu::navigate, "Live Signal Monitor", "Ctrl+4", Command::select, Kind::monitor},
    {Menu::navigate, "Capture Status", "Ctrl+5", Command::select, Kind::captureStatus},
    {Menu::navigate, "Signal Analyzer", "Ctrl+6", Command::select, Kind::analyzer},
    {Menu::navigate, "Device Control Studio", "Ctrl+7", Command::select, Kind::control},
    {Menu::navigate, "Device Profiles", "Ctrl+8", Command::select, Kind::profiles},
    {Menu::navigate, "Test Sequences", "Ctrl+9", Command::select, Kind::sequences},
    {Menu::navigate, "Protocol Inspector", "Ctrl+Alt+1", Command::select, Kind::inspector},
    {Menu::navigate, "Command Discovery", "Ctrl+Alt+2", Command::select, Kind::discovery},
    {Menu::navigate, "Direct Device Analysis", "Ctrl+Alt+3", Command::select, Kind::directAnalysis},
    {Menu::navigate, "Remote Lab", "Ctrl+Alt+4", Command::select, Kind::remoteLab},
    {Menu::navigate, "", "", Command::separator},
    {Menu::navigate, "SDK Generator", "", Command::select, Kind::sdk},
    {Menu::navigate, "Report Studio", "", Command::select, Kind::reports},
    {Menu::navigate, "Biometric Device Toolkit", "", Command::select, Kind::biometric},
    {Menu::navigate, "Extensions", "", Command::select, Kind::extensions},
    {Menu::navigate, "Feature Status", "", Command::select, Kind::features},
    {Menu::research, "New Project…", "", Command::newProject},
    {Menu::research, "Open Project…", "Ctrl+Shift+O", Command::openProject},
    {Menu::research, "Open Project Read-Only…", "", Command::openProjectReadOnly},
    {Menu::research, "Close Project", "", Command::closeProject},
    {Menu::research, "", "", Command::separator},
    {Menu::research, "Projects", "Ctrl+Alt+5", Command::select, Kind::projects},
    {Menu::research, "Research Notes", "", Command::select, Kind::researchNotes},
    {Menu::research, "Annotations", "", Command::select, Kind::annotations},
    {Menu::capture, "Add Marker", "", Command::addMarkerSubmenu},
    {Menu::capture, "Add Marker Now", "Ctrl+M", Command::addMarkerNow},
    {Menu::capture, "", "", Command::separator},
    {Menu::capture, "Stop All Capture Sources", "Ctrl+Shift+K", Command::stopAllSources},
    {Menu::capture, "Emergency Stop", "Ctrl+.", Command::emergencyStop},
    {Menu::help, "Show Welcome Screen", "", Command::showWelcomeScreen},
}};

constexpr std::array<std::string_view, 7> markerLabels{"LED ON", "LED OFF", "LED BLINK", "Button Pressed",
                                                        "Sensor Activated", "Buzzer ON", "Buzzer OFF"};
}  // namespace menu_table

std::span<const Menu> menuOrder() { return menu_table::order; }

std::string_view menuTitle(Menu menu) {
  switch (menu) {
    case Menu::file: return "File";
    case Menu::view: return "View";
    case Menu::navigate: return "Navigate";
    case Menu::research: return "Research";
    case Menu::capture: return "Capture";
    case Menu::help: return "Help";
  }
  return {};
}

std::span<const MenuItem> menuItems() { return menu_table::items; }

std::span<const std::string_view> markerPresetLabels() { return menu_table::markerLabels; }

std::string quitWithProfileDraftQuestion(std::string_view profileName) {
  const std::string name = isBlankText(profileName) ? std::string(untitledProfileName) : visibleText(profileName);
  return "Save changes to \u201C" + name + "\u201D before quitting?";
}

std::string quitWithUnsavedWritesQuestion(const std::vector<std::string>& what) {
  std::string text =
      countedText(static_cast<std::int64_t>(what.size()), "change", "changes") + " couldn't be saved to disk: ";
  for (std::size_t i = 0; i < what.size(); ++i) text += (i == 0 ? "" : ", ") + visibleText(what[i]);
  return text + ".";
}

}  // namespace pollwick::shell
