#include "pollwick/ui_monitor/panes.hpp"

#include "pollwick/ui_monitor/monitor_view.hpp"
#include "pollwick/ui_monitor/signal_analyzer_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::monitor {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::liveSignalMonitor, [](const PaneContext& c, QWidget* parent) {
    return new LiveSignalMonitorView(c.model, c.dialogs, parent);
  });
  registry.addPane(shell::Pane::signalAnalyzer, [](const PaneContext& c, QWidget* parent) {
    return new SignalAnalyzerView(c.model, parent);
  });
  registry.addWindow("monitor", [](const WindowContext& c, QWidget* parent) {
    return new LiveSignalMonitorView(c.model, c.dialogs, parent);
  });
}

}  // namespace pollwick::ui::monitor
