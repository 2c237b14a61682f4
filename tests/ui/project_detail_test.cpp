// The open project's pane: header, banners, sections and selection, the
// menus, the sheets and the removal confirmation; the item inspector; the
// drawing preview's notices.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "project_library_fixture.hpp"
#include "ui_test_support.hpp"

namespace pollwick::project_detail_test {
namespace {

using ui::ProjectDetail;
using ui::ProjectItemsModel;
using RowKind = ProjectItemsModel::RowKind;

using ui_test::menuAction;
using ui_test::menuTexts;

class ProjectDetailTest : public ui_test::ProjectLibraryTest {
 protected:
  void TearDown() override {
    detail_.reset();
    inspector_.reset();
    ProjectLibraryTest::TearDown();
  }
  // Opens a new library project "Bench" for editing, holding a note and an
  // attachment.
  void openBench(bool readOnly = false) {
    const auto url = library() / "Bench.pollwick";
    std::filesystem::create_directories(library());
    ResearchProject::create(url, "Bench", {"usb", "hid"}, "test")->close();
    research().open(url, false, false);
    run();
    ASSERT_NE(research().current(), nullptr);
    research().addNote("Plan", "# Plan\n\n");
    const auto file = folder_.path() / "trace.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    research().addChosenFiles(ResearchItemKind::attachments, {file});
    run();
    ASSERT_EQ(research().items().size(), 2u);
    if (readOnly) {
      research().open(url, true, false);
      run();
      ASSERT_TRUE(research().isReadOnly());
    }
  }
  ProjectDetail& detail() {
    if (!detail_) {
      detail_ = std::make_unique<ProjectDetail>(model());
      detail_->resize(700, 600);
      detail_->show();
      run();
    }
    return *detail_;
  }
  std::vector<RowKind> rowKinds() {
    std::vector<RowKind> out;
    ProjectItemsModel* m = detail().itemsModel();
    for (int i = 0; i < m->rowCount(); ++i) out.push_back(m->row(i).kind);
    return out;
  }
  const ResearchProjectItem& item(ResearchItemKind kind) {
    const auto& items = research().items();
    return *std::find_if(items.begin(), items.end(), [kind](const auto& i) { return i.kind == kind; });
  }

  testing::TemporaryFolder folder_{"pollwick-project-detail-"};
  std::unique_ptr<ProjectDetail> detail_;
  std::unique_ptr<ui::ProjectItemInspector> inspector_;
};

TEST_F(ProjectDetailTest, TheListHoldsTheBannersThenSevenSectionsAndItsSelectionIsTheControllers) {
  openBench();
  ProjectDetail& d = detail();
  QAbstractItemModelTester tester(d.itemsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(d.titleLabel()->text(), "Bench");
  EXPECT_FALSE(d.readOnlyBadge()->isVisible());
  EXPECT_TRUE(d.factsLabel()->fullText().startsWith(QStringLiteral("#usb #hid \u00B7 Created by test \u00B7 ")))
      << d.factsLabel()->fullText().toStdString();
  EXPECT_TRUE(d.pathLabel()->fullText().endsWith(QStringLiteral("Bench.pollwick")));

  // The healthy integrity banner, then every kind in order, "None" where empty.
  const std::vector<RowKind> kinds = rowKinds();
  ASSERT_EQ(kinds.front(), RowKind::banner);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RowKind::section), 7);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RowKind::none), 5);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RowKind::item), 2);
  EXPECT_EQ(d.itemsModel()->data(d.itemsModel()->index(1), Qt::DisplayRole).toString(), "Captures");

  // Selecting a row sets selectedItemID; the controller's selection selects
  // the row; neither rebuilds the sections.
  const int rebuilds = d.rebuildCount();
  const UUID note = item(ResearchItemKind::notes).id;
  const int noteRow = d.itemsModel()->rowOfItem(note);
  d.list()->selectionModel()->select(d.itemsModel()->index(noteRow), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(research().selectedItemID(), note);
  const UUID attachment = item(ResearchItemKind::attachments).id;
  research().selectedItemID.set(attachment);
  run();
  const QModelIndexList selected = d.list()->selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), d.itemsModel()->rowOfItem(attachment));
  EXPECT_EQ(d.rebuildCount(), rebuilds);
  // Banner and section rows can't be selected.
  EXPECT_FALSE(d.itemsModel()->flags(d.itemsModel()->index(0)) & Qt::ItemIsSelectable);
}

TEST_F(ProjectDetailTest, DamagedItemsAndUntrackedFilesShowInTheirRows) {
  openBench();
  const ResearchProjectItem note = item(ResearchItemKind::notes);
  ProjectVerification verification{2,
                                   {{ProjectIntegrityIssue::MissingFile{}, note.path, note.id},
                                    {ProjectIntegrityIssue::UntrackedFile{}, "notes/stray.md", std::nullopt}}};
  research().verification.set(verification);
  ProjectDetail& d = detail();
  QAbstractItemModelTester tester(d.itemsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  const ProjectItemsModel::Row& row = d.itemsModel()->row(d.itemsModel()->rowOfItem(note.id));
  EXPECT_TRUE(row.damaged);
  EXPECT_EQ(row.symbol, "exclamationmark.triangle.fill");
  EXPECT_TRUE(row.button.empty());  // no open button on a damaged row
  const ProjectItemsModel::Row& banner = d.itemsModel()->row(0);
  EXPECT_TRUE(banner.text.starts_with("1 integrity problems.")) << banner.text;
  EXPECT_EQ(d.itemsModel()->row(1).kind, RowKind::problem);
  ASSERT_EQ(d.itemsModel()->row(2).kind, RowKind::untrackedLabel);
  EXPECT_EQ(d.itemsModel()->row(3).kind, RowKind::section);  // closed at first
  d.itemsModel()->setUntrackedOpen(true);
  EXPECT_EQ(d.itemsModel()->row(3).kind, RowKind::untracked);
  // The damaged item's menu still offers opening it.
  std::unique_ptr<QMenu> menu(d.makeItemMenu({note.id}));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().front()->text(), "Open in Research Notes");
}

TEST_F(ProjectDetailTest, MenusFollowTheProjectsState) {
  openBench(true);
  ProjectDetail& d = detail();
  EXPECT_TRUE(d.readOnlyBadge()->isVisible());
  EXPECT_FALSE(d.addButton()->isEnabled());
  EXPECT_TRUE(d.addButton()->toolTip().contains(QStringLiteral("The project is open read-only: ")))
      << d.addButton()->toolTip().toStdString();
  std::unique_ptr<QMenu> project(d.makeProjectMenu());
  EXPECT_EQ(menuTexts(project.get()),
            (QStringList{"Rename\u2026", "Duplicate\u2026", "-", "Export Package\u2026", "Export as ZIP\u2026", "-",
                         "Verify Again", "Show in File Manager", "Open for Editing", "-", "Close Project"}));
  EXPECT_FALSE(menuAction(project.get(), "Rename\u2026")->isEnabled());
  std::filesystem::path revealed;
  d.setReveal([&revealed](const std::filesystem::path& p) { revealed = p; });
  menuAction(project.get(), "Show in File Manager")->trigger();
  EXPECT_EQ(revealed, research().current()->url());

  // The item menu: rename and remove disabled, a snapshot-like kind has no open entry.
  std::unique_ptr<QMenu> itemMenu(d.makeItemMenu({item(ResearchItemKind::attachments).id}));
  EXPECT_EQ(menuTexts(itemMenu.get()), (QStringList{"Save a Copy\u2026", "-", "Rename\u2026", "Remove from Project\u2026"}));
  EXPECT_FALSE(menuAction(itemMenu.get(), "Rename\u2026")->isEnabled());
  EXPECT_EQ(d.makeItemMenu({UUID::random()}), nullptr);  // nothing under the click

  // Open for Editing: the ordinary open for editing.
  menuAction(project.get(), "Open for Editing")->trigger();
  run();
  EXPECT_FALSE(research().isReadOnly());
  EXPECT_TRUE(d.addButton()->isEnabled());
  EXPECT_EQ(d.addButton()->toolTip(), ui::plainToolTipText("Add to the project. Originals are copied; they aren't changed."));
  std::unique_ptr<QMenu> editing(d.makeProjectMenu());
  EXPECT_NE(menuAction(editing.get(), "Reopen Read-Only"), nullptr);
  EXPECT_EQ(menuAction(editing.get(), "Open for Editing"), nullptr);

  // The button's menu is built afresh each time it opens.
  for (int i = 0; i < 2; ++i) {
    d.addButton()->menu()->aboutToShow();
    QAction* entry = menuAction(d.addButton()->menu(), "Capture from This Computer");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->menu(), nullptr);
    EXPECT_EQ(entry->menu()->actions().size(), 1);
    run();
  }
  // The Add menu with empty lists: each submenu holds its inert text.
  std::unique_ptr<QMenu> add(d.makeAddMenu());
  QAction* captures = menuAction(add.get(), "Capture from This Computer");
  ASSERT_NE(captures, nullptr);
  ASSERT_NE(captures->menu(), nullptr);
  ASSERT_EQ(captures->menu()->actions().size(), 1);
  EXPECT_EQ(captures->menu()->actions()[0]->text(), "No saved or imported captures");
  EXPECT_FALSE(captures->menu()->actions()[0]->isEnabled());
}

TEST_F(ProjectDetailTest, OpeningItemsSheetsAndTheRemovalConfirmation) {
  openBench();
  ProjectDetail& d = detail();
  // A note opens in Research Notes; an attachment selects it and shows the inspector.
  model().showInspector.set(false);
  d.openItem(item(ResearchItemKind::notes));
  EXPECT_EQ(research().notesSelection(), item(ResearchItemKind::notes).id);
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::researchNotes));
  d.openItem(item(ResearchItemKind::attachments));
  EXPECT_EQ(research().selectedItemID(), item(ResearchItemKind::attachments).id);
  EXPECT_TRUE(model().showInspector());
  // From the keyboard: Return on the selected note opens it too.
  model().showProjects();
  research().selectedItemID.set(item(ResearchItemKind::notes).id);
  run();
  auto* list = d.findChild<QListView*>(QStringLiteral("projectItems"));
  ASSERT_NE(list, nullptr);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Return);
  run();
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::researchNotes));

  d.showDuplicateProject();
  ASSERT_NE(d.sheet(), nullptr);
  EXPECT_EQ(d.sheet()->nameField()->text(), "Bench copy");
  EXPECT_EQ(d.sheet()->tagsField(), nullptr);
  d.sheet()->reject();
  run();
  d.showRenameProject();
  ASSERT_NE(d.sheet(), nullptr);
  EXPECT_EQ(d.sheet()->tagsField()->text(), "usb, hid");
  // A library project: no footnote about the package's file name.
  for (auto* label : d.sheet()->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("file manager"));
  d.sheet()->reject();
  run();

  // Removal: cancelling keeps the item; confirming removes it.
  const ResearchProjectItem attachment = item(ResearchItemKind::attachments);
  d.confirmRemoval(attachment);
  ASSERT_NE(d.removalAlert(), nullptr);
  EXPECT_EQ(d.removalAlert()->text(), "Remove this item from the project?");
  QTest::keyClick(d.removalAlert(), Qt::Key_Escape);
  run();
  EXPECT_FALSE(d.removing().has_value());
  EXPECT_EQ(research().items().size(), 2u);
  d.confirmRemoval(attachment);
  d.removalAlert()->findChild<QAbstractButton*>(QStringLiteral("removeItemButton"))->click();
  run();
  EXPECT_EQ(research().items().size(), 1u);
  EXPECT_FALSE(d.removing().has_value());
}

TEST_F(ProjectDetailTest, TheInspectorDescribesTheSelectedItemAndFollowsTheSelection) {
  openBench();
  inspector_ = std::make_unique<ui::ProjectItemInspector>(model());
  inspector_->resize(320, 600);
  inspector_->show();
  research().selectedItemID.set(std::nullopt);
  run();
  EXPECT_FALSE(inspector_->showsItem());
  EXPECT_EQ(inspector_->emptyState()->title(), "No Item Selected");

  research().selectedItemID.set(item(ResearchItemKind::attachments).id);
  run();
  ASSERT_TRUE(inspector_->showsItem());
  QWidget* page = inspector_->page();
  EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("itemName"))->text(), "trace.bin");
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("integrityHealthy")), nullptr);
  EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("handlingNote"))->text().startsWith("Evidence: "));
  EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("annotationsTitle")), nullptr);
  QStringList values;
  for (auto* value : page->findChildren<QPlainTextEdit*>(QStringLiteral("factValue"))) values << value->toPlainText();
  ASSERT_EQ(values.size(), 7);  // an attachment has no format; its original file name shows
  EXPECT_EQ(values[1], "10 bytes (10 B)");
  EXPECT_EQ(values[3], "trace.bin");
  // Long values wrap inside the column instead of widening it.
  EXPECT_LE(page->width(), inspector_->width());
}

TEST(AnnotationDrawingViewTest, EveryDrawingShowsItsNoticeAndSummary) {
  AnnotationDrawing drawing;
  drawing.dataFormat = std::string(AnnotationDrawing::pencilKitFormat);
  drawing.data = Bytes{1, 2, 3};
  drawing.summary.strokeCount = 1;
  drawing.summary.pointCount = 12;
  ui::AnnotationDrawingView pencil(drawing, 140);
  EXPECT_EQ(pencil.notice()->text(), "The drawing data can't be decoded here; its summary is shown.");
  EXPECT_EQ(pencil.summary()->text(), "1 stroke, 12 points");
  drawing.dataFormat = "public.png";
  ui::AnnotationDrawingView foreign(drawing, 90);
  EXPECT_EQ(foreign.notice()->text(),
            "The drawing is in a format this computer can't draw (public.png); its summary is shown.");
}

}  // namespace
}  // namespace pollwick::project_detail_test
