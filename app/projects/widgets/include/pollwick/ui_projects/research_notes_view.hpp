#pragma once

// The Research Notes pane: the open project's notes in a list, the note
// editor with its live preview, and the annotations on the shown note.
// Unsaved text lives in the controller's drafts, so it outlives the editor
// and the pane.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "pollwick/app_research/research_notes.hpp"
#include "pollwick/projects/research_project_records.hpp"
#include "pollwick/ui_kit/yielding_splitter.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class EmptyState;
class MarkdownPreview;
class PlainLabel;
class SegmentedControl;

// One note, for as long as its item's ID and SHA-256 stay the same: a save
// makes a new editor, which reads the new file. Its read is dropped when it
// goes; a save it started ends and reports without it.
class NoteEditor final : public QWidget {
 public:
  NoteEditor(AppModel& model, ResearchProjectItem item, QWidget* parent = nullptr);

  const ResearchProjectItem& item() const { return item_; }
  // The text shown: the draft, else the text last read.
  std::string text() const;
  bool isEdited() const;
  bool loaded() const { return loaded_; }
  bool failed() const { return failed_; }
  NoteEditorMode mode() const { return mode_; }
  void setMode(NoteEditorMode mode);

  QPlainTextEdit* textEdit() const { return edit_; }
  MarkdownPreview* preview() const { return preview_; }
  QToolButton* saveButton() const { return save_; }
  QToolButton* revertButton() const { return revert_; }
  QToolButton* annotateButton() const { return annotate_; }
  SegmentedControl* modePicker() const { return picker_; }
  QSplitter* splitter() const { return split_; }
  QSize minimumSizeHint() const override;

  void save();
  void revert();
  void annotate();

 private:
  void load();
  void refresh();
  void showText(const std::string& text);
  void textEdited();

  AppModel& model_;
  ResearchProjectItem item_;
  std::string saved_;
  bool loaded_ = false;
  bool failed_ = false;
  bool showing_ = false;
  NoteEditorMode mode_ = NoteEditorMode::split;
  std::uint64_t loadGeneration_ = 0;

  PlainLabel* editedLabel_;
  SegmentedControl* picker_;
  QToolButton* annotate_;
  QToolButton* revert_;
  QToolButton* save_;
  PlainLabel* blocked_;
  QStackedWidget* content_;
  QWidget* loading_;
  EmptyState* unreadable_;
  QSplitter* split_;
  QPlainTextEdit* edit_;
  MarkdownPreview* preview_;
};

// The annotations whose byte range lies in the note's file.
class NoteAnnotationsPane final : public QWidget {
 public:
  NoteAnnotationsPane(AppModel& model, ResearchProjectItem item, QWidget* parent = nullptr);
  int entryCount() const { return entries_; }

 private:
  void refresh();

  AppModel& model_;
  ResearchProjectItem item_;
  QWidget* column_;
  int entries_ = 0;
};

class ResearchNotesView final : public QWidget, public PaneSidePanels {
 public:
  explicit ResearchNotesView(AppModel& model, QWidget* parent = nullptr);

  // The inspector switch governs a note's annotations: without a chosen note it can't show, nor without
  // the room beside the rest.
  QString whyPanelCannotShow(Panel panel) const override;
  void setOnPanelsChanged(std::function<void()> changed) override;

  QListWidget* notesList() const { return list_; }
  QPushButton* newNoteButton() const { return newNote_; }
  // The editor shown, if any.
  NoteEditor* editor() const { return editor_; }
  NoteAnnotationsPane* annotationsPane() const { return annotations_; }
  YieldingSplitter* splitter() const { return split_; }
  // Shows the New Note sheet.
  void showNewNote();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void selectFirstWhenNone();
  std::optional<ResearchProjectItem> shownNote() const;

  AppModel& model_;
  QStackedWidget* pages_;
  EmptyState* noProject_;
  YieldingSplitter* split_;
  QListWidget* list_;
  PlainLabel* noNotes_;
  QPushButton* newNote_;
  QStackedWidget* noteColumn_;
  EmptyState* noNote_;
  NoteEditor* editor_ = nullptr;
  std::function<void()> panelsChanged_;
  NoteAnnotationsPane* annotations_ = nullptr;
  bool filling_ = false;
  std::string listStamp_;
};

}  // namespace pollwick::ui
