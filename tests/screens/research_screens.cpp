// The Research Notes pane: a note with every block kind in split mode (with
// the annotations column), the same in preview mode, a project open
// read-only, a note whose file no longer matches, no project open, the pane
// at a small size and in the smallest main window (split and edit modes).

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_research/research_notes.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_projects/research_notes_view.hpp"
#include "screens.hpp"

namespace pollwick::screens {
namespace research_screens {

constexpr const char* everyKind =
    "# Bulk endpoint findings\n"
    "\n"
    "The vendor request **0x42** answers with the firmware version; see the "
    "[bench log](https://example.com/bench) and `GET_STATUS`.\n"
    "\n"
    "## Frames\n"
    "\n"
    "- 64-byte frames on EP 0x01 OUT\n"
    "- the first byte is a *sequence number*\n"
    "1. send the header\n"
    "2) wait for the status\n"
    "\n"
    "> The checksum covers the payload only.\n"
    "\n"
    "---\n"
    "\n"
    "```c\n"
    "struct frame {\n"
    "  uint8_t seq;\n"
    "  uint8_t payload[63];\n"
    "};\n"
    "```\n"
    "### Open questions\n"
    "Does the device answer while a transfer is pending?\n";

// The world of the screen being drawn.
testing::AppModelWorld* shown = nullptr;

void settle(testing::AppModelWorld& w) {
  for (int i = 0; i < 8; ++i) {
    QApplication::processEvents();
    while (w.world->runReady() > 0) {
    }
  }
}

// A world with a project holding two notes (the first shown), adjusted
// before it opens.
AppModel& notesModel(std::function<void(testing::AppModelWorld&, const std::filesystem::path&)> adjust,
                     bool readOnly = false, NoteEditorMode mode = NoteEditorMode::split, bool open = true) {
  static std::vector<std::unique_ptr<testing::AppModelWorld>> worlds;
  static testing::TemporaryFolder folder("pollwick-screens-notes-");
  worlds.push_back(std::make_unique<testing::AppModelWorld>());
  testing::AppModelWorld& w = *worlds.back();
  shown = &w;
  research_notes::storeMode(*w.settings, mode);
  const auto url = folder.path() / (std::to_string(worlds.size()) + " Bench study.pollwick");
  {
    auto project = ResearchProject::create(url, "Bench study", {}, "Pollwick 1.4.0");
    project->addNote("Bulk endpoint findings", everyKind);
    project->addNote("Reset sequence", "# Reset sequence\n\nHold the button for two seconds.\n");
    project->close();
  }
  if (adjust) adjust(w, url);
  w.model->showInspector.set(true);
  if (open) {
    w.model->research().open(url, readOnly, false);
    settle(w);
  }
  return *w.model;
}

QWidget* notesView(std::function<void(testing::AppModelWorld&, const std::filesystem::path&)> adjust,
                   bool readOnly = false, NoteEditorMode mode = NoteEditorMode::split, bool open = true) {
  return new ui::ResearchNotesView(notesModel(std::move(adjust), readOnly, mode, open));
}

// The pane in the main window at its smallest, the inspector on, in `mode`.
QWidget* smallestWindow(NoteEditorMode mode) {
  return areaMainWindow(notesModel({}, false, mode), ui::projects::registerPanes,
                        WorkspaceSelection::of(WorkspaceSelection::Kind::researchNotes));
}

// Lets the note load (on the world's worker) and the pane redraw.
void prepare(QWidget*) {
  if (shown) settle(*shown);
}

}  // namespace research_screens

void addResearchScreens(std::vector<Screen>& screens) {
  using namespace research_screens;
  const auto settled = &prepare;
  screens.push_back({"research-notes-split", QSize(1280, 720), [] { return notesView({}); }, settled});
  screens.push_back({"research-notes-preview", QSize(1280, 720),
                     [] { return notesView({}, false, NoteEditorMode::preview); }, settled});
  screens.push_back({"research-notes-read-only", QSize(1280, 720), [] { return notesView({}, true); }, settled});
  screens.push_back({"research-notes-unreadable", QSize(1100, 600), [] {
                       return notesView([](testing::AppModelWorld&, const std::filesystem::path& url) {
                         for (const auto& entry : std::filesystem::directory_iterator(url / "notes")) {
                           if (entry.path().filename().string().find("Bulk") != std::string::npos) {
                             std::ofstream(entry.path(), std::ios::binary) << "changed";
                           }
                         }
                       });
                     }, settled});
  screens.push_back({"research-notes-no-project", QSize(980, 600),
                     [] { return notesView({}, false, NoteEditorMode::split, false); }, settled});
  screens.push_back({"research-notes-small", QSize(900, 520), [] { return notesView({}); }, settled});
  for (const NoteEditorMode mode : {NoteEditorMode::split, NoteEditorMode::edit}) {
    screens.push_back({"research-notes-main-window-980x600-" + std::string(mode == NoteEditorMode::split ? "split" : "edit"),
                       QSize(980, 600), [mode] { return smallestWindow(mode); }, settled});
  }
}

}  // namespace pollwick::screens
