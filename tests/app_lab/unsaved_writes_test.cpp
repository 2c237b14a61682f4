// Writes of what the user made on a disk that refuses them: each is said at
// error level with no success line before it, stays in memory as shown,
// counts as unsaved until a retry stores it, and a fresh Lab over the same
// folders shows what the user was told. Deletes whose move to the trash
// fails leave the item listed.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "held_worker.hpp"
#include "lab_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "text_files.hpp"

namespace pollwick::unsaved_writes_test {
namespace fs = std::filesystem;
using testing::ConsoleLine;
using testing::labCapture;
using testing::labTransfer;
using Level = ConsoleEntry::Level;
constexpr auto IN = TransferDirection::deviceToHost;
constexpr std::string_view full = "No space left on device.";

DeviceProfile named(std::string name) {
  DeviceProfile p;
  p.id = UUID::random();
  p.name = std::move(name);
  p.vendorID = 0x1209;
  p.productID = 0x0001;
  return p;
}

TestSequence blink() {
  return TestSequence::make(UUID::random(), "Blink", UUID::random(), {TestStep::make(TestStep::Marker{"m"})}, true, 0);
}

template <class T, class F>
bool anyOf(const std::vector<T>& list, F&& f) {
  return std::any_of(list.begin(), list.end(), std::forward<F>(f));
}

class UnsavedWritesTest : public testing::LabWorldTest {
 protected:
  // A Lab whose writes of the user's files fail while `diskFull` is set, as
  // on a full file system (whoever runs the test, root included).
  void startFaulty() {
    start([full = diskFull_](LabEnvironment& environment) {
      environment.fileFault = [full](const fs::path&) -> std::optional<int> {
        return full->load() ? std::optional<int>(ENOSPC) : std::nullopt;
      };
    });
  }
  void setDiskFull(bool value) { diskFull_->store(value); }
  std::vector<ConsoleLine> linesSince(std::size_t from) {
    const auto all = consoleLines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  bool said(const std::string& message) {
    const auto all = consoleLines();
    return anyOf(all, [&](const ConsoleLine& l) { return l.second == message; });
  }
  USBDevice lamp() {
    const USBDevice device = testing::listedDevice(4, "Lamp", 0x0004);
    world().model->upsertDevice(device);
    return device;
  }

  void holdWorker() { held_.emplace(lab()); }
  void releaseWorker() { held_.reset(); }
  std::size_t errorLines(const std::string& prefix) {
    const auto all = consoleLines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const ConsoleLine& l) {
      return l.first == Level::error && l.second.starts_with(prefix);
    }));
  }

  std::shared_ptr<std::atomic<bool>> diskFull_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<testing::HeldWorker> held_;
};

// Every kind the user makes, written on a full disk: one error line and no
// success line; unsaved and named for the quit; Try Again with room stores
// it, and a start over the same folders has it. Discarded, a start has it not.
TEST_F(UnsavedWritesTest, AFailedWriteIsSaidKeptAndStoredByTryAgain) {
  struct Case {
    std::string kind;
    std::function<void()> prepare;  // with room on the disk
    std::function<void()> act;
    std::string what;            // as the error line and the quit name it
    std::string successLine;     // never said while the write fails; "" for none
    std::function<bool(Lab&)> shown;  // in memory, and at the next start once stored
  };
  const UUID capture = UUID::random();
  const std::vector<Case> cases = {
      {"the profile editor's Create", {}, [this] { lab().saveProfile(named("Board"), "Created"); },
       "profile Board", "",
       [](Lab& lab) { return anyOf(lab.profiles(), [](const DeviceProfile& p) { return p.name == "Board"; }); }},
      {"Import Profile", {},
       [this] { lab().importProfile(named("Dial"), "dial.pollwickprofile"); }, "profile Dial",
       "Imported profile Dial.",
       [](Lab& lab) { return anyOf(lab.profiles(), [](const DeviceProfile& p) { return p.name == "Dial"; }); }},
      {"a test sequence's Save", {}, [this] { lab().saveSequence(blink()); },
       "test sequence Blink", "",
       [](Lab& lab) { return anyOf(lab.sequences(), [](const TestSequence& s) { return s.name == "Blink"; }); }},
      {"a new Command Discovery session", {},
       [this] { lab().createDiscoverySession("Sweep", std::nullopt, ""); },
       "Command Discovery session Sweep", "Created Command Discovery session Sweep.",
       [](Lab& lab) {
         return anyOf(lab.discoverySessions(), [](const DiscoverySession& s) { return s.name == "Sweep"; });
       }},
      {"a new Direct Analysis session", {}, [this] { lab().createDirectSession(lamp()); },
       "Direct Analysis session Lamp \u2014 Direct Analysis 1",
       "Created Direct Analysis session for Lamp (1209:0004).",
       [](Lab& lab) { return lab.directSessions().size() == 1; }},
      {"a transfer note", {}, [this] { lab().setTransferNote("pressed", 7, std::nullopt); },
       "the transfer notes", "",
       [](Lab& lab) { return lab.transferNote(7, std::nullopt) == std::optional<std::string>("pressed"); }},
      {"a bookmark in a saved capture",
       [this, capture] {
         auto document = std::make_shared<CaptureDocument>(*labCapture("Keys", {labTransfer(3, 0.5, "1-1", 0x81, IN)}));
         document->id = capture;
         lab().storeCapture(document, true);
       },
       [this, capture] {
         lab().toggleBookmark(*labTransfer(3, 0.5, "1-1", 0x81, IN), capture);
       },
       "the bookmark", "",
       [capture](Lab& lab) {
         const auto& list = lab.sessions();
         const auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d->id == capture; });
         return found != list.end() && (*found)->markers.size() == 1;
       }},
      {"an imported capture",
       [this] {
         labCapture("Recorded", {labTransfer(1, 0.1, "1-1", 0x81, IN)})->save(xdg_.root() / "recorded.pollwickcapture");
       },
       [this] {
         lab().importCaptureFile(xdg_.root() / "recorded.pollwickcapture", std::nullopt,
                                   SessionCaptureRole::experiment);
       },
       "capture Recorded", "Imported recorded.pollwickcapture: 1 transfer.",
       [](Lab& lab) { return anyOf(lab.sessions(), [](const auto& d) { return d->name == "Recorded"; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const bool tryAgain : {true, false}) {
      // A fresh data folder for each run of each case.
      fs::remove_all(xdg::applicationDataFolder());
      setDiskFull(false);
      startFaulty();
      if (c.prepare) {
        c.prepare();
        settle();
      }
      if (tryAgain) {
        // With room, the success line is said and nothing is unsaved.
        c.act();
        settle();
        if (!c.successLine.empty()) {
          EXPECT_TRUE(said(c.successLine));
        }
        EXPECT_TRUE(lab().unsavedWrites().empty());
        fs::remove_all(xdg::applicationDataFolder());
        startFaulty();
        if (c.prepare) {
          c.prepare();
          settle();
        }
      }
      setDiskFull(true);
      const std::size_t from = consoleLines().size();
      c.act();
      settle();
      const std::vector<ConsoleLine> lines = linesSince(from);
      EXPECT_EQ(std::count(lines.begin(), lines.end(),
                           ConsoleLine{Level::error, "Couldn't save " + c.what + ": " + std::string(full)}),
                1);
      if (!c.successLine.empty()) {
        EXPECT_FALSE(said(c.successLine));
      }
      EXPECT_TRUE(c.shown(lab()));
      EXPECT_EQ(lab().unsavedWriteNames(), std::vector<std::string>{c.what});

      // Still full: Try Again fails, says so again and keeps it.
      EXPECT_FALSE(lab().retryUnsavedWrites());
      EXPECT_EQ(lab().unsavedWriteNames(), std::vector<std::string>{c.what});
      setDiskFull(false);
      if (tryAgain) {
        EXPECT_TRUE(lab().retryUnsavedWrites());
      } else {
        lab().discardUnsavedWrites();
      }
      EXPECT_TRUE(lab().unsavedWrites().empty());
      start();
      EXPECT_EQ(c.shown(lab()), tryAgain);
    }
  }
}

// A later change of the same item writes it again; once written it is no
// longer unsaved, and nothing else is asked about.
TEST_F(UnsavedWritesTest, ALaterSaveOfTheSameItemStoresItAndEndsTheUnsavedState) {
  startFaulty();
  setDiskFull(true);
  DeviceProfile board = named("Board");
  lab().saveProfile(board, "Created");
  TestSequence sequence = blink();
  lab().saveSequence(sequence);
  settle();
  EXPECT_EQ(lab().unsavedWriteNames(), (std::vector<std::string>{"profile Board", "test sequence Blink"}));
  setDiskFull(false);
  board.author = "me";
  EXPECT_TRUE(lab().saveProfile(board, "Edited"));
  sequence.name = "Blink twice";
  lab().saveSequence(sequence);
  settle();
  EXPECT_TRUE(lab().unsavedWrites().empty());
  start();
  ASSERT_EQ(lab().profiles().size(), 1u);
  EXPECT_EQ(lab().profiles()[0].author, "me");
  ASSERT_EQ(lab().sequences().size(), 1u);
  EXPECT_EQ(lab().sequences()[0].name, "Blink twice");
}

// The editor's Save of the shown draft that fails keeps the draft unsaved
// and the library as stored, as the quit's Save does.
TEST_F(UnsavedWritesTest, TheEditorsSaveThatFailsKeepsItsDraftDirty) {
  startFaulty();
  lab().saveProfile(named("Board"), "Created");
  const UUID id = lab().profiles()[0].id;
  lab().shownProfileID.set(id);
  const auto draft = lab().profileDraftFor(lab().profiles()[0], true);
  draft->change([](DeviceProfile& p) { p.author = "me"; });
  setDiskFull(true);
  EXPECT_FALSE(lab().saveProfile(draft->draft(), "Edited"));
  EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::error, "Couldn't save profile Board: " + std::string(full)}));
  EXPECT_EQ(lab().profileDraft(), draft);
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());
  EXPECT_EQ(lab().profiles()[0].revision, 1);
  // The draft is what is unsaved: the quit's draft question asks for it.
  EXPECT_TRUE(lab().unsavedWrites().empty());
  setDiskFull(false);
  EXPECT_TRUE(lab().saveProfile(draft->draft(), "Edited"));
  start();
  EXPECT_EQ(lab().profiles()[0].author, "me");
}

// A delete whose move to the trash fails says so and leaves the item
// listed, now and at the next start; with room the delete goes through.
TEST_F(UnsavedWritesTest, ADeleteWhoseTrashMoveFailsLeavesTheItemListed) {
  struct Case {
    std::string kind;
    std::function<void(Lab&)> make;
    std::function<void(Lab&)> remove;
    std::string line;
    std::function<std::size_t(Lab&)> count;
  };
  const std::vector<Case> cases = {
      {"a profile", [](Lab& lab) { lab.saveProfile(named("Board"), "Created"); },
       [](Lab& lab) { lab.deleteProfile(lab.profiles()[0].id); }, "Couldn't move profile Board to the Trash: ",
       [](Lab& lab) { return lab.profiles().size(); }},
      {"a test sequence", [](Lab& lab) { lab.saveSequence(blink()); },
       [](Lab& lab) { lab.deleteSequence(lab.sequences()[0].id); }, "Couldn't move test sequence Blink to the Trash: ",
       [](Lab& lab) { return lab.sequences().size(); }},
      {"a saved capture",
       [](Lab& lab) { lab.storeCapture(labCapture("Keys", {labTransfer(3, 0.5, "1-1", 0x81, IN)}), true); },
       [](Lab& lab) { lab.deleteCapture(lab.sessions()[0]->id); }, "Couldn't move capture Keys to the Trash: ",
       [](Lab& lab) { return lab.sessions().size(); }},
      {"a Command Discovery session", [](Lab& lab) { lab.createDiscoverySession("Sweep", std::nullopt, ""); },
       [](Lab& lab) { lab.trashDiscoverySession(lab.discoverySessions()[0].id); },
       "Couldn't move Command Discovery session Sweep to the Trash: ",
       [](Lab& lab) { return lab.discoverySessions().size(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(xdg::applicationDataFolder());
    setDiskFull(false);
    startFaulty();
    c.make(lab());
    settle();
    ASSERT_EQ(c.count(lab()), 1u);
    setDiskFull(true);
    c.remove(lab());
    settle();
    EXPECT_EQ(consoleLines().back(), (ConsoleLine{Level::error, c.line + std::string(full)}));
    EXPECT_FALSE(anyOf(consoleLines(), [](const ConsoleLine& l) { return l.second.find("Moved") == 0; }));
    EXPECT_EQ(c.count(lab()), 1u);
    start();
    EXPECT_EQ(c.count(lab()), 1u);
    setDiskFull(false);
    startFaulty();
    c.remove(lab());
    settle();
    EXPECT_EQ(c.count(lab()), 0u);
    start();
    EXPECT_EQ(c.count(lab()), 0u);
  }
}

// A decided setting (a biometric mark) that the settings file can't take
// holds for the run, is said with its label, counts as unsaved, and Try
// Again stores it; a preference alone is silent.
TEST_F(UnsavedWritesTest, ASettingThatCantBeStoredHoldsForTheRunAndIsSaid) {
  const USBDevice device = lamp();
  // The settings folder's place taken by a file: every write fails.
  const fs::path folder = xdg::settingsFile().parent_path();
  fs::remove_all(folder);
  testing::writeFileText(folder, "");
  world().settings->setText("someWindowFrame", "x");
  world().world->runReady();
  EXPECT_TRUE(lab().unsavedWrites().empty());

  lab().setBiometric(device, true);
  world().world->runReady();
  const std::string line = consoleLines().back().second;
  EXPECT_EQ(consoleLines().back().first, Level::error);
  EXPECT_EQ(line.rfind("Couldn't save the setting biometric devices: ", 0), 0u) << line;
  EXPECT_NE(line.find("It holds until Pollwick quits"), std::string::npos) << line;
  EXPECT_TRUE(lab().isBiometric(device));
  EXPECT_EQ(lab().unsavedWriteNames(), std::vector<std::string>{"the setting biometric devices"});
  EXPECT_FALSE(lab().retryUnsavedWrites());
  EXPECT_TRUE(lab().isBiometric(device));

  fs::remove(folder);
  EXPECT_TRUE(lab().retryUnsavedWrites());
  EXPECT_TRUE(lab().unsavedWrites().empty());
  start();
  EXPECT_TRUE(lab().isBiometric(lamp()));
}

// A write still queued when the quit looks (the worker held, as by a slow
// disk): nothing is unsaved yet, so the quit must wait for it. The wait
// hears the end once the failure has reached the main thread, without
// blocking it; a quit by a signal waits the same way, at most its limit,
// and gives a terminal line per failure.
TEST_F(UnsavedWritesTest, TheQuitsWaitEndsOnceQueuedWritesHaveSaidHowTheyEnded) {
  startFaulty();
  setDiskFull(true);
  holdWorker();
  lab().saveSequence(blink());
  lab().storeCapture(labCapture("Keys", {labTransfer(3, 0.5, "1-1", 0x81, IN)}), true);
  EXPECT_TRUE(lab().unsavedWriteNames().empty()) << "still queued";
  EXPECT_EQ(lab().queuedWrites(), 3);
  bool settled = false;
  lab().whenWritesSettled([&] { settled = true; });
  std::optional<std::vector<std::string>> terminal;
  const auto toTerminal = [&](std::vector<std::string> lines) { terminal = std::move(lines); };
  world().model->finishWritesUnasked(AppModel::signalQuitWait, toTerminal);
  world().world->runReady();
  EXPECT_FALSE(settled);
  EXPECT_FALSE(terminal);

  releaseWorker();
  lab().waitForWrites();
  world().world->runReady();
  EXPECT_TRUE(settled);
  EXPECT_EQ(lab().queuedWrites(), 0);
  EXPECT_EQ(lab().unsavedWriteNames(), (std::vector<std::string>{"capture Keys", "test sequence Blink"}));
  ASSERT_TRUE(terminal);
  EXPECT_EQ(*terminal, (std::vector<std::string>{"Pollwick: couldn't save capture Keys: " + std::string(full),
                                                 "Pollwick: couldn't save test sequence Blink: " + std::string(full)}));

  // Past the limit a signal's quit waits no more.
  holdWorker();
  lab().saveSequence(blink());
  terminal.reset();
  world().model->finishWritesUnasked(AppModel::signalQuitWait, toTerminal);
  world().world->advance(AppModel::signalQuitWait - std::chrono::milliseconds(1));
  EXPECT_FALSE(terminal);
  world().world->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(terminal);
}

// A newer write of a file whose failed write is kept, or a delete of it,
// takes the kept write out at once: Try Again never writes the older copy
// over the newer one, nor brings back what was deleted. A delete that then
// fails gives the kept write back with the item.
TEST_F(UnsavedWritesTest, ANewerWriteOrADeleteSupersedesAKeptWrite) {
  startFaulty();
  setDiskFull(true);
  TestSequence sequence = blink();
  sequence.name = "Blink v1";
  lab().saveSequence(sequence);
  const auto capture =
      std::make_shared<CaptureDocument>(*labCapture("Keys v1", {labTransfer(3, 0.5, "1-1", 0x81, IN)}));
  lab().storeCapture(capture, true);
  settle();
  ASSERT_EQ(lab().unsavedWriteNames(), (std::vector<std::string>{"capture Keys v1", "test sequence Blink v1"}));

  // Newer copies, queued behind a held worker, then Try Again.
  setDiskFull(false);
  holdWorker();
  sequence.name = "Blink v2";
  lab().saveSequence(sequence);
  auto renamed = std::make_shared<CaptureDocument>(*capture);
  renamed->name = "Keys v2";
  lab().storeCapture(renamed, true);
  EXPECT_TRUE(lab().unsavedWriteNames().empty());
  EXPECT_TRUE(lab().retryUnsavedWrites());
  releaseWorker();
  settle();
  EXPECT_TRUE(lab().unsavedWrites().empty());
  start();
  ASSERT_EQ(lab().sequences().size(), 1u);
  EXPECT_EQ(lab().sequences()[0].name, "Blink v2");
  ASSERT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sessions()[0]->name, "Keys v2");

  // Deletes: a kept write of each item, then its delete queued.
  startFaulty();
  setDiskFull(true);
  sequence.name = "Blink v3";
  lab().saveSequence(sequence);
  renamed->name = "Keys v3";
  lab().storeCapture(renamed, true);
  settle();
  ASSERT_EQ(lab().unsavedWriteNames().size(), 2u);
  for (const bool trashRefuses : {true, false}) {
    SCOPED_TRACE(trashRefuses ? "the move fails" : "the move goes");
    setDiskFull(trashRefuses);
    holdWorker();
    lab().deleteSequence(sequence.id);
    lab().deleteCapture(renamed->id);
    EXPECT_TRUE(lab().unsavedWriteNames().empty());
    EXPECT_TRUE(lab().retryUnsavedWrites());
    releaseWorker();
    settle();
    if (trashRefuses) {
      // Still there, listed and unsaved: the quit names them again.
      EXPECT_EQ(lab().sequences().size(), 1u);
      EXPECT_EQ(lab().sessions().size(), 1u);
      EXPECT_EQ(lab().unsavedWriteNames(), (std::vector<std::string>{"capture Keys v3", "test sequence Blink v3"}));
    } else {
      EXPECT_TRUE(lab().unsavedWrites().empty());
      start();
      EXPECT_TRUE(lab().sequences().empty());
      EXPECT_TRUE(lab().sessions().empty());
    }
  }
}

// A file that can't be looked at is not "already gone": the delete fails
// with the system's reason and the item stays listed. Only a missing file
// (ENOENT, ENOTDIR on the way) lets the delete hold.
TEST_F(UnsavedWritesTest, ADeleteOfAFileThatCantBeLookedAtFails) {
  start();
  lab().storeCapture(labCapture("Keys", {labTransfer(3, 0.5, "1-1", 0x81, IN)}), true);
  lab().saveSequence(blink());
  settle();
  for (const std::string name : {"Captures", "Sequences"}) {
    fs::remove_all(folder(name));
    fs::create_directory_symlink(folder(name), folder(name));  // a link loop in the folder's place
  }
  lab().deleteCapture(lab().sessions()[0]->id);
  lab().deleteSequence(lab().sequences()[0].id);
  settle();
  const std::string loop = std::string(std::strerror(ELOOP)) + ".";
  ASSERT_GE(consoleLines().size(), 2u);
  EXPECT_EQ(consoleLines()[consoleLines().size() - 2],
            (ConsoleLine{Level::error, "Couldn't move capture Keys to the Trash: " + loop}));
  EXPECT_EQ(consoleLines().back(),
            (ConsoleLine{Level::error, "Couldn't move test sequence Blink to the Trash: " + loop}));
  EXPECT_EQ(lab().sessions().size(), 1u);
  EXPECT_EQ(lab().sequences().size(), 1u);

  // A folder that is a file: nothing can be there (ENOTDIR), so it is gone.
  fs::remove(folder("Sequences"));
  testing::writeFileText(folder("Sequences"), "");
  lab().deleteSequence(lab().sequences()[0].id);
  settle();
  EXPECT_TRUE(lab().sequences().empty());
  fs::remove(folder("Sequences"));
  fs::remove(folder("Captures"));
}

// On a full disk, a sequence whose name is typed is written a pause after
// the last key, and a write repeated with the same failure says it once;
// a different reason is said again. The entry holds the newest copy.
TEST_F(UnsavedWritesTest, AWriteRepeatedOnAFullDiskSaysItsFailureOnce) {
  startFaulty();
  setDiskFull(true);
  TestSequence sequence = blink();
  sequence.name = "LED";
  lab().saveSequence(sequence);
  settle();
  for (const char* typed : {"LED c", "LED ch", "LED che"}) {
    sequence.name = typed;
    lab().saveSequence(sequence);
    settle();
  }
  EXPECT_EQ(errorLines("Couldn't save test sequence"), 1u);
  EXPECT_EQ(lab().unsavedWriteNames(), std::vector<std::string>{"test sequence LED che"});

  // Keys typed: nothing is written until the pause after the last one.
  for (const char* typed : {"LED chec", "LED check"}) {
    sequence.name = typed;
    lab().saveSequence(sequence, Lab::SequenceWrite::afterTyping);
    world().world->advance(Lab::sequenceTypingPause / 2);
    lab().waitForWrites();
    EXPECT_EQ(lab().queuedWrites(), 0);
  }
  EXPECT_EQ(lab().sequences()[0].name, "LED check") << "the list shows it at once";
  world().world->advance(Lab::sequenceTypingPause);
  settle();
  EXPECT_EQ(errorLines("Couldn't save test sequence"), 1u);
  EXPECT_EQ(lab().unsavedWriteNames(), std::vector<std::string>{"test sequence LED check"});

  // Another reason is said; the field losing focus writes at once.
  const std::size_t before = errorLines("Couldn't save test sequence");
  setDiskFull(false);
  fs::remove_all(folder("Sequences"));
  testing::writeFileText(folder("Sequences"), "");
  sequence.name = "LED checks";
  lab().saveSequence(sequence, Lab::SequenceWrite::afterTyping);
  lab().writeHeldSequences();
  settle();
  EXPECT_EQ(errorLines("Couldn't save test sequence"), before + 1);
  fs::remove(folder("Sequences"));
  fs::create_directory(folder("Sequences"));
  EXPECT_TRUE(lab().retryUnsavedWrites());
  start();
  EXPECT_EQ(lab().sequences()[0].name, "LED checks");
}

}  // namespace pollwick::unsaved_writes_test
