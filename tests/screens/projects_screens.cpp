// The Projects workspace: the pane with nothing open, the sidebar with the
// library, recent projects, the open project and an unreadable one; the
// lock alert, both damaged-manifest alerts and the new-project sheet.

#include <fstream>
#include <memory>

#include <QMessageBox>
#include <QVBoxLayout>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "no_dialogs.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/projects_view.hpp"
#include "screens.hpp"
#include "test_paths.hpp"
#include "transfer_builders.hpp"

namespace pollwick::screens {

namespace projects_screens {

// Answers nothing: the screens open no panel.
using testing::NoDialogs;

NoDialogs& dialogs() {
  static NoDialogs d;
  return d;
}

void settle(testing::AppModelWorld& w) {
  for (int i = 0; i < 8; ++i) {
    while (w.world->runReady() > 0) {
    }
  }
}

// Nothing listed and nothing open.
testing::AppModelWorld& world() {
  testing::AppModelWorld& w = testing::worldFor<struct Tag>();
  w.model->research().recents.set({});
  w.model->research().library.set({});
  return w;
}

// The world with one project open and listings around it.
testing::AppModelWorld& filledWorld() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    static testing::TemporaryFolder folder("pollwick-screens-projects-");
    const auto open = folder.path() / "Keyboard firmware study.pollwick";
    ResearchProject::create(open, "Keyboard firmware study", {"usb", "hid"}, "screens")->close();
    ResearchProjects& research = made.model->research();
    research.open(open, false, false);
    settle(made);
    const auto library = Lab::storageFolder("Projects");
    research.library.set({
        {library / "Lamp controller.pollwick", "Lamp controller", {}, Date::fromUnixSeconds(1'797'460'000), 12, {}},
        {library / "Sensor bring-up.pollwick", "Sensor bring-up", {}, Date::fromUnixSeconds(1'797'200'000), 4, {}},
        {library / "Old bench.pollwick", "Old bench", {}, std::nullopt, 0,
         std::string(ResearchProjects::unreadableManifestProblem)},
        {library / "Untitled.pollwick", "Untitled", {}, std::nullopt, 0, {}},
    });
    research.recents.set({
        {open.string(), "Keyboard firmware study", {}, {}},
        {"/media/usb-stick/shared/customer projects/2026/Returned units from the field.pollwick",
         "Returned units from the field", {}, {}},
    });
  });
}

QWidget* view(testing::AppModelWorld& w) { return new ui::ProjectsView(*w.model, dialogs()); }

ProjectOpenProblem lockProblem() {
  ProjectLockInfo lock;
  lock.generator = "Pollwick 1.4.0";
  lock.hostName = "lab-workstation";
  lock.processID = 48213;
  lock.createdAt = Date::fromUnixSeconds(1'797'431'405);
  return {ProjectOpenProblem::Locked{"/home/ana/Projects/Lamp controller.pollwick", lock}};
}

ProjectOpenProblem damaged(bool previous) {
  return {ProjectOpenProblem::DamagedManifest{"/home/ana/Projects/Lamp controller.pollwick",
                                              "The data couldn't be read because it isn't in the correct format.",
                                              previous}};
}

// A project open for editing that holds every kind: the shared pcapng
// recording, a device export, a note, an attachment and three annotations
// on the capture (one with a pen drawing); the capture selected.
void addEveryKind(testing::AppModelWorld& made) {
  static testing::TemporaryFolder folder("pollwick-screens-project-detail-");
  const auto url = folder.path() / "Bench study.pollwick";
  std::filesystem::remove_all(url);
  ResearchProject::create(url, "Bench study", {"usb", "vendor"}, "Pollwick 1.4.0")->close();
  ResearchProjects& research = made.model->research();
  research.open(url, false, false);
  settle(made);
  research.addChosenFiles(ResearchItemKind::captures, {testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng"});
  const auto snapshot = folder.path() / "046D-C52B-snapshot.json";
  std::ofstream(snapshot) << R"({"format":"pollwick.export","formatVersion":1,"devices":[]})";
  research.addChosenFiles(ResearchItemKind::snapshots, {snapshot});
  research.addNote("Findings", "# Findings\n\nThe bulk OUT endpoint takes 64-byte frames.\n");
  const auto photo = folder.path() / "bench-photo.jpg";
  std::ofstream(photo, std::ios::binary) << std::string(183'402, 'x');
  research.addChosenFiles(ResearchItemKind::attachments, {photo});
  settle(made);
  std::optional<ResearchProjectItem> capture;
  for (const auto& item : research.items()) {
    if (item.kind == ResearchItemKind::captures) capture = item;
  }
  if (capture) {
    AnnotationContent drawn{"Frame header circled on the tablet.", AnnotationDrawing{}};
    drawn.drawing->dataFormat = std::string(AnnotationDrawing::pencilKitFormat);
    drawn.drawing->data = Bytes{1, 2, 3};
    drawn.drawing->summary = {3, 40, {}, {"pen", "marker"}, {"#FF3B30", "#007AFF"}, 1024, 768};
    // Made on other bytes than the item holds: stale.
    const AnnotationByteSource bytes(AnnotationByteSource::Kind::file, std::string(64, '0'), capture->displayName,
                                     capture->id, std::nullopt, std::nullopt, capture->byteCount);
    research.saveAnnotation(Annotation(UUID::random(), Date::fromUnixSeconds(1'797'431'000), std::nullopt,
                                       AnnotationTarget::transfer(capture->id, 12),
                                       {"Vendor request 0x42 answers with the firmware version.", std::nullopt},
                                       {"firmware", "vendor"}));
    research.saveAnnotation(Annotation(UUID::random(), Date::fromUnixSeconds(1'797'432'000), std::nullopt,
                                       AnnotationTarget::timeRange(capture->id, 1.5, 2.25), drawn, {"timing"}));
    research.saveAnnotation(Annotation(UUID::random(), Date::fromUnixSeconds(1'797'433'000), std::nullopt,
                                       AnnotationTarget::byteRange(bytes, 16, 4), {"Magic number", std::nullopt}, {}));
    settle(made);
    research.selectedItemID.set(capture->id);
  }
  made.model->showInspector.set(true);
}

QWidget* detailView(std::function<void(testing::AppModelWorld&)> adjust) {
  static std::vector<std::unique_ptr<testing::AppModelWorld>> worlds;
  worlds.push_back(std::make_unique<testing::AppModelWorld>());
  addEveryKind(*worlds.back());
  if (adjust) adjust(*worlds.back());
  return new ui::ProjectsView(*worlds.back()->model, dialogs());
}

// The annotation rows of the capture, full above compact.
QWidget* annotationRows() {
  testing::AppModelWorld& w = testing::worldFor<struct Tag>(addEveryKind);
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  const auto all = w.model->research().allAnnotations();
  for (const bool compact : {false, true}) {
    for (const ProjectAnnotation& entry : all) {
      layout->addWidget(new ui::AnnotationRow(*w.model, entry.annotation, compact, page));
    }
    layout->addWidget(ui::horizontalDivider(page));
  }
  layout->addStretch(1);
  return page;
}

// A project open for editing with its capture "Keyboard run" and one
// annotation of every kind (the time range with a pen drawing); a second
// capture of this computer, "Button presses", is not in the project.
struct AnnotationsWorld {
  std::unique_ptr<testing::AppModelWorld> world = std::make_unique<testing::AppModelWorld>();
  std::shared_ptr<CaptureDocument> keyboard = std::make_shared<CaptureDocument>();
  std::shared_ptr<CaptureDocument> buttons = std::make_shared<CaptureDocument>();
  std::vector<ProjectAnnotation> all;
};

AnnotationsWorld& annotationsWorld() {
  return testing::worldFor<struct Tag, AnnotationsWorld>([](AnnotationsWorld& made) {
    static testing::TemporaryFolder folder("pollwick-screens-annotations-");
    const auto url = folder.path() / "Keyboard study.pollwick";
    std::filesystem::remove_all(url);
    ResearchProject::create(url, "Keyboard study", {"usb"}, "Pollwick 1.4.0")->close();
    AppModel& model = *made.world->model;
    ResearchProjects& research = model.research();
    research.open(url, false, false);
    settle(*made.world);
    Bytes payload(100);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    made.keyboard->id = UUID::parse("3F2A9C10-5B7D-4E21-9A0C-1D2E3F405162").value();
    made.keyboard->name = "Keyboard run";
    made.keyboard->events.push_back(testing::labTransfer(12, 1.734512, "A", 0x81, testing::IN, payload));
    made.buttons->id = UUID::parse("8C41D2E7-0F3B-4A65-B7E9-2A1C3D4E5F60").value();
    made.buttons->name = "Button presses";
    model.lab().storeCapture(made.buttons, false);
    model.lab().storeCapture(made.keyboard, false);
    settle(*made.world);
    research.addCapture(*made.keyboard);
    settle(*made.world);
    const UUID capture = made.keyboard->id;
    const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    AnnotationContent drawn{"The LED wakes within 40 ms of the request.", AnnotationDrawing{}};
    drawn.drawing->dataFormat = std::string(AnnotationDrawing::pencilKitFormat);
    drawn.drawing->data = Bytes{1, 2, 3};
    drawn.drawing->summary = {3, 40, {}, {"pen", "marker"}, {"#FF3B30", "#007AFF"}, 1024, 768};
    const auto at = [](int minutes) { return Date::fromUnixSeconds(1'797'431'000 + 60.0 * minutes); };
    const std::vector<Annotation> annotations{
        Annotation(UUID::random(), at(6), std::nullopt, AnnotationTarget::transfer(capture, 12),
                   {"Vendor request 0x42 answers with the firmware version.\nThe second byte is the minor version.",
                    std::nullopt},
                   {"firmware", "vendor"}),
        Annotation(UUID::random(), at(5), "Ana", AnnotationTarget::timeRange(capture, 1.5, 2.0), drawn, {"timing"}),
        Annotation(UUID::random(), at(4), std::nullopt,
                   AnnotationTarget::byteRange(
                       AnnotationByteSource(AnnotationByteSource::Kind::transferPayload, digest, "Transfer #12",
                                            std::nullopt, made.buttons->id, 12, 100),
                       16, 4),
                   {"Magic number of the frame header.", std::nullopt}, {}),
        Annotation(UUID::random(), at(3), std::nullopt,
                   AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::file, digest,
                                                                    "firmware.bin", std::nullopt, std::nullopt,
                                                                    std::nullopt, 4096),
                                               0, 256),
                   {"Vector table.", std::nullopt}, {"firmware"}),
        Annotation(UUID::random(), at(2), std::nullopt,
                   AnnotationTarget::descriptorField(AnnotationDescriptorField(
                       digest, "Keyboard K120 (046D:C31C)", "Configuration", 9, "bmAttributes", 7, 1)),
                   {"Remote wakeup is set although the device never uses it.", std::nullopt}, {}),
        Annotation(UUID::random(), at(1), std::nullopt, AnnotationTarget::freeNote(),
                   {"Ask the vendor about the bootloader entry.", std::nullopt}, {"todo"}),
    };
    for (const Annotation& annotation : annotations) research.saveAnnotation(annotation);
    settle(*made.world);
    made.all = research.allAnnotations();
    if (!made.all.empty()) research.selectedAnnotationID.set(made.all.front().annotation.id);
    model.showInspector.set(true);
  });
}

// The transfer detail of the annotated transfer #12 of "Keyboard run", with
// the project's row and its compact annotation rows.
QWidget* transferDetailWithProjectRow() {
  AnnotationsWorld& w = annotationsWorld();
  AppModel& model = *w.world->model;
  model.lab().selectedEventID.set(12);
  auto* pane = new ui::TransferDetailPane(model);
  pane->setAnnotationRows([&model](const Annotation& annotation, QWidget* parent) {
    return new ui::AnnotationRow(model, annotation, true, parent);
  });
  pane->showCapture(w.keyboard->id);
  return pane;
}

QWidget* annotationsBrowser(std::optional<projects_view::AnnotationScope> scope) {
  AnnotationsWorld& w = annotationsWorld();
  auto* view = new ui::AnnotationsView(*w.world->model);
  if (scope) view->setScope(*scope);
  return view;
}

// The detail of the annotation of one target kind.
QWidget* annotationDetail(std::size_t index) {
  AnnotationsWorld& w = annotationsWorld();
  if (index >= w.all.size()) return new QWidget;
  const ProjectAnnotation& entry = w.all[index];
  return new ui::AnnotationDetail(*w.world->model, entry.setID, entry.annotation, [] {});
}

QWidget* annotationEditor(AnnotationRequest request, bool noProject) {
  AnnotationsWorld& w = annotationsWorld();
  AppModel& model = noProject ? *testing::worldFor<struct Tag>().model : *w.world->model;
  return topLeftPage(new ui::AnnotationEditorSheet(model, std::move(request)));
}

AnnotationRequest transferRequest() {
  AnnotationsWorld& w = annotationsWorld();
  return {UUID::random(), AnnotationTarget::transfer(w.buttons->id, 12), "Transfer #12 \u00B7 Button presses",
          AnnotationRequest::TransferPreview{*w.keyboard->events[0]}, w.buttons->id};
}

AnnotationRequest bytesRequest() {
  AnnotationsWorld& w = annotationsWorld();
  const auto& payload = w.keyboard->events[0]->payload.capturedPayload()->bytes;
  return {UUID::random(),
          AnnotationTarget::byteRange(AnnotationByteSource(AnnotationByteSource::Kind::transferPayload,
                                                           std::string(64, 'a'), "Transfer #12", std::nullopt,
                                                           w.keyboard->id, 12, 100),
                                      32, 40),
          "Bytes 32\u201371 of transfer #12 \u00B7 Keyboard run",
          AnnotationRequest::BytesPreview{Bytes(payload.begin() + 32, payload.begin() + 72), 32}, w.keyboard->id};
}

AnnotationRequest timeRangeRequest() {
  AnnotationsWorld& w = annotationsWorld();
  return {UUID::random(), AnnotationTarget::timeRange(w.keyboard->id, 1.25, 3.5), "Timeline of Keyboard run",
          std::monostate{}, w.keyboard->id};
}

}  // namespace projects_screens

void addProjectsScreens(std::vector<Screen>& screens) {
  using namespace projects_screens;
  screens.push_back({"projects-empty", QSize(980, 600), [] { return view(world()); }, {}});
  screens.push_back({"projects-sidebar", QSize(980, 600), [] { return view(filledWorld()); }, {}});
  screens.push_back({"projects-lock-alert", QSize(620, 200),
                     [] { return topLeftPage(ui::makeProblemAlert(lockProblem(), nullptr)); }, {}});
  screens.push_back({"projects-damaged-alert", QSize(620, 200),
                     [] { return topLeftPage(ui::makeProblemAlert(damaged(true), nullptr)); }, {}});
  screens.push_back({"projects-damaged-alert-no-previous", QSize(620, 150),
                     [] { return topLeftPage(ui::makeProblemAlert(damaged(false), nullptr)); }, {}});
  screens.push_back({"projects-trash-alert", QSize(620, 170), [] {
                       return topLeftPage(ui::makeTrashAlert(
                           ProjectListing{"/home/ana/Projects/Lamp controller.pollwick", "Lamp controller"}, nullptr));
                     }, {}});
  screens.push_back({"projects-detail", QSize(1280, 720), [] { return detailView({}); }, {}, true});
  screens.push_back({"projects-detail-small", QSize(940, 520), [] { return detailView({}); }, {}, true});
  screens.push_back({"projects-detail-read-only", QSize(1280, 720), [] {
                       return detailView([](testing::AppModelWorld& w) {
                         ResearchProjects& research = w.model->research();
                         research.isReadOnly.set(true);
                         research.readOnlyReason.set(
                             "it was saved by a newer version of Pollwick (format 1.3); saving here could drop what "
                             "that version added");
                       });
                     }, {}, true});
  screens.push_back({"projects-detail-damaged", QSize(1280, 720), [] {
                       return detailView([](testing::AppModelWorld& w) {
                         ResearchProjects& research = w.model->research();
                         std::vector<ProjectIntegrityIssue> issues;
                         for (const auto& item : research.items()) {
                           if (item.kind == ResearchItemKind::notes) {
                             issues.push_back({ProjectIntegrityIssue::HashMismatch{item.sha256, std::string(64, '0')},
                                               item.path, item.id});
                           }
                           if (item.kind == ResearchItemKind::attachments) {
                             issues.push_back({ProjectIntegrityIssue::MissingFile{}, item.path, item.id});
                             research.selectedItemID.set(item.id);
                           }
                         }
                         issues.push_back({ProjectIntegrityIssue::UntrackedFile{}, "notes/scratch.md", std::nullopt});
                         issues.push_back({ProjectIntegrityIssue::UntrackedFile{}, "attachments/.DS_Store", std::nullopt});
                         research.verification.set(ProjectVerification{static_cast<std::int64_t>(research.items().size()), issues});
                       });
                     }, {}, true});
  screens.push_back({"projects-annotation-rows", QSize(420, 720), [] { return annotationRows(); }, {}, true});
  screens.push_back({"annotations-browser", QSize(1100, 640), [] { return annotationsBrowser(std::nullopt); }, {}});
  screens.push_back({"annotations-browser-filtered", QSize(1100, 640),
                     [] { return annotationsBrowser(projects_view::AnnotationScope::byteRanges); }, {}});
  screens.push_back({"annotations-browser-small", QSize(760, 480), [] { return annotationsBrowser(std::nullopt); }, {}});
  const char* const detailNames[] = {"transfer", "time-range", "payload-bytes", "file-bytes", "descriptor-field", "note"};
  for (std::size_t i = 0; i < std::size(detailNames); ++i) {
    screens.push_back({std::string("annotations-detail-") + detailNames[i], QSize(380, 600),
                       [i] { return annotationDetail(i); }, {}});
  }
  screens.push_back({"annotations-transfer-detail", QSize(400, 1200), [] { return transferDetailWithProjectRow(); }, {}});
  screens.push_back({"annotations-editor-transfer", QSize(520, 600),
                     [] { return annotationEditor(transferRequest(), false); }, {}});
  screens.push_back({"annotations-editor-bytes", QSize(520, 560),
                     [] { return annotationEditor(bytesRequest(), false); }, {}});
  screens.push_back({"annotations-editor-time-range", QSize(520, 520),
                     [] { return annotationEditor(timeRangeRequest(), false); }, {}});
  screens.push_back({"annotations-editor-no-project", QSize(520, 520), [] {
                       return annotationEditor({UUID::random(), AnnotationTarget::freeNote(), "A note on the project",
                                                std::monostate{}, std::nullopt},
                                               true);
                     }, {}});
  screens.push_back({"projects-new-project-sheet", QSize(460, 230),
                     [] { return topLeftPage(new ui::NewProjectSheet(*world().model, dialogs())); }, {}});
}

}  // namespace pollwick::screens
