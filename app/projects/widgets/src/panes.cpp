#include "pollwick/ui_projects/panes.hpp"

#include "pollwick/app_research/research_types.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/projects_view.hpp"
#include "pollwick/ui_projects/research_notes_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::projects {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::projects,
                   [](const PaneContext& c, QWidget* parent) { return new ProjectsView(c.model, c.dialogs, parent); });
  registry.addPane(shell::Pane::annotations,
                   [](const PaneContext& c, QWidget* parent) { return new AnnotationsView(c.model, parent); });
  registry.addPane(shell::Pane::researchNotes,
                   [](const PaneContext& c, QWidget* parent) { return new ResearchNotesView(c.model, parent); });
  registry.setAnnotationEditor([](AppModel& model, const AnnotationRequest& request, QWidget* parent) {
    return new AnnotationEditorSheet(model, request, parent);
  });
  registry.setAnnotationRows([](AppModel& model, const Annotation& annotation, QWidget* parent) {
    return new AnnotationRow(model, annotation, true, parent);
  });
}

}  // namespace pollwick::ui::projects
