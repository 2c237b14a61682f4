// The transfer detail pane over an application model: the empty state, the
// sections, the payload area's three notices and its tools, the comparison
// switch that outlives the shown transfer, the hex inspector's state per
// transfer, the copied texts (Base64 read back by base64), the note committed
// under the transfer it was written for, the related rows and what a live
// tick rebuilds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_projects/panes.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "transfer_builders.hpp"
#include "ui_test_support.hpp"
#include "test_paths.hpp"

namespace pollwick::transfer_detail_test {

using testing::IN;
using testing::OUT;
using ui::TransferDetailPane;

TransferEvent transfer(double t, std::uint8_t endpoint, TransferDirection direction, Bytes bytes,
                       std::int64_t original = -1) {
  TransferEvent e = testing::transferAt(t, "1209:0001@1-2", "Pad");
  e.endpointAddress = endpoint;
  e.direction = direction;
  e.transferType = TransferType::interrupt;
  e.status = CompletionStatus::success;
  const auto n = static_cast<std::int64_t>(bytes.size());
  e.actualLength = original < 0 ? n : original;
  e.payload = PayloadState::captured(std::move(bytes), original < 0 ? n : original);
  return e;
}

class TransferDetailTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pane_.reset();
    worker_->runReady();
    worker_->stop();
  }

  Lab& lab() { return world_.model->lab(); }
  TransferDetailPane& pane() {
    if (!pane_) {
      pane_ = std::make_unique<TransferDetailPane>(*world_.model);
      pane_->resize(420, 860);
      pane_->show();
      ui_test::settle();
    }
    return *pane_;
  }
  // Appends to the live store; gives the ids given.
  std::vector<std::uint64_t> appendLive(std::vector<TransferEvent> events) {
    const std::int64_t before = lab().live().count();
    lab().live().append(std::move(events));
    lab().liveRevision.set(lab().live().revision());
    std::vector<std::uint64_t> ids;
    for (std::int64_t i = before; i < lab().live().count(); ++i) ids.push_back(lab().live()[i].id);
    return ids;
  }
  void select(std::optional<std::uint64_t> id) {
    lab().selectedEventID.set(id);
    ui_test::settle();
  }
  QString text(const char* name) {
    auto* label = pane().findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<none>");
  }

  std::shared_ptr<ManualExecutor> worker_ = std::make_shared<ManualExecutor>();
  testing::AppModelWorld world_{[this](LabEnvironment& lab) { lab.worker = worker_; }};
  std::unique_ptr<TransferDetailPane> pane_;
};

TEST_F(TransferDetailTest, EmptyStateForNoSelectionAndAnIdTheStoreDoesNotHold) {
  const auto ids = appendLive({transfer(1, 0x81, IN, {1, 2})});
  EXPECT_EQ(pane().shown(), nullptr);
  EXPECT_TRUE(pane().emptyState()->isVisible());
  EXPECT_EQ(pane().emptyState()->title(), QStringLiteral("No Transfer Selected"));
  select(ids[0]);
  EXPECT_FALSE(pane().emptyState()->isVisible());
  EXPECT_TRUE(pane().split()->isVisible());
  // Selected in another capture, or evicted: the store holds no such id.
  select(ids[0] + 100);
  EXPECT_EQ(pane().shown(), nullptr);
  EXPECT_TRUE(pane().emptyState()->isVisible());
  EXPECT_TRUE(ui_test::inaccessibleControls(&pane()).isEmpty());
}

TEST_F(TransferDetailTest, SectionsOfAControlTransfer) {
  TransferEvent control = transfer(2, 0x80, IN, Bytes(18, 0x12));
  control.transferType = TransferType::control;
  control.setup = SetupPacket{0x80, 0x06, 0x0100, 0x0000, 18};
  control.statusCode = -1;
  control.statusText = SharedText("<b>not markup</b>");
  control.origin = "Pollwick requests";
  const auto ids = appendLive({control, transfer(3, 0x81, IN, {1})});
  select(ids[0]);
  EXPECT_EQ(text("transferTitle"), QString::fromUtf8("#1 · Device → Host"));
  EXPECT_EQ(text("transferSubtitle"), QStringLiteral("EP 0x80 / Control IN"));
  auto* setup = pane().findChild<QWidget*>(QStringLiteral("setupSection"));
  ASSERT_NE(setup, nullptr);
  EXPECT_FALSE(setup->isHidden());
  EXPECT_EQ(text("dataStage"), QStringLiteral("Data stage: IN, 18 of 18 bytes"));
  EXPECT_EQ(text("statusCode"), QStringLiteral("0xFFFFFFFF"));
  EXPECT_EQ(text("statusText"), QStringLiteral("<b>not markup</b>"));
  EXPECT_EQ(pane().findChild<QLabel*>(QStringLiteral("statusText"))->textFormat(), Qt::PlainText);
  EXPECT_EQ(text("decodedMessage"), QStringLiteral("See USB Setup Packet. The data stage is shown as bytes below."));
  select(ids[1]);
  EXPECT_TRUE(setup->isHidden());
  EXPECT_TRUE(pane().findChild<QLabel*>(QStringLiteral("statusCode"))->isHidden());
  EXPECT_TRUE(pane().findChild<QLabel*>(QStringLiteral("statusText"))->isHidden());
  for (const char* name : {"metadataSection", "statusSection", "decodedSection", "relatedSection", "annotationSection"}) {
    auto* section = pane().findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(section, nullptr) << name;
    EXPECT_FALSE(section->isHidden()) << name;
  }
  EXPECT_TRUE(ui_test::inaccessibleControls(&pane()).isEmpty()) << ui_test::inaccessibleControls(&pane()).join(", ").toStdString();
}

TEST_F(TransferDetailTest, ThreePayloadNoticesWithoutTheToolbarsTools) {
  TransferEvent withheld = transfer(1, 0x81, IN, {});
  withheld.payload = PayloadState::withheld("input device policy");
  TransferEvent unavailable = transfer(2, 0x81, IN, {});
  unavailable.payload = PayloadState::unavailable();
  const auto ids = appendLive({withheld, unavailable, transfer(3, 0x81, IN, {}), transfer(4, 0x81, IN, Bytes(64, 1), 512),
                               transfer(5, 0x81, IN, Bytes(8, 1))});
  const std::vector<std::pair<std::uint64_t, QString>> notices = {
      {ids[0], QStringLiteral("Payload Withheld")},
      {ids[1], QStringLiteral("Payload Not Visible")},
      {ids[2], QStringLiteral("No Data Stage")},
  };
  for (const auto& [id, title] : notices) {
    select(id);
    EXPECT_EQ(pane().payloadContent()->currentWidget(), pane().payloadNotice()) << id;
    EXPECT_EQ(pane().payloadNotice()->title(), title);
    EXPECT_FALSE(pane().compareSwitch()->isVisible()) << id;
    EXPECT_FALSE(pane().rawPayloadMenu()->isVisible()) << id;
  }
  EXPECT_EQ(pane().payloadNotice()->message(), QStringLiteral("This transfer carried no payload bytes."));
  select(ids[0]);
  EXPECT_EQ(pane().payloadNotice()->message(),
            QStringLiteral("Not recorded: input device policy. Length and timing are kept."));
  select(ids[3]);
  EXPECT_EQ(pane().payloadContent()->currentWidget(), pane().hexInspector()->parentWidget());
  EXPECT_TRUE(pane().truncatedLine()->isVisible());
  EXPECT_EQ(pane().truncatedLine()->text(), QStringLiteral("Truncated by the capture: 64 of 512 bytes."));
  EXPECT_TRUE(pane().compareSwitch()->isVisible());
  EXPECT_TRUE(pane().rawPayloadMenu()->isVisible());
  select(ids[4]);
  EXPECT_FALSE(pane().truncatedLine()->isVisible());
}

TEST_F(TransferDetailTest, TheCompareSwitchOutlivesTheTransferAndAPartnerlessOneComparesWithNothing) {
  const auto ids = appendLive({transfer(1, 0x81, IN, {1, 2, 3, 4}), transfer(2, 0x81, IN, {1, 9, 3, 4}),
                               transfer(3, 0x82, IN, {7, 7})});
  select(ids[1]);
  EXPECT_FALSE(pane().hexInspector()->payload().compareTo);
  // Switching the comparison on for the shown transfer keeps its search.
  QTest::keyClicks(pane().hexInspector()->findChild<QLineEdit*>(), QStringLiteral("09"));
  pane().compareSwitch()->setChecked(true);
  ui_test::settle();
  EXPECT_EQ(pane().hexInspector()->state().query, "09");
  ASSERT_TRUE(pane().hexInspector()->payload().compareTo);
  EXPECT_EQ(*pane().hexInspector()->payload().compareTo, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(pane().hexInspector()->payload().compareLabel, QStringLiteral("#1"));
  select(ids[2]);
  EXPECT_TRUE(pane().compareWithPrevious());
  EXPECT_TRUE(pane().compareSwitch()->isChecked());
  EXPECT_FALSE(pane().hexInspector()->payload().compareTo);
  EXPECT_EQ(pane().hexInspector()->payload().compareLabel, QString());
}

TEST_F(TransferDetailTest, TheHexInspectorStartsAfreshPerTransferAndKeepsItsStateOnATick) {
  const auto ids = appendLive({transfer(1, 0x81, IN, {1, 2, 3, 4}), transfer(2, 0x82, IN, {5, 6, 7, 8})});
  select(ids[0]);
  ui::HexInspector* hex = pane().hexInspector();
  auto* query = hex->findChild<QLineEdit*>();
  ASSERT_NE(query, nullptr);
  QTest::keyClicks(query, QStringLiteral("02"));
  ui_test::settle();
  EXPECT_EQ(hex->state().query, "02");
  const int builds = pane().builds();
  appendLive({transfer(3, 0x83, OUT, {9})});  // a tick that keeps the selection
  ui_test::settle();
  EXPECT_EQ(pane().builds(), builds);
  EXPECT_EQ(hex->state().query, "02");
  select(ids[1]);
  EXPECT_EQ(hex->state().query, "");
  EXPECT_EQ(*hex->payload().bytes, (Bytes{5, 6, 7, 8}));
}

TEST_F(TransferDetailTest, TheSelectedBytesAreAnnotatedWhileAProjectIsOpen) {
  auto document = std::make_shared<CaptureDocument>();
  document->id = UUID::random();
  document->name = "Keyboard run";
  TransferEvent event = transfer(7, 0x81, IN, {1, 2, 3, 4});
  event.id = 7;
  document->events.push_back(std::make_shared<TransferEvent>(std::move(event)));
  lab().storeCapture(document, false);
  pane().showCapture(document->id);
  select(7);
  ui::HexInspector* hex = pane().hexInspector();
  EXPECT_FALSE(hex->payload().onAnnotate);  // no project open

  testing::TemporaryFolder folder("pollwick-transfer-annotate-");
  const auto url = folder.path() / "Bench.pollwick";
  ResearchProject::create(url, "Bench", {}, "test")->close();
  ResearchProjects& research = world_.model->research();
  research.open(url, false, false);
  ui_test::settleWith(*world_.world);
  ASSERT_NE(research.current(), nullptr);
  ASSERT_TRUE(hex->payload().onAnnotate);
  hex->payload().onAnnotate({1, 3});
  ASSERT_TRUE(research.annotationRequest().has_value());
  const AnnotationRequest request = *research.annotationRequest();
  EXPECT_EQ(request.captureID, document->id);
  const auto* bytes = std::get_if<AnnotationRequest::BytesPreview>(&request.preview);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->bytes, (Bytes{2, 3}));
  EXPECT_EQ(bytes->offset, 1);
  research.closeProject();
  ui_test::settle();
  EXPECT_FALSE(hex->payload().onAnnotate);
}

TEST_F(TransferDetailTest, TheResearchProjectRowListsTheTransfersAnnotationsWhileAProjectIsOpen) {
  auto document = std::make_shared<CaptureDocument>();
  document->id = UUID::random();
  document->name = "Keyboard run";
  for (std::uint64_t id : {7, 8}) {
    TransferEvent event = transfer(static_cast<double>(id), 0x81, IN, {1, 2, 3, 4});
    event.id = id;
    document->events.push_back(std::make_shared<TransferEvent>(std::move(event)));
  }
  lab().storeCapture(document, false);
  // The rows the projects area registers, as the inspector's pane gets them.
  ui::PaneRegistry registry;
  ui::projects::registerPanes(registry);
  pane().setAnnotationRows([&registry, this](const Annotation& annotation, QWidget* parent) {
    return registry.makeAnnotationRow(*world_.model, annotation, parent);
  });
  pane().showCapture(document->id);
  select(7);
  EXPECT_FALSE(pane().researchRow()->isVisibleTo(&pane()));  // no project open

  testing::TemporaryFolder folder("pollwick-transfer-research-row-");
  const auto url = folder.path() / "Bench.pollwick";
  ResearchProject::create(url, "Bench", {}, "test")->close();
  ResearchProjects& research = world_.model->research();
  auto run = [this] { ui_test::settleWith(*world_.world); };
  research.open(url, false, false);
  run();
  ASSERT_NE(research.current(), nullptr);
  // The row comes with the project, without reselecting the transfer.
  ASSERT_TRUE(pane().researchRow()->isVisibleTo(&pane()));
  EXPECT_EQ(pane().researchCount()->text(), "Research project: 0 annotations");
  EXPECT_FALSE(pane().annotationRows()->isVisibleTo(&pane()));
  pane().annotateButton()->click();
  ASSERT_TRUE(research.annotationRequest().has_value());
  EXPECT_EQ(research.annotationRequest()->target, AnnotationTarget::transfer(document->id, 7));
  research.annotationRequest.set(std::nullopt);

  // The transfer's own annotations, compact and in order; not another's.
  auto made = [](AnnotationTarget target, std::string text, double seconds) {
    return Annotation(UUID::random(), Date::fromUnixSeconds(1'797'000'000 + seconds), std::nullopt, std::move(target),
                      {std::move(text), std::nullopt}, {});
  };
  research.saveAnnotation(made(AnnotationTarget::transfer(document->id, 7), "Wakes the LED", 1));
  run();
  research.saveAnnotation(made(AnnotationTarget::transfer(document->id, 8), "Another transfer", 2));
  run();
  research.saveAnnotation(made(AnnotationTarget::transfer(document->id, 7), "<b>verbatim</b>", 3));
  run();
  EXPECT_EQ(pane().researchCount()->text(), "Research project: 2 annotations");
  const auto rows = pane().annotationRows()->findChildren<QWidget*>(QStringLiteral("annotationRow"));
  ASSERT_EQ(rows.size(), 2);
  QStringList texts;
  for (QWidget* row : rows) {
    texts << row->findChild<QLabel*>(QStringLiteral("annotationText"))->text();
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("annotationCapture")), nullptr);  // compact
  }
  EXPECT_EQ(texts, (QStringList{"Wakes the LED", "<b>verbatim</b>"}));

  // Not for the live capture, even with a project open.
  pane().showCapture(std::nullopt);
  appendLive({transfer(1, 0x81, IN, {1})});
  select(lab().live()[0].id);
  EXPECT_FALSE(pane().researchRow()->isVisibleTo(&pane()));
  pane().showCapture(document->id);
  select(7);
  EXPECT_TRUE(pane().researchRow()->isVisibleTo(&pane()));
  // It goes with the project.
  research.closeProject();
  run();
  EXPECT_FALSE(pane().researchRow()->isVisibleTo(&pane()));
}

TEST_F(TransferDetailTest, CopiedTextsTakeAllCapturedBytes) {
  Bytes bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const auto ids = appendLive({transfer(1.25, 0x81, IN, bytes)});
  select(ids[0]);
  QClipboard* clipboard = QGuiApplication::clipboard();
  pane().copy(TransferDetailPane::Copy::base64);
  const std::string base64 = clipboard->text().toStdString();
  testing::TemporaryFolder folder("pollwick-detail-base64-");
  const auto file = folder.path() / "payload.bin";
  writeFileAtomically(file, ByteSpan(bytes));
  if (!testing::findProgram("base64")) POLLWICK_SKIP_FOR_WANT("base64 is not on PATH");
  const auto [expected, status] = testing::runCommand("base64 -w0 " + testing::shellQuoted(file.string()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(base64, expected);
  pane().copy(TransferDetailPane::Copy::hex);
  EXPECT_EQ(clipboard->text().size(), 300 * 3 - 1);
  pane().copy(TransferDetailPane::Copy::summary);
  EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("#1 1.250000 s EP 0x81 IN Interrupt 300 B Success\n00 07 0E")));
}

TEST_F(TransferDetailTest, TheNoteCommitsUnderItsTransferOnlyWhenItChanges) {
  const auto ids = appendLive({transfer(1, 0x81, IN, {1}), transfer(2, 0x81, IN, {2})});
  int writes = 0;
  const auto counting = lab().transferNotes.observe([&](const auto&) { ++writes; });
  select(ids[0]);
  pane().noteField()->setPlainText(QStringLiteral("  first report \n"));
  select(ids[1]);  // showing another transfer commits the note under the old one
  EXPECT_EQ(lab().transferNote(ids[0], std::nullopt), "first report");
  EXPECT_EQ(lab().transferNote(ids[1], std::nullopt), std::nullopt);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(pane().noteField()->toPlainText(), QString());

  // Stepping through transfers with unchanged notes writes nothing.
  select(ids[0]);
  EXPECT_EQ(pane().noteField()->toPlainText(), QStringLiteral("first report"));
  select(ids[1]);
  select(ids[0]);
  EXPECT_EQ(writes, 1);

  // Return commits; white space alone removes the note.
  pane().noteField()->setFocus();
  pane().noteField()->setPlainText(QStringLiteral(" \n\t "));
  QTest::keyClick(pane().noteField(), Qt::Key_Return);
  EXPECT_EQ(lab().transferNote(ids[0], std::nullopt), std::nullopt);
  EXPECT_EQ(writes, 2);
  select(ids[1]);
  select(ids[0]);
  EXPECT_EQ(pane().noteField()->toPlainText(), QString());
  EXPECT_EQ(writes, 2);
}

TEST_F(TransferDetailTest, RelatedRowsSelectAndALiveTickRebuildsOnlyThem) {
  const auto ids = appendLive({transfer(1.0, 0x01, OUT, {1}), transfer(1.001, 0x81, IN, {2})});
  select(ids[1]);
  auto rows = pane().relatedRows()->findChildren<QPushButton*>(QStringLiteral("relatedRow"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("#1 possible request (estimated)"));
  const int builds = pane().builds();
  const int relatedBuilds = pane().relatedBuilds();
  appendLive({transfer(1.002, 0x81, IN, {3})});
  ui_test::settle();
  EXPECT_EQ(pane().builds(), builds);
  EXPECT_EQ(pane().relatedBuilds(), relatedBuilds + 1);
  rows = pane().relatedRows()->findChildren<QPushButton*>(QStringLiteral("relatedRow"));
  ASSERT_EQ(rows.size(), 2);
  QTest::mouseClick(rows[0], Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(lab().selectedEventID(), ids[0]);
  EXPECT_EQ(lab().inspectorFocus(), ids[0]);
  EXPECT_EQ(pane().shown()->id, ids[0]);
  EXPECT_EQ(pane().builds(), builds + 1);
}

}  // namespace pollwick::transfer_detail_test
