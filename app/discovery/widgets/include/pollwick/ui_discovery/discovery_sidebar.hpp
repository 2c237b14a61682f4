#pragma once

// The discovery sidebar: one list whose rows a delegate draws (the session's
// summary; the captures with their role, origin and loaded state; the
// observations in capture-label and time order; the pinned transfers), with
// section headers that are not selectable and whose "+" opens the import
// menu or begins an observation. A click anywhere on a capture row shows it
// in the timeline; the rows' context menus edit, open, remove and delete.
// Every change is made on the Lab's current copy of the session.

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "pollwick/app_discovery/discovery_workspace.hpp"

class QListView;
class QMenu;

namespace pollwick::ui {

class ObservationSheet;
class CaptureEditor;

class DiscoverySidebar : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DiscoverySidebar)
 public:
  // Row kinds, in the list's item data.
  enum RowKind { header = 1, summary, hint, captureRow, eventRow, pinnedRow };
  enum Role { kindRole = Qt::UserRole + 1, idRole, sectionRole, loadedRole, highlightRole, detailRole, extraRole };

  DiscoverySidebar(discovery_pane::DiscoveryWorkspace& workspace, QWidget* parent = nullptr);
  ~DiscoverySidebar() override;

  QListView* list() const { return list_; }
  // The row of a capture, an event or a pinned reference; -1 without one.
  int rowOf(RowKind kind, const UUID& id) const;
  // The header "+" actions and the rows' context menus, as a click runs them.
  QMenu* importMenu() const { return importMenu_; }
  void addEventAtTimelineCapture();
  QMenu* contextMenu(int row);
  void activateRow(int row);
  // The open capture editor or observation sheet, if any.
  CaptureEditor* captureEditor() const;
  ObservationSheet* eventSheet() const;
  void editCapture(const UUID& captureID);
  void editEvent(const UUID& eventID);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Rows;
  void rebuild();

  discovery_pane::DiscoveryWorkspace& workspace_;
  QListView* list_ = nullptr;
  Rows* rows_ = nullptr;
  QMenu* importMenu_ = nullptr;
  QPointer<CaptureEditor> editor_;
  QPointer<ObservationSheet> eventSheet_;
};

// The one-line note the workspace shows above the sidebar's list for a
// session marked biometric.
QWidget* makeBiometricBanner(QWidget* parent);

}  // namespace pollwick::ui
