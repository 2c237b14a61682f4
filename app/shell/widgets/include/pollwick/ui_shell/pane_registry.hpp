#pragma once

// Which widget each pane of the main window is, what each window other than
// the main one shows, and what fills the inspector column. The shell builds
// no area's widgets itself: every area adds its factories here through its
// own `registerPanes(PaneRegistry&)`, which the program (app/main) calls
// once before it opens a window; a pane, window or column nobody added is a
// named placeholder (its title and "Not built yet.").
//
// A new pane is then its area's widgets, one line in its area's
// registerPanes, and, for a new area, one call in app/main.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <QString>

#include "pollwick/app_shell/shell_rules.hpp"

class QDialog;
class QWidget;

namespace pollwick {
class AppModel;
struct AnnotationRequest;
struct Annotation;
}

namespace pollwick::ui {

class Dialogs;
class YieldingSplitter;

// What a main window pane is built for: the window's model, the route it
// shows, the window's frame name (under which per-window choices, such as
// the device detail's tab, are kept) and the window's file panels and
// alerts. The model and the dialogs outlive the pane; a factory copies what
// it keeps of the route and the name.
struct PaneContext {
  AppModel& model;
  const shell::Route& route;
  const std::string& windowName;
  Dialogs& dialogs;
};

// What the content of a window other than the main one is built for: the
// model, the window's frame name (empty for windows whose frames are not
// kept) and its file panels and alerts, as for a pane.
struct WindowContext {
  AppModel& model;
  const std::string& windowName;
  Dialogs& dialogs;
};

// A pane whose toolbar items belong in its window's toolbar. The pane
// builds them in a row of its own (where they stay when no window takes
// them); the main window moves that row into its toolbar while the pane is
// shown. The pane keeps owning the row wherever it sits: its destructor
// deletes it.
class PaneToolbarItems {
 public:
  virtual ~PaneToolbarItems() = default;
  // Moves the items out of the pane's own layout and returns them; the
  // caller reparents them. Null when the pane has none to give.
  virtual QWidget* takeToolbarItems() = 0;

 protected:
  PaneToolbarItems() = default;
  PaneToolbarItems(const PaneToolbarItems&) = default;
  PaneToolbarItems& operator=(const PaneToolbarItems&) = default;
};

// A pane that draws its own inspector or bottom panel where the window's
// would be (the window leaves its own out on such a pane): whether each can
// show now, were its switch on. The window disables a switch whose panel
// can't show, keeping the user's choice, and says why in its tooltip.
class PaneSidePanels {
 public:
  enum class Panel { inspector, bottom };
  virtual ~PaneSidePanels() = default;
  // Why `panel` can't show now, in a sentence for the switch's tooltip;
  // empty while it can.
  virtual QString whyPanelCannotShow(Panel panel) const = 0;
  // `changed` runs whenever an answer may have changed.
  virtual void setOnPanelsChanged(std::function<void()> changed) = 0;

 protected:
  PaneSidePanels() = default;
  PaneSidePanels(const PaneSidePanels&) = default;
  PaneSidePanels& operator=(const PaneSidePanels&) = default;
};

// Why the column that gives way in `split` can't show: "Widen the window to
// show the inspector" while the split is too short for it beside the other
// columns; empty while it has room, or while the split has no such column
// (yet).
QString inspectorRoomProblem(const YieldingSplitter& split);

class PaneRegistry final {
 public:
  using PaneFactory = std::function<QWidget*(const PaneContext& context, QWidget* parent)>;
  using WindowFactory = std::function<QWidget*(const WindowContext& context, QWidget* parent)>;
  using InspectorFactory = std::function<QWidget*(AppModel& model, QWidget* parent)>;
  // The sheet a main window shows while the research controller holds an
  // annotation request.
  using AnnotationEditorFactory =
      std::function<QDialog*(AppModel& model, const AnnotationRequest& request, QWidget* parent)>;

  // Each pane, window identifier and the inspector column take one factory:
  // adding a second (or an empty one) throws std::logic_error.
  void addPane(shell::Pane pane, PaneFactory factory);
  void addWindow(std::string_view id, WindowFactory factory);
  void setInspector(InspectorFactory factory);
  void setAnnotationEditor(AnnotationEditorFactory factory);
  // The compact row of one annotation, for views outside the projects area
  // that list the annotations of what they show (the transfer detail).
  using AnnotationRowFactory = std::function<QWidget*(AppModel& model, const Annotation& annotation, QWidget* parent)>;
  void setAnnotationRows(AnnotationRowFactory factory);

  bool hasPane(shell::Pane pane) const { return panes_.contains(pane); }

  // The pane `context.route` names, or the placeholder titled with the
  // route's title.
  QWidget* makePane(const PaneContext& context, QWidget* parent = nullptr) const;
  // The content of the window `id`, or the placeholder titled `title`.
  QWidget* makeWindowContent(std::string_view id, const WindowContext& context, const QString& title,
                             QWidget* parent = nullptr) const;
  // The inspector column's content, or the placeholder titled "Inspector".
  QWidget* makeInspector(AppModel& model, QWidget* parent = nullptr) const;
  // The annotation editor for `request`; null when nobody added one.
  QDialog* makeAnnotationEditor(AppModel& model, const AnnotationRequest& request, QWidget* parent) const;
  // The compact row of `annotation`; null when nobody added a factory.
  QWidget* makeAnnotationRow(AppModel& model, const Annotation& annotation, QWidget* parent) const;

 private:
  std::map<shell::Pane, PaneFactory> panes_;
  std::map<std::string, WindowFactory, std::less<>> windows_;
  InspectorFactory inspector_;
  AnnotationEditorFactory annotationEditor_;
  AnnotationRowFactory annotationRows_;
};

// A placeholder titled `title`, saying "Not built yet."; its object name is
// "placeholder".
QWidget* makePlaceholder(const QString& title, QWidget* parent = nullptr);

}  // namespace pollwick::ui
