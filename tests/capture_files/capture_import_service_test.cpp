#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "capture_builders.hpp"
#include "external_tools.hpp"

#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"

namespace pollwick {
namespace capture_import_service_test {

namespace fs = std::filesystem;
using namespace capture_builders;

constexpr std::uint64_t t0 = 1700000000ULL * 1000000;

// A capture of `transfers` completed bulk IN transfers.
Bytes captureOfTransfers(std::uint64_t transfers) {
  std::vector<TimedPacket> packets;
  for (std::uint64_t irp = 1; irp <= transfers; ++irp) {
    packets.push_back({t0 + irp, usbPcapSubmit(irp, 0x81)});
    packets.push_back({t0 + irp, usbPcapCompletion(irp, 0x81, {1, 2})});
  }
  return captureOf(packets);
}

class CaptureImport : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = folder_.path() / name;
    writeFileAtomically(path, ByteSpan(bytes));
    return path;
  }

  static CaptureFileError importError(const fs::path& path, CaptureImportLimits limits) {
    try {
      CaptureImportService::importFileNow(path, limits);
    } catch (const CaptureFileFailure& failure) {
      return failure.error;
    }
    ADD_FAILURE() << "the import succeeded";
    return CaptureFileError::empty();
  }

  testing::TemporaryFolder folder_{"pollwick-import-"};
};

TEST_F(CaptureImport, ImportsAFileWithProgressEndingAtOne) {
  const fs::path path = write("bulk.pcapng", captureOfTransfers(3));
  std::vector<double> fractions;
  const CaptureFileImport import = CaptureImportService::importFileNow(path, CaptureImportLimits::standard(),
                                                                       [&](double f) { fractions.push_back(f); });
  ASSERT_EQ(import.events.size(), 3u);
  EXPECT_EQ(import.events[0]->origin, "bulk.pcapng");
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(CaptureImport, SizeLimit) {
  const Bytes capture = captureOfTransfers(1);
  const auto size = static_cast<std::int64_t>(capture.size());
  const fs::path path = write("small.pcapng", capture);
  EXPECT_EQ(CaptureImportService::importFileNow(path, {size, 10}).events.size(), 1u);
  const CaptureFileError error = importError(path, {size - 1, 10});
  EXPECT_EQ(error, CaptureFileError::tooLarge(size, size - 1));
  EXPECT_EQ(error.message(),
            "The file is 0 MB; the import limit is 0 MB. Split it in Wireshark (File \xE2\x80\xBA Export Specified "
            "Packets) and import the part you need.");

  // A file one byte over the limit is refused before it is read: this one
  // is not even a capture.
  const fs::path large = write("large.bin", Bytes(3 * 1048576 + 1, 0));
  EXPECT_EQ(importError(large, {3 * 1048576, 10}).message(),
            "The file is 3 MB; the import limit is 3 MB. Split it in Wireshark (File \xE2\x80\xBA Export Specified "
            "Packets) and import the part you need.");
}

TEST_F(CaptureImport, TransferLimit) {
  const fs::path path = write("ten.pcapng", captureOfTransfers(10));
  EXPECT_EQ(CaptureImportService::importFileNow(path, {1 << 20, 10}).events.size(), 10u);
  const CaptureFileError error = importError(path, {1 << 20, 9});
  EXPECT_EQ(error, CaptureFileError::tooManyTransfers(10, 9));
  EXPECT_EQ(error.message(),
            "The file holds 10 transfers; the import limit is 9. Export a shorter time range in Wireshark and import "
            "that.");
}

TEST_F(CaptureImport, ErrorsPassThrough) {
  EXPECT_EQ(importError(write("capture.pollwickcapture", Bytes{'{', '"', '}', '\n'}), CaptureImportLimits::standard()),
            CaptureFileError::notACapture());
  EXPECT_THROW(CaptureImportService::importFileNow(folder_.path() / "missing.pcap", CaptureImportLimits::standard()),
               FileSystemFailure);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(CaptureImportService::importFileNow(write("one.pcapng", captureOfTransfers(1)),
                                                   CaptureImportLimits::standard(), {}, stop.get_token()),
               CancellationFailure);
}

TEST_F(CaptureImport, FileDigest) {
  const Bytes bytes = captureOfTransfers(2);
  EXPECT_EQ(CaptureImportService::fileDigest(write("d.pcapng", bytes)), Integrity::sha256Hex(bytes));
  EXPECT_EQ(CaptureImportService::fileDigest(write("empty", {})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(CaptureImportService::fileDigest(folder_.path() / "missing"), std::nullopt);
  EXPECT_EQ(CaptureImportService::fileDigest(folder_.path()), std::nullopt);  // a folder cannot be read
  // A FIFO without a writer has no digest, and asking must not wait for one.
  const std::filesystem::path fifo = folder_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CaptureImportService::fileDigest(fifo), std::nullopt);
  EXPECT_EQ(CaptureImportService::fileDigest("/dev/zero"), std::nullopt);
}

TEST(CaptureFileKind, DetectedByTheFirstBytes) {
  const std::vector<std::pair<Bytes, CaptureFileKind>> cases{
      {{}, CaptureFileKind::unknown},
      {{0x0A, 0x0D, 0x0D}, CaptureFileKind::unknown},
      {{0x0A, 0x0D, 0x0D, 0x0A}, CaptureFileKind::pcapng},
      {{0xD4, 0xC3, 0xB2, 0xA1}, CaptureFileKind::pcap},
      {{0xA1, 0xB2, 0xC3, 0xD4}, CaptureFileKind::pcap},
      {{0x4D, 0x3C, 0xB2, 0xA1}, CaptureFileKind::pcap},
      {{0xA1, 0xB2, 0x3C, 0x4D}, CaptureFileKind::pcap},
      {{'{', '"', 'a', '"'}, CaptureFileKind::pollwick},
      {{' ', '{', '"', '"'}, CaptureFileKind::unknown},
      {{'{', '}'}, CaptureFileKind::unknown},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(detectCaptureFileKind(bytes), kind) << bytes.size();

  const std::vector<std::tuple<CaptureFileKind, std::string, std::string>> names{
      {CaptureFileKind::pcap, "pcap", "PCAP"},
      {CaptureFileKind::pcapng, "pcapng", "PCAPNG"},
      {CaptureFileKind::pollwick, "pollwick", "Pollwick Capture"},
      {CaptureFileKind::unknown, "unknown", "Unknown"},
  };
  for (const auto& [kind, raw, text] : names) {
    EXPECT_EQ(rawValue(kind), raw);
    EXPECT_EQ(title(kind), text);
    EXPECT_EQ(captureFileKindFromRaw(raw), kind);
  }
  EXPECT_EQ(captureFileKindFromRaw("PCAP"), std::nullopt);
}

}  // namespace capture_import_service_test
}  // namespace pollwick
