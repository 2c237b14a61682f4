// The annotation browser with its filters and menu, the annotation detail,
// the delete confirmation, and the annotation editor sheet (its fields in
// the user's locale, the blocked project, a failing capture copy, a save).

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/markdown_preview.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "project_library_fixture.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"

namespace pollwick::annotation_views_ui_test {
namespace {

using ui::AnnotationEditorSheet;
using ui::AnnotationsView;
using Scope = projects_view::AnnotationScope;

using ui_test::menuAction;
using ui_test::menuTexts;

Annotation made(AnnotationTarget target, std::string text, std::int64_t seconds, std::vector<std::string> tags = {}) {
  return Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000 + static_cast<double>(seconds)), std::nullopt,
                    std::move(target), {std::move(text), std::nullopt}, std::move(tags));
}

class AnnotationViewsTest : public ui_test::ProjectLibraryTest {
 protected:
  void TearDown() override {
    view_.reset();
    sheet_.reset();
    ProjectLibraryTest::TearDown();
  }
  std::filesystem::path package() const { return library() / "Bench.pollwick"; }
  void openBench(bool readOnly = false) {
    std::filesystem::create_directories(library());
    ResearchProject::create(package(), "Bench", {}, "test")->close();
    research().open(package(), readOnly, false);
    run();
    ASSERT_NE(research().current(), nullptr);
  }
  // A capture of this computer, "Keyboard run".
  std::shared_ptr<const CaptureDocument> keyboardRun() {
    if (!capture_) {
      auto document = std::make_shared<CaptureDocument>();
      document->id = UUID::random();
      document->name = "Keyboard run";
      document->events.push_back(testing::labTransfer(7, 1.25, "A", 0x81, testing::IN, {1, 2, 3, 4}));
      capture_ = document;
      model().lab().storeCapture(capture_, false);
      run();
    }
    return capture_;
  }
  // Three annotations, newest first: a note with tags, a transfer of the
  // project's capture, a range of a file.
  void annotateBench() {
    research().addCapture(*keyboardRun());
    run();
    ASSERT_EQ(research().captureItems().size(), 1u);
    const std::string digest(64, 'a');
    for (const Annotation& a :
         {made(AnnotationTarget::freeNote(), "Plan the next run", 3, {"usb", "led"}),
          made(AnnotationTarget::transfer(capture_->id, 7), "Wakes the LED", 2),
          made(AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::file, digest, "notes.md",
                                                                UUID::random(), std::nullopt, std::nullopt, 32),
                                           16, 1),
               "Header byte", 1)}) {
      research().saveAnnotation(a);
    }
    run();
    ASSERT_EQ(research().allAnnotations().size(), 3u);
  }
  AnnotationsView& view() {
    if (!view_) {
      view_ = std::make_unique<AnnotationsView>(model());
      view_->resize(1000, 640);
      view_->show();
      run();
    }
    return *view_;
  }
  std::vector<std::string> shownTexts() {
    std::vector<std::string> out;
    for (const ProjectAnnotation& e : view().shown()) out.push_back(e.annotation.content.text);
    return out;
  }
  AnnotationEditorSheet& sheet(const AnnotationRequest& request) {
    sheet_ = std::make_unique<AnnotationEditorSheet>(model(), request);
    sheet_->show();
    run();
    return *sheet_;
  }

  std::unique_ptr<AnnotationsView> view_;
  std::unique_ptr<AnnotationEditorSheet> sheet_;
  std::shared_ptr<const CaptureDocument> capture_;
};

TEST_F(AnnotationViewsTest, WithoutAProjectThePanelSendsToProjects) {
  ui::EmptyState* panel = view().noProjectState();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->title(), "No Project Open");
  auto* go = panel->findChild<QPushButton*>(QStringLiteral("goToProjectsButton"));
  ASSERT_NE(go, nullptr);
  go->click();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
  // Once a project opens, the list: empty, whatever the filters.
  openBench();
  run();
  EXPECT_EQ(view().noProjectState(), nullptr);
  EXPECT_TRUE(view().listEmptyState()->isVisible());
  EXPECT_TRUE(view().listEmptyState()->message().startsWith("This project has no annotations yet."));
  EXPECT_EQ(view().footer()->text(), "0 of 0 annotations");
  EXPECT_TRUE(ui_test::inaccessibleControls(&view()).isEmpty()) << ui_test::inaccessibleControls(&view()).join(", ").toStdString();
}

TEST_F(AnnotationViewsTest, ScopesAndTheCaptureFilterNarrowTheListAndTheSelectionStaysInTheDetail) {
  openBench();
  annotateBench();
  AnnotationsView& v = view();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Plan the next run", "Wakes the LED", "Header byte"}));
  EXPECT_EQ(v.footer()->text(), "3 of 3 annotations");
  // Each row is as high as its wrapped lines at the list's width: the
  // rows drawn are those an AnnotationRow lays out, each at its height.
  ASSERT_EQ(v.listModel()->rowCount(), 3);
  const int width = v.list()->viewport()->width();
  for (int i = 0; i < v.listModel()->rowCount(); ++i) {
    ui::AnnotationRow row(model(), v.shown()[static_cast<std::size_t>(i)].annotation, false);
    row.setContentsMargins(8, 0, 8, 0);
    const QRect shown = v.list()->visualRect(v.listModel()->index(i, 0));
    EXPECT_EQ(shown.width(), width) << i;
    EXPECT_EQ(shown.height(), row.layout()->totalHeightForWidth(width)) << i;
    EXPECT_EQ(v.listModel()->index(i, 0).data(Qt::AccessibleTextRole).toString(),
              QString::fromStdString(v.shown()[static_cast<std::size_t>(i)].annotation.target.label()));
  }
  ASSERT_EQ(v.captureMenu()->count(), 2);
  EXPECT_EQ(v.captureMenu()->itemText(1), "Keyboard run");

  // Choosing a row selects it in the controller; the detail shows it.
  v.list()->setCurrentIndex(v.listModel()->index(1, 0));
  run();
  EXPECT_EQ(research().selectedAnnotationID(), v.shown()[1].annotation.id);
  ASSERT_NE(v.detail(), nullptr);
  EXPECT_EQ(v.detailPane(), v.detail());
  EXPECT_NE(v.detail()->showButton(), nullptr);
  EXPECT_TRUE(v.detail()->deleteButton()->isEnabled());

  // The scope hides it: not marked in the list, still in the detail.
  v.scopeMenu()->setCurrentIndex(static_cast<int>(Scope::projectNotes));
  Q_EMIT v.scopeMenu()->activated(static_cast<int>(Scope::projectNotes));
  run();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Plan the next run"}));
  EXPECT_EQ(v.footer()->text(), "1 of 3 annotations");
  EXPECT_TRUE(v.list()->selectionModel()->selectedIndexes().isEmpty());
  ASSERT_NE(v.detail(), nullptr);
  EXPECT_EQ(v.detail()->annotation().content.text, "Wakes the LED");

  // Notes never lie in a capture.
  v.captureMenu()->setCurrentIndex(1);
  Q_EMIT v.captureMenu()->activated(1);
  run();
  EXPECT_TRUE(shownTexts().empty());
  EXPECT_EQ(v.listEmptyState()->message(), "No annotation matches the filter.");
  v.setScope(Scope::all);
  run();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Wakes the LED"}));
  EXPECT_EQ(v.list()->currentIndex().row(), 0);

  // Without the inspector, no detail pane.
  model().showInspector.set(false);
  run();
  EXPECT_EQ(v.detailPane(), nullptr);
}

TEST_F(AnnotationViewsTest, TheRowMenuCopiesShowsAndDeletesAfterAConfirmation) {
  openBench();
  annotateBench();
  AnnotationsView& v = view();
  const Annotation note = v.shown()[0].annotation;
  const Annotation transfer = v.shown()[1].annotation;
  std::unique_ptr<QMenu> noteMenu(v.makeContextMenu(note.id));
  EXPECT_EQ(menuTexts(noteMenu.get()), (QStringList{"Copy Text", "-", "Delete\u2026"}));
  menuAction(noteMenu.get(), "Copy Text")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "Plan the next run");
  std::unique_ptr<QMenu> transferMenu(v.makeContextMenu(transfer.id));
  EXPECT_EQ(menuTexts(transferMenu.get()), (QStringList{"Show in Protocol Inspector", "Copy Text", "-", "Delete\u2026"}));
  std::unique_ptr<QMenu> none(v.makeContextMenu(std::nullopt));
  EXPECT_TRUE(none->actions().isEmpty());
  // The primary action of a note does nothing; of a transfer it shows it.
  v.primaryAction(note.id);
  run();
  EXPECT_NE(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
  v.primaryAction(transfer.id);
  run();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));

  // Cancel leaves it; "Delete Annotation" removes it and the detail empties.
  research().selectedAnnotationID.set(note.id);
  run();
  menuAction(noteMenu.get(), "Delete\u2026")->trigger();
  ASSERT_NE(v.deleteAlert(), nullptr);
  EXPECT_EQ(v.deleteAlert()->text(), "Delete this annotation?");
  v.deleteAlert()->button(QMessageBox::Cancel)->click();
  run();
  EXPECT_FALSE(v.deleting().has_value());
  EXPECT_EQ(research().allAnnotations().size(), 3u);
  v.confirmDelete(v.shown()[0]);
  v.deleteAlert()->findChild<QPushButton*>(QStringLiteral("deleteAnnotationButton"))->click();
  run();
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"Wakes the LED", "Header byte"}));
  EXPECT_EQ(v.detail(), nullptr);
  ASSERT_NE(v.detailPane(), nullptr);
  EXPECT_EQ(v.detailPane()->objectName(), "noAnnotationSelected");
}

TEST_F(AnnotationViewsTest, ReadOnlyKeepsCopyAndShowButNotDeleteOrNewNotes) {
  openBench();
  annotateBench();
  research().open(package(), true, false);
  run();
  ASSERT_TRUE(research().isReadOnly());
  AnnotationsView& v = view();
  ASSERT_EQ(v.shown().size(), 3u);
  EXPECT_FALSE(v.newNoteButton()->isEnabled());
  const Annotation transfer = v.shown()[1].annotation;
  std::unique_ptr<QMenu> menu(v.makeContextMenu(transfer.id));
  EXPECT_FALSE(menuAction(menu.get(), "Delete\u2026")->isEnabled());
  EXPECT_TRUE(menuAction(menu.get(), "Copy Text")->isEnabled());
  menuAction(menu.get(), "Copy Text")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "Wakes the LED");
  research().selectedAnnotationID.set(transfer.id);
  run();
  ASSERT_NE(v.detail(), nullptr);
  EXPECT_FALSE(v.detail()->deleteButton()->isEnabled());
  ASSERT_NE(v.detail()->showButton(), nullptr);
  v.detail()->showButton()->click();
  run();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
}

TEST_F(AnnotationViewsTest, EditorTextFieldsShowTheTimeRangeInTheUsersLocale) {
  openBench();
  research().addCapture(*keyboardRun());
  run();
  AnnotationEditorSheet& s = sheet({UUID::random(), AnnotationTarget::timeRange(capture_->id, 1.25, 3.5), "Timeline",
                                    std::monostate{}, capture_->id});
  ASSERT_NE(s.startField(), nullptr);
  const QString point = QLocale().decimalPoint();
  EXPECT_EQ(s.startField()->text(), QStringLiteral("1") + point + QStringLiteral("25"));
  EXPECT_EQ(s.endField()->text(), QStringLiteral("3") + point + QStringLiteral("5"));
  EXPECT_EQ(s.previewBox(), nullptr);
  EXPECT_EQ(s.addCaptureBox(), nullptr);  // the project holds the capture
  // An end before the start: red once there is text, Save disabled.
  QTest::keyClicks(s.endField(), QStringLiteral("\b\b\b1"));
  EXPECT_EQ(s.state().end, 1);
  EXPECT_FALSE(s.statusLine()->isVisible());
  s.textEditor()->setPlainText(QStringLiteral("Blinks"));
  EXPECT_TRUE(s.statusLine()->isVisible());
  EXPECT_EQ(s.statusLine()->text(), "The time range ends before it starts.");
  EXPECT_FALSE(s.saveButton()->isEnabled());
  // What doesn't read as a number leaves the bound; the field shows it again.
  s.endField()->setText(QStringLiteral("abc"));
  Q_EMIT s.endField()->textEdited(QStringLiteral("abc"));
  Q_EMIT s.endField()->editingFinished();
  EXPECT_EQ(s.state().end, 1);
  EXPECT_EQ(s.endField()->text(), "1");
}

TEST_F(AnnotationViewsTest, WithoutAProjectTheEditorSaysWhyAndGoesToProjects) {
  AnnotationEditorSheet& s = sheet({UUID::random(), AnnotationTarget::freeNote(), "A note on the project",
                                    std::monostate{}, std::nullopt});
  s.textEditor()->setPlainText(QStringLiteral("text"));
  EXPECT_TRUE(s.statusLine()->isVisible());
  EXPECT_EQ(s.statusLine()->text().toStdString(), research().editBlockedReason().value());
  EXPECT_FALSE(s.saveButton()->isEnabled());
  ASSERT_TRUE(s.goToProjectsButton()->isVisible());
  EXPECT_EQ(s.previewBox(), nullptr);
  s.goToProjectsButton()->click();
  EXPECT_FALSE(s.isVisible());
  EXPECT_EQ(s.result(), QDialog::Rejected);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
}

// A note's annotation shows the note rendered as the notes pane shows it.
TEST_F(AnnotationViewsTest, ANotesTextPreviewIsItsRenderedMarkdown) {
  AnnotationEditorSheet& s = sheet({UUID::random(), AnnotationTarget::freeNote(), "Findings",
                                    AnnotationRequest::TextPreview{"# Findings\n\n- **LED** on report 2"},
                                    std::nullopt});
  ASSERT_NE(s.previewBox(), nullptr);
  auto* preview = s.previewBox()->findChild<ui::MarkdownPreview*>(QStringLiteral("textPreview"));
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(preview->blocks().size(), 2u);
  const QString shown = preview->view()->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("Findings")));
  EXPECT_TRUE(shown.contains(QStringLiteral("LED on report 2")));
  EXPECT_FALSE(shown.contains(QStringLiteral("**")));
  EXPECT_LE(s.previewBox()->maximumHeight(), 140);
}

TEST_F(AnnotationViewsTest, AFailingCaptureCopyKeepsTheSheetAndWritesNothingThenASaveCloses) {
  openBench();
  const auto document = keyboardRun();
  const TransferEvent event = *document->events[0];
  AnnotationEditorSheet& s =
      sheet({UUID::random(), AnnotationTarget::transfer(document->id, 7), "Transfer #7 · Keyboard run",
             AnnotationRequest::TransferPreview{event}, document->id});
  ASSERT_NE(s.previewBox(), nullptr);
  auto* preview = s.previewBox()->findChild<QLabel*>(QStringLiteral("previewText"));
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->text().endsWith("\n01 02 03 04")) << preview->text().toStdString();
  ASSERT_NE(s.addCaptureBox(), nullptr);
  EXPECT_TRUE(s.addCaptureBox()->isChecked());
  EXPECT_EQ(s.addCaptureBox()->accessibleName(),
            "Also add the capture Keyboard run to the project, so the annotation travels with it");
  s.textEditor()->setPlainText(QStringLiteral("  Wakes the LED\n"));
  s.tagsField()->setText(QStringLiteral(" usb ,, led "));
  ASSERT_TRUE(s.saveButton()->isEnabled());

  // The package is gone from under the project: the copy fails.
  std::filesystem::remove_all(package());
  s.saveButton()->click();
  EXPECT_FALSE(s.saveButton()->isEnabled());  // saving
  run();
  EXPECT_TRUE(s.isVisible());
  EXPECT_TRUE(s.saveButton()->isEnabled());
  EXPECT_EQ(s.textEditor()->toPlainText(), "  Wakes the LED\n");
  EXPECT_TRUE(research().allAnnotations().empty());
  EXPECT_TRUE(research().captureItems().empty());
}

TEST_F(AnnotationViewsTest, SaveCopiesTheCaptureAndWritesTheAnnotation) {
  openBench();
  const auto document = keyboardRun();
  AnnotationEditorSheet& s = sheet({UUID::random(), AnnotationTarget::transfer(document->id, 7), "Transfer #7",
                                    std::monostate{}, document->id});
  s.textEditor()->setPlainText(QStringLiteral("  Wakes the LED\n"));
  s.tagsField()->setText(QStringLiteral(" usb ,, led ,usb"));
  s.saveButton()->click();
  run();
  EXPECT_FALSE(s.isVisible());
  EXPECT_EQ(s.result(), QDialog::Accepted);
  ASSERT_EQ(research().allAnnotations().size(), 1u);
  const Annotation a = research().allAnnotations()[0].annotation;
  EXPECT_EQ(a.content.text, "Wakes the LED");
  EXPECT_EQ(a.tags, (std::vector<std::string>{"usb", "led", "usb"}));
  EXPECT_EQ(research().captureItems().count(document->id), 1u);
}

}  // namespace
}  // namespace pollwick::annotation_views_ui_test
