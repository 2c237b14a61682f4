#pragma once

// The live signal monitor: the toolbar, the graphs of the shown store
// (TimelineGraph) with the no-capture banner over them, and under them the
// transfer table and the transfer inspector. The main window's "Live Signal
// Monitor" pane and every "monitor" window hold one, each with its own
// state (monitor_state.hpp), in memory.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "pollwick/app_monitor/monitor_exports.hpp"
#include "pollwick/app_monitor/monitor_state.hpp"
#include "pollwick/app_monitor/monitor_texts.hpp"
#include "pollwick/core/signal.hpp"

class QAction;
class QComboBox;
class QInputDialog;
class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace pollwick {
class AppModel;
class Lab;
}

namespace pollwick::ui {

class Dialogs;
class ElidedLabel;
class EmptyState;
class FactGrid;
class FailureBanner;
class HexView;
class MarkerEditor;
class NoCaptureBanner;
class SourcesMenu;
class TimelineCanvas;
class TimelineGraph;

// The transfers of a store by position, the newest `tableLimit` or those
// of a range. Live growth removes rows at the front and inserts them at the
// end; another store, range or generation resets.
class TransferTableModel final : public QAbstractTableModel {
 public:
  explicit TransferTableModel(QObject* parent = nullptr);

  void update(const CaptureStore* store, const std::optional<TimeRange>& range);
  const TransferEvent* transferAt(int row) const;
  std::optional<int> rowOf(std::uint64_t id) const;
  const pollwick::monitor::TableRows& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const CaptureStore* store_ = nullptr;
  std::optional<TimeRange> range_;
  std::uint64_t generation_ = 0;
  std::uint64_t firstSequence_ = 0;  // the sequence number of row 0
  pollwick::monitor::TableRows rows_;
};

class MonitorToolbar;

class LiveSignalMonitorView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(LiveSignalMonitorView)
 public:
  LiveSignalMonitorView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);
  ~LiveSignalMonitorView() override;

  const pollwick::monitor::MonitorState& state() const { return state_; }
  pollwick::monitor::MonitorState& mutableState() { return state_; }
  // Applies the state now (tests and the toolbar call it after a change).
  void refresh();
  // Where "now" of the default capture names comes from (tests fix it).
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

  MonitorToolbar* toolbar() const { return toolbar_; }
  // Why the imports of the files chosen here last failed, one line each,
  // under the toolbar until dismissed or another choice is imported.
  FailureBanner* importFailure() const { return importFailure_; }
  void clearImportFailures();
  Dialogs& dialogs() const { return dialogs_; }
  TimelineGraph* graph() const { return graph_; }
  // The canvas the graph handed over (on the turn after it did).
  TimelineCanvas* canvas() const;
  NoCaptureBanner* banner() const { return banner_; }
  QTableView* table() const { return table_; }
  TransferTableModel* tableModel() const { return tableModel_; }
  QLabel* caption() const { return caption_; }
  QTimer* refreshTimer() const { return timer_; }
  // The open prompt (Add Marker or Save Capture), if any.
  QInputDialog* prompt() const;
  FactGrid* detailRows() const { return detailRows_; }
  HexView* hexView() const { return hexView_; }
  QStackedWidget* inspector() const { return inspectorStack_; }
  // The open marker editor, if any.
  MarkerEditor* markerEditor() const;

  // The toolbar's actions.
  void onPause(bool paused);
  void onMarker(const std::string& label);
  void onCustomMarker();
  void onSave(CaptureDocument::Role role);
  void onClear();
  // Runs the export of that form with the monitor's state now: the file is
  // chosen first; the transfers and the capture document are written on
  // the Lab's worker.
  void onExport(pollwick::monitor::MonitorExport kind);
  // A click on a marker's flag: the editor, only while the live capture is
  // shown.
  void onMarkerClicked(const CaptureMarker& marker);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A prompt with one text field, opened window-modal; `done` hears how it
  // closed and the text.
  struct Prompt {
    const char* objectName;
    std::string_view title;
    std::string_view message;
    std::string_view confirm;
    std::string_view field;
  };
  void openPrompt(const Prompt& texts, const QString& text, std::function<void(bool accepted, const QString& text)> done);
  void refreshGraph();
  void refreshTable();
  void refreshInspector();
  void placeBanner();
  void followTableSelection();
  Lab& lab() const;

  AppModel& model_;
  Dialogs& dialogs_;
  pollwick::monitor::MonitorState state_;
  std::function<QDateTime()> clock_;
  MonitorToolbar* toolbar_;
  FailureBanner* importFailure_;
  QStringList importFailures_;
  Connection importFailureWatch_;  // every failure, not one a turn
  QScrollArea* graphScroll_;
  QWidget* graphArea_;
  TimelineGraph* graph_;
  QPointer<TimelineCanvas> canvas_;
  NoCaptureBanner* banner_;
  QTableView* table_;
  TransferTableModel* tableModel_;
  QLabel* caption_;
  QStackedWidget* inspectorStack_;
  EmptyState* noTransfer_;
  QWidget* detailPage_;
  QVBoxLayout* detailLayout_;
  FactGrid* detailRows_ = nullptr;
  QLabel* truncation_;
  QToolButton* copyHex_;
  QStackedWidget* payloadStack_;
  HexView* hexView_;
  EmptyState* payloadMissing_;
  QTimer* timer_;
  QPointer<QInputDialog> prompt_;
  QPointer<MarkerEditor> editor_;
  std::optional<std::uint64_t> shownTransfer_;
  TransferPointer shownPointer_;
  std::shared_ptr<CaptureStore> shownStore_;  // a saved capture's store while shown
  bool selecting_ = false;
};

// The strip above the graphs: one row when it fits, else two.
class MonitorToolbar final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(MonitorToolbar)
 public:
  MonitorToolbar(AppModel& model, LiveSignalMonitorView& view, QWidget* parent = nullptr);

  // Shows the state and the Lab's captures now.
  void refresh();
  bool twoRows() const { return twoRows_; }

  QComboBox* sessionPicker() const { return session_; }
  SourcesMenu* sourcesMenu() const { return sources_; }
  QAction* pauseAction() const { return pause_; }
  QToolButton* pauseButton() const { return pauseButton_; }
  QToolButton* followButton() const { return follow_; }
  QComboBox* rangePicker() const { return range_; }
  QToolButton* txButton() const { return tx_; }
  QToolButton* rxButton() const { return rx_; }
  QToolButton* endpointsButton() const { return endpoints_; }
  QToolButton* graphsButton() const { return graphs_; }
  QToolButton* markerButton() const { return marker_; }
  QToolButton* captureButton() const { return capture_; }
  QToolButton* exportButton() const { return export_; }
  QAction* clearAction() const { return clear_; }
  QAction* importAction() const { return import_; }
  // "Import Capture File…": the open panel, several files allowed.
  void chooseImports();
  // Hands the first file to the Lab and keeps the rest: each next one goes
  // when the import before it ended with its capture stored or its failure
  // told; a cancel (or a refusal) drops the rest.
  void importChosenFiles(std::vector<std::filesystem::path> files);
  std::size_t pendingImports() const { return pendingImports_.size(); }
  // Whether the Lab's import numbered `number` is one of the last choice's.
  bool askedImport(std::uint64_t number) const;
  ElidedLabel* statsLine() const { return stats_; }
  QWidget* groupDivider() const { return groupDivider_; }
  // Fills the endpoint and graph menus from the state (also when shown).
  void fillEndpointMenu();
  void fillGraphMenu();
  // The two rows' width: a window too narrow for one row gets two, so the
  // one row's width is never asked of it.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(bool twoRows);
  void importNext();
  void importEnded();
  int oneRowWidth() const;

  AppModel& model_;
  LiveSignalMonitorView& view_;
  QWidget* groupA_;
  QWidget* groupB_;
  QWidget* groupC_;
  QWidget* groupDivider_;
  QComboBox* session_;
  SourcesMenu* sources_;
  QAction* pause_;
  QToolButton* pauseButton_;
  QToolButton* follow_;
  QComboBox* range_;
  QToolButton* tx_;
  QToolButton* rx_;
  QToolButton* endpoints_;
  QToolButton* graphs_;
  QToolButton* marker_;
  QToolButton* capture_;
  QToolButton* export_;
  QAction* clear_;
  QAction* import_;
  ElidedLabel* stats_;
  std::deque<std::filesystem::path> pendingImports_;
  std::string importingFile_;
  std::vector<std::uint64_t> askedImports_;
  bool choosingImports_ = false;
  bool twoRows_ = false;
  bool arranged_ = false;
  bool filling_ = false;
};

}  // namespace pollwick::ui
