// The workspace model over temporary XDG folders, in virtual time: its
// folders and the loading of saved files, the drain, saved captures, the
// monitor's store and the trash.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "private_mounts.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"
#include "transfer_builders.hpp"

namespace pollwick::lab_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::transferAt;

constexpr auto contents = testing::fileText;
constexpr auto put = testing::writeFileText;

// Records what the Lab writes to the console.
class RecordingOwner final : public LabOwner {
 public:
  void appendConsole(ConsoleEntry::Level level, std::string_view message) override {
    lines.push_back({level, std::string(message)});
  }
  const std::vector<USBDevice>& connectedDevices() const override { return devices; }
  const std::vector<DescriptorBlob>* descriptors(std::uint64_t) const override { return nullptr; }
  void loadCachedDescriptors(const USBDevice&, std::function<void()> done) override {
    if (done) done();
  }

  std::vector<std::pair<ConsoleEntry::Level, std::string>> lines;
  std::vector<USBDevice> devices;
};

class LabTest : public ::testing::Test {
 protected:
  std::shared_ptr<Lab> makeLab() {
    pipeline_ = std::make_shared<CapturePipeline>(
        CaptureClock(0, std::make_shared<ClockUptimeSource>(main_->clock())), 0.05, 200000, main_);
    auto lab = Lab::create(pipeline_, LabEnvironment{main_, settings_, [this] { return wallClock_; },
                                                     [] { return NativeCaptureProbe::Facts{{"usbmon0"}, {"lo"}}; }});
    lab->setApp(owner_);
    return lab;
  }
  fs::path folder(const std::string& name) const { return xdg::applicationDataFolder() / name; }
  // Lets the worker write what was queued, then runs what it reported.
  void settle(const Lab& lab) {
    lab.waitForWrites();
    main_->runReady();
  }
  double now() const { return pipeline_->clock().now(); }

  testing::TemporaryXDGFolders xdg_;
  std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>(xdg::settingsFile(), main_);
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  std::shared_ptr<CapturePipeline> pipeline_;
  Date wallClock_ = Date::fromUnixSeconds(1'797'458'584);
};

CaptureDocument captureNamed(const std::string& name, double createdAt) {
  auto event = std::make_shared<TransferEvent>(transferAt(0.5));
  event->id = 1;
  return CaptureDocument::make(UUID::random(), name, CaptureDocument::Role::live, Date{createdAt}, "Pollwick test", {},
                               {{"A", "Device A"}}, {event}, {}, 0, {});
}

// ---- Construction and the workspace folders ----

TEST_F(LabTest, AFirstStartMakesTheFoldersItTouchesAndLoadsNothing) {
  auto lab = makeLab();
  for (const char* name : {"Profiles", "Captures", "Annotations"}) EXPECT_TRUE(fs::is_directory(folder(name))) << name;
  EXPECT_TRUE(lab->sessions().empty());
  EXPECT_TRUE(lab->profiles().empty());
  EXPECT_TRUE(lab->transferNotes().empty());
  EXPECT_FALSE(lab->transferNotesFileUnreadable());
  EXPECT_FALSE(lab->storeLargeInboundPayloads()());
  EXPECT_EQ(lab->live().capacity(), Lab::liveCapacity);
  EXPECT_EQ(lab->activeSourceCount(), 0);
  EXPECT_EQ(lab->nativeProbe().interfaces, std::vector<std::string>{"usbmon0"});
  EXPECT_FALSE(lab->isDraining());
  EXPECT_EQ(main_->pendingCount(), 0u);
  EXPECT_TRUE(owner_->lines.empty());
}

TEST_F(LabTest, SavedCapturesLoadNewestFirstAndRefusedFilesStayUntouched) {
  const CaptureDocument first = captureNamed("first", 1000);
  const CaptureDocument second = captureNamed("second", 1000);  // the same date
  const CaptureDocument newer = captureNamed("newer", 2000);
  const CaptureDocument wrongCase = captureNamed("wrong case", 3000);
  fs::create_directories(folder("Captures"));
  for (const auto* d : {&first, &second, &newer}) d->save(folder("Captures") / (d->id.text() + ".pollwickcapture"));
  wrongCase.save(folder("Captures") / "x.PollwickCapture");
  std::string versionTwo = newer.encoded();
  const auto at = versionTwo.find("\"formatVersion\":1");
  ASSERT_NE(at, std::string::npos);
  versionTwo.replace(at, 17, "\"formatVersion\":2");
  put(folder("Captures") / "v2.pollwickcapture", versionTwo);
  put(folder("Captures") / "malformed.pollwickcapture", "{\"format\":");
  fs::create_directories(folder("Captures") / "folder.pollwickcapture");
  ASSERT_EQ(::mkfifo((folder("Captures") / "fifo.pollwickcapture").c_str(), 0600), 0);
  put(folder("Profiles") / "x.json", "{}");

  auto lab = makeLab();
  std::vector<std::string> names;
  for (const auto& d : lab->sessions()) names.push_back(d->name);
  // Equal dates keep the folder's listing order.
  std::vector<std::string> equal;
  for (const auto& path : Lab::savedFilePaths("Captures", "pollwickcapture")) {
    if (path.stem() == first.id.text()) equal.push_back("first");
    if (path.stem() == second.id.text()) equal.push_back("second");
  }
  ASSERT_EQ(equal.size(), 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"newer", equal[0], equal[1]}));
  EXPECT_EQ(*lab->sessions()[0], newer);
  EXPECT_EQ(contents(folder("Captures") / "v2.pollwickcapture"), versionTwo);
  EXPECT_EQ(contents(folder("Captures") / "malformed.pollwickcapture"), "{\"format\":");
  EXPECT_TRUE(lab->profiles().empty());
  EXPECT_EQ(owner_->lines, (std::vector<std::pair<ConsoleEntry::Level, std::string>>{
                               {ConsoleEntry::Level::warning,
                                "4 captures couldn't be read and were left out; the files stay in " +
                                    folder("Captures").string() + "."}}));
}

TEST_F(LabTest, AtStartEachKindSaysHowManyOfItsFilesItLeftOut) {
  struct Damaged {
    std::string folder;
    std::vector<std::string> files;
  };
  const std::vector<Damaged> damaged = {
      {"Profiles", {"a.pollwickprofile"}},
      {"Sequences", {"a.json", "b.json"}},
      {"Results", {"result-a.json", "result-b.json"}},
      {"Runs", {"a.json"}},
      {"Discovery", {"a.pollwickdiscovery", "b.pollwickdiscovery", "c.pollwickdiscovery"}},
      {"Direct", {"a.pollwickdirect"}},
  };
  for (const Damaged& kind : damaged) {
    fs::create_directories(folder(kind.folder));
    for (const std::string& name : kind.files) put(folder(kind.folder) / name, "{\"format\":");
  }
  auto lab = makeLab();
  EXPECT_TRUE(lab->profiles().empty());
  EXPECT_TRUE(lab->sequences().empty());
  EXPECT_TRUE(lab->discoverySessions().empty());
  EXPECT_TRUE(lab->directSessions().empty());
  const auto stay = [&](const std::string& name) { return " the file" + name + " stay in "; };
  using Level = ConsoleEntry::Level;
  EXPECT_EQ(owner_->lines,
            (std::vector<std::pair<Level, std::string>>{
                {Level::warning, "1 profile couldn't be read and was left out; the file stays in " +
                                     folder("Profiles").string() + "."},
                {Level::warning, "2 test sequences couldn't be read and were left out;" + stay("s") +
                                     folder("Sequences").string() + "."},
                {Level::warning, "2 test results couldn't be read and were left out;" + stay("s") +
                                     folder("Results").string() + "."},
                {Level::warning, "1 test run couldn't be read and was left out; the file stays in " +
                                     folder("Runs").string() + "."},
                {Level::warning, "3 Command Discovery sessions couldn't be read and were left out;" + stay("s") +
                                     folder("Discovery").string() + "."},
                {Level::warning, "1 Direct Analysis session couldn't be read and was left out; the file stays in " +
                                     folder("Direct").string() + "."}}));
  for (const Damaged& kind : damaged) {
    for (const std::string& name : kind.files) EXPECT_EQ(contents(folder(kind.folder) / name), "{\"format\":");
  }
}

// What killed saves left in the Lab's folders and beside the settings goes
// at start, said in one line; whatever else is there stays, and a folder in
// which a writer is at work keeps its temporary files until a later start.
TEST_F(LabTest, AStartRemovesTheTemporaryFilesOfKilledSaves) {
  const auto temporary = [](char last) { return fmt::format(".tmp-0E6C1D2A-5B3C-4D4E-8F90-A1B2C3D4A41{}", last); };
  const fs::path settingsFolder = xdg::settingsFile().parent_path();
  put(folder("Sequences") / temporary('1'), "12345");
  put(folder("Sequences") / temporary('2'), "1");
  put(folder("Annotations") / temporary('3'), "123");
  put(settingsFolder / temporary('4'), "12");
  put(folder("RemoteLab/keys") / temporary('6'), "key");
  put(folder("Discovery") / "a.pollwickdiscovery.tmp", "kept");
  put(folder("Profiles") / temporary('5'), "held");
  // A writer of another process at work in Profiles.
  const int writer = ::open(folder("Profiles").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_SH), 0);

  auto lab = makeLab();
  EXPECT_EQ(owner_->lines, (std::vector<std::pair<ConsoleEntry::Level, std::string>>{
                               {ConsoleEntry::Level::info,
                                fmt::format("Removed 5 temporary files that interrupted saves left in {}, {}, {}, {}, "
                                            "freeing 14 bytes.",
                                            folder("Sequences").string(), folder("Annotations").string(),
                                            folder("RemoteLab/keys").string(), settingsFolder.string())}}));
  for (const fs::path& gone : {folder("Sequences") / temporary('1'), folder("Sequences") / temporary('2'),
                               folder("Annotations") / temporary('3'), settingsFolder / temporary('4'),
                               folder("RemoteLab/keys") / temporary('6')}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_EQ(contents(folder("Discovery") / "a.pollwickdiscovery.tmp"), "kept");
  EXPECT_EQ(contents(folder("Profiles") / temporary('5')), "held");

  ::close(writer);
  lab.reset();
  owner_->lines.clear();
  lab = makeLab();
  EXPECT_FALSE(fs::exists(folder("Profiles") / temporary('5')));
  EXPECT_EQ(owner_->lines.size(), 1u);
}

TEST_F(LabTest, TransferNotesAreAnObjectOfTextsOrNothing) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    std::map<std::string, std::string> notes;
    bool unreadable;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, false},
      {R"({"A#1": "first press", "A#2": ""})", {{"A#1", "first press"}, {"A#2", ""}}, false},
      {R"(["A#1", "note"])", {}, true},
      {R"({"A#1": 5})", {}, true},
      {"{", {}, true},
  };
  const fs::path file = folder("Annotations") / "transfer-notes.json";
  for (const Case& c : cases) {
    fs::remove_all(folder("Annotations"));
    if (c.text) put(file, *c.text);
    auto lab = makeLab();
    EXPECT_EQ(lab->transferNotes(), c.notes) << c.text.value_or("(none)");
    EXPECT_EQ(lab->transferNotesFileUnreadable(), c.unreadable) << c.text.value_or("(none)");
    if (c.text) {
      EXPECT_EQ(contents(file), *c.text);
    }
  }
  // A FIFO is refused before anything blocks on it.
  fs::remove_all(folder("Annotations"));
  fs::create_directories(folder("Annotations"));
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto lab = makeLab();
  EXPECT_TRUE(lab->transferNotes().empty());
  EXPECT_TRUE(lab->transferNotesFileUnreadable());
}

TEST_F(LabTest, AnUnreadableNotesFileIsKeptAsideBeforeTheFirstSave) {
  const fs::path file = folder("Annotations") / "transfer-notes.json";
  put(file, R"(["the user's", "notes"])");
  auto lab = makeLab();
  lab->transferNotes.set({{"live:42", "pressed"}});
  lab->saveTransferNotes();
  const fs::path aside = folder("Annotations") / "transfer-notes.unreadable-20261216-220304.json";
  EXPECT_EQ(contents(aside), R"(["the user's", "notes"])");
  EXPECT_EQ(contents(file), R"({"live:42":"pressed"})");
  EXPECT_EQ(owner_->lines, (std::vector<std::pair<ConsoleEntry::Level, std::string>>{
                               {ConsoleEntry::Level::warning,
                                "The transfer notes file couldn't be read, so it was kept as "
                                "transfer-notes.unreadable-20261216-220304.json and a new one was started."}}));
  // Our own file is replaced from now on.
  lab->transferNotes.set({});
  lab->saveTransferNotes();
  EXPECT_EQ(contents(file), "{}");
  EXPECT_EQ(owner_->lines.size(), 1u);
  EXPECT_FALSE(lab->transferNotesFileUnreadable());
  EXPECT_EQ(makeLab()->transferNotes(), (std::map<std::string, std::string>{}));
}

TEST_F(LabTest, StoringTheLargePayloadChoiceAlwaysWritesTheSetting) {
  auto lab = makeLab();
  EXPECT_FALSE(settings_->contains("storeLargeInboundPayloads"));
  lab->setStoreLargeInboundPayloads(false);
  EXPECT_EQ(settings_->boolean("storeLargeInboundPayloads"), false);
  lab->setStoreLargeInboundPayloads(true);
  main_->runReady();
  EXPECT_EQ(Settings(xdg::settingsFile(), main_).boolean("storeLargeInboundPayloads"), true);
  EXPECT_TRUE(makeLab()->storeLargeInboundPayloads()());
}

// ---- The drain ----

// The loop steps every 40 ms only while there is something to drain or a
// source runs; idle, nothing is armed at all, and an arrival in the
// pipeline or a source starting wakes it.
TEST_F(LabTest, TheLoopStepsWhileTransfersWaitOrSourcesRunAndSleepsWhenIdle) {
  auto lab = makeLab();
  lab->startDraining();
  lab->startDraining();
  EXPECT_TRUE(lab->isDraining());
  EXPECT_EQ(main_->pendingCount(), 0u) << "idle: nothing armed";
  int revisions = 0;
  Connection c = lab->liveRevision.observe([&](std::int64_t) { ++revisions; });

  main_->advance(30ms);
  pipeline_->submit(transferAt(now()));  // at 0.030: wakes the loop
  main_->runReady();
  EXPECT_TRUE(lab->drainStepArmed());
  main_->advance(40ms);                   // step at 0.070: 40 ms old, stays pending
  EXPECT_EQ(lab->live().count(), 0);
  EXPECT_TRUE(lab->drainStepArmed()) << "re-armed while a transfer waits";
  main_->advance(40ms);                   // step at 0.110: 80 ms old, moves
  EXPECT_EQ(lab->live().count(), 1);
  EXPECT_EQ(lab->live()[0].id, 1u);
  EXPECT_EQ(lab->liveRevision(), lab->live().revision());
  EXPECT_EQ(revisions, 1);
  EXPECT_EQ(main_->pendingCount(), 0u) << "asleep once the pipeline is empty";

  // Drops alone wake it and reach the store.
  pipeline_->recordDrop(3, now());
  pipeline_->recordDrop(4, now() + 0.001);
  main_->advance(40ms);
  EXPECT_EQ(lab->live().droppedCount(), 7);
  EXPECT_EQ(revisions, 2);
  EXPECT_EQ(main_->pendingCount(), 0u);
  // Ten idle seconds arm nothing.
  main_->advance(10s);
  EXPECT_EQ(main_->pendingCount(), 0u);
  EXPECT_EQ(revisions, 2);

  // A running source keeps it stepping with nothing to move; once the
  // source stops, the next step is the last.
  lab->hid.set({{7, nullptr}});
  EXPECT_TRUE(lab->drainStepArmed());
  main_->advance(400ms);
  EXPECT_TRUE(lab->drainStepArmed());
  lab->hid.set({});
  main_->advance(40ms);
  EXPECT_FALSE(lab->drainStepArmed());
  EXPECT_EQ(main_->pendingCount(), 0u);

  // Cancelled while a step waits: that step runs, then no more.
  pipeline_->submit(transferAt(now() - 1));
  main_->runReady();
  lab->cancelDraining();
  main_->advance(40ms);
  EXPECT_EQ(lab->live().count(), 2);
  EXPECT_EQ(main_->pendingCount(), 0u);
  EXPECT_FALSE(lab->isDraining());
  lab->startDraining();
  pipeline_->submit(transferAt(now()));
  main_->runReady();
  EXPECT_EQ(main_->pendingCount(), 0u);
}

TEST_F(LabTest, TheLoopHoldsTheLabWeakly) {
  auto lab = makeLab();
  lab->startDraining();
  pipeline_->submit(transferAt(now()));
  main_->runReady();
  ASSERT_TRUE(lab->drainStepArmed());
  std::weak_ptr<Lab> weak = lab;
  lab.reset();
  EXPECT_TRUE(weak.expired());
  main_->advance(100ms);
  EXPECT_EQ(main_->pendingCount(), 0u);
}

TEST_F(LabTest, MarkersAndClearing) {
  auto lab = makeLab();
  pipeline_->submit(transferAt(0.0));
  main_->advance(100ms);
  lab->addMarker("Press", "");
  pipeline_->submit(transferAt(now()));
  lab->drainPipeline();
  main_->advance(100ms);
  lab->drainPipeline();
  ASSERT_EQ(lab->live().markers().size(), 1u);
  EXPECT_DOUBLE_EQ(lab->live().markers()[0].timestamp, 0.1);
  EXPECT_EQ(lab->live().markers()[0].label, "Press");
  EXPECT_EQ(lab->live().events(0, 0.1).size(), 2u);
  EXPECT_EQ(owner_->lines, (std::vector<std::pair<ConsoleEntry::Level, std::string>>{
                               {ConsoleEntry::Level::info, "Marker Press."}}));
  EXPECT_EQ(lab->liveRevision(), lab->live().revision());

  lab->selectedEventID.set(2);
  lab->clearLiveCapture();
  EXPECT_EQ(lab->selectedEventID(), std::nullopt);
  EXPECT_TRUE(lab->live().markers().empty());
  EXPECT_EQ(lab->liveRevision(), lab->live().revision());
  pipeline_->submit(transferAt(now() - 1));
  lab->drainPipeline();
  EXPECT_EQ(lab->live()[0].id, 1u);
  EXPECT_EQ(owner_->lines.size(), 1u);
}

// ---- Saved captures ----

TEST_F(LabTest, SavingTheLiveCapture) {
  auto lab = makeLab();
  // Nothing since the start: nothing saved, nothing said.
  EXPECT_EQ(lab->saveLiveCapture("Empty", CaptureDocument::Role::live), nullptr);
  EXPECT_TRUE(fs::is_empty(folder("Captures")));
  EXPECT_TRUE(owner_->lines.empty());

  // A marker alone is worth saving.
  lab->addMarker("Start", "");
  const auto saved = lab->saveLiveCapture("Only a marker", CaptureDocument::Role::baseline);
  ASSERT_NE(saved, nullptr);
  settle(*lab);
  EXPECT_EQ(saved->events.size(), 0u);
  EXPECT_EQ(saved->markers.size(), 1u);
  EXPECT_EQ(saved->generator, "Pollwick " + std::string(appVersionText()));
  EXPECT_EQ(saved->createdAt, wallClock_);
  EXPECT_EQ(owner_->lines.back(),
            (std::pair<ConsoleEntry::Level, std::string>{ConsoleEntry::Level::info, "Saved capture Only a marker (0 events)."}));
  const fs::path file = folder("Captures") / (saved->id.text() + ".pollwickcapture");
  EXPECT_EQ(CaptureDocument::load(file), *saved);
  ASSERT_EQ(lab->sessions().size(), 1u);
  EXPECT_EQ(lab->sessions()[0], saved);
  EXPECT_EQ(lab->live().markers().size(), 1u) << "the live capture stays";

  // The file cannot be written: the list has the capture at once, and the
  // console says why once the worker has tried.
  pipeline_->submit(transferAt(now() - 1));
  lab->drainPipeline();
  fs::remove_all(folder("Captures"));
  put(folder("Captures"), "a file where the folder should be");
  const std::size_t lines = owner_->lines.size();
  const auto failed = lab->saveLiveCapture("Blocked", CaptureDocument::Role::action);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->events.size(), 1u);
  EXPECT_EQ(lab->sessions().size(), 2u);
  EXPECT_EQ(lab->sessions()[0], failed);
  EXPECT_EQ(owner_->lines.size(), lines);
  settle(*lab);
  EXPECT_EQ(owner_->lines.back(), (std::pair<ConsoleEntry::Level, std::string>{
                                      ConsoleEntry::Level::error, "Couldn't save capture Blocked: Not a directory."}));
}

TEST_F(LabTest, TheWorkerWritesAndTrashesCaptureFilesInOrder) {
  auto lab = makeLab();
  // Stored twice before the worker got to it: the later one is on disk.
  auto first = std::make_shared<const CaptureDocument>(captureNamed("first", 10));
  auto second = std::make_shared<CaptureDocument>(*first);
  second->name = "second";
  lab->storeCapture(first, true);
  lab->storeCapture(second, true);
  // Stored and deleted at once: the file goes to the trash, none is left.
  auto other = std::make_shared<const CaptureDocument>(captureNamed("other", 20));
  lab->storeCapture(other, true);
  lab->deleteCapture(other->id);
  settle(*lab);
  EXPECT_EQ(CaptureDocument::load(folder("Captures") / (first->id.text() + ".pollwickcapture")).name, "second");
  const std::string otherName = other->id.text() + ".pollwickcapture";
  EXPECT_FALSE(fs::exists(folder("Captures") / otherName));
  EXPECT_EQ(CaptureDocument::load(xdg::homeTrash() / "files" / otherName), *other);
  EXPECT_TRUE(owner_->lines.empty());
}

TEST_F(LabTest, StoringDeletingAndTheMonitorsStore) {
  auto lab = makeLab();
  auto document = std::make_shared<const CaptureDocument>(captureNamed("kept", 10));
  lab->storeCapture(document, false);
  EXPECT_TRUE(fs::is_empty(folder("Captures"))) << "not persisted";
  auto other = std::make_shared<const CaptureDocument>(captureNamed("other", 20));
  lab->storeCapture(other, true);

  // The monitor's store: live, a cached store of a saved capture, or live
  // again for an id no capture has.
  EXPECT_TRUE(lab->monitorIsLive());
  EXPECT_EQ(&lab->monitorStore(), &lab->live());
  lab->monitorSessionID.set(document->id);
  CaptureStore& built = lab->monitorStore();
  EXPECT_NE(&built, &lab->live());
  EXPECT_EQ(built.count(), 1);
  EXPECT_EQ(&lab->monitorStore(), &built) << "cached";
  EXPECT_EQ(lab->viewStores().size(), 1u);

  // Stored again under its id: one entry, at the front, its store rebuilt.
  auto changed = std::make_shared<CaptureDocument>(*document);
  changed->name = "renamed";
  lab->storeCapture(changed, false);
  ASSERT_EQ(lab->sessions().size(), 2u);
  EXPECT_EQ(lab->sessions()[0]->name, "renamed");
  EXPECT_EQ(lab->sessions()[1], other);
  EXPECT_TRUE(lab->viewStores().empty());

  lab->monitorSessionID.set(UUID::random());
  EXPECT_FALSE(lab->monitorIsLive());
  EXPECT_EQ(&lab->monitorStore(), &lab->live());

  // Deleting the capture the monitor shows puts it back on the live store
  // and moves the file to the trash.
  lab->monitorSessionID.set(other->id);
  lab->monitorStore();
  lab->deleteCapture(other->id);
  settle(*lab);
  EXPECT_TRUE(lab->monitorIsLive());
  EXPECT_TRUE(lab->viewStores().empty());
  EXPECT_EQ(lab->sessions().size(), 1u);
  const std::string fileName = other->id.text() + ".pollwickcapture";
  EXPECT_FALSE(fs::exists(folder("Captures") / fileName));
  EXPECT_EQ(CaptureDocument::load(xdg::homeTrash() / "files" / fileName), *other);
  EXPECT_TRUE(fs::exists(xdg::homeTrash() / "info" / (fileName + ".trashinfo")));
  // Again, with the file gone: silent.
  lab->deleteCapture(other->id);
  settle(*lab);
  EXPECT_TRUE(owner_->lines.empty());
}

// A delete on a disk where no trash folder may be used (its top folder
// open to all, without the sticky bit) gives the trash's reason as it
// stands, for "Couldn't move <what> to the Trash: <reason>"; the file stays.
TEST(LabTrash, ADiskWhoseTrashIsntSafeToUseIsTheReason) {
  if (const std::string why = testing::privateMountsUnavailable(); !why.empty()) POLLWICK_SKIP_FOR_WANT(why);
  testing::TemporaryXDGFolders folders;
  EXPECT_EQ(testing::failureInPrivateMounts([] {
              const fs::path captures = Lab::storageFolder("Captures");
              EXPECT_TRUE(testing::mountTmpfs(captures));
              fs::permissions(captures, fs::perms::all);
              put(captures / "a.pollwickcapture", "a");
              EXPECT_EQ(Lab::trashFile("Captures", "a.pollwickcapture"),
                        fmt::format("this disk's trash folder isn't safe to use (“{}” lets others rename what is in "
                                    "it).",
                                    captures.string()));
              EXPECT_EQ(contents(captures / "a.pollwickcapture"), "a");
              return !::testing::Test::HasFailure();
            }),
            "");
}

TEST_F(LabTest, TheFileIsNamedByTheUpperCaseIDWhateverCaseItWasReadIn) {
  const CaptureDocument d = captureNamed("lower", 5);
  std::string text = d.encoded();
  const std::string upper = d.id.text();
  std::string lower = upper;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  text.replace(text.find(upper), upper.size(), lower);
  put(folder("Captures") / "from-elsewhere.pollwickcapture", text);
  auto lab = makeLab();
  ASSERT_EQ(lab->sessions().size(), 1u);
  lab->storeCapture(lab->sessions()[0], true);
  settle(*lab);
  EXPECT_TRUE(fs::exists(folder("Captures") / (upper + ".pollwickcapture")));
}

}  // namespace pollwick::lab_test
