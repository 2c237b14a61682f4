#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"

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

// Only regular files are imported: a FIFO (no writer: its open would wait)
// and a device that never ends are refused before anything is read. The
// imports run in a child process that an alarm ends should one block.
TEST_F(CaptureImportTaskTest, OnlyRegularFilesAreRead) {
  const fs::path fifo = folder_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& special : {fifo, fs::path("/dev/zero")}) {
    if (!fs::exists(special)) continue;
    SCOPED_TRACE(special.string());
    EXPECT_EQ(testing::failureInChild([&] {
                try {
                  (void)CaptureImportService::importFileNow(special, CaptureImportLimits::standard());
                } catch (const FileSystemFailure& failure) {
                  return failure.error.code == ENOTSUP && failure.error.notRegularFile;
                }
                return false;
              }),
              "");
  }
  EXPECT_EQ(CaptureImportService::fileDigest(fifo), std::nullopt);
}

// The file is read while it is imported: one that grows past the limit on the
// way fails with tooLarge and the size it has then, whenever it grows. The
// file is larger than the read buffer, so that the growth comes while part
// of it is still to be read.
TEST_F(CaptureImportTaskTest, GrowingPastTheLimitWhileImportedIsTooLarge) {
  const Bytes capture = captureOfTransfers(40000);
  ASSERT_GT(capture.size(), ContainerParser::streamBufferBytes);
  writeFileAtomically(path_, ByteSpan(capture));
  const auto limit = static_cast<std::int64_t>(capture.size()) + 100;
  const Bytes tail = captureOfTransfers(2);
  bool grown = false;
  const auto grow = [&](double) {
    if (grown) return;
    grown = true;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  };
  try {
    CaptureImportService::importFileNow(path_, {limit, 100000}, grow);
    ADD_FAILURE() << "the import succeeded";
  } catch (const CaptureFileFailure& failure) {
    EXPECT_EQ(failure.error,
              CaptureFileError::tooLarge(static_cast<std::int64_t>(capture.size() + tail.size()), limit));
  }
  EXPECT_TRUE(grown);
}

}  // namespace capture_import_task_test
}  // namespace pollwick
