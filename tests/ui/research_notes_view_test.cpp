// The Research Notes pane: the notes list with its draft dots, the note
// editor (loading, drafts, saving, modes, read-only, unreadable notes), the
// annotations column, and the Markdown preview (inline text, links, the
// empty note).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/research_notes_view.hpp"
#include "pollwick/ui_kit/markdown_preview.hpp"
#include "project_library_fixture.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::research_notes_view_test {
namespace {

using ui::MarkdownPreview;
using ui::NoteEditor;
using ui::ResearchNotesView;

class ResearchNotesViewTest : public ui_test::ProjectLibraryTest {
 protected:
  void TearDown() override {
    view_.reset();
    world_->settings->remove("researchNoteMode");
    ProjectLibraryTest::TearDown();
  }

  ResearchNotesView& view() {
    if (!view_) {
      view_ = std::make_unique<ResearchNotesView>(model());
      view_->resize(1200, 700);
      view_->show();
      run();
    }
    return *view_;
  }
  // A project with the notes given (title, text), opened for editing or
  // viewing.
  std::filesystem::path openProject(const std::vector<std::pair<std::string, std::string>>& notes,
                                    bool readOnly = false) {
    const auto url = library() / "Notes.pollwick";
    auto project = ResearchProject::create(url, "Notes", {}, "test");
    for (const auto& [title, text] : notes) ids.push_back(project->addNote(title, text).id);
    project->close();
    research().open(url, readOnly, false);
    run();
    return url;
  }
  NoteEditor* editor() { return view().editor(); }
  std::string shownText() { return editor()->textEdit()->toPlainText().toStdString(); }
  QWidget* rowWidget(int row) { return view().notesList()->itemWidget(view().notesList()->item(row)); }
  bool rowHasDot(int row) { return rowWidget(row)->findChild<QLabel*>(QStringLiteral("noteRowEdited")) != nullptr; }

  std::unique_ptr<ResearchNotesView> view_;
  std::vector<UUID> ids;
};

TEST_F(ResearchNotesViewTest, WithoutAProjectItOffersTheProjectsPane) {
  ResearchNotesView& v = view();
  auto* empty = v.findChild<ui::EmptyState*>(QStringLiteral("notesNoProject"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->title(), "No Project Open");
  EXPECT_TRUE(ui_test::inaccessibleControls(&v).isEmpty()) << ui_test::inaccessibleControls(&v).join(", ").toStdString();
  v.findChild<QPushButton*>(QStringLiteral("goToProjectsButton"))->click();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
}

TEST_F(ResearchNotesViewTest, DraftsFollowTypingAcrossNotes) {
  openProject({{"One", "# One\n\n"}, {"Two", "two"}});
  ResearchNotesView& v = view();
  // Shown with no selection: the first note.
  EXPECT_EQ(research().notesSelection(), ids[0]);
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->loaded());
  EXPECT_EQ(shownText(), "# One\n\n");
  EXPECT_EQ(editor()->preview()->blocks(), std::vector<MarkdownBlock>{MarkdownBlock::heading(1, "One")});
  EXPECT_TRUE(ui_test::inaccessibleControls(&v).isEmpty()) << ui_test::inaccessibleControls(&v).join(", ").toStdString();
  // A row's second line: the note's modification date as lists word dates.
  for (const ResearchProjectItem& item : research().items()) {
    if (item.id != ids[0]) continue;
    QStringList texts;
    for (auto* label : rowWidget(0)->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(ui::abbreviatedDateTimeText(item.modifiedAt, QLocale()))) << texts.join(" | ").toStdString();
  }

  // One character typed and deleted again leaves no draft.
  QPlainTextEdit* edit = editor()->textEdit();
  edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(edit, "x");
  run();
  EXPECT_EQ(research().noteDrafts().at(ids[0]), "# One\n\nx");
  EXPECT_TRUE(editor()->isEdited());
  EXPECT_TRUE(editor()->findChild<QLabel*>(QStringLiteral("noteEdited"))->isVisibleTo(editor()));
  EXPECT_TRUE(editor()->saveButton()->isEnabled());
  EXPECT_TRUE(rowHasDot(0));
  EXPECT_EQ(editor()->preview()->blocks().back(), MarkdownBlock::paragraph("x"));
  QTest::keyClick(edit, Qt::Key_Backspace);
  run();
  EXPECT_TRUE(research().noteDrafts().empty());
  EXPECT_FALSE(editor()->findChild<QLabel*>(QStringLiteral("noteEdited"))->isVisible());
  EXPECT_FALSE(editor()->saveButton()->isEnabled());
  EXPECT_FALSE(editor()->revertButton()->isEnabled());
  EXPECT_FALSE(rowHasDot(0));

  // Two notes keep their drafts; coming back shows the draft and "Edited".
  QTest::keyClicks(edit, "a");
  run();
  v.notesList()->setCurrentRow(1);
  run();
  ASSERT_EQ(editor()->item().id, ids[1]);
  editor()->textEdit()->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor()->textEdit(), "b");
  run();
  EXPECT_TRUE(rowHasDot(0));
  EXPECT_TRUE(rowHasDot(1));
  v.notesList()->setCurrentRow(0);
  run();
  EXPECT_EQ(shownText(), "# One\n\na");
  EXPECT_TRUE(editor()->isEdited());
  EXPECT_EQ(editor()->annotateButton()->toolTip(), "Save the note first: the annotation is bound to the saved version.");
  EXPECT_FALSE(editor()->annotateButton()->isEnabled());

  // Revert shows the saved text again.
  editor()->revertButton()->click();
  run();
  EXPECT_EQ(shownText(), "# One\n\n");
  EXPECT_EQ(research().noteDrafts().size(), 1u);
}

TEST_F(ResearchNotesViewTest, ACRLFNoteKeepsItsLineEndsWhileEdited) {
  openProject({{"One", "# One\r\n\r\nline\r\n"}});
  view();
  QPlainTextEdit* edit = editor()->textEdit();
  edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(edit, "x");
  run();
  EXPECT_EQ(research().noteDrafts().at(ids[0]), "# One\r\n\r\nline\r\nx");
  QTest::keyClick(edit, Qt::Key_Backspace);
  run();
  EXPECT_TRUE(research().noteDrafts().empty());
}

TEST_F(ResearchNotesViewTest, SavingMakesANewEditorThatReadsTheNewFile) {
  const auto url = openProject({{"One", "a"}});
  view();
  const QPointer<NoteEditor> before = editor();
  editor()->textEdit()->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor()->textEdit(), "b");
  run();
  // The standard Save shortcut, within the editor.
  editor()->textEdit()->setFocus();
  QApplication::setActiveWindow(&view());
  QTest::keySequence(editor()->textEdit(), QKeySequence::Save);
  run();
  const ResearchProjectItem saved = research().items().front();
  EXPECT_EQ(saved.id, ids[0]);
  EXPECT_EQ(saved.byteCount, 2);
  EXPECT_TRUE(before.isNull());
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->item().sha256, saved.sha256);
  EXPECT_EQ(shownText(), "ab");
  EXPECT_FALSE(editor()->isEdited());
  EXPECT_TRUE(research().noteDrafts().empty());
  EXPECT_EQ(model().console.entries().back().message, "Saved the note One.");
  EXPECT_EQ(std::filesystem::file_size(url / saved.path), 2u);
}

TEST_F(ResearchNotesViewTest, ColumnsFollowTheSelectionAndTheInspector) {
  openProject({{"One", "a"}});
  model().showInspector.set(true);
  ResearchNotesView& v = view();
  ASSERT_NE(v.annotationsPane(), nullptr);
  EXPECT_EQ(v.splitter()->count(), 3);
  EXPECT_NE(v.annotationsPane()->findChild<QLabel*>(QStringLiteral("noNoteAnnotations")), nullptr);
  EXPECT_GE(v.splitter()->widget(0)->width(), 180);
  EXPECT_LE(v.splitter()->widget(0)->width(), 320);
  EXPECT_GE(v.splitter()->widget(1)->width(), 420);

  model().showInspector.set(false);
  run();
  EXPECT_EQ(v.annotationsPane(), nullptr);
  EXPECT_EQ(v.splitter()->count(), 2);

  // A selection naming no note: "No Note Selected", kept as it is.
  model().showInspector.set(true);
  const UUID gone = UUID::random();
  research().notesSelection.set(gone);
  run();
  EXPECT_EQ(v.editor(), nullptr);
  EXPECT_TRUE(v.findChild<ui::EmptyState*>(QStringLiteral("noNoteSelected"))->isVisible());
  EXPECT_EQ(v.annotationsPane(), nullptr);
  v.hide();
  v.show();
  run();
  EXPECT_EQ(research().notesSelection(), gone);
}

// The smallest main window with the navigator and the inspector on: the pane
// fits beside the navigator in every mode without scrolling sideways, no
// column below its minimum and the header's controls whole inside it; the
// annotations column, for which the room is short there, steps aside and
// comes back in a larger window.
TEST_F(ResearchNotesViewTest, TheSmallestWindowHoldsThePaneInEveryMode) {
  openProject({{"Caps Lock output report and the other keyboard LEDs", "# Caps Lock\n\nOutput report 0x01, bit 1."}});
  model().showInspector.set(true);
  ProjectOpenRouter router;
  ui_test::AreaWindow main = ui_test::openAreaWindow(model(), router, ui::projects::registerPanes);
  ui::MainWindow& window = *main.window;
  auto* pane = ui_test::paneOfNavigatorRow<ResearchNotesView>(window, QStringLiteral("Research Notes"));
  ASSERT_NE(pane, nullptr);
  run();
  ASSERT_NE(pane->editor(), nullptr);
  auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("paneScroll"));
  ASSERT_NE(scroll, nullptr);
  const auto annotationsShownAt = [&](QSize size, NoteEditorMode mode) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
                 std::to_string(static_cast<int>(mode)));
    pane->editor()->setMode(mode);
    window.resize(size);
    window.show();
    run();
    EXPECT_EQ(window.size(), size);
    EXPECT_TRUE(window.navigator()->isVisible());
    EXPECT_LE(pane->width(), scroll->viewport()->width());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    QSplitter* columns = pane->splitter();
    EXPECT_LE(columns->width(), pane->width());
    EXPECT_GE(columns->widget(0)->width(), 180);
    EXPECT_GE(columns->widget(1)->width(), 420);
    for (int i = 0; i < columns->count(); ++i) {
      QWidget* column = columns->widget(i);
      if (!column->isVisible()) continue;
      EXPECT_GE(column->width(), column->minimumWidth()) << i;
      EXPECT_LE(column->geometry().right(), columns->width() - 1) << i;
    }
    NoteEditor* editor = pane->editor();
    for (QWidget* control : std::initializer_list<QWidget*>{editor->modePicker(), editor->annotateButton(),
                                                            editor->revertButton(), editor->saveButton()}) {
      EXPECT_GE(control->width(), control->minimumSizeHint().width()) << control->objectName().toStdString();
      EXPECT_LE(control->mapTo(editor, QPoint(control->width(), 0)).x(), editor->width())
          << control->objectName().toStdString();
    }
    if (mode == NoteEditorMode::split) {
      EXPECT_GE(editor->textEdit()->width(), 220);
      EXPECT_GE(editor->preview()->width(), 220);
    }
    return pane->annotationsPane() != nullptr && pane->annotationsPane()->isVisible();
  };
  for (const NoteEditorMode mode : {NoteEditorMode::edit, NoteEditorMode::preview, NoteEditorMode::split}) {
    EXPECT_FALSE(annotationsShownAt(window.minimumSize(), mode));
    EXPECT_TRUE(annotationsShownAt(QSize(1360, 860), mode));
    EXPECT_GE(pane->annotationsPane()->width(), 220);
  }
  EXPECT_EQ(window.minimumSize(), QSize(980, 600));

  // The note column's minimum follows what its header shows: the "Edited"
  // mark widens it (and still fits), a revert narrows it again.
  pane->editor()->setMode(NoteEditorMode::edit);
  run();
  const int plain = pane->minimumSizeHint().width();
  pane->editor()->textEdit()->appendPlainText(QStringLiteral("More."));
  run();
  ASSERT_TRUE(pane->editor()->isEdited());
  EXPECT_GT(pane->minimumSizeHint().width(), plain);
  EXPECT_FALSE(annotationsShownAt(window.minimumSize(), NoteEditorMode::edit));
  pane->editor()->revertButton()->click();
  run();
  EXPECT_EQ(pane->minimumSizeHint().width(), plain);
  EXPECT_GE(pane->editor()->minimumSizeHint().width(), 420);
  main.windows.reset();
}

TEST_F(ResearchNotesViewTest, StoredModeOpensEveryNote) {
  world_->settings->setText("researchNoteMode", "preview");
  openProject({{"One", "a"}});
  view();
  EXPECT_EQ(editor()->mode(), NoteEditorMode::preview);
  EXPECT_FALSE(editor()->textEdit()->isVisible());
  EXPECT_TRUE(editor()->preview()->isVisible());
  editor()->modePicker()->segment(0)->click();
  run();
  EXPECT_EQ(world_->settings->text("researchNoteMode"), "edit");
  EXPECT_TRUE(editor()->textEdit()->isVisible());
  EXPECT_FALSE(editor()->preview()->isVisible());

  view_.reset();
  world_->settings->setText("researchNoteMode", "columns");
  view();
  EXPECT_EQ(editor()->mode(), NoteEditorMode::split);
  EXPECT_TRUE(editor()->textEdit()->isVisible());
  EXPECT_TRUE(editor()->preview()->isVisible());
}

TEST_F(ResearchNotesViewTest, ReadOnlyNotesCanBeReadButNotChanged) {
  openProject({{"One", "# One\n"}}, true);
  ResearchNotesView& v = view();
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(shownText(), "# One\n");
  EXPECT_TRUE(editor()->textEdit()->isReadOnly());
  EXPECT_FALSE(v.newNoteButton()->isEnabled());
  EXPECT_FALSE(editor()->annotateButton()->isEnabled());
  EXPECT_FALSE(editor()->saveButton()->isEnabled());
  auto* reason = editor()->findChild<QLabel*>(QStringLiteral("noteBlockedReason"));
  EXPECT_TRUE(reason->isVisible());
  EXPECT_EQ(reason->text().toStdString(), research().editBlockedReason());
}

TEST_F(ResearchNotesViewTest, AnUnreadableNoteKeepsItsDraft) {
  const auto url = openProject({{"One", "a"}});
  research().noteDrafts.set({{ids[0], "draft"}});
  std::ofstream(url / research().items().front().path, std::ios::binary) << "changed";
  view();
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->failed());
  EXPECT_TRUE(editor()->findChild<ui::EmptyState*>(QStringLiteral("noteUnreadable"))->isVisible());
  EXPECT_TRUE(model().console.entries().back().message.starts_with("Couldn't read the item: "));
  EXPECT_EQ(research().noteDrafts().at(ids[0]), "draft");
}

TEST_F(ResearchNotesViewTest, NewNoteStartsWithItsHeadingAndIsSelected) {
  openProject({});
  ResearchNotesView& v = view();
  EXPECT_TRUE(v.findChild<QLabel*>(QStringLiteral("noNotes"))->isVisible());
  v.newNoteButton()->click();
  auto* sheet = v.findChild<ui::ProjectNameSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->actionButton()->isEnabled());
  sheet->nameField()->setText(QStringLiteral("  Plan "));
  sheet->actionButton()->click();
  run();
  ASSERT_EQ(research().items().size(), 1u);
  const ResearchProjectItem note = research().items().front();
  EXPECT_EQ(research().current()->readItem(note.id), Bytes({'#', ' ', 'P', 'l', 'a', 'n', '\n', '\n'}));
  EXPECT_EQ(research().notesSelection(), note.id);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->item().id, note.id);

  // Annotating the saved note asks for its whole file.
  editor()->annotateButton()->click();
  ASSERT_TRUE(research().annotationRequest());
  EXPECT_EQ(research().annotationRequest()->subject, "Note Plan");
}

// ---- The preview ----

// The document position of the first character of `text`.
int positionOf(QTextDocument* document, const QString& text) { return document->find(text).selectionStart(); }

TEST(MarkdownPreviewTest, InlineTextKeepsBlockMarksAndStylesBoldAndCode) {
  MarkdownPreview preview;
  preview.setText("- - -\n# 1. x\nSome **bold** and `code`.\n\n![logo](http://example.com/a.png)");
  QTextDocument* document = preview.view()->document();
  ASSERT_EQ(document->blockCount(), 4);
  EXPECT_EQ(document->findBlockByNumber(0).text(), QStringLiteral("\u2022\t- -"));
  EXPECT_EQ(document->findBlockByNumber(1).text(), QStringLiteral("1. x"));
  EXPECT_EQ(document->findBlockByNumber(2).text(), QStringLiteral("Some bold and code."));
  EXPECT_EQ(document->findBlockByNumber(3).text(), QStringLiteral("logo"));
  QTextCursor bold(document);
  bold.setPosition(positionOf(document, QStringLiteral("bold")) + 1);
  EXPECT_EQ(bold.charFormat().fontWeight(), QFont::Bold);
  QTextCursor code(document);
  code.setPosition(positionOf(document, QStringLiteral("code")) + 1);
  EXPECT_TRUE(code.charFormat().fontFixedPitch() || QFontInfo(code.charFormat().font()).fixedPitch());
  EXPECT_FALSE(preview.showsEmptyNote());

  preview.setText(" \n\n");
  EXPECT_TRUE(preview.showsEmptyNote());
  preview.setText("```\n```");
  EXPECT_FALSE(preview.showsEmptyNote());
}

TEST(MarkdownPreviewTest, EditsRebuildOnlyTheBlocksThatChanged) {
  MarkdownPreview preview;
  const std::vector<std::string> texts = {
      "# A\n\nb\n\n- c\n",  "# A\n\nbb\n\n- c\n", "# A\n\n- c\n", "X\n\n# A\n\n- c\n", "X\n\n# A\n\n- c\n\n> q",
      "# A\n\n> q",         "```\nx\ny\n```\n1) n", "",                "z",
  };
  for (const std::string& text : texts) {
    preview.setText(text);
    MarkdownPreview fresh;
    fresh.setText(text);
    EXPECT_EQ(preview.view()->document()->toPlainText(), fresh.view()->document()->toPlainText()) << text;
    const QTextDocument* a = preview.view()->document();
    const QTextDocument* b = fresh.view()->document();
    ASSERT_EQ(a->blockCount(), b->blockCount()) << text;
    for (int i = 0; i < a->blockCount(); ++i) {
      EXPECT_EQ(a->findBlockByNumber(i).userState(), b->findBlockByNumber(i).userState()) << text << " " << i;
      EXPECT_EQ(a->findBlockByNumber(i).blockFormat(), b->findBlockByNumber(i).blockFormat()) << text << " " << i;
    }
  }
}

TEST(MarkdownPreviewTest, OnlyWebAndMailLinksReachTheOpener) {
  std::vector<QUrl> opened;
  MarkdownPreview preview(nullptr, [&](const QUrl& url) { opened.push_back(url); });
  preview.resize(500, 300);
  preview.show();
  preview.setText("[web](https://example.com/x) and [local](file:///etc/passwd)");
  ui_test::settle();
  QTextDocument* document = preview.view()->document();
  const auto click = [&](const QString& word) {
    QTextCursor cursor(document);
    cursor.setPosition(positionOf(document, word) + 1);
    const QRect rect = preview.view()->cursorRect(cursor);
    QTest::mouseClick(preview.view()->viewport(), Qt::LeftButton, {}, rect.center());
    ui_test::settle();
  };
  click(QStringLiteral("local"));
  EXPECT_TRUE(opened.empty());
  QTextCursor local(document);
  local.setPosition(positionOf(document, QStringLiteral("local")) + 1);
  EXPECT_FALSE(local.charFormat().isAnchor());
  click(QStringLiteral("web"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://example.com/x")));
}

}  // namespace
}  // namespace pollwick::research_notes_view_test
