#include <memory>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app_model_world.hpp"
#include "pollwick/app_devices/descriptor_file.hpp"
#include "pollwick/ui_devices/descriptor_file_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/feature_status_view.hpp"
#include "pollwick/ui_devices/registry_view.hpp"
#include "pollwick/ui_devices/topology_view.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_shell/device_exports_menu.hpp"
#include "screens.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace window_panes_screens {

std::filesystem::path keyboardRecording() {
  for (const auto& file : testing::umockdevRecordings()) {
    if (file.filename() == "usbkbd.umockdev") return file;
  }
  return {};
}

// The recorded keyboard machine alone, for as long as the screenshots live.
testing::AppModelWorld& keyboardMachine() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& w) {
    if (const auto file = keyboardRecording(); !file.empty()) w.addRecordings({file});
  });
}

// The recorded keyboard's descriptors as an analyzed file.
void loadKeyboardDescriptors(testing::AppModelWorld& w) {
  Bytes contents;
  if (const auto file = keyboardRecording(); !file.empty()) {
    for (const auto& d : testing::readUmockdevRecording(file)) {
      if (testing::recordedAttribute(d, "idProduct") == "0007") contents = d.descriptors;
    }
  }
  w.model->fileBlob.set(descriptor_file::blobOfFile("usbkbd-descriptors.bin", contents, DescriptorBufferKind::auto_,
                                                    Date::fromUnixSeconds(1'797'460'000)));
}

// Models of their own for the analyzer's two states, empty and loaded.
testing::AppModelWorld& analyzerWorld(bool loaded) {
  return testing::worldForKey<struct Tag>(loaded, loaded ? loadKeyboardDescriptors : nullptr);
}

std::uint64_t keyboardID() {
  for (const auto& d : keyboardMachine().model->devices()) {
    if (d.vidPidText() == "05F3:0007") return d.id;
  }
  return 0;
}

// `widget` or its first descendant of class View (these views declare no
// meta-object of their own, so findChild cannot tell them apart).
template <class View>
View* find(QWidget* widget) {
  if (auto* view = dynamic_cast<View*>(widget)) return view;
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    if (auto* view = dynamic_cast<View*>(child)) return view;
  }
  return nullptr;
}

// Lets the pane's background read end and delivers its result.
template <class View>
void deliver(QWidget* widget) {
  if (auto* view = find<View>(widget)) {
    view->waitForRead();
    keyboardMachine().world->runReady();
  }
  QApplication::processEvents();
}

// A toolbar with the Export button and the two switches, the Export menu
// open below the button (drawn as a child so that it lands in the image).
QWidget* exportMenuScreen() {
  AppModel& model = *keyboardMachine().model;
  model.setSelection(WorkspaceSelection::device(keyboardID()));
  auto* window = new QWidget;
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QToolBar(window);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addWidget(ui::makeExportButton(model, systemDialogs(), bar));
  bar->addAction(ui::makeBottomPanelSwitch(model, bar));
  bar->addAction(ui::makeInspectorSwitch(model, bar));
  layout->addWidget(bar);
  layout->addStretch(1);
  auto* menu = new QMenu(window);
  menu->setWindowFlags(Qt::Widget);
  ui::fillExportMenu(menu, model, systemDialogs(), window);
  menu->move(8, 40);
  menu->resize(menu->sizeHint());
  menu->show();
  return window;
}

}  // namespace window_panes_screens

void addWindowPanesScreens(std::vector<Screen>& screens) {
  using namespace window_panes_screens;
  screens.push_back({"export-menu", QSize(520, 230), [] { return exportMenuScreen(); }, {}, true});
  screens.push_back({"registry-filtered", QSize(900, 420),
                     [] {
                       keyboardMachine().settings->setText("PollwickScreens.deviceTab", "registry");
                       return new ui::DeviceDetailView(*keyboardMachine().model, keyboardID(), "PollwickScreens",
                                                       systemDialogs());
                     },
                     [](QWidget* w) {
                       deliver<ui::RegistryView>(w);
                       if (auto* view = find<ui::RegistryView>(w)) view->filterField()->setText("id");
                     }, true});
  screens.push_back({"topology-usbkbd", QSize(1100, 420),
                     [] { return new ui::TopologyView(*keyboardMachine().model, systemDialogs()); },
                     [](QWidget* w) { deliver<ui::TopologyView>(w); }, true});
  screens.push_back({"analyzer-empty", QSize(900, 360),
                     [] { return new ui::DescriptorFileView(*analyzerWorld(false).model, systemDialogs()); },
                     [](QWidget* w) {
                       auto* view = static_cast<ui::DescriptorFileView*>(w);
                       view->editor()->setPlainText("12 01 00 02 zz");
                       view->analyzeButton()->click();
                     }});
  screens.push_back({"analyzer-loaded", QSize(1100, 520),
                     [] { return new ui::DescriptorFileView(*analyzerWorld(true).model, systemDialogs()); }, {}, true});
  screens.push_back({"feature-status", QSize(1200, 600), [] { return new ui::FeatureStatusView; }, {}});
}

}  // namespace pollwick::screens
