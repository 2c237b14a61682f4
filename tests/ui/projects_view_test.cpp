// The Projects workspace: the browser's frame, busy text and bound dialogs,
// the project sidebar, the name and new-project sheets, and the helpers
// other windows use for generated files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/project_sidebar.hpp"
#include "pollwick/ui_projects/projects_view.hpp"
#include "pollwick/ui_reports/report_pdf_preview.hpp"
#include "pollwick/ui_shell/app_actions.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/project_attach_panels.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "project_library_fixture.hpp"
#include "shell_windows.hpp"
#include "ui_test_support.hpp"

namespace pollwick::projects_view_test {
namespace {

using ui::ProjectsView;
using ui::ProjectSidebar;
using ui::qstr;

using ui_test::menuAction;
using ui_test::menuTexts;

class ProjectsViewTest : public ui_test::ProjectLibraryTest {
 protected:
  void TearDown() override {
    view_.reset();
    ProjectLibraryTest::TearDown();
  }

  ProjectsView& view() {
    if (!view_) {
      view_ = std::make_unique<ProjectsView>(model(), dialogs_);
      view_->resize(1100, 640);
      view_->show();
      run();
    }
    return *view_;
  }
  // A closed package in the library (or `folder`), listed.
  std::filesystem::path package(const std::string& title, std::optional<std::filesystem::path> folder = {}) {
    const auto url = (folder ? *folder : library()) / (title + ".pollwick");
    ResearchProject::create(url, title, {}, "test")->close();
    research().reloadLibrary();
    return url;
  }
  static QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // The buttons' texts, sorted (the platform's button box sets their order).
  static QStringList buttonTexts(QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) out << b->text();
    out.sort();
    return out;
  }

  ui_test::FakeDialogs dialogs_;
  std::unique_ptr<ProjectsView> view_;
};

TEST_F(ProjectsViewTest, TheCentreAndInspectorFollowTheOpenProjectAndTheBusyTextFloatsAtTheBottom) {
  model().showInspector.set(true);
  ProjectsView& v = view();
  EXPECT_EQ(v.centre()->objectName(), "noProjectOpen");
  auto* empty = static_cast<ui::EmptyState*>(v.centre());
  EXPECT_EQ(empty->title(), "No Project Open");
  EXPECT_EQ(empty->message().toStdString(), PlatformTexts::text(PlatformTexts::Key::projectsEmptyMessage));
  EXPECT_EQ(v.inspector(), nullptr);  // no project: no inspector, whatever the switch says
  EXPECT_GE(v.sidebar()->width(), 210);
  EXPECT_LE(v.sidebar()->width(), 340);
  EXPECT_TRUE(ui_test::inaccessibleControls(&v).isEmpty()) << ui_test::inaccessibleControls(&v).join(", ").toStdString();

  // "New Project…" of the empty state asks for the sheet.
  v.findChild<QPushButton*>(QStringLiteral("emptyNewProjectButton"))->click();
  EXPECT_TRUE(research().showNewProject());
  run();
  ASSERT_NE(v.newProjectSheet(), nullptr);
  v.newProjectSheet()->reject();
  run();
  EXPECT_FALSE(research().showNewProject());

  const auto url = package("Bench");
  research().open(url, false, false);
  run();
  ASSERT_NE(research().current(), nullptr);
  EXPECT_EQ(v.centre()->objectName(), "projectDetail");
  ASSERT_NE(v.inspector(), nullptr);
  EXPECT_EQ(v.inspector()->objectName(), "projectItemInspector");
  const QPointer<QWidget> detail = v.centre();
  model().showInspector.set(false);
  run();
  EXPECT_EQ(v.inspector(), nullptr);
  EXPECT_EQ(v.centre(), detail.data());  // the same project keeps its pane

  EXPECT_FALSE(v.busyCapsule()->isVisible());
  research().busy.set("Verifying the project\u2026");
  run();
  ASSERT_TRUE(v.busyCapsule()->isVisible());
  EXPECT_EQ(v.busyCapsule()->findChild<QLabel*>(QStringLiteral("busyText"))->text(), "Verifying the project\u2026");
  const QRect capsule = v.busyCapsule()->geometry();
  EXPECT_EQ(capsule.bottom(), v.height() - 11);
  EXPECT_LE(std::abs(capsule.center().x() - v.width() / 2), 1);
  research().busy.set(std::nullopt);
  run();
  EXPECT_FALSE(v.busyCapsule()->isVisible());

  research().closeProject();
  run();
  EXPECT_EQ(v.centre()->objectName(), "noProjectOpen");
}

TEST_F(ProjectsViewTest, MovingToTheTrashAsksFirstAndClosesTheOpenProject) {
  const auto url = package("Bench");
  ProjectsView& v = view();
  research().open(url, false, false);
  run();
  ProjectSidebar& sidebar = *v.sidebar();
  ASSERT_EQ(sidebar.rows().size(), 1u);

  // Cancelled: nothing moves, nothing waits.
  std::unique_ptr<QMenu> menu(sidebar.makeContextMenu(0));
  menuAction(menu.get(), "Move to Trash\u2026")->trigger();
  ASSERT_NE(v.trashAlert(), nullptr);
  ASSERT_TRUE(v.trashing().has_value());
  EXPECT_EQ(v.trashAlert()->text(), "Move this project to the Trash?");
  EXPECT_EQ(v.trashAlert()->informativeText().toStdString(),
            PlatformTexts::text(PlatformTexts::Key::projectsTrashMessage));
  EXPECT_EQ(v.trashAlert()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(buttonTexts(v.trashAlert()), (QStringList{"Cancel", "Move Bench to the Trash"}));
  QTest::keyClick(v.trashAlert(), Qt::Key_Escape);
  run();
  EXPECT_FALSE(v.trashing().has_value());
  EXPECT_TRUE(std::filesystem::exists(url));
  EXPECT_NE(research().current(), nullptr);

  menu.reset(sidebar.makeContextMenu(0));
  menuAction(menu.get(), "Move to Trash\u2026")->trigger();
  button(v.trashAlert(), "Move Bench to the Trash")->click();
  run();
  EXPECT_FALSE(v.trashing().has_value());
  EXPECT_EQ(research().current(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(url));
  EXPECT_TRUE(sidebar.rows().empty());
  EXPECT_EQ(v.centre()->objectName(), "noProjectOpen");
}

TEST_F(ProjectsViewTest, AProjectThatDidNotOpenIsResolvedByTheAlert) {
  const auto url = package("Held");
  // Another session's lock.
  ProjectLockInfo lock;
  {
    auto other = ResearchProject::open(url, ResearchProject::OpenMode::readWrite, false, "Other 2.0");
    other.reset();  // the lock stays behind, as after a crash
  }
  ProjectsView& v = view();
  research().open(url, false, false);
  run();
  ASSERT_NE(v.problemAlert(), nullptr);
  QMessageBox* alert = v.problemAlert();
  EXPECT_EQ(alert->text(), "The Project Is Open Elsewhere");
  EXPECT_TRUE(alert->informativeText().startsWith("Other 2.0 on ")) << alert->informativeText().toStdString();
  EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("(process %1)").arg(::getpid())));
  EXPECT_EQ(buttonTexts(alert), (QStringList{"Cancel", "Open Read-Only", "Override Lock and Edit"}));
  const auto lockBytes = readFileLimited(url / ResearchProject::lockFileName, 1 << 16);
  button(alert, "Open Read-Only")->click();
  run();
  EXPECT_FALSE(research().openProblem().has_value());
  ASSERT_NE(research().current(), nullptr);
  EXPECT_TRUE(research().isReadOnly());
  EXPECT_EQ(readFileLimited(url / ResearchProject::lockFileName, 1 << 16), lockBytes);
  EXPECT_EQ(v.problemAlert(), nullptr);

  // A damaged manifest without a previous one offers only "Cancel".
  research().openProblem.set(ProjectOpenProblem{ProjectOpenProblem::DamagedManifest{url, "bad JSON", false}});
  run();
  ASSERT_NE(v.problemAlert(), nullptr);
  EXPECT_EQ(buttonTexts(v.problemAlert()), (QStringList{"Cancel"}));
  QTest::keyClick(v.problemAlert(), Qt::Key_Escape);
  run();
  EXPECT_FALSE(research().openProblem().has_value());
  EXPECT_EQ(v.problemAlert(), nullptr);

  // A project handed to the program that isn't there says so in the window;
  // Return closes the alert.
  const auto missing = url.parent_path() / "Gone.pollwick";
  research().handleOpenedURLs({missing});
  run();
  ASSERT_NE(v.problemAlert(), nullptr);
  EXPECT_EQ(v.problemAlert()->informativeText(), QString::fromStdString(missing.string() + " doesn't exist."));
  EXPECT_EQ(buttonTexts(v.problemAlert()), (QStringList{"OK"}));
  QTest::keyClick(v.problemAlert(), Qt::Key_Return);
  run();
  EXPECT_FALSE(research().openProblem().has_value());
  EXPECT_EQ(v.problemAlert(), nullptr);
}

TEST_F(ProjectsViewTest, TheSidebarListsMarksAndActsOnItsRows) {
  testing::TemporaryFolder outside("pollwick-sidebar-");
  ProjectsView& v = view();
  ProjectSidebar& sidebar = *v.sidebar();
  QListWidget* list = sidebar.list();
  auto texts = [&] {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  };
  EXPECT_EQ(texts(), (QStringList{"On This Computer", "No projects yet.", "Opened from Other Folders",
                                  qstr(PlatformTexts::text(PlatformTexts::Key::projectsRecentsHint))}));

  const auto bench = package("Bench");
  const auto away = package("Away", outside.path());
  std::filesystem::create_directories(library() / "Broken.pollwick");
  research().reloadLibrary();
  research().rememberRecent(away, "Away");
  run();
  ASSERT_EQ(sidebar.rows().size(), 3u);
  EXPECT_EQ(texts().first(), "On This Computer");
  const auto& rows = sidebar.rows();
  const auto broken = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.title == "Broken"; });
  ASSERT_NE(broken, rows.end());
  EXPECT_TRUE(broken->problem);
  EXPECT_EQ(broken->subtitle, ResearchProjects::unreadableManifestProblem);
  EXPECT_TRUE(rows[0].subtitle.starts_with("0 items \u00B7 ")) << rows[0].subtitle;
  // The date as lists word dates: abbreviated, hours and minutes.
  const auto& library = research().library();
  const auto listing =
      std::find_if(library.begin(), library.end(), [&](const auto& l) { return l.title == rows[0].title; });
  ASSERT_TRUE(listing != library.end() && listing->modifiedAt);
  EXPECT_EQ(rows[0].subtitle,
            "0 items \u00B7 " + ui::abbreviatedDateTimeText(*listing->modifiedAt, QLocale()).toStdString());
  EXPECT_EQ(rows[2].section, projects_view::SidebarRow::Section::recents);

  // A single click opens nothing; a double click opens for editing.
  const QRect first = list->visualItemRect(sidebar.itemOfRow(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
  run();
  EXPECT_EQ(research().current(), nullptr);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
  run();
  ASSERT_NE(research().current(), nullptr);
  EXPECT_FALSE(research().isReadOnly());
  std::size_t openRows = 0;
  for (const auto& row : sidebar.rows()) openRows += row.open ? 1 : 0;
  EXPECT_EQ(openRows, 1u);

  // Library rows: open, read-only, reveal, trash; recent rows: open,
  // read-only, remove.
  std::vector<std::filesystem::path> revealed;
  sidebar.setReveal([&](const std::filesystem::path& p) { revealed.push_back(p); });
  std::unique_ptr<QMenu> menu(sidebar.makeContextMenu(0));
  EXPECT_EQ(menuTexts(menu.get()),
            (QStringList{"Open", "Open Read-Only", "Show in File Manager", "-", "Move to Trash\u2026"}));
  menuAction(menu.get(), "Show in File Manager")->trigger();
  EXPECT_EQ(revealed.size(), 1u);
  menu.reset(sidebar.makeContextMenu(2));
  EXPECT_EQ(menuTexts(menu.get()), (QStringList{"Open", "Open Read-Only", "-", "Remove from List"}));
  menuAction(menu.get(), "Remove from List")->trigger();
  run();
  EXPECT_TRUE(research().recents().empty());
  EXPECT_TRUE(std::filesystem::exists(away));
  EXPECT_EQ(texts().last(), qstr(PlatformTexts::text(PlatformTexts::Key::projectsRecentsHint)));

  // Changes within one turn refresh the rows once.
  const int before = sidebar.refreshCount();
  research().reloadLibrary();
  research().library.set({});
  research().library.set({ProjectListing{bench, "Bench", {}, std::nullopt, 2, std::nullopt}});
  run();
  EXPECT_EQ(sidebar.refreshCount(), before + 1);
  EXPECT_EQ(sidebar.rows()[0].subtitle, "2 items");

  // "New" asks for the sheet; reload lists the folder again.
  sidebar.findChild<QToolButton*>(QStringLiteral("newProjectButton"))->click();
  EXPECT_TRUE(research().showNewProject());
  sidebar.findChild<QToolButton*>(QStringLiteral("reloadButton"))->click();
  run();
  EXPECT_EQ(sidebar.rows().size(), 2u);
  EXPECT_TRUE(ui_test::inaccessibleControls(&sidebar).isEmpty());
}

// The rows have a keyboard path: Tab lands on the first project, the arrows
// pass the headers and hints, Return opens, and the Menu key or Shift+F10
// shows the row's menu under it.
TEST_F(ProjectsViewTest, TheSidebarRowsOpenAndShowTheirMenuFromTheKeyboard) {
  testing::TemporaryFolder outside("pollwick-sidebar-");
  ProjectsView& v = view();
  ProjectSidebar& sidebar = *v.sidebar();
  QListWidget* list = sidebar.list();
  package("Bench");
  research().rememberRecent(package("Away", outside.path()), "Away");
  run();
  ASSERT_EQ(sidebar.rows().size(), 2u);
  EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus);
  QApplication::setActiveWindow(&v);
  list->clearFocus();
  list->setFocus(Qt::TabFocusReason);
  run();
  EXPECT_EQ(sidebar.currentRow(), std::optional<std::size_t>(0));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(sidebar.currentRow(), std::optional<std::size_t>(1));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(sidebar.currentRow(), std::optional<std::size_t>(1));
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(sidebar.currentRow(), std::optional<std::size_t>(0));
  // The keyboard's row is ringed in the accent colour; the other is not.
  {
    const QImage shot = list->viewport()->grab().toImage();
    const QRect ringed = list->visualItemRect(sidebar.itemOfRow(0));
    const QRect other = list->visualItemRect(sidebar.itemOfRow(1));
    const QColor accent = ui::colour(ui::Colour::accent, list->palette());
    EXPECT_TRUE(ui_test::hasColourNear(shot, QRect(ringed.left() + 3, ringed.center().y(), 4, 1), accent, 40));
    EXPECT_FALSE(ui_test::hasColourNear(shot, QRect(other.left() + 3, other.center().y(), 4, 1), accent, 40));
  }

  // The menu of the row the keyboard is on, just under it.
  const auto shownMenu = [&] {
    for (QMenu* menu : sidebar.findChildren<QMenu*>(QStringLiteral("projectRowMenu"))) {
      if (menu->isVisible()) return menu;
    }
    return static_cast<QMenu*>(nullptr);
  };
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::size_t row;
    QStringList items;
  } cases[] = {
      {Qt::Key_F10, Qt::ShiftModifier, 0,
       {"Open", "Open Read-Only", "Show in File Manager", "-", "Move to Trash\u2026"}},
      {Qt::Key_Menu, Qt::NoModifier, 1, {"Open", "Open Read-Only", "-", "Remove from List"}},
  };
  for (const auto& c : cases) {
    if (c.row == 1) QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, c.key, c.modifiers);
    QMenu* menu = shownMenu();
    ASSERT_NE(menu, nullptr) << c.row;
    EXPECT_EQ(menuTexts(menu), c.items);
    const QRect row = list->visualItemRect(sidebar.itemOfRow(c.row));
    EXPECT_NEAR(menu->y(), list->viewport()->mapToGlobal(row.bottomLeft()).y(), 2);
    menu->close();
    run();
  }
  // F10 alone is not the menu's key.
  QTest::keyClick(list, Qt::Key_F10);
  EXPECT_EQ(shownMenu(), nullptr);

  // Return opens the keyboard's row, which stays current once the rows are
  // rebuilt with the open marker.
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_Return);
  run();
  ASSERT_NE(research().current(), nullptr);
  EXPECT_EQ(research().current()->url().filename(), "Bench.pollwick");
  EXPECT_FALSE(research().isReadOnly());
  EXPECT_TRUE(sidebar.rows()[0].open);
  EXPECT_EQ(sidebar.currentRow(), std::optional<std::size_t>(0));
}

TEST_F(ProjectsViewTest, TheNewProjectSheetChoosesItsPlaceAndClosesAtOnce) {
  ui::NewProjectSheet sheet(model(), dialogs_);
  sheet.show();
  EXPECT_EQ(sheet.locationText(), "Pollwick's projects folder");
  auto* useLibrary = sheet.findChild<QPushButton*>(QStringLiteral("useLibraryButton"));
  EXPECT_TRUE(useLibrary->isHidden());
  EXPECT_EQ(sheet.width(), 460);

  // A folder in the home folder shows with "~"; a cancelled panel keeps it.
  const auto home = std::filesystem::path(projects_view::homeFolder());
  dialogs_.folderAnswer = home / "Research" / std::string(150, 'x');
  sheet.findChild<QPushButton*>(QStringLiteral("chooseFolderButton"))->click();
  ASSERT_EQ(dialogs_.folderRequests.size(), 1u);
  EXPECT_EQ(dialogs_.folderRequests[0],
            (ui::FolderRequest{"Choose the folder for the new project.", "Choose", ui::FileKind::projects}));
  EXPECT_TRUE(sheet.locationText().startsWith("~/Research/xxx")) << sheet.locationText().toStdString();
  auto* location = sheet.findChild<ui::ElidedLabel*>(QStringLiteral("locationText"));
  EXPECT_TRUE(location->text().contains(QStringLiteral("\u2026")));  // one line, shortened in the middle
  EXPECT_FALSE(useLibrary->isHidden());
  dialogs_.folderAnswer.reset();
  sheet.findChild<QPushButton*>(QStringLiteral("chooseFolderButton"))->click();
  EXPECT_TRUE(sheet.locationText().startsWith("~/Research/"));
  useLibrary->click();
  EXPECT_EQ(sheet.locationText(), "Pollwick's projects folder");
  EXPECT_TRUE(useLibrary->isHidden());

  // Blank titles keep Create, and Return, off.
  sheet.nameField()->setText("   ");
  EXPECT_FALSE(sheet.createButton()->isEnabled());
  QTest::keyClick(sheet.nameField(), Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible());
  sheet.nameField()->setText("  Board A  ");
  sheet.tagsField()->setText(" , usb ,, hid ");
  QTest::keyClick(sheet.nameField(), Qt::Key_Return);
  EXPECT_FALSE(sheet.isVisible());  // closed before the project exists
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(research().current(), nullptr);
  run();
  ASSERT_NE(research().current(), nullptr);
  EXPECT_EQ(research().manifest()->title, "Board A");
  EXPECT_EQ(research().manifest()->tags, (std::vector<std::string>{"usb", "hid"}));
  EXPECT_EQ(research().current()->url().parent_path(), library());
}

TEST_F(ProjectsViewTest, TheNameSheetGivesTheTrimmedNameAndTags) {
  std::vector<std::pair<std::string, std::vector<std::string>>> given;
  auto record = [&](std::string name, std::vector<std::string> tags) { given.emplace_back(name, tags); };
  {
    ui::ProjectNameSheet sheet("Rename Project", "Rename", "Bench", std::vector<std::string>{"usb", "hid"},
                               std::string("The folder keeps its name."), record);
    sheet.show();
    EXPECT_EQ(sheet.width(), 420);
    EXPECT_EQ(sheet.tagsField()->text(), "usb, hid");
    EXPECT_NE(sheet.findChild<QLabel*>(QStringLiteral("sheetNote")), nullptr);
    sheet.nameField()->setText("  Board A  ");
    sheet.tagsField()->setText("a, b,,c , ");
    sheet.actionButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
  }
  {
    ui::ProjectNameSheet sheet("New Note", "Create", "", std::nullopt, std::nullopt, record);
    sheet.show();
    EXPECT_EQ(sheet.tagsField(), nullptr);
    EXPECT_FALSE(sheet.actionButton()->isEnabled());
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    sheet.nameField()->setText("Idea");
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
  }
  {
    ui::ProjectNameSheet sheet("Rename Item", "Rename", "x", std::vector<std::string>{}, std::nullopt, record);
    sheet.show();
    EXPECT_EQ(sheet.tagsField()->text(), "");
    sheet.nameField()->setText("changed");
    QTest::keyClick(sheet.nameField(), Qt::Key_Escape);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
  }
  EXPECT_EQ(given, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                       {"Board A", {"a", "b", "c"}}, {"Idea", {}}}));
}

Bytes pdfBytes(int pages, const QString& text) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
      if (i > 0) writer.newPage();
      painter.drawText(100, 100, text);
    }
  }
  const QByteArray data = buffer.data();
  return Bytes(data.begin(), data.end());
}

TEST_F(ProjectsViewTest, ThePdfPreviewKeepsItsDocumentForTheSameBytes) {
  const Bytes report = pdfBytes(2, QStringLiteral("Report"));
  ui::ReportPDFPreview preview(report);
  auto document = [&preview] { return qobject_cast<QPdfDocument*>(preview.document()); };
  ASSERT_NE(preview.view(), nullptr) << ui::ReportPDFPreview::moduleProblem(ui::ReportPDFPreview::moduleFile()).value_or("");
  ASSERT_NE(document(), nullptr);
  EXPECT_EQ(document()->pageCount(), 2);
  QPdfDocument* shown = document();
  preview.setData(report);
  EXPECT_EQ(document(), shown);
  preview.setData(pdfBytes(3, QStringLiteral("Other")));
  ASSERT_NE(document(), nullptr);
  EXPECT_NE(document(), shown);
  EXPECT_EQ(document()->pageCount(), 3);
  preview.setData(Bytes{'n', 'o', 't'});
  EXPECT_EQ(preview.document(), nullptr);
  ui_test::settle();
}

// The preview's module is loaded when a preview is first made; one that
// cannot be loaded is named with the loader's reason, and the preview says
// so in the view's place.
TEST_F(ProjectsViewTest, ThePdfPreviewSaysWhyItsModuleIsMissing) {
  EXPECT_EQ(ui::ReportPDFPreview::moduleProblem(ui::ReportPDFPreview::moduleFile()), std::nullopt);
  testing::TemporaryFolder folder("pollwick-module-");
  const std::string missing = (folder.path() / "pollwick-pdf-view.so").string();
  const auto problem = ui::ReportPDFPreview::moduleProblem(missing);
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find("pollwick-pdf-view.so"), std::string::npos) << *problem;
  EXPECT_NE(problem->find("No such file or directory"), std::string::npos) << *problem;
  qputenv("POLLWICK_MODULE_DIR", QByteArray::fromStdString(folder.path().string()));
  ui::ReportPDFPreview preview(pdfBytes(1, QStringLiteral("Report")));
  qunsetenv("POLLWICK_MODULE_DIR");
  EXPECT_EQ(preview.view(), nullptr);
  EXPECT_EQ(preview.document(), nullptr);
  auto* shown = preview.findChild<QLabel*>(QStringLiteral("pdfViewProblem"));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->text().startsWith(QStringLiteral("The report preview could not be loaded: "))) << shown->text().toStdString();
  EXPECT_TRUE(shown->text().contains(QString::fromStdString(missing))) << shown->text().toStdString();
}

TEST_F(ProjectsViewTest, AttachmentPanelsRefuseOrCancelWithoutChangingAnything) {
  std::vector<std::optional<ProjectAttach::Outcome>> outcomes;
  auto record = [&](std::optional<ProjectAttach::Outcome> o) { outcomes.push_back(std::move(o)); };
  const std::vector<ProjectAttach::Item> items{{Bytes{'#'}, ResearchItemKind::attachments, "report.md", "Report"}};
  ui::chooseProjectAndAttach(dialogs_, nullptr, research(), items, record);  // cancelled
  testing::TemporaryFolder folder("pollwick-attach-");
  std::filesystem::create_directories(folder.path() / "Upper.POLLWICK");
  dialogs_.folderAnswer = folder.path() / "Upper.POLLWICK";
  ui::chooseProjectAndAttach(dialogs_, nullptr, research(), items, record);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].has_value());
  EXPECT_EQ(outcomes[1]->message, "Upper.POLLWICK isn't a Pollwick research project (.pollwick folder).");

  // A new project: the proposed name, then the package titled as chosen.
  dialogs_.saveAnswer = folder.path() / "Run 4";
  ui::attachToNewProject(dialogs_, nullptr, research(), items, "Test 1.2 final", record);
  EXPECT_EQ(dialogs_.saveRequests.back().suggestedName, "Test 1-2 final.pollwick");
  // The panel starts where projects go, as New Project…'s does.
  EXPECT_EQ(dialogs_.saveRequests.back().kind, ui::FileKind::projects);
  run();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2], (ProjectAttach::Outcome{true, "Added report.md to the project Run 4."}));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "Run 4.pollwick"));
  // The project made opens, and the pane shows it.
  ASSERT_NE(research().current(), nullptr);
  EXPECT_EQ(research().current()->url(), folder.path() / "Run 4.pollwick");
  EXPECT_EQ(research().items().size(), 1u);

  std::vector<std::optional<std::variant<std::size_t, std::string>>> writes;
  dialogs_.folderAnswer.reset();
  ui::writeFilesToChosenFolder(dialogs_, nullptr, {{"a.md", Bytes{'a'}}}, "Save the results", [&](auto r) {
    writes.push_back(std::move(r));
  });
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FALSE(writes[0].has_value());
  EXPECT_EQ(dialogs_.folderRequests.back(), (ui::FolderRequest{"Save the results", "Save Here"}));

  ui::ReasonText reason(QStringLiteral("Needs a connected device"), "exclamationmark.triangle", Qt::red);
  EXPECT_EQ(reason.text(), "Needs a connected device");
}

}  // namespace
}  // namespace pollwick::projects_view_test
