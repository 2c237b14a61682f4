#include "pollwick/ui_shell/device_exports_menu.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QToolButton>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/device_exports.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace exports_menu {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The JSON document `make` writes, offered under `name`; an encoding failure
// ends the export before any panel opens.
template <class Make>
void saveJSON(Dialogs& dialogs, QWidget* window, Make make, const QString& name) {
  std::string text;
  try {
    text = make();
  } catch (const json::JSONFailure&) {
    return;
  }
  saveDataWithPanel(dialogs, window, bytesOf(text), name, contentTypeForName(name));
}

}  // namespace exports_menu

using namespace exports_menu;

void copyDeviceDetails(const USBDevice& device) {
  QApplication::clipboard()->setText(qstr(Exporters::deviceDetailText(device)));
}

QAction* makeCopyDetailsAction(AppModel& model, std::uint64_t registryID, QObject* parent) {
  auto* action = new QAction(qstr(device_exports::copyDetailsEntry), parent);
  action->setObjectName(QStringLiteral("copyDetails"));
  QObject::connect(action, &QAction::triggered, action, [&model, registryID] {
    if (const auto device = model.deviceWithRegistryID(registryID)) copyDeviceDetails(*device);
  });
  return action;
}

void fillExportMenu(QMenu* menu, AppModel& model, Dialogs& dialogs, QWidget* window) {
  using namespace device_exports;
  menu->clear();
  menu->addSection(qstr(allDevicesTitle));
  menu->addAction(qstr(jsonEntry), menu, [&model, &dialogs, window] {
    saveJSON(dialogs, window, [&] { return devicesJSON(model.filteredDevices()); }, qstr(devicesJSONName));
  });
  menu->addAction(qstr(csvEntry), menu, [&model, &dialogs, window] {
    saveTextWithPanel(dialogs, window, Exporters::deviceListCSV(model.filteredDevices()), qstr(devicesCSVName));
  });
  menu->addAction(qstr(textEntry), menu, [&model, &dialogs, window] {
    saveTextWithPanel(dialogs, window, Exporters::deviceReport(model.filteredDevices()), qstr(devicesTextName));
  });
  const auto device = thisDevice(model);
  if (!device) return;
  menu->addSection(qstr(thisDeviceTitle));
  menu->addAction(qstr(snapshotEntry), menu, [device = *device, &dialogs, window] {
    saveJSON(dialogs, window, [&] { return snapshotJSON(device); }, qstr(snapshotFileName(device)));
  });
  auto* copy = menu->addAction(qstr(copyDetailsEntry), menu, [device = *device] { copyDeviceDetails(device); });
  copy->setObjectName(QStringLiteral("copyDetails"));
}

QToolButton* makeExportButton(AppModel& model, Dialogs& dialogs, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("exportButton"));
  button->setText(qstr(device_exports::exportTitle));
  button->setIcon(symbolIcon("square.and.arrow.up"));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolTip(qstr(device_exports::exportHelp));
  auto* menu = new QMenu(button);
  menu->setObjectName(QStringLiteral("exportMenu"));
  QObject::connect(menu, &QMenu::aboutToShow, button,
                   [menu, &model, &dialogs, button] { fillExportMenu(menu, model, dialogs, button->window()); });
  button->setMenu(menu);
  return button;
}

QAction* makeBottomPanelSwitch(AppModel& model, QObject* parent) {
  auto* action = new QAction(qstr(device_exports::bottomPanelTitle), parent);
  action->setObjectName(QStringLiteral("bottomPanelSwitch"));
  action->setIcon(symbolIcon("rectangle.bottomthird.inset.filled"));
  action->setCheckable(true);
  auto sync = [action, &model] {
    action->setChecked(model.showConsole());
    action->setToolTip(qstr(device_exports::bottomPanelHelp(model.selection())));
  };
  sync();
  QObject::connect(action, &QAction::toggled, action, [&model](bool on) { model.showConsole.set(on); });
  watch(action, {&model.showConsole, &model.selection}, sync);
  return action;
}

QAction* makeInspectorSwitch(AppModel& model, QObject* parent) {
  auto* action = new QAction(qstr(device_exports::inspectorTitle), parent);
  action->setObjectName(QStringLiteral("inspectorSwitch"));
  action->setIcon(symbolIcon("sidebar.right"));
  action->setCheckable(true);
  action->setChecked(model.showInspector());
  action->setToolTip(qstr(device_exports::inspectorHelp));
  QObject::connect(action, &QAction::toggled, action, [&model](bool on) { model.showInspector.set(on); });
  watch(action, {&model.showInspector}, [action, &model] { action->setChecked(model.showInspector()); });
  return action;
}

}  // namespace pollwick::ui
