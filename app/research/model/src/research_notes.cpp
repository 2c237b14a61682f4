// The note operations of the controller (reading, saving and annotating a
// note, and the draft rule) and the texts and choices of the notes pane.

#include "pollwick/app_research/research_notes.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace research_notes {

std::string_view modeName(NoteEditorMode mode) {
  switch (mode) {
    case NoteEditorMode::edit:
      return "edit";
    case NoteEditorMode::preview:
      return "preview";
    case NoteEditorMode::split:
      break;
  }
  return "split";
}

std::string_view modeTitle(NoteEditorMode mode) {
  switch (mode) {
    case NoteEditorMode::edit:
      return "Edit";
    case NoteEditorMode::preview:
      return "Preview";
    case NoteEditorMode::split:
      break;
  }
  return "Split";
}

NoteEditorMode storedMode(const Settings& settings) {
  const std::optional<std::string> stored = settings.text(modeKey);
  for (const NoteEditorMode mode : {NoteEditorMode::edit, NoteEditorMode::preview, NoteEditorMode::split}) {
    if (stored && *stored == modeName(mode)) return mode;
  }
  return NoteEditorMode::split;
}

void storeMode(Settings& settings, NoteEditorMode mode) { settings.setText(modeKey, modeName(mode)); }

std::string newNoteText(std::string_view title) { return "# " + std::string(title) + "\n\n"; }

std::string_view annotateHelp(bool hasDraft) {
  return hasDraft ? "Save the note first: the annotation is bound to the saved version."
                  : "Add an annotation on this version of the note";
}

bool annotatesNote(const Annotation& annotation, const UUID& noteID) {
  const auto* range = std::get_if<AnnotationTarget::ByteRange>(&annotation.target.value);
  return range != nullptr && range->source.projectItemID == noteID;
}

}  // namespace research_notes

void ResearchProjects::noteText(const UUID& id, std::function<void(std::optional<std::string>)> done) {
  readItemData(id, [done = std::move(done)](std::optional<Bytes> bytes) {
    if (!done) return;
    if (!bytes) {
      done(std::nullopt);
      return;
    }
    done(validUTF8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  });
}

void ResearchProjects::saveNote(const UUID& id, std::string text, EditDone done) {
  const std::string name = displayName(id).value_or(id.text());
  Bytes bytes(text.begin(), text.end());
  runEdit(
      std::string(research_notes::savingLabel),
      [id, bytes = std::move(bytes)](ResearchProject& project) { return project.replaceItem(id, bytes); },
      [this, id, name, text = std::move(text), done = std::move(done)](std::optional<ResearchProjectItem> item) {
        if (!item) {
          if (done) done(false);
          return;
        }
        // Typing while the save ran made a newer draft: it still differs
        // from what was saved, so it stays.
        auto drafts = noteDrafts();
        const auto draft = drafts.find(id);
        if (draft != drafts.end() && draft->second == text) {
          drafts.erase(draft);
          noteDrafts.set(std::move(drafts));
        }
        console(ConsoleEntry::Level::info, "Saved the note " + name + ".");
        if (done) done(true);
      });
}

void ResearchProjects::saveNoteDrafts(EditDone done) {
  const std::map<UUID, std::string>& drafts = noteDrafts();
  saveNoteDraftsFrom({drafts.begin(), drafts.end()}, 0, std::move(done));
}

void ResearchProjects::saveNoteDraftsFrom(std::vector<std::pair<UUID, std::string>> drafts, std::size_t next,
                                          EditDone done) {
  if (next == drafts.size()) {
    if (done) done(true);
    return;
  }
  const UUID id = drafts[next].first;
  std::string text = drafts[next].second;
  saveNote(id, std::move(text), [this, drafts = std::move(drafts), next, done = std::move(done)](bool saved) mutable {
    if (!saved) {
      if (done) done(false);
      return;
    }
    saveNoteDraftsFrom(std::move(drafts), next + 1, std::move(done));
  });
}

void ResearchProjects::annotateNote(const ResearchProjectItem& item, const std::string& text) {
  AnnotationTarget target = AnnotationTarget::freeNote();
  if (item.byteCount >= 1) {
    AnnotationByteSource source(AnnotationByteSource::Kind::file, item.sha256, item.displayName, item.id,
                                std::nullopt, std::nullopt, item.byteCount);
    target = AnnotationTarget::byteRange(std::move(source), 0, item.byteCount);
  }
  annotationRequest.setAlways(AnnotationRequest{UUID::random(), std::move(target), "Note " + item.displayName,
                                                AnnotationRequest::TextPreview{text}, std::nullopt});
}

void ResearchProjects::editNote(const UUID& id, std::string text, const std::string& saved) {
  auto drafts = noteDrafts();
  if (text == saved) {
    if (drafts.erase(id) == 0) return;
  } else {
    const auto found = drafts.find(id);
    if (found != drafts.end() && found->second == text) return;
    drafts[id] = std::move(text);
  }
  noteDrafts.set(std::move(drafts));
}

void ResearchProjects::revertNote(const UUID& id) {
  auto drafts = noteDrafts();
  if (drafts.erase(id) == 0) return;
  noteDrafts.set(std::move(drafts));
}

}  // namespace pollwick
