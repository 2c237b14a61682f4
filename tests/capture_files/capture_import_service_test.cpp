#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
  EXPECT_EQ(importError(write("capture.pollwickcapture", Bytes{'{', '"', '}', '\n'}), CaptureImportLimits::standard())
                .kind(),
            CaptureFileError::Kind::notACapture);
  // A .pcap that is none says what it holds.
  EXPECT_EQ(importError(write("notes.pcap", Bytes{'h', 'e', 'l', 'l', 'o'}), CaptureImportLimits::standard()).message(),
            "The file isn't a Pollwick capture. It isn't a pcap or pcapng file either: it starts with 68 65 6C 6C, "
            "no pcap or pcapng signature.");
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
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(CaptureImportService::fileDigest(folder_.path() / "d.pcapng", stopped.get_token()), std::nullopt);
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

// Hands out a file's bytes at most `piece` at a time, as a read through a
// buffer meets them at the buffer's edges.
class PieceSource final : public CaptureByteSource {
 public:
  PieceSource(ByteSpan bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::size_t read(std::uint8_t* into, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, piece_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
    at_ += n;
    return n;
  }
  std::int64_t expectedSize() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  ByteSpan bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// The import, or the capture-file error that ended it.
struct Outcome {
  std::optional<CaptureFileImport> import;
  std::optional<CaptureFileError> error;
  bool operator==(const Outcome&) const = default;
};

template <class Read>
Outcome outcomeOf(const Read& read) {
  try {
    return {read(), std::nullopt};
  } catch (const CaptureFileFailure& failure) {
    return {std::nullopt, failure.error};
  }
}

// A file cut at every offset gives the same outcome (the same events and
// notes, or the same error) whether it is read whole from memory, parsed as
// its bytes arrive a few at a time into a buffer that every block outgrows,
// or imported from its file. The files cover both containers, a second
// section of the other byte order, options, statistics and simple packets,
// and damage: a bad trailing length and an oversized pcap record.
TEST_F(CaptureImport, StreamingGivesTheWholeReadingAtEveryCut) {
  const Bytes comment = option(false, 1, {'h', 'i'});
  const Bytes pcapng = concat({
      sectionHeader(false, concat({comment, endOfOptions()})),
      interfaceDescription(false, 249, concat({option(false, 9, {6}), endOfOptions()})),
      enhancedPacket(false, 0, t0, usbPcapSubmit(1, 0x81)),
      enhancedPacket(false, 0, t0 + 5, usbPcapCompletion(1, 0x81, Bytes(37, 0xA5))),
      simplePacket(false, usbPcapSubmit(2, 0x02, Bytes(9, 0x11))),
      interfaceStatistics(false, 0, 3),
      sectionHeader(true),
      interfaceDescription(true, 249),
      enhancedPacket(true, 0, t0 + 9, usbPcapCompletion(2, 0x02)),
      block(true, 0x0BAD, Bytes(70, 0x5A)),
  });
  Bytes damaged = captureOfTransfers(2);
  damaged[damaged.size() - 1] ^= 0x40;  // the last block's trailing length
  const Bytes pcap = concat({pcapHeader(false, microsecondMagic, 249),
                             pcapRecord(false, 1700000000, 1, usbPcapSubmit(5, 0x81)),
                             pcapRecord(false, 1700000000, 9, usbPcapCompletion(5, 0x81, Bytes(21, 0x3C))),
                             pcapRecord(false, 1700000001, 0, Bytes(3, 0))});
  Bytes oversized = concat({pcap, pcapRecord(false, 1700000002, 0, {})});
  oversized[oversized.size() - 8] = 0x01;  // captured length 64 MiB + 1
  oversized[oversized.size() - 5] = 0x04;

  const fs::path path = folder_.path() / "capture.pcapng";
  for (const Bytes* file : std::vector<const Bytes*>{&pcapng, &damaged, &pcap, &oversized}) {
    for (std::size_t cut = 0; cut <= file->size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << "file of " << file->size() << " bytes cut at " << cut);
      const ByteSpan part(file->data(), cut);
      const Outcome whole = outcomeOf([&] { return CaptureFileReader::read(part, "capture.pcapng"); });
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        PieceSource source(part, piece);
        CaptureFileReader::Options options;
        options.bufferBytes = 16;
        EXPECT_EQ(outcomeOf([&] { return CaptureFileReader::read(source, "capture.pcapng", options); }), whole)
            << "in pieces of " << piece;
      }
      {
        // Not written atomically: hundreds of cuts, each synced, would take
        // seconds.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
      }
      EXPECT_EQ(outcomeOf([&] { return CaptureImportService::importFileNow(path, CaptureImportLimits::standard()); }),
                whole);
    }
  }
}

// A block larger than the read buffer is read whole: the buffer grows for it.
TEST_F(CaptureImport, ABlockLargerThanTheReadBuffer) {
  const Bytes data(ContainerParser::streamBufferBytes + 12345, 0x5C);
  const fs::path path = write("large-block.pcapng", captureOf({{t0, usbPcapSubmit(1, 0x81)},
                                                               {t0 + 1, usbPcapCompletion(1, 0x81, data)},
                                                               {t0 + 2, usbPcapSubmit(2, 0x81)},
                                                               {t0 + 3, usbPcapCompletion(2, 0x81, {7})}}));
  const CaptureFileImport import = CaptureImportService::importFileNow(path, CaptureImportLimits::standard());
  ASSERT_EQ(import.events.size(), 2u);
  EXPECT_EQ(import.events[0]->payload, PayloadState::captured(data, static_cast<std::int64_t>(data.size())));
  EXPECT_EQ(import.events[1]->payload, PayloadState::captured({7}, 1));
}

// Progress through a file larger than the read buffer rises with the bytes
// read, the walk's share ending at 0.7, and ends at exactly 1.0.
TEST_F(CaptureImport, ProgressFollowsTheBytesRead) {
  const Bytes capture = captureOfTransfers(40000);
  ASSERT_GT(capture.size(), ContainerParser::streamBufferBytes);
  std::vector<double> fractions;
  const CaptureFileImport import = CaptureImportService::importFileNow(
      write("large.pcapng", capture), CaptureImportLimits::standard(), [&](double f) { fractions.push_back(f); });
  EXPECT_EQ(import.events.size(), 40000u);
  ASSERT_GT(fractions.size(), 70u);  // one a 1024 blocks of 80,002, then a few after the walk
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  const auto walkEnd = std::find_if(fractions.begin(), fractions.end(), [](double f) { return f > 0.7; });
  ASSERT_NE(walkEnd, fractions.begin());
  EXPECT_GT(*(walkEnd - 1), 0.69);  // the last block checkpoint lies near the end of the file
  EXPECT_EQ(fractions.back(), 1.0);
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
