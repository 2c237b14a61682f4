#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../capture_builders.hpp"
#include "external_tools.hpp"

#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace capture_import_task_test {

namespace fs = std::filesystem;
using namespace capture_builders;

Bytes captureOfTransfers(std::uint64_t transfers) {
  std::vector<TimedPacket> packets;
  for (std::uint64_t irp = 1; irp <= transfers; ++irp) {
    packets.push_back({irp, usbPcapSubmit(irp, 0x81)});
    packets.push_back({irp, usbPcapCompletion(irp, 0x81, {1, 2})});
  }
  return captureOf(packets);
}

class CaptureImportTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.path() / "capture.pcapng";
    writeFileAtomically(path_, ByteSpan(captureOfTransfers(600)));  // more than 1024 blocks
  }

  testing::TemporaryFolder folder_{"pollwick-import-task-"};
  fs::path path_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  std::vector<CaptureImportOutcome> outcomes_;
  CaptureImportTask::Completion keep_ = [this](CaptureImportOutcome outcome) {
    outcomes_.push_back(std::move(outcome));
  };
};

TEST_F(CaptureImportTaskTest, OutcomeArrivesThroughTheExecutor) {
  std::vector<std::thread::id> progressThreads;
  auto task = CaptureImportService::importFile(
      path_, CaptureImportLimits::standard(), [&](double) { progressThreads.push_back(std::this_thread::get_id()); },
      executor_, keep_);
  task->wait();
  EXPECT_TRUE(task->finished());
  EXPECT_TRUE(outcomes_.empty());  // nothing runs before the executor runs it
  EXPECT_EQ(executor_->runReady(), 1u);
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_EQ(outcomes_[0].take().events.size(), 600u);
  ASSERT_FALSE(progressThreads.empty());
  for (const auto& id : progressThreads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(CaptureImportTaskTest, CancelledDuringTheRead) {
  std::promise<void> reached;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  bool first = true;
  auto task = CaptureImportService::importFile(
      path_, CaptureImportLimits::standard(),
      [&](double) {
        if (!first) return;
        first = false;
        reached.set_value();
        resumed.wait();
      },
      executor_, keep_);
  reached.get_future().wait();
  task->cancel();
  resume.set_value();
  task->wait();
  executor_->runReady();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_FALSE(outcomes_[0].import.has_value());
  EXPECT_THROW(outcomes_[0].take(), CancellationFailure);
}

TEST_F(CaptureImportTaskTest, ReplacedTaskDeliversNothing) {
  auto task = CaptureImportService::importFile(path_, CaptureImportLimits::standard(), {}, executor_, keep_);
  task->wait();
  task.reset();
  executor_->runReady();
  EXPECT_TRUE(outcomes_.empty());

  // A stopped executor refuses the outcome; the task still ends.
  executor_->stop();
  task = CaptureImportService::importFile(path_, CaptureImportLimits::standard(), {}, executor_, keep_);
  task->wait();
  EXPECT_TRUE(task->finished());
}

// A file whose size the file system cannot tell (a FIFO) is read, and the
// limit is held against the bytes read.
TEST_F(CaptureImportTaskTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  // Nothing ever writes to this FIFO: opening or reading it for an import
  // would wait for ever, and a cancel could not end the wait.
  const fs::path fifo = folder_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    CaptureImportService::importFileNow(fifo, {1 << 20, 10});
    ADD_FAILURE() << "the import succeeded";
  } catch (const FileSystemFailure& failure) {
    EXPECT_TRUE(failure.error.notRegularFile);
    EXPECT_EQ(failure.error.path, fifo.string());
  }
}

}  // namespace capture_import_task_test
}  // namespace pollwick
