#include "pollwick/ui_projects/research_notes_view.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_kit/markdown_preview.hpp"

namespace pollwick::ui {
namespace {

constexpr NoteEditorMode modes[] = {NoteEditorMode::edit, NoteEditorMode::preview, NoteEditorMode::split};

PlainLabel* styledLabel(const QString& text, TextStyle style, Colour colourRole, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(font(style));
  setTextColour(label, colourRole);
  return label;
}

QWidget* busyIndicator(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* bar = new QProgressBar(page);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumWidth(160);
  bar->setAccessibleName(QStringLiteral("Loading"));
  layout->addStretch();
  layout->addWidget(bar, 0, Qt::AlignHCenter);
  layout->addStretch();
  return page;
}

}  // namespace

// ---- The note editor ----

NoteEditor::NoteEditor(AppModel& model, ResearchProjectItem item, QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)) {
  setObjectName(QStringLiteral("noteEditor"));
  if (model_.settings()) mode_ = research_notes::storedMode(*model_.settings());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 6, 10, 6);
  auto* name = new ElidedLabel(header, Qt::ElideRight);
  name->setFullText(qstr(item_.displayName));
  name->setFont(ui::font(TextStyle::headline));
  name->setObjectName(QStringLiteral("noteName"));
  name->setMinimumWidth(40);
  editedLabel_ = styledLabel(qstr(research_notes::edited), TextStyle::small, Colour::orange, header);
  editedLabel_->setObjectName(QStringLiteral("noteEdited"));
  QStringList titles;
  for (const NoteEditorMode m : modes) titles << qstr(research_notes::modeTitle(m));
  picker_ = new SegmentedControl(QStringLiteral("Mode"), titles, header);
  picker_->setObjectName(QStringLiteral("noteModePicker"));
  picker_->setFont(ui::font(TextStyle::small));
  picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Small controls, so the header fits the narrowest note column.
  const auto headerButton = [header](const char* symbol, const QString& text, const char* objectName) {
    auto* button = new QToolButton(header);
    if (symbol != nullptr) {
      button->setIcon(symbolIcon(symbol));
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setText(text);
    button->setObjectName(QLatin1String(objectName));
    button->setAutoRaise(false);
    button->setFont(ui::font(TextStyle::small));
    return button;
  };
  annotate_ = headerButton("text.bubble", QStringLiteral("Annotate…"), "annotateNoteButton");
  revert_ = headerButton(nullptr, QStringLiteral("Revert"), "revertNoteButton");
  save_ = headerButton("square.and.arrow.down", QStringLiteral("Save"), "saveNoteButton");
  save_->setToolTip(QStringLiteral("Save (%1)").arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
  row->setSpacing(6);
  row->addWidget(name, 1);
  row->addWidget(editedLabel_);
  row->addStretch(0);
  row->addWidget(picker_);
  row->addWidget(annotate_);
  row->addWidget(revert_);
  row->addWidget(save_);
  layout->addWidget(header);

  blocked_ = styledLabel(QString(), TextStyle::small, Colour::secondaryLabel, this);
  blocked_->setObjectName(QStringLiteral("noteBlockedReason"));
  blocked_->setWordWrap(true);
  blocked_->setContentsMargins(10, 0, 10, 6);
  layout->addWidget(blocked_);
  layout->addWidget(horizontalDivider(this));

  content_ = new QStackedWidget(this);
  loading_ = busyIndicator(content_);
  loading_->setObjectName(QStringLiteral("noteLoading"));
  unreadable_ = new EmptyState("exclamationmark.triangle", qstr(research_notes::unreadableTitle),
                               qstr(research_notes::unreadableMessage), content_);
  unreadable_->setObjectName(QStringLiteral("noteUnreadable"));
  split_ = new QSplitter(Qt::Horizontal, content_);
  split_->setObjectName(QStringLiteral("noteSplit"));
  split_->setChildrenCollapsible(false);
  edit_ = new QPlainTextEdit(split_);
  edit_->setObjectName(QStringLiteral("noteText"));
  edit_->setAccessibleName(QStringLiteral("Note text"));
  edit_->setFont(monospacedFont(12));
  edit_->setMinimumWidth(220);
  edit_->setFrameShape(QFrame::NoFrame);
  preview_ = new MarkdownPreview(split_);
  preview_->setObjectName(QStringLiteral("notePreview"));
  preview_->setMinimumWidth(220);
  split_->addWidget(edit_);
  split_->addWidget(preview_);
  content_->addWidget(loading_);
  content_->addWidget(unreadable_);
  content_->addWidget(split_);
  layout->addWidget(content_, 1);
  layout->addWidget(horizontalDivider(this));
  auto* footer = styledLabel(qstr(research_notes::footer), TextStyle::caption, Colour::secondaryLabel, this);
  footer->setObjectName(QStringLiteral("noteFooter"));
  footer->setWordWrap(true);
  footer->setContentsMargins(10, 4, 10, 6);
  layout->addWidget(footer);

  for (int i = 0; i < 3; ++i) {
    if (modes[i] == mode_) picker_->setCurrentIndex(i);
  }
  connect(picker_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && index < 3) setMode(modes[index]);
  });
  connect(annotate_, &QToolButton::clicked, this, [this] { annotate(); });
  connect(revert_, &QToolButton::clicked, this, [this] { revert(); });
  connect(save_, &QToolButton::clicked, this, [this] { save(); });
  auto* shortcut = new QShortcut(QKeySequence::Save, this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { save(); });
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] { textEdited(); });

  ResearchProjects& research = model_.research();
  watch(this, {&research.noteDrafts, &research.current, &research.isReadOnly, &research.readOnlyReason},
        [this] { refresh(); });
  refresh();
  load();
}

// At least 420 wide, and never narrower than its header and, in the split
// mode, the two halves: taken afresh, so the minimum follows the mode and the
// "Edited" mark as they show.
QSize NoteEditor::minimumSizeHint() const {
  QSize least = QWidget::minimumSizeHint();
  least.setWidth(std::max(420, least.width()));
  return least;
}

std::string NoteEditor::text() const {
  const auto& drafts = model_.research().noteDrafts();
  const auto draft = drafts.find(item_.id);
  return draft != drafts.end() ? draft->second : saved_;
}

bool NoteEditor::isEdited() const { return model_.research().noteDrafts().contains(item_.id); }

void NoteEditor::load() {
  const std::uint64_t generation = ++loadGeneration_;
  QPointer<NoteEditor> guard(this);
  model_.research().noteText(item_.id, [guard, generation](std::optional<std::string> text) {
    if (!guard || guard->loadGeneration_ != generation) return;
    if (text) {
      guard->saved_ = std::move(*text);
    } else {
      guard->failed_ = true;
    }
    guard->loaded_ = true;
    guard->refresh();
  });
}

void NoteEditor::setMode(NoteEditorMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  if (model_.settings()) research_notes::storeMode(*model_.settings(), mode);
  refresh();
}

// The editor's text as the note holds it: paragraph breaks are line feeds
// (carriage return and line feed in a note written so).
static std::string noteTextOf(const QPlainTextEdit* edit, bool crlf) {
  QString raw = edit->document()->toRawText();
  raw.replace(QChar::ParagraphSeparator, crlf ? QStringLiteral("\r\n") : QStringLiteral("\n"));
  return raw.toStdString();
}

void NoteEditor::showText(const std::string& text) {
  showing_ = true;
  edit_->setPlainText(qstr(text));
  showing_ = false;
  preview_->setText(text);
}

void NoteEditor::textEdited() {
  if (showing_ || !loaded_ || failed_) return;
  const std::string text = noteTextOf(edit_, saved_.find("\r\n") != std::string::npos);
  preview_->setText(text);
  model_.research().editNote(item_.id, text, saved_);
}

void NoteEditor::refresh() {
  ResearchProjects& research = model_.research();
  const bool edited = isEdited();
  const bool editable = research.current() != nullptr && !research.isReadOnly();
  editedLabel_->setVisible(edited);
  annotate_->setEnabled(!edited && editable && loaded_ && !failed_);
  annotate_->setToolTip(qstr(research_notes::annotateHelp(edited)));
  revert_->setEnabled(edited);
  save_->setEnabled(edited && editable);
  const std::optional<std::string> reason = research.editBlockedReason();
  blocked_->setText(reason ? qstr(*reason) : QString());
  blocked_->setVisible(reason.has_value());
  edit_->setReadOnly(!editable);
  if (!loaded_) {
    content_->setCurrentWidget(loading_);
    return;
  }
  if (failed_) {
    content_->setCurrentWidget(unreadable_);
    return;
  }
  content_->setCurrentWidget(split_);
  edit_->setVisible(mode_ != NoteEditorMode::preview);
  preview_->setVisible(mode_ != NoteEditorMode::edit);
  const std::string shown = text();
  if (noteTextOf(edit_, saved_.find("\r\n") != std::string::npos) != shown || edit_->document()->isEmpty() != shown.empty()) {
    showText(shown);
  } else {
    preview_->setText(shown);
  }
}

void NoteEditor::save() {
  if (!save_->isEnabled()) return;
  model_.research().saveNote(item_.id, text());
}

void NoteEditor::revert() { model_.research().revertNote(item_.id); }

void NoteEditor::annotate() {
  if (!annotate_->isEnabled()) return;
  model_.research().annotateNote(item_, text());
}

// ---- The annotations column ----

NoteAnnotationsPane::NoteAnnotationsPane(AppModel& model, ResearchProjectItem item, QWidget* parent)
    : QWidget(parent), model_(model), item_(std::move(item)) {
  setObjectName(QStringLiteral("noteAnnotations"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAccessibleName(qstr(research_notes::annotationsHeading));
  column_ = new QWidget(scroll);
  scroll->setWidget(column_);
  layout->addWidget(scroll);
  ResearchProjects& research = model_.research();
  watch(this, {&research.annotationSets, &research.items}, [this] { refresh(); });
  refresh();
}

void NoteAnnotationsPane::refresh() {
  delete column_->layout();
  for (QWidget* child : column_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  layout->addWidget(styledLabel(qstr(research_notes::annotationsHeading), TextStyle::headline, Colour::label, column_));
  entries_ = 0;
  for (const ProjectAnnotation& entry : model_.research().allAnnotations()) {
    if (!research_notes::annotatesNote(entry.annotation, item_.id)) continue;
    layout->addWidget(new AnnotationRow(model_, entry.annotation, true, column_));
    ++entries_;
  }
  if (entries_ == 0) {
    auto* none = styledLabel(qstr(research_notes::noAnnotations), TextStyle::small, Colour::secondaryLabel, column_);
    none->setObjectName(QStringLiteral("noNoteAnnotations"));
    none->setWordWrap(true);
    layout->insertWidget(1, none);
  }
  layout->addStretch();
}

// ---- The pane ----

ResearchNotesView::ResearchNotesView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("researchNotes"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);

  noProject_ = new EmptyState("note.text", qstr(research_notes::noProjectTitle),
                              qstr(research_notes::noProjectMessage), pages_);
  noProject_->setObjectName(QStringLiteral("notesNoProject"));
  auto* goToProjects = new QPushButton(qstr(research_notes::goToProjects), noProject_);
  goToProjects->setObjectName(QStringLiteral("goToProjectsButton"));
  goToProjects->setDefault(true);
  noProject_->addButton(goToProjects);
  connect(goToProjects, &QPushButton::clicked, this, [this] {
    model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
  });

  // The annotations column steps aside when the room is short of the
  // three columns' minimums (the smallest main window beside the navigator).
  split_ = new YieldingSplitter(Qt::Horizontal, pages_);
  split_->setObjectName(QStringLiteral("notesSplit"));
  split_->setChildrenCollapsible(false);
  auto* notesColumn = new QWidget(split_);
  notesColumn->setObjectName(QStringLiteral("notesColumn"));
  notesColumn->setMinimumWidth(180);
  notesColumn->setMaximumWidth(320);
  auto* notesLayout = new QVBoxLayout(notesColumn);
  notesLayout->setContentsMargins(0, 0, 0, 0);
  notesLayout->setSpacing(0);
  list_ = new QListWidget(notesColumn);
  list_->setObjectName(QStringLiteral("notesList"));
  list_->setAccessibleName(QStringLiteral("Notes"));
  list_->setFrameShape(QFrame::NoFrame);
  noNotes_ = styledLabel(qstr(research_notes::noNotes), TextStyle::body, Colour::secondaryLabel, notesColumn);
  noNotes_->setObjectName(QStringLiteral("noNotes"));
  noNotes_->setAlignment(Qt::AlignCenter);
  noNotes_->setWordWrap(true);
  notesLayout->addWidget(list_, 1);
  notesLayout->addWidget(noNotes_, 1);
  notesLayout->addWidget(horizontalDivider(notesColumn));
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 4, 6, 4);
  newNote_ = new QPushButton(symbolIcon("plus"), qstr(research_notes::newNote), notesColumn);
  newNote_->setObjectName(QStringLiteral("newNoteButton"));
  newNote_->setFlat(true);
  newNote_->setFont(ui::font(TextStyle::small));
  bar->addWidget(newNote_);
  bar->addStretch();
  notesLayout->addLayout(bar);

  noteColumn_ = new QStackedWidget(split_);
  noteColumn_->setObjectName(QStringLiteral("noteColumn"));
  noNote_ = new EmptyState("note.text", qstr(research_notes::noNoteTitle), qstr(research_notes::noNoteMessage),
                           noteColumn_);
  noNote_->setObjectName(QStringLiteral("noNoteSelected"));
  noNote_->setMinimumWidth(420);
  noteColumn_->addWidget(noNote_);
  split_->addWidget(notesColumn);
  split_->addWidget(noteColumn_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setSizes({220, 700});
  pages_->addWidget(noProject_);
  pages_->addWidget(split_);

  connect(newNote_, &QPushButton::clicked, this, [this] { showNewNote(); });
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (filling_ || row < 0) return;
    const QListWidgetItem* entry = list_->item(row);
    if (const std::optional<UUID> id = UUID::parse(entry->data(Qt::UserRole).toString().toStdString())) {
      model_.research().notesSelection.set(*id);
    }
  });

  ResearchProjects& research = model_.research();
  watch(this,
        {&research.current, &research.items, &research.notesSelection, &research.noteDrafts, &research.isReadOnly,
         &model_.showInspector},
        [this] { refresh(); });
  refresh();
}

std::optional<ResearchProjectItem> ResearchNotesView::shownNote() const {
  const std::optional<UUID> selection = model_.research().notesSelection();
  if (!selection) return std::nullopt;
  for (const ResearchProjectItem& item : model_.research().itemsOfKind(ResearchItemKind::notes)) {
    if (item.id == *selection) return item;
  }
  return std::nullopt;
}

void ResearchNotesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  selectFirstWhenNone();
}

void ResearchNotesView::selectFirstWhenNone() {
  ResearchProjects& research = model_.research();
  if (!research.current() || research.notesSelection()) return;
  const std::vector<ResearchProjectItem> notes = research.itemsOfKind(ResearchItemKind::notes);
  if (!notes.empty()) research.notesSelection.set(notes.front().id);
}

void ResearchNotesView::showNewNote() {
  if (!newNote_->isEnabled()) return;
  ResearchProjects* research = &model_.research();
  auto* sheet = new ProjectNameSheet(
      qstr(research_notes::newNote), QStringLiteral("Create"), std::string(), std::nullopt, std::nullopt,
      [research](std::string title, std::vector<std::string>) {
        research->addNote(title, research_notes::newNoteText(title), [research](std::optional<ResearchProjectItem> item) {
          if (item) research->notesSelection.set(item->id);
        });
      },
      this);
  sheet->setObjectName(QStringLiteral("newNoteSheet"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void ResearchNotesView::refresh() {
  ResearchProjects& research = model_.research();
  if (!research.current()) {
    pages_->setCurrentWidget(noProject_);
    delete editor_;
    editor_ = nullptr;
    delete annotations_;
    annotations_ = nullptr;
    return;
  }
  pages_->setCurrentWidget(split_);
  if (isVisible()) selectFirstWhenNone();

  const std::vector<ResearchProjectItem> notes = research.itemsOfKind(ResearchItemKind::notes);
  const auto& drafts = research.noteDrafts();
  const std::optional<UUID> selection = research.notesSelection();
  // The rows are made again only when what they show changed (not for
  // every keystroke of a draft).
  std::string stamp = selection ? selection->text() : std::string();
  for (const ResearchProjectItem& note : notes) {
    stamp += '\n' + note.id.text() + note.displayName + std::to_string(note.modifiedAt.unixSeconds()) +
             (drafts.contains(note.id) ? "*" : "");
  }
  if (stamp != listStamp_) {
    listStamp_ = std::move(stamp);
    filling_ = true;
    list_->clear();
    for (const ResearchProjectItem& note : notes) {
      auto* entry = new QListWidgetItem(list_);
      entry->setData(Qt::UserRole, qstr(note.id.text()));
      auto* rowWidget = new QWidget(list_);
      auto* rowLayout = new QVBoxLayout(rowWidget);
      rowLayout->setContentsMargins(8, 4, 8, 4);
      rowLayout->setSpacing(1);
      auto* line = new QHBoxLayout;
      line->setSpacing(4);
      auto* name = new PlainLabel(qstr(note.displayName), rowWidget);
      name->setObjectName(QStringLiteral("noteRowName"));
      line->addWidget(name, 1);
      if (drafts.contains(note.id)) {
        auto* dot = new QLabel(rowWidget);
        dot->setObjectName(QStringLiteral("noteRowEdited"));
        dot->setPixmap(symbolPixmap("circle.fill", 8, colour(Colour::orange), devicePixelRatioF()));
        dot->setAccessibleName(qstr(research_notes::edited));
        line->addWidget(dot);
      }
      rowLayout->addLayout(line);
      rowLayout->addWidget(styledLabel(abbreviatedDateTimeText(note.modifiedAt, QLocale()), TextStyle::small,
                                       Colour::secondaryLabel, rowWidget));
      entry->setSizeHint(rowWidget->sizeHint());
      entry->setData(Qt::AccessibleTextRole, qstr(note.displayName));
      list_->setItemWidget(entry, rowWidget);
      if (selection && note.id == *selection) list_->setCurrentItem(entry);
    }
    filling_ = false;
  }
  list_->setVisible(!notes.empty());
  noNotes_->setVisible(notes.empty());
  newNote_->setEnabled(!research.isReadOnly());

  const std::optional<ResearchProjectItem> note = shownNote();
  if (note) {
    if (!editor_ || editor_->item().id != note->id || editor_->item().sha256 != note->sha256) {
      if (editor_) {
        noteColumn_->removeWidget(editor_);
        editor_->deleteLater();
      }
      editor_ = new NoteEditor(model_, *note, noteColumn_);
      noteColumn_->addWidget(editor_);
    }
    noteColumn_->setCurrentWidget(editor_);
  } else {
    if (editor_) {
      noteColumn_->removeWidget(editor_);
      editor_->deleteLater();
      editor_ = nullptr;
    }
    noteColumn_->setCurrentWidget(noNote_);
  }

  const bool wantAnnotations = note && model_.showInspector();
  if (annotations_ && (!wantAnnotations || editor_ == nullptr || annotations_->property("noteID").toString() != qstr(note->id.text()))) {
    delete annotations_;
    annotations_ = nullptr;
  }
  if (wantAnnotations && !annotations_) {
    annotations_ = new NoteAnnotationsPane(model_, *note, split_);
    annotations_->setProperty("noteID", qstr(note->id.text()));
    annotations_->setMinimumWidth(220);
    annotations_->setMaximumWidth(420);
    split_->addWidget(annotations_);
    split_->setStretchFactor(2, 0);
    const QList<int> sizes = split_->sizes();
    if (sizes.size() == 3) split_->setSizes({sizes[0], std::max(420, sizes[1] - 280), 280});
    split_->setYieldingColumn(annotations_);
  }
  split_->setColumnWanted(wantAnnotations);
  if (panelsChanged_) panelsChanged_();
}

QString ResearchNotesView::whyPanelCannotShow(Panel panel) const {
  if (panel != Panel::inspector) return {};
  if (!shownNote()) return tr("Choose a note to show its annotations");
  return inspectorRoomProblem(*split_);
}

void ResearchNotesView::setOnPanelsChanged(std::function<void()> changed) {
  panelsChanged_ = std::move(changed);
  split_->setOnFitChanged([this] {
    if (panelsChanged_) panelsChanged_();
  });
}

}  // namespace pollwick::ui
