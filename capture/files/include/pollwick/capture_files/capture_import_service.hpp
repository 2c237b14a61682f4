#pragma once

// The one way a pcap or pcapng file is imported: its size is checked before
// it is read and on every byte read, it is parsed as it is read (through one
// reused buffer, never whole in memory) off the caller's thread, and the
// number of transfers is limited. Saved Pollwick captures are not
// read here; `detectCaptureFileKind` tells them apart by their first bytes.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/core/background_task.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/executor.hpp"

namespace pollwick {

// What an import accepts. The application passes `standard()` everywhere;
// the record has no defaults of its own.
struct CaptureImportLimits {
  std::int64_t maxFileBytes;  // the largest file, in bytes
  std::int64_t maxTransfers;  // the most transfers (events)

  // 1 GiB and as many transfers as a saved capture may hold (2,000,000).
  static constexpr CaptureImportLimits standard() { return {1073741824, CaptureDocument::maxTransfers}; }

  bool operator==(const CaptureImportLimits&) const = default;
};

// What a buffer holds, judged by its first bytes.
enum class CaptureFileKind { pcap, pcapng, pollwick, unknown };

// "pcap", "pcapng", "pollwick", "unknown".
std::string_view rawValue(CaptureFileKind kind);
// "PCAP", "PCAPNG", "Pollwick Capture", "Unknown".
std::string_view title(CaptureFileKind kind);
std::optional<CaptureFileKind> captureFileKindFromRaw(std::string_view raw);

// pcapng or pcap by the four magics (either byte order), a saved capture
// when the very first byte is "{", else unknown (also below 4 bytes).
CaptureFileKind detectCaptureFileKind(ByteSpan bytes);

// How an import ended: the import, or why there is none (a
// CaptureFileFailure, a FileSystemFailure from reading, a CancellationFailure,
// or the allocator's std::bad_alloc).
struct CaptureImportOutcome {
  std::optional<CaptureFileImport> import;
  std::exception_ptr failure;

  // The import; rethrows the failure when there is none.
  CaptureFileImport take();
};

// One import running on a thread of its own, held by its owner (one at a
// time: a new import replaces the old task, which stops it). Its outcome is
// posted to the owner's executor; progress is reported on the import's own
// thread, never on the owner's.
class CaptureImportTask {
 public:
  using Progress = std::function<void(double)>;
  using Completion = std::function<void(CaptureImportOutcome)>;

  // Starts reading `path`. Throws std::system_error when no thread can be
  // started.
  CaptureImportTask(std::filesystem::path path, CaptureImportLimits limits, Progress progress,
                    std::shared_ptr<Executor> executor, Completion completion);
  // Stops the import and waits for its thread. An outcome not yet run by the
  // executor is then dropped unrun (destroy the task on the executor's
  // thread to be sure its completion never runs afterwards).
  ~CaptureImportTask();
  CaptureImportTask(const CaptureImportTask&) = delete;
  CaptureImportTask& operator=(const CaptureImportTask&) = delete;

  // Asks the import to stop at its next check; its outcome is then a
  // CancellationFailure, unless it had already finished.
  void cancel();
  // Waits until the import has finished and its outcome was posted (or
  // refused by a stopped executor).
  void wait();
  bool finished() const;

 private:
  BackgroundTask<CaptureImportOutcome> task_;
};

namespace CaptureImportService {

using Progress = std::function<void(double)>;

// The import itself, on the calling thread: the size the file system reports
// (0 when it cannot tell) is held against `maxFileBytes` (tooLarge) before
// the file is opened; only a regular file is read (a FIFO, device or socket
// is refused, without waiting on it, with a FileSystemFailure of ENOTSUP);
// its bytes are read with read(2) into the reader's buffer as it parses them,
// with the file's name as the origin, and one byte past `maxFileBytes` (a
// file that grows while it is imported) fails with tooLarge at once; more
// than `maxTransfers` transfers fail with tooManyTransfers. `progress` gets fractions from 0 to 1, the last exactly
// 1.0. Throws CaptureFileFailure, FileSystemFailure, CancellationFailure.
CaptureFileImport importFileNow(const std::filesystem::path& path, CaptureImportLimits limits,
                                const Progress& progress = {}, std::stop_token stop = {});

// The same on a new task; see CaptureImportTask.
std::unique_ptr<CaptureImportTask> importFile(std::filesystem::path path, CaptureImportLimits limits,
                                              Progress progress, std::shared_ptr<Executor> executor,
                                              CaptureImportTask::Completion completion);

// The SHA-256 digest of the file's bytes (64 lower-case hex digits), read
// in pieces of 1 MiB; nothing when the file cannot be read or is not a
// regular file, or once `stop` is signalled (checked before each piece).
std::optional<std::string> fileDigest(const std::filesystem::path& path, std::stop_token stop = {});

}  // namespace CaptureImportService

}  // namespace pollwick
