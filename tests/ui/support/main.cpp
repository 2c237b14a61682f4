// The widget tests' main: a QApplication (offscreen, Fusion, temporary XDG
// folders, the program's wheel guard) around GoogleTest. Any Qt warning
// fails the test that caused it, except the offscreen plugin's known notes.

#include <fstream>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

#include "external_tools.hpp"
#include "pollwick/ui_kit/wheel_guard.hpp"
#include "scoped_environment.hpp"
#include "setup_completed.hpp"

namespace pollwick::ui_test_main {

// What the offscreen plugin says about features it lacks; nothing of ours.
constexpr const char* knownMessages[] = {
    "This plugin does not support",
    "QFont::setPointSizeF: Point size <= 0",
};

bool known(const QString& message) {
  for (const char* text : knownMessages) {
    if (message.contains(QLatin1String(text))) return true;
  }
  return false;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string text = message.toStdString();
  if (type == QtDebugMsg || type == QtInfoMsg || known(message)) {
    return;
  }
  ADD_FAILURE() << "Qt warning" << (context.category ? std::string(" (") + context.category + ")" : std::string())
                << ": " << text;
  if (type == QtFatalMsg) std::abort();
}

}  // namespace pollwick::ui_test_main

int main(int argc, char** argv) {
  if (!std::getenv("LC_ALL")) setenv("LC_ALL", "C.UTF-8", 1);
  // Settings, data and the runtime folder of everything under test go to a
  // private folder removed at the end.
  pollwick::testing::TemporaryFolder home("pollwick-ui-tests-");
  // The offscreen plugin's screen is a desktop's (its own is 800 pixels
  // wide, narrower than the smallest main window, which fits its screen).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const auto screen = home.path() / "offscreen.json";
    std::ofstream(screen) << R"({"screens": [{"name": "offscreen", "x": 0, "y": 0, "width": 1920, "height": 1080}]})";
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.string()).c_str());
  }
  pollwick::testing::usePrivateXDGFolders(home.path());
  pollwick::testing::markSetupCompleted(home.path() / "XDG_CONFIG_HOME");
  qInstallMessageHandler(pollwick::ui_test_main::handleMessage);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication app(argc, argv);
  // As in the program.
  pollwick::ui::installWheelGuard(app);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
