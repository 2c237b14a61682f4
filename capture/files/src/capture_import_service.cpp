#include "pollwick/capture_files/capture_import_service.hpp"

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

// The bytes of a capture file as the reader asks for them, read with read(2)
// and held to the size limit; a file that grows past it, or whose size was
// not known, fails with tooLarge as soon as the limit is passed.
class FileSource final : public CaptureByteSource {
 public:
  FileSource(const std::filesystem::path& path, std::int64_t limit)
      : path_(path), limit_(limit), file_(limited([&] { return LimitedFileReader(path, static_cast<std::uint64_t>(limit)); })) {}

  std::size_t read(std::uint8_t* into, std::size_t capacity) override {
    return limited([&] { return file_.read(into, capacity); });
  }

  std::int64_t expectedSize() const override {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(file_.sizeWhenOpened(), std::numeric_limits<std::int64_t>::max()));
  }

 private:
  template <class Step>
  auto limited(const Step& step) const -> decltype(step()) {
    try {
      return step();
    } catch (const FileSystemFailure& failure) {
      if (!failure.error.sizeLimit) throw;
      // It grew past the limit while it was read, or its size was not known.
      fail(CaptureFileError::tooLarge(std::max(reportedSize(path_), limit_ + 1), limit_));
    }
  }

  std::filesystem::path path_;
  std::int64_t limit_;
  LimitedFileReader file_;
};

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

  // The file is parsed as it is read, through one reused buffer: its bytes
  // are never all in memory at once.
  FileSource source(path, limit);
  CaptureFileImport result = CaptureFileReader::read(source, path.filename().string(),
                                                     {progress, stop, limits.maxTransfers});
  const auto count = static_cast<std::int64_t>(result.events.size());
  if (count > limits.maxTransfers) fail(CaptureFileError::tooManyTransfers(count, limits.maxTransfers));
  // The reader has reported 1.0 as its last fraction.
  return result;
}

std::optional<std::string> CaptureImportService::fileDigest(const std::filesystem::path& path, std::stop_token stop) {
  try {
    // Only a regular file, opened without waiting (a FIFO would block).
    LimitedFileReader file(path, std::numeric_limits<std::uint64_t>::max());
    Integrity::Sha256 digest;
    std::vector<std::uint8_t> piece(1024 * 1024);
    while (!stop.stop_requested()) {
      const std::size_t n = file.read(piece.data(), piece.size());
      if (n == 0) return digest.finalHex();
      digest.update(ByteSpan(piece.data(), n));
    }
    return std::nullopt;
  } catch (const FileSystemFailure&) {
    return std::nullopt;
  }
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
