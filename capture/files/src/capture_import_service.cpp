#include "pollwick/capture_files/capture_import_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {

namespace {

constexpr auto fileKinds = enumTable<CaptureFileKind>({
    {CaptureFileKind::pcap, "pcap", "PCAP"},
    {CaptureFileKind::pcapng, "pcapng", "PCAPNG"},
    {CaptureFileKind::pollwick, "pollwick", "Pollwick Capture"},
    {CaptureFileKind::unknown, "unknown", "Unknown"},
});

// The size the file system reports, 0 when it cannot tell.
std::int64_t reportedSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return 0;
  return static_cast<std::int64_t>(std::min<std::uintmax_t>(size, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::string_view rawValue(CaptureFileKind kind) { return fileKinds.rawValue(kind); }
std::string_view title(CaptureFileKind kind) { return fileKinds.title(kind); }
std::optional<CaptureFileKind> captureFileKindFromRaw(std::string_view raw) { return fileKinds.fromRaw(raw); }

CaptureFileKind detectCaptureFileKind(ByteSpan bytes) {
  if (bytes.size() < 4) return CaptureFileKind::unknown;
  const std::uint32_t magic = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[3]) << 24);
  switch (magic) {
    case 0x0A0D0D0A:
      return CaptureFileKind::pcapng;
    case 0xA1B2C3D4:
    case 0xA1B23C4D:
    case 0xD4C3B2A1:
    case 0x4D3CB2A1:
      return CaptureFileKind::pcap;
    default:
      return bytes[0] == '{' ? CaptureFileKind::pollwick : CaptureFileKind::unknown;
  }
}

CaptureFileImport CaptureImportOutcome::take() {
  if (failure) std::rethrow_exception(failure);
  return std::move(import.value());
}

CaptureFileImport CaptureImportService::importFileNow(const std::filesystem::path& path, CaptureImportLimits limits,
                                                      const Progress& progress, std::stop_token stop) {
  const std::int64_t limit = std::max<std::int64_t>(limits.maxFileBytes, 0);
  const std::int64_t size = reportedSize(path);
  if (size > limit) fail(CaptureFileError::tooLarge(size, limit));
  failIfStopped(stop);

  Bytes bytes;
  try {
    bytes = readFileLimited(path, static_cast<std::uint64_t>(limit));
  } catch (const FileSystemFailure& failure) {
    if (!failure.error.sizeLimit) throw;
    // It grew past the limit while it was read, or its size was not known.
    fail(CaptureFileError::tooLarge(std::max(reportedSize(path), limit + 1), limit));
  }
  if (static_cast<std::int64_t>(bytes.size()) > limit) {
    fail(CaptureFileError::tooLarge(static_cast<std::int64_t>(bytes.size()), limit));
  }
  failIfStopped(stop);

  CaptureFileImport result =
      CaptureFileReader::read(bytes, path.filename().string(), {progress, stop, limits.maxTransfers});
  const auto count = static_cast<std::int64_t>(result.events.size());
  if (count > limits.maxTransfers) fail(CaptureFileError::tooManyTransfers(count, limits.maxTransfers));
  // The reader has reported 1.0 as its last fraction.
  return result;
}

std::optional<std::string> CaptureImportService::fileDigest(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // Without waiting: a FIFO with no writer would block the open.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Only a regular file has a digest: a FIFO or a device would be read for ever.
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;

  Integrity::Sha256 digest;
  std::vector<std::uint8_t> piece(1024 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    digest.update(ByteSpan(piece.data(), static_cast<std::size_t>(n)));
  }
  return digest.finalHex();
}

CaptureImportTask::CaptureImportTask(std::filesystem::path path, CaptureImportLimits limits, Progress progress,
                                     std::shared_ptr<Executor> executor, Completion completion) {
  task_.start(
      std::move(executor),
      [path = std::move(path), limits, progress = std::move(progress)](
          std::stop_token stop, const BackgroundTask<CaptureImportOutcome>::ReportProgress&) {
        CaptureImportOutcome outcome;
        try {
          outcome.import = CaptureImportService::importFileNow(path, limits, progress, std::move(stop));
        } catch (...) {
          outcome.failure = std::current_exception();
        }
        return outcome;
      },
      std::move(completion));
}

CaptureImportTask::~CaptureImportTask() = default;

void CaptureImportTask::cancel() { task_.requestStop(); }
void CaptureImportTask::wait() { task_.wait(); }
bool CaptureImportTask::finished() const { return task_.finished(); }

std::unique_ptr<CaptureImportTask> CaptureImportService::importFile(std::filesystem::path path,
                                                                    CaptureImportLimits limits, Progress progress,
                                                                    std::shared_ptr<Executor> executor,
                                                                    CaptureImportTask::Completion completion) {
  return std::make_unique<CaptureImportTask>(std::move(path), limits, std::move(progress), std::move(executor),
                                             std::move(completion));
}

}  // namespace pollwick
