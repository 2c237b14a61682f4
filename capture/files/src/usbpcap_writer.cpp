#include "pollwick/capture_files/usbpcap_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "pollwick/capture_files/link_layer_decoders.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

std::string CaptureExportError::message() const {
  switch (kind) {
    case Kind::tooManyDevices:
      return fmt::format(
          "The transfers come from {}; a USBPcap capture file can number at most {}. Export fewer devices "
          "at a time.",
          countedText(count, "device", "devices"), USBPcapWriter::maxDevices);
    case Kind::commentTooLong:
      return fmt::format("The file comment is {} bytes long; a pcapng comment can hold at most {} bytes.", count,
                         USBPcapWriter::maxCommentBytes);
    case Kind::packetTooLarge:
      return fmt::format("A transfer carries {} bytes, more than one pcapng packet can hold.", count);
  }
  return {};
}

namespace {

constexpr std::uint64_t largestMicroseconds = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double: every smaller non-negative double converts exactly.
constexpr double microsecondsLimit = 18446744073709551616.0;
constexpr double missingDuration = 0.0001;
constexpr std::uint16_t controlFunction = 0x0008;
constexpr std::uint16_t bulkOrInterruptFunction = 0x0009;
constexpr std::int64_t shortHeader = 27;
constexpr std::int64_t controlHeader = 28;
// Isochronous packets carry their start frame, packet and error counts and
// one packet descriptor (offset, length, status) after the short header;
// other readers refuse them as malformed without these fields.
constexpr std::int64_t isochronousHeader = shortHeader + 12 + 12;
// A packet block is 32 bytes around the packet, padded to 4, and its length
// field has 32 bits.
constexpr std::int64_t largestPacket = 0xFFFFFFFFLL - 32 - 3;

// Seconds as whole microseconds, ⌊seconds × 10^6⌋, held within 0 to 2^64 − 1.
// A value within a nanosecond below a whole microsecond counts as that
// microsecond: clock readings held as fractions of a second (a difference of
// two times read from a file) come back a hair below the value they hold.
std::uint64_t microseconds(double seconds) {
  const double value = seconds * 1e6 + 1e-3;
  if (!(value >= 1)) return 0;  // also not-a-number
  if (value >= microsecondsLimit) return largestMicroseconds;
  return static_cast<std::uint64_t>(value);
}

// A date as whole microseconds since the Unix epoch, to the nearest (a date is
// held as seconds since 2001 in a float, within a fraction of a microsecond of
// the time it was made from), held within 0 to 2^64 − 1.
std::uint64_t microsecondsSinceEpoch(Date date) {
  constexpr std::int64_t referenceMicroseconds = static_cast<std::int64_t>(Date::referenceDateUnixSeconds) * 1000000;
  constexpr double reference = static_cast<double>(referenceMicroseconds);
  const double value = std::round(date.sinceReferenceDate * 1e6);
  if (!(value > -reference)) return 0;  // also not-a-number
  if (value >= microsecondsLimit - reference) return largestMicroseconds;
  if (value < 0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(value) + referenceMicroseconds);
  return static_cast<std::uint64_t>(value) + static_cast<std::uint64_t>(referenceMicroseconds);
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? largestMicroseconds : sum;
}

// One transfer for the encoder, its payload a view of the caller's bytes.
struct TransferView {
  double time = 0;
  std::uint8_t endpoint = 0;
  TransferType type = TransferType::bulk;
  std::optional<SetupPacket> setup;
  ByteSpan data;
  std::uint32_t status = 0;
  double duration = 0;
  std::uint16_t device = 0;
};

enum class PacketKind {
  setupStage,         // control, stage 0, with the setup bytes
  dataStage,          // control OUT data, stage 1
  controlCompletion,  // control, stage 3
  submit,
  completion,
  // A control transfer without a setup: its submit is a data stage.
  controlSubmit,
};

struct Packet {
  std::uint64_t time = 0;
  std::size_t transfer = 0;
  std::uint64_t irp = 0;
  PacketKind kind = PacketKind::submit;
  bool carriesData = false;
};

// The file's bytes, written into a buffer sized once.
class Output {
 public:
  explicit Output(std::size_t size) : bytes_(size) {}

  void u8(std::uint64_t v) { bytes_[at_++] = static_cast<std::uint8_t>(v); }
  void u16(std::uint64_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void raw(ByteSpan data) {
    if (!data.empty()) std::memcpy(bytes_.data() + at_, data.data(), data.size());
    at_ += data.size();
  }
  void padTo4(std::size_t length) {
    const std::size_t n = (4 - length % 4) % 4;
    std::memset(bytes_.data() + at_, 0, n);
    at_ += n;
  }
  Bytes take() {
    bytes_.resize(at_);  // never larger: the size was counted beforehand
    return std::move(bytes_);
  }

 private:
  void put(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  Bytes bytes_;
  std::size_t at_ = 0;
};

std::size_t padded(std::size_t n) { return (n + 3) / 4 * 4; }

std::string checkedComment(std::string_view comment) {
  std::string text = validUTF8(comment);
  if (static_cast<std::int64_t>(text.size()) > USBPcapWriter::maxCommentBytes) {
    fail(CaptureExportError{CaptureExportError::Kind::commentTooLong, static_cast<std::int64_t>(text.size())});
  }
  return text;
}

Bytes encodeViews(std::span<const TransferView> transfers, std::string_view comment, std::uint16_t bus,
                  Date start) {
  const std::string text = checkedComment(comment);
  const ByteSpan commentBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::uint64_t base = microsecondsSinceEpoch(start);

  // Transfers in order of time (stable), numbered in that order.
  std::vector<std::size_t> order(transfers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto timeOf = [&](std::size_t i) { return std::isnan(transfers[i].time) ? 0.0 : transfers[i].time; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return timeOf(a) < timeOf(b); });

  std::vector<Packet> packets;
  packets.reserve(transfers.size() * 2);
  std::uint64_t irp = USBPcapWriter::firstIRP - 1;
  for (std::size_t index : order) {
    const TransferView& t = transfers[index];
    if (static_cast<std::int64_t>(t.data.size()) > largestPacket - isochronousHeader) {
      fail(CaptureExportError{CaptureExportError::Kind::packetTooLarge, static_cast<std::int64_t>(t.data.size())});
    }
    ++irp;
    const std::uint64_t s = saturatingSum(base, microseconds(timeOf(index)));
    const double duration = std::isnan(t.duration) ? missingDuration : std::max(t.duration, 1e-6);
    const std::uint64_t e = saturatingSum(s, std::max<std::uint64_t>(microseconds(duration), 1));
    const bool hasData = !t.data.empty();
    if (t.type == TransferType::control && t.setup) {
      packets.push_back({s, index, irp, PacketKind::setupStage, false});
      if (t.setup->direction() == TransferDirection::deviceToHost) {
        packets.push_back({e, index, irp, PacketKind::controlCompletion, true});
      } else {
        if (hasData) packets.push_back({saturatingSum(s, 1), index, irp, PacketKind::dataStage, true});
        packets.push_back({e, index, irp, PacketKind::controlCompletion, false});
      }
    } else if (t.type == TransferType::control) {
      const bool in = (t.endpoint & 0x80) != 0;
      packets.push_back({s, index, irp, PacketKind::controlSubmit, !in});
      packets.push_back({e, index, irp, PacketKind::controlCompletion, in});
    } else {
      const bool in = (t.endpoint & 0x80) != 0;
      packets.push_back({s, index, irp, PacketKind::submit, !in});
      packets.push_back({e, index, irp, PacketKind::completion, in});
    }
  }
  std::stable_sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.time < b.time; });

  const auto headerLength = [&](const Packet& p) {
    if (p.kind != PacketKind::submit && p.kind != PacketKind::completion) return controlHeader;
    return transfers[p.transfer].type == TransferType::isochronous ? isochronousHeader : shortHeader;
  };
  const auto payload = [&](const Packet& p) -> ByteSpan {
    return p.carriesData ? transfers[p.transfer].data : ByteSpan{};
  };
  const std::size_t sectionLength = 12 + 16 + 4 + padded(commentBytes.size()) + 4;
  const std::size_t interfaceLength = 12 + 8 + 8 + 4;
  std::size_t total = sectionLength + interfaceLength;
  for (const Packet& p : packets) {
    const std::size_t bytes = p.kind == PacketKind::setupStage ? 8 : payload(p).size();
    total += 32 + padded(static_cast<std::size_t>(headerLength(p)) + bytes);
  }

  Output out(total);
  // Section header, little-endian, version 1.0, length unknown, the comment.
  out.u32(0x0A0D0D0A);
  out.u32(sectionLength);
  out.u32(0x1A2B3C4D);
  out.u16(1);
  out.u16(0);
  out.u64(~std::uint64_t{0});
  out.u16(1);
  out.u16(commentBytes.size());
  out.raw(commentBytes);
  out.padTo4(commentBytes.size());
  out.u32(0);
  out.u32(sectionLength);
  // Interface description: USBPcap, microsecond time stamps.
  out.u32(1);
  out.u32(interfaceLength);
  out.u16(USBPcapWriter::linkType);
  out.u16(0);
  out.u32(USBPcapWriter::snapLength);
  out.u16(9);
  out.u16(1);
  out.u8(6);
  out.padTo4(1);
  out.u32(0);
  out.u32(interfaceLength);

  for (const Packet& p : packets) {
    const TransferView& t = transfers[p.transfer];
    std::array<std::uint8_t, 8> setupBytes{};
    ByteSpan data = payload(p);
    if (p.kind == PacketKind::setupStage) {
      setupBytes = t.setup->bytes();
      data = setupBytes;
    }
    const std::int64_t header = headerLength(p);
    const std::size_t length = static_cast<std::size_t>(header) + data.size();
    const std::size_t blockLength = 32 + padded(length);
    out.u32(6);
    out.u32(blockLength);
    out.u32(0);
    out.u32(p.time >> 32);
    out.u32(p.time & 0xFFFFFFFF);
    out.u32(length);
    out.u32(length);

    const bool completion = p.kind == PacketKind::controlCompletion || p.kind == PacketKind::completion;
    out.u16(static_cast<std::uint64_t>(header));
    out.u64(p.irp);
    out.u32(completion ? t.status : 0);
    out.u16(header == controlHeader ? controlFunction : bulkOrInterruptFunction);
    out.u8(completion ? 1 : 0);
    out.u16(bus);
    out.u16(t.device);
    out.u8(t.endpoint);
    out.u8(hostTransferTypeCode(header == controlHeader ? TransferType::control : t.type));
    out.u32(data.size());
    switch (p.kind) {
      case PacketKind::setupStage:
        out.u8(0);
        break;
      case PacketKind::dataStage:
      case PacketKind::controlSubmit:
        out.u8(1);
        break;
      case PacketKind::controlCompletion:
        out.u8(3);
        break;
      case PacketKind::submit:
      case PacketKind::completion:
        if (header == isochronousHeader) {
          const std::uint32_t status = completion ? t.status : 0;
          out.u32(0);                  // start frame
          out.u32(1);                  // one packet
          out.u32(status != 0 ? 1 : 0);  // errors
          out.u32(0);                  // the packet's offset in the data,
          out.u32(data.size());        // its length
          out.u32(status);             // and status
        }
        break;
    }
    out.raw(data);
    out.padTo4(length);
    out.u32(blockLength);
  }
  return out.take();
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` in normalisation form C, so that keys the same to a reader are one.
std::string composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString normal = nfc->normalize(unicode, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

const TransferEvent& eventAt(std::span<const TransferPointer> events, std::size_t i) { return *events[i]; }
const TransferEvent& eventAt(std::span<const TransferEvent> events, std::size_t i) { return events[i]; }

template <class Events>
Bytes writeEvents(Events events, std::string_view comment) {
  // Device numbers: the distinct keys in ascending order of their code
  // points (UTF-8 byte order), composed first, from 1.
  std::deque<std::string> composedKeys;
  std::vector<std::string_view> keys(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string_view key = eventAt(events, i).deviceKey;
    keys[i] = isASCII(key) ? std::string_view(key) : std::string_view(composedKeys.emplace_back(composed(key)));
  }
  std::vector<std::string_view> devices = keys;
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  if (static_cast<std::int64_t>(devices.size()) > USBPcapWriter::maxDevices) {
    fail(CaptureExportError{CaptureExportError::Kind::tooManyDevices, static_cast<std::int64_t>(devices.size())});
  }

  // An event's time is its completion's: its transfer started a duration
  // earlier. The file's time line starts at the earliest start, so that no
  // transfer is moved, and keeps the capture's own clock: an event's
  // wall-clock time less its capture time is the moment the capture clock
  // read 0. The first event's tells, unless every wall-clock time is a whole
  // second (a capture saved without the parts of a second keeps only those,
  // rounded toward the past): then the latest of those moments is the
  // closest. Without any wall-clock time, the earliest start is put at the
  // fixed start date.
  const auto durationOf = [](const TransferEvent& e) {
    const double* duration = e.duration.get();
    return duration != nullptr && !std::isnan(*duration) ? *duration : missingDuration;
  };
  const auto startOf = [&](const TransferEvent& e) { return e.timestamp - std::max(durationOf(e), 1e-6); };
  double earliest = std::numeric_limits<double>::infinity();
  std::optional<double> firstZero;
  std::optional<double> latestZero;
  bool wholeSeconds = true;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TransferEvent& e = eventAt(events, i);
    if (!e.transferType.hasValue()) continue;
    const double start = startOf(e);
    if (std::isfinite(start)) earliest = std::min(earliest, start);
    if (!e.wallClock || !std::isfinite(e.wallClock->sinceReferenceDate) || !std::isfinite(e.timestamp)) continue;
    const double wall = e.wallClock->sinceReferenceDate;
    const double zero = wall - e.timestamp;
    if (!firstZero) firstZero = zero;
    latestZero = std::max(latestZero.value_or(zero), zero);
    wholeSeconds = wholeSeconds && wall == std::floor(wall);
  }
  if (!std::isfinite(earliest)) earliest = 0;
  const std::optional<double> clockZero = wholeSeconds ? latestZero : firstZero;
  const Date start =
      clockZero ? Date{*clockZero + earliest} : Date::fromUnixSeconds(USBPcapWriter::startUnixSeconds);

  std::vector<TransferView> transfers;
  transfers.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TransferEvent& e = eventAt(events, i);
    const TransferType* type = e.transferType.get();
    if (type == nullptr) continue;
    TransferView& t = transfers.emplace_back();
    t.time = startOf(e) - earliest;
    if (const std::uint8_t* endpoint = e.endpointAddress.get()) {
      t.endpoint = *endpoint;
    } else {
      t.endpoint = e.direction == TransferDirection::deviceToHost ? 0x80 : 0x00;
    }
    t.type = *type;
    t.setup = e.setup;
    if (const CapturedPayload* captured = e.payload.capturedPayload()) t.data = captured->bytes;
    const CompletionStatus* status = e.status.get();
    t.status = status != nullptr && isFailure(*status) ? 0xC0000004 : 0;
    t.duration = durationOf(e);
    t.device = static_cast<std::uint16_t>(std::lower_bound(devices.begin(), devices.end(), keys[i]) - devices.begin() + 1);
  }
  return encodeViews(transfers, comment, USBPcapWriter::bus, start);
}

}  // namespace

Bytes USBPcapWriter::write(std::span<const TransferPointer> events, std::string_view comment) {
  return writeEvents(events, comment);
}

Bytes USBPcapWriter::write(std::span<const TransferEvent> events, std::string_view comment) {
  return writeEvents(events, comment);
}

Bytes USBPcapWriter::encode(std::span<const USBPcapTransfer> transfers, std::string_view comment, std::uint16_t bus,
                            Date start) {
  std::vector<TransferView> views;
  views.reserve(transfers.size());
  for (const USBPcapTransfer& t : transfers) {
    views.push_back({t.time, t.endpoint, t.type, t.setup, t.data, t.status, t.duration, t.device});
  }
  return encodeViews(views, comment, bus, start);
}

}  // namespace pollwick
