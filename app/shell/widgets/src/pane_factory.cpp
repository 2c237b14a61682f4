#include "pollwick/ui_shell/pane_factory.hpp"

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_devices/descriptor_file_view.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/feature_status_view.hpp"
#include "pollwick/ui_devices/inspector_view.hpp"
#include "pollwick/ui_devices/topology_view.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {

QWidget* makePlaceholder(const QString& title, QWidget* parent) {
  auto* placeholder = new EmptyState({}, title, qstr(shell::notBuiltMessage), parent);
  placeholder->setObjectName(QStringLiteral("placeholder"));
  return placeholder;
}

QWidget* makeDetailPane(AppModel& model, const shell::Route& route, const std::string& windowName, Dialogs& dialogs,
                        QWidget* parent) {
  using shell::Pane;
  switch (route.pane) {
    case Pane::deviceTable: return new DeviceTableView(model, parent);
    case Pane::deviceDetail: return new DeviceDetailView(model, route.registryID, windowName, parent);
    case Pane::deviceDisconnected: {
      auto* gone = new EmptyState(shell::disconnectedSymbol, QCoreApplication::translate("MainWindow", "Device Disconnected"),
                                  QCoreApplication::translate("MainWindow", "The device is no longer connected."), parent);
      gone->setObjectName(QStringLiteral("deviceDisconnected"));
      return gone;
    }
    case Pane::topology: return new TopologyView(model, dialogs, parent);
    case Pane::descriptorFile: return new DescriptorFileView(model, dialogs, {}, parent);
    case Pane::featureStatus: return new FeatureStatusView(parent);
    // The views of these panes are not built yet.
    case Pane::liveSignalMonitor:
    case Pane::captureStatus:
    case Pane::signalAnalyzer:
    case Pane::protocolInspector:
    case Pane::commandDiscovery:
    case Pane::directAnalysis:
    case Pane::deviceControlStudio:
    case Pane::deviceProfiles:
    case Pane::testSequences:
    case Pane::sdkGenerator:
    case Pane::reportStudio:
    case Pane::extensions:
    case Pane::biometricToolkit:
    case Pane::projects:
    case Pane::researchNotes:
    case Pane::annotations:
    case Pane::remoteLab: break;
  }
  return makePlaceholder(QCoreApplication::translate("MainWindow", route.title.c_str()), parent);
}

QWidget* makeInspectorColumn(AppModel& model, QWidget* parent) { return new InspectorView(model, parent); }

}  // namespace pollwick::ui
