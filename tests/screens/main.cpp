// Renders every pane the widget libraries build, offscreen, into PNG files
// for reviewers: `pollwick_screens --out <folder> [--check]`. With --check it
// then reads each image back and fails unless it exists, has the size it was
// rendered at and is not blank (a single colour). Screens drawn from the
// shared recordings are skipped, with a message, where they are missing,
// and fail in CI, which must have them. Settings, data and the runtime
// folder are private, and text is drawn with DejaVu alone, so an image is
// the same on every machine.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QImage>
#include <QStyleFactory>

#include "external_tools.hpp"
#include "scoped_environment.hpp"
#include "screens.hpp"
#include "setup_completed.hpp"
#include "test_paths.hpp"

namespace pollwick::screens {

namespace screens_main {
bool blank(const QImage& image) {
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}
}  // namespace screens_main

int run(const std::filesystem::path& folder, bool check) {
  std::filesystem::create_directories(folder);
  std::vector<Screen> screens;
  addUiKitScreens(screens);
  addDevicesScreens(screens);
  addShellScreens(screens);
  addEveryPaneScreens(screens);
  addWindowPanesScreens(screens);
  addSetupScreens(screens);
  addInspectorScreens(screens);
  addTransferDetailScreens(screens);
  addRemoteHostScreens(screens);
  addProfilesScreens(screens);
  addCaptureScreens(screens);
  addDiscoveryScreens(screens);
  addCandidateScreens(screens);
  addTimeCanvasScreens(screens);
  addControlScreens(screens);
  addProjectsScreens(screens);
  addResearchScreens(screens);
  addMonitorScreens(screens);
  addToolkitScreens(screens);
  addDirectScreens(screens);
  addAnalyzerScreens(screens);
  addReportsScreens(screens);
  int failures = 0;
  const bool haveFixtures = std::filesystem::is_directory(testing::fixturesDir());
  if (!haveFixtures && testing::runningInCI()) {
    std::fprintf(stderr, "The shared fixtures are missing at %s (CI needs them for its screens).\n",
                 testing::fixturesDir().c_str());
    return 1;
  }
  for (const Screen& screen : screens) {
    const auto file = folder / (screen.name + ".png");
    if (screen.needsFixtures && !haveFixtures) {
      std::printf("%s: skipped, the shared fixtures are not present at %s\n", screen.name.c_str(),
                  testing::fixturesDir().c_str());
      continue;
    }
    QWidget* widget = screen.build();
    widget->resize(screen.size);
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    if (screen.prepare) screen.prepare(widget);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    delete widget;
    if (!image.save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "could not write %s\n", file.c_str());
      ++failures;
      continue;
    }
    std::printf("%s\n", file.c_str());
    if (!check) continue;
    const QImage back(QString::fromStdString(file.string()));
    if (back.isNull()) {
      std::fprintf(stderr, "%s: unreadable\n", file.c_str());
      ++failures;
    } else if (back.size() != screen.size * image.devicePixelRatio()) {
      std::fprintf(stderr, "%s: %dx%d, expected %dx%d\n", file.c_str(), back.width(), back.height(),
                   screen.size.width(), screen.size.height());
      ++failures;
    } else if (screens_main::blank(back)) {
      std::fprintf(stderr, "%s: blank\n", file.c_str());
      ++failures;
    }
  }
  if (screens.empty()) ++failures;
  return failures == 0 ? 0 : 1;
}

}  // namespace pollwick::screens

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::filesystem::path folder = "screens";
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--check") {
      check = true;
    } else {
      std::fprintf(stderr, "usage: pollwick_screens [--out <folder>] [--check]\n");
      return 2;
    }
  }
  // Settings, data and the runtime folder of the panes go to a private
  // folder removed at the end, never to the user's own.
  pollwick::testing::TemporaryFolder home("pollwick-screens-");
  pollwick::testing::usePrivateXDGFolders(home.path());
  pollwick::testing::markSetupCompleted(home.path() / "XDG_CONFIG_HOME");
  // DejaVu Sans and DejaVu Sans Mono (the hex views) whatever fonts the
  // machine has.
  setenv("FONTCONFIG_FILE", (pollwick::testing::sourceDir() / "tests" / "reporting" / "fonts.conf").c_str(), 1);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication app(argc, argv);
  return pollwick::screens::run(folder, check);
}
