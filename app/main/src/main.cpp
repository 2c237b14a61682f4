// The pollwick program: one application model, its windows and menus. A
// second launch hands its project arguments to the running copy and ends.

#include <malloc.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/ui_control/panes.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_direct/panes.hpp"
#include "pollwick/ui_discovery/panes.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_kit/after_first_frame.hpp"
#include "pollwick/ui_kit/deferred_icon_style.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/first_exposure_mark.hpp"
#include "pollwick/ui_kit/qt_main_executor.hpp"
#include "pollwick/ui_kit/wheel_guard.hpp"
#include "pollwick/ui_monitor/panes.hpp"
#include "pollwick/ui_profiles/panes.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_remote_host/panes.hpp"
#include "pollwick/ui_reports/panes.hpp"
#include "pollwick/ui_research/qt_project_panels.hpp"
#include "pollwick/ui_shell/instance_channel.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/qt_attention.hpp"
#include "pollwick/ui_shell/setup_chrome.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "pollwick/ui_toolkit/panes.hpp"
#include "quit_on_signals.hpp"

namespace {

// Qt's platform plugin aborts when it finds no display to connect to, or
// cannot connect to the one named. A start with neither display named, or
// with an X display that does not answer, ends first, saying why; a
// platform named (QT_QPA_PLATFORM, or Qt's -platform option) leaves the
// choice to Qt.
const char* variable(const char* name) { return std::getenv(name); }
bool named(const char* name) {
  const char* value = variable(name);
  return value != nullptr && *value != '\0';
}

// The value of Qt's own command-line option `name` ("-platform",
// "-display"), read as Qt reads it: "-name value" or "--name value", the
// last one given winning; an option without a value after it is none.
// Nothing when it isn't given, or its value is empty.
std::optional<std::string> qtOption(int argc, char** argv, std::string_view name) {
  std::optional<std::string> value;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] == nullptr ? std::string_view() : argv[i];
    if (argument.starts_with("--")) argument.remove_prefix(1);
    if (argument != name || i + 1 >= argc) continue;
    const char* given = argv[++i];
    value = given == nullptr ? std::string() : std::string(given);
  }
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Why the start has no display to connect to, or nothing.
std::optional<std::string> displayRefusal(int argc, char** argv) {
  if (named("QT_QPA_PLATFORM") || qtOption(argc, argv, "-platform") || named("WAYLAND_DISPLAY")) return std::nullopt;
  // Qt's xcb plugin connects to the display its -display option names, else
  // to DISPLAY.
  const std::optional<std::string> option = qtOption(argc, argv, "-display");
  if (!option && !named("DISPLAY")) {
    const auto state = [](const char* name) { return variable(name) == nullptr ? "unset" : "empty"; };
    const std::string x = state("DISPLAY");
    const std::string wayland = state("WAYLAND_DISPLAY");
    const std::string which = x == wayland ? "DISPLAY and WAYLAND_DISPLAY are both " + x
                                           : "DISPLAY is " + x + " and WAYLAND_DISPLAY is " + wayland;
    return "Pollwick needs a graphical display: " + which + ".";
  }
  // A display that does not answer is said here (one connection more at
  // start, made and closed at once).
  const std::string display = option ? *option : std::string(variable("DISPLAY"));
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool refused = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (!refused) return std::nullopt;
  return "Pollwick couldn't connect to the display “" + pollwick::visibleText(display) + "”.";
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto refusal = displayRefusal(argc, argv)) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 1;
  }
  // fontconfig reading its configuration and its cache of every installed
  // font is a good part of a start: it runs on another core while the display
  // connection and the model come up, and the first window waits for it. Its
  // initialisation may race Qt's own (each then loads the same configuration
  // and only one is kept), so the wait is only for speed.
  std::jthread fontconfig([] { FcInit(); });
  QApplication application(argc, argv);
  QApplication::setStyle(new pollwick::ui::DeferredIconStyle);
  // Combo and spin boxes take the wheel only once focused.
  pollwick::ui::installWheelGuard(application);
  // The start-up benchmark's stamp (bench/app_startup.py), only when asked for.
  pollwick::ui::installFirstExposureMark();
  QApplication::setApplicationName(QStringLiteral("Pollwick"));
  QApplication::setApplicationDisplayName(QStringLiteral("Pollwick"));
  QApplication::setDesktopFileName(QStringLiteral("pollwick"));
  // QApplication adopts the environment's LC_NUMERIC; numbers we write never
  // follow it.
  std::setlocale(LC_NUMERIC, "C");

  std::vector<std::string> arguments;
  const QStringList given = QApplication::arguments();
  for (qsizetype i = 1; i < given.size(); ++i) arguments.push_back(given[i].toStdString());
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  const auto paths = pollwick::ui::absoluteArguments(arguments, folder);
  // A project that isn't there is said where the launch was made: by the
  // window of a copy that opens it itself, on the terminal (with status 1)
  // by a launch that only hands its projects over.
  std::vector<std::filesystem::path> present;
  std::vector<std::filesystem::path> missing;
  for (const auto& path : paths) {
    const bool gone = pollwick::ProjectOpenRouter::isProjectPackage(path) &&
                      std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
    (gone ? missing : present).push_back(path);
  }
  // The first copy holds the channel from here on; a later launch hands its
  // projects to it and ends.
  pollwick::ui::InstanceChannel channel(present);
  if (channel.launch() == pollwick::ui::InstanceChannel::Launch::handedOver) {
    for (const auto& path : missing) {
      std::fprintf(stderr, "%s doesn't exist.\n", pollwick::visibleText(path.string()).c_str());
    }
    return missing.empty() ? 0 : 1;
  }

  pollwick::app_main::QuitOnSignals quitOnSignals;
  auto executor = std::make_shared<pollwick::ui::QtMainExecutor>();
  auto settings = std::make_shared<pollwick::Settings>(pollwick::xdg::settingsFile(), executor);
  pollwick::AppModelEnvironment environment;
  environment.main = executor;
  environment.settings = settings;
  // Holding Shift while the program starts opens the extensions in safe mode.
  environment.extensionsSafeMode = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  auto model = pollwick::AppModel::create(std::move(environment));
  // A quit by a signal asks nothing, but lets the queued writes end (at most
  // 5 s) and says on the terminal what couldn't be saved, as the settings
  // flush below does.
  quitOnSignals.setBeforeQuit([&model](std::function<void()> quit) {
    model->finishWritesUnasked(pollwick::AppModel::signalQuitWait, [quit](std::vector<std::string> lines) {
      for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
      quit();
    });
  });
  // File panels start in the folder last used for their kind of file; a
  // project's, before any was chosen, in the library New Project… offers.
  pollwick::ui::FileFolders::bind(settings, [&research = model->research()](pollwick::ui::FileKind kind) {
    return kind == pollwick::ui::FileKind::projects ? std::optional(research.libraryFolder()) : std::nullopt;
  });

  // The Remote Lab host, handed to the model (and through it to the
  // windows); it asks for attention through the main window.
  std::unique_ptr<pollwick::ui::WindowRegistry> windows;
  auto attention = std::make_shared<pollwick::ui::QtAttention>(
      [&windows]() -> QWidget* { return windows ? windows->window("main") : nullptr; });
  pollwick::RemoteLabEnvironment remoteLab;
  remoteLab.main = executor;
  remoteLab.settings = settings;
  remoteLab.attention = attention;
  auto host = pollwick::RemoteLabModel::create(std::move(remoteLab));
  model->setRemoteLab(host);

  // Each area's panes, one line per area.
  pollwick::ui::PaneRegistry panes;
  pollwick::ui::devices::registerPanes(panes);
  pollwick::ui::inspector::registerPanes(panes);
  pollwick::ui::monitor::registerPanes(panes);
  pollwick::ui::remote_host::registerPanes(panes, host);
  pollwick::ui::profiles::registerPanes(panes);
  pollwick::ui::discovery::registerPanes(panes);
  pollwick::ui::control::registerPanes(panes);
  pollwick::ui::projects::registerPanes(panes);
  pollwick::ui::toolkit::registerPanes(panes);
  pollwick::ui::direct::registerPanes(panes);
  pollwick::ui::reports::registerPanes(panes);

  auto& router = pollwick::ProjectOpenRouter::shared();
  windows = std::make_unique<pollwick::ui::WindowRegistry>(*model, router, std::move(panes));
  windows->setAttention(attention);
  model->research().setPanels(std::make_shared<pollwick::ui::QtProjectPanels>(
      std::make_shared<pollwick::ui::QtDialogs>(), [&windows] { return windows ? windows->window("main") : nullptr; }));
  channel.receive([&](std::vector<std::filesystem::path> forwarded) {
    windows->open("main");
    router.route(forwarded);
  });
  // Project arguments wait for the research controller to take them.
  router.route(paths);
  fontconfig.join();
  windows->open("main");
  // The icon in seven sizes, drawn once the first window is up.
  pollwick::ui::afterFirstFrame(windows->window("main"), [] {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(pollwick::ui::setup_style::appIcon(size, 1.0));
    QApplication::setWindowIcon(icon);
    // What start-up allocated and freed again goes back to the system (the
    // C library keeps freed heap pages otherwise) once the work waiting for
    // the first frame has run.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { malloc_trim(0); });
  });

  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] {
    // Closes the open project; its lock is given back once the close (and
    // whatever store work was posted before it) has run.
    router.terminate();
    model->research().finishWork();
    windows->saveFrames();
    // Turning the Remote Lab off answers every waiting request and lets the
    // server go on its own queue.
    host->stop();
  });
  const int status = QApplication::exec();
  windows.reset();
  pollwick::ui::FileFolders::unbind();
  // The quit's question has asked about a failed write of the settings; one
  // that fails here, after the windows are gone, is said on the terminal.
  if (!settings->flush()) {
    std::fprintf(stderr, "Pollwick: couldn't save the settings to %s; the changes of this run are lost.\n",
                 settings->file().c_str());
  }
  return status;
}
