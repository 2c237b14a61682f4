#include "pollwick/ui_research/panes.hpp"

#include "pollwick/ui_research/research_notes_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui::research {

void registerPanes(PaneRegistry& registry) {
  registry.addPane(shell::Pane::researchNotes,
                   [](const PaneContext& c, QWidget* parent) { return new ResearchNotesView(c.model, parent); });
}

}  // namespace pollwick::ui::research
