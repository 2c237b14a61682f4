// The workspace model's test sequence library: the folder at start, saves in
// place or last, deletes of every entry with an id, imports under a new id
// when the id is taken with their profile warning, and refused imports.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"
#include "scoped_environment.hpp"
#include "text_files.hpp"

namespace pollwick::lab_sequences_test {
namespace fs = std::filesystem;
using Level = ConsoleEntry::Level;

TestSequence sequence(std::string name, UUID profileID, std::size_t steps = 1) {
  std::vector<TestStep> list;
  for (std::size_t i = 0; i < steps; ++i) list.push_back(TestStep::make(TestStep::Marker{"m"}));
  return TestSequence::make(UUID::random(), std::move(name), profileID, std::move(list), true, 0);
}

std::string text(const TestSequence& s) {
  const Bytes bytes = s.encoded();
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> names(const std::vector<TestSequence>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

class SequencesTest : public ::testing::Test {
 protected:
  Lab& lab() { return world().model->lab(); }
  testing::AppModelWorld& world() {
    if (!w_) w_.emplace();
    return *w_;
  }
  static fs::path folder() { return xdg::applicationDataFolder() / "Sequences"; }
  std::vector<std::pair<Level, std::string>> linesSince(std::size_t from) {
    std::vector<std::pair<Level, std::string>> out;
    const auto& all = world().model->console.entries();
    for (std::size_t i = from; i < all.size(); ++i) out.emplace_back(all[i].level, all[i].message);
    return out;
  }
  std::size_t lineCount() { return world().model->console.entries().size(); }

  testing::TemporaryXDGFolders xdg_;
  std::optional<testing::AppModelWorld> w_;
};

TEST_F(SequencesTest, SavesKeepTheirPlaceAndDeletesTakeEveryEntryWithTheId) {
  // Two files with one id (copied by hand) and one that no reader takes.
  const TestSequence copied = sequence("Copied", UUID::random());
  testing::writeFileText(folder() / "one.json", text(copied));
  testing::writeFileText(folder() / "two.json", text(copied));
  testing::writeFileText(folder() / "bad.json", "{\"format\": \"pollwick.sequence\"}");
  ASSERT_EQ(lab().sequences().size(), 2u);
  EXPECT_TRUE(fs::exists(folder() / "bad.json"));

  const TestSequence a = sequence("A", UUID::random());
  const TestSequence b = sequence("B", UUID::random());
  lab().saveSequence(a);
  lab().saveSequence(b);
  TestSequence renamed = a;
  renamed.name = "A again";
  lab().saveSequence(renamed);
  EXPECT_EQ(names(lab().sequences()), (std::vector<std::string>{"Copied", "Copied", "A again", "B"}));
  lab().waitForWrites();
  EXPECT_EQ(TestSequence::decode(testing::fileText(folder() / (a.id.text() + ".json"))), renamed);

  int heard = 0;
  const Connection watch = lab().sequences.connectChange([&] { ++heard; });
  lab().deleteSequence(copied.id);
  EXPECT_EQ(names(lab().sequences()), (std::vector<std::string>{"A again", "B"}));
  // Removed from the list even when its file is already gone; observers hear of it.
  fs::remove(folder() / (b.id.text() + ".json"));
  lab().deleteSequence(b.id);
  EXPECT_EQ(names(lab().sequences()), (std::vector<std::string>{"A again"}));
  lab().deleteSequence(UUID::random());
  EXPECT_EQ(heard, 3);
  lab().deleteSequence(a.id);
  EXPECT_TRUE(lab().sequences().empty());
  lab().waitForWrites();
  EXPECT_FALSE(fs::exists(folder() / (a.id.text() + ".json")));
  EXPECT_EQ(TestSequence::decode(testing::fileText(xdg::homeTrash() / "files" / (a.id.text() + ".json"))), renamed);
}

// The Lab's worker, counting what is posted to it.
class CountingWorker final : public Executor {
 public:
  bool post(Task task) override {
    ++posts;
    return inner_->post(std::move(task));
  }
  bool postAfter(std::chrono::nanoseconds delay, Task task) override {
    ++posts;
    return inner_->postAfter(delay, std::move(task));
  }
  std::shared_ptr<const Clock> clock() const override { return inner_->clock(); }
  std::atomic<int> posts{0};

 private:
  std::shared_ptr<SerialExecutor> inner_ = SerialExecutor::create();
};

TEST_F(SequencesTest, ABurstOfSavesWritesTheNewestCopyOnceOnTheWorker) {
  const auto worker = std::make_shared<CountingWorker>();
  w_.emplace([worker](LabEnvironment& environment) { environment.worker = worker; });
  lab().waitForWrites();
  // The worker waits until the test lets it go on.
  std::promise<void> release;
  ASSERT_TRUE(worker->post([held = release.get_future().share()] { held.wait(); }));
  const int before = worker->posts;
  TestSequence s = sequence("Edited", UUID::random());
  const fs::path file = folder() / (s.id.text() + ".json");
  for (int i = 0; i < 10; ++i) {
    s.name = "Edit " + std::to_string(i);
    lab().saveSequence(s);
  }
  EXPECT_EQ(names(lab().sequences()), (std::vector<std::string>{"Edit 9"}));  // the list at once
  EXPECT_FALSE(fs::exists(file));  // nothing written on this thread
  EXPECT_EQ(worker->posts - before, 1);
  release.set_value();
  lab().waitForWrites();
  EXPECT_EQ(TestSequence::decode(testing::fileText(file)), s);

  // A sequence deleted while its write waits is not written back.
  std::promise<void> again;
  ASSERT_TRUE(worker->post([held = again.get_future().share()] { held.wait(); }));
  s.name = "Doomed";
  lab().saveSequence(s);
  lab().deleteSequence(s.id);
  again.set_value();
  lab().waitForWrites();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(TestSequence::decode(testing::fileText(xdg::homeTrash() / "files" / (s.id.text() + ".json"))).name,
            "Edit 9");
}

TEST_F(SequencesTest, ImportsTakeANewIdWhenTheirsIsTakenAndWarnWithoutAProfile) {
  const UUID builtIn = BuiltInProfiles::all().front().id;
  const TestSequence onBuiltIn = sequence("Blink", builtIn, 1);
  const fs::path picked = xdg_.root() / "picked.json";
  testing::writeFileText(picked, text(onBuiltIn));

  std::size_t from = lineCount();
  lab().importSequenceFile(picked);
  lab().importSequenceFile(picked);
  // Each line follows its file's write.
  EXPECT_EQ(lineCount(), from);
  lab().waitForWrites();
  world().world->runReady();
  ASSERT_EQ(lab().sequences().size(), 2u);
  EXPECT_EQ(lab().sequences()[0].id, onBuiltIn.id);
  const UUID second = lab().sequences()[1].id;
  EXPECT_NE(second, onBuiltIn.id);
  EXPECT_TRUE(fs::exists(folder() / (onBuiltIn.id.text() + ".json")));
  EXPECT_EQ(TestSequence::decode(testing::fileText(folder() / (second.text() + ".json"))).id, second);
  // A profile found only among the built-in ones warns of nothing.
  EXPECT_EQ(linesSince(from), (std::vector<std::pair<Level, std::string>>{
                                  {Level::info, "Imported test sequence Blink (1 step)."},
                                  {Level::info, "Imported test sequence Blink (1 step)."}}));

  testing::writeFileText(picked, text(sequence("Orphan", UUID::random(), 3)));
  from = lineCount();
  lab().importSequenceFile(picked);
  lab().waitForWrites();
  world().world->runReady();
  EXPECT_EQ(linesSince(from),
            (std::vector<std::pair<Level, std::string>>{
                {Level::info, "Imported test sequence Orphan (3 steps)."},
                {Level::warning,
                 "The profile of Orphan isn't in this computer's library. Import the profile to run it."}}));
  EXPECT_EQ(lab().sequences().size(), 3u);
}

TEST_F(SequencesTest, ARefusedImportChangesNothingAndNamesTheFile) {
  nlohmann::json document = nlohmann::json::parse(text(sequence("S", UUID::random())));
  nlohmann::json otherTag = document;
  otherTag["format"] = "pollwick.profile";
  nlohmann::json newer = document;
  newer["formatVersion"] = 2;
  struct Case {
    std::string file;
    std::optional<std::string> contents;  // none: no such file
  };
  const Case cases[] = {{"tag.json", otherTag.dump()}, {"newer.json", newer.dump()}, {"text.json", "not JSON"},
                        {"missing.json", std::nullopt}};
  lab();
  const auto before = fs::exists(folder()) ? std::distance(fs::directory_iterator(folder()), {}) : 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = xdg_.root() / c.file;
    if (c.contents) testing::writeFileText(path, *c.contents);
    const std::size_t from = lineCount();
    lab().importSequenceFile(path);
    const auto lines = linesSince(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, Level::error);
    EXPECT_EQ(lines[0].second.rfind("Couldn't import " + c.file + ": ", 0), 0u) << lines[0].second;
  }
  EXPECT_TRUE(lab().sequences().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), before);
}

}  // namespace pollwick::lab_sequences_test
