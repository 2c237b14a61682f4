#include "pollwick/ui_devices/panes.hpp"

#include <QCoreApplication>

#include "pollwick/ui_devices/descriptor_file_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/feature_status_view.hpp"
#include "pollwick/ui_devices/inspector_view.hpp"
#include "pollwick/ui_devices/topology_view.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::devices {

void registerPanes(PaneRegistry& registry) {
  using shell::Pane;
  registry.addPane(Pane::deviceTable, [](const PaneContext& c, QWidget* parent) { return new DeviceTableView(c.model, parent); });
  registry.addPane(Pane::deviceDetail, [](const PaneContext& c, QWidget* parent) {
    return new DeviceDetailView(c.model, c.route.registryID, c.windowName, c.dialogs, parent);
  });
  registry.addPane(Pane::deviceDisconnected, [](const PaneContext&, QWidget* parent) {
    auto* gone = new EmptyState(shell::disconnectedSymbol, QCoreApplication::translate("MainWindow", "Device Disconnected"),
                                QCoreApplication::translate("MainWindow", "The device is no longer connected."), parent);
    gone->setObjectName(QStringLiteral("deviceDisconnected"));
    return gone;
  });
  registry.addPane(Pane::topology, [](const PaneContext& c, QWidget* parent) { return new TopologyView(c.model, c.dialogs, parent); });
  registry.addPane(Pane::descriptorFile,
                   [](const PaneContext& c, QWidget* parent) { return new DescriptorFileView(c.model, c.dialogs, {}, parent); });
  registry.addPane(Pane::featureStatus, [](const PaneContext&, QWidget* parent) { return new FeatureStatusView(parent); });
  registry.setInspector([](AppModel& model, QWidget* parent) { return new InspectorView(model, parent); });
}

}  // namespace pollwick::ui::devices
