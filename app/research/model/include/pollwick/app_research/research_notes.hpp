#pragma once

// The texts and choices of the Research Notes pane and its note editor.

#include <optional>
#include <string>
#include <string_view>

#include "pollwick/app_research/research_types.hpp"

namespace pollwick {

class Settings;

// How the note editor shows a note; kept for every note and across launches.
enum class NoteEditorMode { edit, preview, split };

namespace research_notes {

inline constexpr std::string_view modeKey = "researchNoteMode";
// "edit", "preview", "split".
std::string_view modeName(NoteEditorMode mode);
// "Edit", "Preview", "Split".
std::string_view modeTitle(NoteEditorMode mode);
// The stored mode; a missing value or any other text reads as split.
NoteEditorMode storedMode(const Settings& settings);
void storeMode(Settings& settings, NoteEditorMode mode);

// The text a new note titled `title` starts with: a level-one heading and
// a blank line.
std::string newNoteText(std::string_view title);

// "Annotate…"'s help: why it waits while the note has a draft.
std::string_view annotateHelp(bool hasDraft);

inline constexpr std::string_view noProjectTitle = "No Project Open";
inline constexpr std::string_view noProjectMessage =
    "Research notes are Markdown files inside a research project, so they travel with its captures and "
    "annotations. Open or create a project first.";
inline constexpr std::string_view goToProjects = "Go to Projects";
inline constexpr std::string_view noNotes = "No notes in this project.";
inline constexpr std::string_view newNote = "New Note";
inline constexpr std::string_view noNoteTitle = "No Note Selected";
inline constexpr std::string_view noNoteMessage = "Select a note or create one.";
inline constexpr std::string_view unreadableTitle = "The Note Can't Be Read";
inline constexpr std::string_view unreadableMessage =
    "Its SHA-256 doesn't match the manifest, or the file is missing. See Projects for the integrity report.";
inline constexpr std::string_view edited = "Edited";
inline constexpr std::string_view footer =
    "Each save writes the note to a new file in the project; the previous version isn't kept. Annotations made "
    "on an earlier version are shown as stale.";
inline constexpr std::string_view annotationsHeading = "Annotations on This Note";
inline constexpr std::string_view noAnnotations = "None yet. Save the note, then choose Annotate…";
inline constexpr std::string_view savingLabel = "Saving the note";

// Whether an annotation points at the note item `noteID` (a byte range of
// a source that names it).
bool annotatesNote(const Annotation& annotation, const UUID& noteID);

}  // namespace research_notes
}  // namespace pollwick
