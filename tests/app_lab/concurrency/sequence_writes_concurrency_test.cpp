// The test sequence library's queued writes with the real worker thread: the
// main thread saves and deletes while the worker writes (each write takes
// the newest copy of its sequence under the queue's lock), and the Lab going
// with writes queued still writes the last copies.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../lab_world.hpp"
#include "pollwick/core/files.hpp"
#include "text_files.hpp"

namespace pollwick::sequence_writes_concurrency_test {
namespace fs = std::filesystem;

class SequenceWrites : public testing::LabWorldTest {
 protected:
  TestSequence sequence(const std::string& name) {
    return TestSequence::make(UUID::random(), name, UUID::random(), {TestStep::make(TestStep::Marker{name})}, true,
                              600);
  }
  static TestSequence renamed(TestSequence s, const std::string& name) {
    s.name = name;
    s.steps = {TestStep::make(TestStep::Marker{name}), TestStep::make(TestStep::Wait{10})};
    return s;
  }
  static fs::path file(const UUID& id) { return folder("Sequences") / (id.text() + ".json"); }
  static std::string writtenName(const UUID& id) { return TestSequence::decode(testing::fileText(file(id))).name; }

  // Keeps the worker busy until `release` is called: the saves queued
  // meanwhile wait behind it.
  void holdWorker() {
    auto arrived = std::make_shared<std::promise<void>>();
    std::future<void> inside = arrived->get_future();
    release_.emplace();
    lab().queueFileWrite(
        [arrived, held = release_->get_future().share()]() -> std::optional<std::string> {
          arrived->set_value();
          held.wait();
          return std::nullopt;
        },
        {});
    inside.wait();
  }
  void release() {
    release_->set_value();
    release_.reset();
  }

  std::optional<std::promise<void>> release_;
};

// Saves of three sequences queue behind a held worker, one is deleted with
// its write queued; then the saves go on while the worker writes.
TEST_F(SequenceWrites, EditsWhileTheWorkerWritesLeaveEachFileWithTheLastCopy) {
  TestSequence a = sequence("A");
  TestSequence b = sequence("B");
  const TestSequence c = sequence("C");
  holdWorker();
  for (int i = 0; i < 200; ++i) {
    lab().saveSequence(renamed(a, "A " + std::to_string(i)));
    lab().saveSequence(renamed(b, "B " + std::to_string(i)));
    if (i < 100) lab().saveSequence(renamed(c, "C " + std::to_string(i)));
    if (i == 100) lab().deleteSequence(c.id);
  }
  EXPECT_FALSE(fs::exists(file(a.id))) << "held behind the worker";
  release();
  for (int i = 200; i < 2000; ++i) {
    lab().saveSequence(renamed(a, "A " + std::to_string(i)));
    lab().saveSequence(renamed(b, "B " + std::to_string(i)));
  }
  lab().waitForWrites();
  EXPECT_EQ(writtenName(a.id), "A 1999");
  EXPECT_EQ(writtenName(b.id), "B 1999");
  EXPECT_EQ(TestSequence::decode(testing::fileText(file(a.id))), lab().sequences()[0]);
  EXPECT_FALSE(fs::exists(file(c.id))) << "deleted with its write queued";
  ASSERT_EQ(lab().sequences().size(), 2u);
  EXPECT_EQ(lab().sequences()[1].name, "B 1999");
}

// The Lab goes just after the held worker is let go: it waits for the
// queued writes, which write the last copies.
TEST_F(SequenceWrites, TheLabGoingWithWritesQueuedWritesTheLastCopies) {
  std::vector<TestSequence> made;
  for (int k = 0; k < 4; ++k) made.push_back(sequence("S" + std::to_string(k)));
  holdWorker();
  for (int i = 0; i < 300; ++i) {
    for (TestSequence& s : made) lab().saveSequence(renamed(s, s.id.text() + " " + std::to_string(i)));
  }
  release();
  world_.reset();
  for (const TestSequence& s : made) EXPECT_EQ(writtenName(s.id), s.id.text() + " 299");
  // Read back at the next start in full.
  EXPECT_EQ(lab().sequences().size(), made.size());
}

}  // namespace pollwick::sequence_writes_concurrency_test
