#pragma once

// The Protocol Inspector pane: one capture at a time (the live one, or a
// saved or imported one) as a filtered list of transfers, with the filter
// bar and the lanes' place above the list, the capture sources' place on the
// left, the transfer detail's place on the right (while the inspector column
// is switched on) and a status bar below. A toolbar at its top imports a
// capture file (and shows a running import's progress) and exports the
// shown transfers as pcapng or CSV.
//
// What it shows comes from the Qt-free InspectorPane, refreshed once per turn
// in which the Lab's live revision, saved captures, inspector capture,
// selection or focus, the inspector switch or the filter changed. The filter,
// the cache and the importer's flag start afresh with each pane the router
// builds; selection and focus live in the Lab.
//
// Exports ask for the file first; the Lab's worker then builds the file from
// a copy of the shown list and writes it, so closing the pane never cuts a
// write short. A failure shows the save helpers' alert.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_inspector/inspector_pane.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedLayout;
class QStackedWidget;
class QBoxLayout;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class CaptureSourcesPane;
class Dialogs;
class ElidedLabel;
class EmptyState;
class FailureBanner;
class PlainLabel;
class SegmentedControl;
class TransferDetailPane;
class TransferGrid;
class TransferLanes;
class YieldingSplitter;

// The filter bar: the pickers (endpoint, direction, type) and the other
// controls (errors, bookmarks, search) in one row when they fit, else in two
// rows, else in two rows that scroll sideways. The controls write the filter.
class InspectorFilterBar : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(InspectorFilterBar)
 public:
  enum class Arrangement { oneRow, twoRows, scrolling };

  InspectorFilterBar(Property<TransferFilter>& filter, QWidget* parent = nullptr);

  // Shows the filter; the endpoint picker lists "All Endpoints", the
  // choices and, when the filter names an endpoint that is not among them,
  // that one too.
  void showFilter(const TransferFilter& filter, const std::vector<std::uint16_t>& choices);

  Arrangement arrangement() const { return arrangement_; }
  QComboBox* endpointPicker() const { return endpoint_; }
  SegmentedControl* directionPicker() const { return direction_; }
  QComboBox* kindPicker() const { return kind_; }
  QToolButton* errorsToggle() const { return errors_; }
  QToolButton* bookmarksToggle() const { return bookmarks_; }
  QLineEdit* searchField() const { return search_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(int width);

  Property<TransferFilter>& filter_;
  QScrollArea* scroll_;
  QWidget* content_;
  QBoxLayout* box_;
  QWidget* pickers_;
  QWidget* others_;
  QComboBox* endpoint_;
  SegmentedControl* direction_;
  QComboBox* kind_;
  QToolButton* errors_;
  QToolButton* bookmarks_;
  QLineEdit* search_;
  std::vector<std::uint16_t> listed_;  // the endpoint picker's keys after "All Endpoints"
  Arrangement arrangement_ = Arrangement::oneRow;
  int arrangedWidth_ = -1;
};

class ProtocolInspectorView : public QWidget, public PaneToolbarItems, public PaneSidePanels {
  Q_DECLARE_TR_FUNCTIONS(ProtocolInspectorView)
 public:
  ProtocolInspectorView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);
  ~ProtocolInspectorView() override;

  // The import and export row goes into the main window's toolbar.
  QWidget* takeToolbarItems() override;
  // The inspector switch governs the detail column, which needs the room
  // beside the sources and the list.
  QString whyPanelCannotShow(Panel panel) const override;
  void setOnPanelsChanged(std::function<void()> changed) override;

  // One turn's refresh (the pane calls it itself once per turn).
  void refresh();

  // The toolbar's actions.
  void openImporter();
  enum class ExportFormat { pcapng, csv };
  void exportShown(ExportFormat format);

  InspectorPane& pane() { return pane_; }
  bool importerOpen() const { return importing_; }
  int refreshCount() const { return refreshes_; }

  InspectorFilterBar* filterBar() const { return bar_; }
  TransferGrid* grid() const { return grid_; }
  YieldingSplitter* columns() const { return columns_; }
  CaptureSourcesPane* sourcesPane() const { return sources_; }
  TransferLanes* lanes() const { return lanes_; }
  QWidget* detailColumn() const { return detail_; }
  // Where the detail column has no room beside the list, the selected
  // transfer's detail shows in the list's place (Return or a double-click
  // on a row, or "Show Detail" in the status bar) until Escape or the back
  // button, or until the column has room again.
  bool offersDetailInPlace() const;
  bool detailInPlace() const;
  void openDetailInPlace();
  void closeDetailInPlace();
  QPushButton* showDetailButton() const { return showDetail_; }
  QToolButton* backToListButton() const { return back_; }
  TransferDetailPane* detailPane() const { return detailPane_; }
  // The list's place: the grid, or one of the two empty states.
  QStackedWidget* listArea() const { return list_; }
  EmptyState* noLiveTransfers() const { return noLive_; }
  EmptyState* emptyCapture() const { return emptyCapture_; }
  QLabel* countLabel() const { return count_; }
  QWidget* rangeItems() const { return range_; }
  QLabel* rangeLabel() const { return rangeText_; }
  QPushButton* showAllDevicesButton() const { return allDevices_; }
  ElidedLabel* timelineHint() const { return hint_; }
  // The import progress, "Import" and "Export": a row at the top of the
  // pane until a window takes it into its toolbar.
  QWidget* toolbarItems() const { return toolbar_; }
  QToolButton* importButton() const { return import_; }
  QToolButton* exportButton() const { return export_; }
  QWidget* importProgressItems() const { return progressItems_; }
  QProgressBar* importProgress() const { return progress_; }
  // Why the import asked here failed, above the list until dismissed or
  // another import starts.
  FailureBanner* importFailure() const { return importFailure_; }

 private:
  void refreshImport();
  void setContextActions();
  void placeDetail();

  AppModel& model_;
  Lab& lab_;
  Dialogs& dialogs_;
  InspectorPane pane_;
  bool importing_ = false;
  std::uint64_t askedImport_ = 0;  // the number of the last import asked here
  int refreshes_ = 0;

  QPointer<QWidget> toolbar_;
  QWidget* toolbarDivider_ = nullptr;
  QToolButton* import_;
  QAction* importShortcut_;  // Ctrl+O
  QToolButton* export_;
  QWidget* progressItems_;
  PlainLabel* progressLabel_;
  QProgressBar* progress_;
  FailureBanner* importFailure_;
  YieldingSplitter* columns_;
  CaptureSourcesPane* sources_;
  QWidget* detail_;
  TransferDetailPane* detailPane_;
  QStackedLayout* centrePages_;
  QWidget* listPage_;
  QWidget* detailPage_;
  QToolButton* back_;
  QPushButton* showDetail_;
  bool detailWanted_ = false;
  bool reportedRoom_ = false;
  std::function<void()> panelsChanged_;
  InspectorFilterBar* bar_;
  TransferLanes* lanes_;
  QStackedWidget* list_;
  TransferGrid* grid_;
  EmptyState* noLive_;
  EmptyState* emptyCapture_;
  QLabel* count_;
  QWidget* range_;
  QLabel* rangeText_;
  QPushButton* allDevices_;
  ElidedLabel* hint_;
};

}  // namespace pollwick::ui
