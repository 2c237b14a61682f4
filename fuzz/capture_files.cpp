// Capture files of any shape through the container walk and the USB
// link-layer decoders. Nothing may crash or read outside its buffer; the
// only failures are the container's own errors (empty, not a capture,
// malformed); and what comes out keeps its promises:
// - every packet's wire length is at least its captured length and its
//   bytes came from the file;
// - every fragment's data is no longer than its packet, dataOriginal is 0
//   without data and never below the data's length, completions and only
//   completions carry a status, keys carry their family's prefix.
// Each packet is also given to every decoder whatever its link type, and the
// input itself is decoded as one packet, so the decoders meet raw mutations.
//
// The whole read then pairs the pieces into transfers: numbered 1 to n, in
// time order from 0, payloads no longer than their original length. The
// same read with the bytes arriving a few at a time, into a buffer that
// every block outgrows, gives the same import or the same error. Those
// transfers exported as USBPcap read back as as many transfers as had a
// type. And the input's first bytes, taken as raw times and durations (any
// bit pattern: not-a-number, infinities, huge values), go straight to the
// encoder, which must hold them in range.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <cmath>
#include <cstring>
#include <vector>

#include "pollwick/capture_files/capture_file_reader.hpp"
#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/capture_files/link_layer_decoders.hpp"
#include "pollwick/capture_files/usbpcap_writer.hpp"

namespace {

using namespace pollwick;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkOutcome(const DecodeOutcome& outcome, std::size_t packetSize, std::string_view prefix) {
  const Fragment* f = outcome.fragmentValue();
  if (f == nullptr) return;
  require(f->key.starts_with(prefix));
  require(f->endpoint.has_value());
  if (f->data) {
    require(f->data->size() <= packetSize);
    require(f->dataOriginal >= static_cast<std::int64_t>(f->data->size()));
  } else {
    require(f->dataOriginal == 0);
  }
  require(f->status.has_value() == f->isCompletion);
  require(f->statusCode.has_value() == f->isCompletion);
  require(f->statusText.has_value() == f->isCompletion);
  require(!(f->startsTransfer && f->isCompletion));
  require(!f->isFinal || f->isCompletion);
  if (f->status) require(*f->status != CompletionStatus::pending);
}

void decodeEveryWay(const std::optional<std::int64_t>& time, ByteSpan packet, std::int64_t originalLength) {
  checkOutcome(decodeUSBPcap(time, packet, originalLength), packet.size(), "usbpcap:");
  checkOutcome(decodeUSBDarwin(time, packet, originalLength), packet.size(), "darwin:");
  for (bool bigEndian : {false, true}) {
    for (bool memoryMapped : {false, true}) {
      checkOutcome(decodeUsbmon(bigEndian, time, packet, memoryMapped), packet.size(), "usbmon:");
    }
  }
}

// The file's bytes at most `piece` at a time.
class PieceSource final : public CaptureByteSource {
 public:
  PieceSource(ByteSpan bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::size_t read(std::uint8_t* into, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, piece_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::int64_t expectedSize() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  ByteSpan bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

void checkImport(ByteSpan file) {
  PieceSource source(file, file.empty() ? 1 : 1 + file[file.size() / 2] % 29);
  CaptureFileReader::Options streamed;
  streamed.bufferBytes = 16;
  std::optional<CaptureFileImport> again;
  std::optional<CaptureFileError> againError;
  try {
    again = CaptureFileReader::read(source, "fuzz.pcapng", streamed);
  } catch (const CaptureFileFailure& failure) {
    againError = failure.error;
  }

  CaptureFileImport import;
  try {
    import = CaptureFileReader::read(file, "fuzz.pcapng");
  } catch (const CaptureFileFailure& failure) {
    const auto kind = failure.error.kind();
    require(kind == CaptureFileError::Kind::empty || kind == CaptureFileError::Kind::notACapture ||
            kind == CaptureFileError::Kind::malformed || kind == CaptureFileError::Kind::unsupportedLinkType);
    require(againError == failure.error);
    return;
  }
  require(again && *again == import);
  require(!import.events.empty());
  std::size_t typed = 0;
  double last = 0;
  for (std::size_t i = 0; i < import.events.size(); ++i) {
    const TransferEvent& e = *import.events[i];
    require(e.id == i + 1);
    require(std::isfinite(e.timestamp) && e.timestamp >= last);
    last = e.timestamp;
    if (const double* d = e.duration.get()) require(std::isfinite(*d) && *d >= 0);
    if (const auto* c = e.payload.capturedPayload()) {
      require(static_cast<std::int64_t>(c->bytes.size()) <= c->originalLength);
    }
    require(e.source == CaptureSourceKind::captureFile);
    if (e.transferType.hasValue()) ++typed;
  }

  const Bytes exported = USBPcapWriter::write(import.events, "fuzz");
  try {
    require(CaptureFileReader::read(exported, "again").events.size() == typed);
  } catch (const CaptureFileFailure& failure) {
    require(typed == 0 && failure.error.kind() == CaptureFileError::Kind::empty);
  }
}

void encodeRawTimes(ByteSpan input) {
  std::vector<USBPcapTransfer> transfers;
  for (std::size_t at = 0; at + 17 <= input.size() && transfers.size() < 8; at += 17) {
    USBPcapTransfer t;
    std::memcpy(&t.time, input.data() + at, 8);
    std::memcpy(&t.duration, input.data() + at + 8, 8);
    t.endpoint = input[at + 16];
    t.type = static_cast<TransferType>(input[at + 16] % 4);
    t.data.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at) + 3);
    transfers.push_back(t);
  }
  double start = 0;
  if (input.size() >= 8) std::memcpy(&start, input.data(), 8);
  const Bytes file = USBPcapWriter::encode(transfers, "", 1, Date{start});
  require(ContainerParser::parse(file).packets.size() >= transfers.size() * 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan file(data, size);
  decodeEveryWay(std::nullopt, file, static_cast<std::int64_t>(size));
  encodeRawTimes(file);
  checkImport(file);

  CaptureContainer container;
  try {
    container = ContainerParser::parse(file);
  } catch (const CaptureFileFailure& failure) {
    const auto kind = failure.error.kind();
    require(kind == CaptureFileError::Kind::empty || kind == CaptureFileError::Kind::notACapture ||
            kind == CaptureFileError::Kind::malformed);
    return 0;
  }
  require(container.format == "pcap" || container.format == "pcapng");
  require(container.dropped >= 0);
  std::size_t total = 0;
  for (const RawPacket& packet : container.packets) {
    require(packet.originalLength >= static_cast<std::int64_t>(packet.data.size()));
    require(packet.interface >= 0);
    total += packet.data.size();
    require(total <= size);
    require(decodeRawPacket(packet).has_value() == USBLinkType::isDecoded(packet.linkType));
    decodeEveryWay(packet.timestamp, packet.data, packet.originalLength);
  }
  return 0;
}
