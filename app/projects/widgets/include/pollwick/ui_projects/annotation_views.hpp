#pragma once

// The annotation browser of the open research project (every annotation in
// one list, narrowed by a scope and a capture, the selected one in a detail
// pane while the inspector is on), its detail pane, and the sheet in which
// the user writes an annotation that another view asked for.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractItemModel>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "pollwick/app_projects/annotation_views.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class AnnotationListModel;
class EmptyState;
class PlainLabel;

// One annotation in full: what it refers to, its check, text, tags and
// drawing, when and by whom it was made and the file that holds it, with
// "Show in Protocol Inspector" (when it lies in a capture) and "Delete…".
// It keeps no state: it redraws when a controller field it reads changes.
class AnnotationDetail final : public QScrollArea {
 public:
  AnnotationDetail(AppModel& model, UUID setID, Annotation annotation, std::function<void()> onDelete,
                   QWidget* parent = nullptr);
  const Annotation& annotation() const { return annotation_; }
  QPushButton* showButton() const { return show_; }  // null when not offered
  QPushButton* deleteButton() const { return delete_; }

 private:
  void refresh();

  AppModel& model_;
  UUID setID_;
  Annotation annotation_;
  std::function<void()> onDelete_;
  QPushButton* show_ = nullptr;
  QPushButton* delete_ = nullptr;
};

class AnnotationsView final : public QWidget, public PaneSidePanels {
 public:
  explicit AnnotationsView(AppModel& model, QWidget* parent = nullptr);

  // The inspector switch governs the annotation's detail: without an open project it can't show, nor without
  // the room beside the rest.
  QString whyPanelCannotShow(Panel panel) const override;
  void setOnPanelsChanged(std::function<void()> changed) override;

  projects_view::AnnotationFilter filter() const { return filter_; }
  void setScope(projects_view::AnnotationScope scope);
  void setCaptureFilter(std::optional<UUID> capture);
  const std::vector<ProjectAnnotation>& shown() const { return shown_; }

  QComboBox* scopeMenu() const { return scope_; }
  QComboBox* captureMenu() const { return capture_; }
  QPushButton* newNoteButton() const { return newNote_; }
  // The list: one row per shown annotation, drawn as AnnotationRow shows
  // it, laid out in batches from the top.
  QListView* list() const { return list_; }
  QAbstractItemModel* listModel() const;
  PlainLabel* footer() const { return footer_; }
  EmptyState* listEmptyState() const { return listEmpty_; }
  // The no-project panel while no project is open, else null.
  EmptyState* noProjectState() const;
  // The detail pane while the inspector is on: an AnnotationDetail or
  // "No Annotation Selected"; null otherwise.
  QWidget* detailPane() const;
  AnnotationDetail* detail() const { return detail_; }

  // The row menu and the primary action for the annotation `id`.
  QMenu* makeContextMenu(const std::optional<UUID>& id, QWidget* parent = nullptr);
  void primaryAction(const std::optional<UUID>& id);
  // The pending deletion and its confirmation.
  void confirmDelete(const ProjectAnnotation& entry);
  const std::optional<ProjectAnnotation>& deleting() const { return deleting_; }
  QMessageBox* deleteAlert() const { return deleteAlert_; }
  int rebuildCount() const { return rebuilds_; }

 private:
  void refreshAll();
  void rebuildList();
  void refreshCaptureMenu();
  void followSelection();
  void refreshDetail();

  AppModel& model_;
  projects_view::AnnotationFilter filter_;
  std::optional<ProjectAnnotation> deleting_;
  QStackedWidget* stack_;
  EmptyState* noProject_;
  YieldingSplitter* split_;
  std::function<void()> panelsChanged_;
  QComboBox* scope_;
  QComboBox* capture_;
  QPushButton* newNote_;
  QStackedWidget* listStack_;
  QListView* list_;
  AnnotationListModel* listModel_;
  EmptyState* listEmpty_;
  PlainLabel* footer_;
  QStackedWidget* detailStack_;
  EmptyState* noSelection_;
  AnnotationDetail* detail_ = nullptr;
  QPointer<QMessageBox> deleteAlert_;
  std::vector<ProjectAnnotation> shown_;
  std::vector<projects_view::CaptureChoice> choices_;
  int rebuilds_ = 0;
  bool selecting_ = false;
};

// The sheet that writes one annotation for `request`. Cancel, "Go to
// Projects" and a successful save close it (the dialog's finished signal);
// a save that has started ends, and writes its console line, even after
// the sheet has closed.
class AnnotationEditorSheet final : public QDialog {
 public:
  AnnotationEditorSheet(AppModel& model, AnnotationRequest request, QWidget* parent = nullptr);

  const AnnotationRequest& request() const { return state_->request; }
  const projects_view::AnnotationEditorState& state() const { return *state_; }
  QPlainTextEdit* textEditor() const { return text_; }
  QLineEdit* tagsField() const { return tags_; }
  QLineEdit* startField() const { return start_; }  // null but for a time range
  QLineEdit* endField() const { return end_; }
  QCheckBox* addCaptureBox() const { return addCapture_; }  // null without a capture to add
  QWidget* previewBox() const { return preview_; }           // null without a preview
  QLabel* statusLine() const { return status_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* goToProjectsButton() const { return goToProjects_; }
  void save();

 private:
  void refresh();
  QWidget* makePreview();

  AppModel& model_;
  std::shared_ptr<projects_view::AnnotationEditorState> state_;
  std::shared_ptr<const CaptureDocument> captureToAdd_;
  QPlainTextEdit* text_ = nullptr;
  QLineEdit* tags_ = nullptr;
  QLineEdit* start_ = nullptr;
  QLineEdit* end_ = nullptr;
  QCheckBox* addCapture_ = nullptr;
  QWidget* preview_ = nullptr;
  QWidget* statusRow_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* goToProjects_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace pollwick::ui
