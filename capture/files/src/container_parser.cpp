#include "pollwick/capture_files/container_parser.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/capture_files/capture_bytes.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

Bytes sliceBytes(ByteSpan bytes, std::int64_t offset, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (offset < 0 || offset >= size || count <= 0) return {};
  const std::int64_t n = std::min(count, size - offset);
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + n);
}

namespace {

constexpr std::uint32_t pcapMicrosecondsLE = 0xA1B2C3D4;
constexpr std::uint32_t pcapNanosecondsLE = 0xA1B23C4D;
constexpr std::uint32_t pcapMicrosecondsBE = 0xD4C3B2A1;
constexpr std::uint32_t pcapNanosecondsBE = 0x4D3CB2A1;
constexpr std::uint32_t sectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t byteOrderMagicLE = 0x1A2B3C4D;
constexpr std::uint32_t byteOrderMagicBE = 0x4D3C2B1A;

constexpr std::uint32_t interfaceDescriptionBlock = 1;
constexpr std::uint32_t obsoletePacketBlock = 2;
constexpr std::uint32_t simplePacketBlock = 3;
constexpr std::uint32_t interfaceStatisticsBlock = 5;
constexpr std::uint32_t enhancedPacketBlock = 6;

constexpr std::uint16_t optionEnd = 0;
constexpr std::uint16_t optionComment = 1;
constexpr std::uint16_t optionDropCount = 5;
constexpr std::uint16_t optionTimestampResolution = 9;
constexpr std::uint16_t optionTimestampOffset = 14;

constexpr std::int64_t checkpointInterval = 1024;
constexpr std::size_t commentLimit = 512;
constexpr std::uint64_t nanosecondsPerSecond = 1000000000;
constexpr std::uint64_t largestTime = std::numeric_limits<std::int64_t>::max();

const char* const partialRecordNote = "The file ends in the middle of a packet record; the partial record was ignored.";
const char* const partialBlockNote = "The file ends in the middle of a block; the rest was ignored.";

[[noreturn]] void malformed(std::string text) { fail(CaptureFileError::malformed(std::move(text))); }

// A field that the caller has already checked lies inside the bytes.
std::uint64_t field(ByteSpan bytes, std::int64_t offset, std::int64_t width, bool bigEndian) {
  return readUnsigned(bytes, offset, width, bigEndian).value();
}

// The bytes of the file a walk reads: the whole file in memory, or a window
// over bytes that arrive from a source. Offsets are the file's; a walk only
// moves forwards, so bytes before the offset last asked for may go.
class Window {
 public:
  explicit Window(ByteSpan all)
      : data_(all.data()), end_(static_cast<std::int64_t>(all.size())), size_(end_), ended_(true) {}

  Window(CaptureByteSource& source, std::size_t bufferBytes)
      : source_(&source),
        capacity_(static_cast<std::int64_t>(std::max<std::size_t>(bufferBytes, 16))),
        buffer_(new std::uint8_t[static_cast<std::size_t>(capacity_)]),
        data_(buffer_.get()),
        size_(source.expectedSize()) {}

  // Makes bytes `offset` to `offset + count` readable with `at`; false when
  // the file ends before them (the bytes that are there stay readable).
  bool ensure(std::int64_t offset, std::int64_t count) {
    if (count <= end_ - (offset - base_)) return true;
    if (source_ == nullptr || ended_) return false;
    return fill(offset, count);
  }

  // Bytes that an earlier `ensure` made readable.
  ByteSpan at(std::int64_t offset, std::int64_t count) const {
    return {data_ + (offset - base_), static_cast<std::size_t>(count)};
  }

  // The part of the file before `offset`, from 0 to 1.
  double fraction(std::int64_t offset) const {
    if (size_ <= 0) return 0.0;
    return std::min(1.0, static_cast<double>(offset) / static_cast<double>(size_));
  }

 private:
  bool fill(std::int64_t offset, std::int64_t count) {
    // What lies before `offset` is no longer needed: the rest moves to the
    // front of the buffer.
    const std::int64_t drop = offset - base_;
    if (drop > 0) {
      std::memmove(buffer_.get(), buffer_.get() + drop, static_cast<std::size_t>(end_ - drop));
      end_ -= drop;
      base_ = offset;
    }
    while (end_ < count) {
      if (end_ == capacity_) {
        // A block larger than the buffer: it grows only while bytes keep
        // arriving, never to a length a damaged header merely claims.
        // No block or record is longer than its 32-bit length field says.
        const std::size_t grown = std::min({static_cast<std::size_t>(capacity_) * 2, static_cast<std::size_t>(count),
                                            std::size_t{0xFFFFFFFF}});
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[grown]);
        std::memcpy(larger.get(), buffer_.get(), static_cast<std::size_t>(end_));
        buffer_ = std::move(larger);
        data_ = buffer_.get();
        capacity_ = static_cast<std::int64_t>(grown);
      }
      const std::size_t n =
          source_->read(buffer_.get() + end_, static_cast<std::size_t>(capacity_ - end_));
      if (n == 0) {
        ended_ = true;
        return false;
      }
      end_ += static_cast<std::int64_t>(n);
    }
    return true;
  }

  CaptureByteSource* source_ = nullptr;
  // Not a vector: its bytes are written by the reads, never zeroed first.
  std::int64_t capacity_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* data_ = nullptr;
  std::int64_t base_ = 0;  // the file offset of data_[0]
  std::int64_t end_ = 0;   // bytes readable from data_
  std::int64_t size_ = 0;  // for progress
  bool ended_ = false;
};

// Progress report and cancellation check before every 1024th record or block.
class Checkpoints {
 public:
  Checkpoints(const ContainerParser::Progress& progress, const std::stop_token& stop, const Window& window)
      : progress_(progress), stop_(stop), window_(window) {}

  void beforeItem(std::int64_t offset) {
    if (++count_ % checkpointInterval != 0) return;
    if (progress_) progress_(window_.fraction(offset));
    failIfStopped(stop_);
  }

 private:
  const ContainerParser::Progress& progress_;
  const std::stop_token& stop_;
  const Window& window_;
  std::int64_t count_ = 0;
};

std::uint64_t pow10(int n) {
  std::uint64_t p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

std::optional<std::int64_t> ContainerParser::Interface::nanoseconds(std::uint64_t ticks) const {
  using Wide = unsigned __int128;
  constexpr Wide largest64 = std::numeric_limits<std::uint64_t>::max();
  const int n = resolution.exponent;
  if (n < 0) return std::nullopt;
  std::uint64_t ns = 0;
  if (resolution.base == Resolution::Base::decimal) {
    if (n <= 9) {
      const Wide product = Wide{ticks} * pow10(9 - n);
      if (product > largest64) return std::nullopt;
      ns = static_cast<std::uint64_t>(product);
    } else if (n <= 28) {
      ns = ticks / pow10(n - 9);  // 10^19 still fits in 64 bits
    }
  } else if (n < 64) {
    const std::uint64_t seconds = ticks >> n;
    const Wide whole = Wide{seconds} * nanosecondsPerSecond;
    if (whole > largest64) return std::nullopt;
    const std::uint64_t fraction = n == 0 ? 0 : ticks & ((std::uint64_t{1} << n) - 1);
    const auto part = std::min<std::uint64_t>(
        static_cast<std::uint64_t>((Wide{fraction} * nanosecondsPerSecond) >> n), nanosecondsPerSecond);
    const Wide sum = whole + part;
    if (sum > largest64) return std::nullopt;
    ns = static_cast<std::uint64_t>(sum);
  } else if (n < 128) {
    ns = std::min<std::uint64_t>(static_cast<std::uint64_t>((Wide{ticks} * nanosecondsPerSecond) >> n),
                                 nanosecondsPerSecond);
  }
  if (ns > largestTime) return std::nullopt;
  std::int64_t shift = 0;
  std::int64_t result = 0;
  if (__builtin_mul_overflow(offsetSeconds, static_cast<std::int64_t>(nanosecondsPerSecond), &shift) ||
      __builtin_add_overflow(static_cast<std::int64_t>(ns), shift, &result)) {
    return std::nullopt;
  }
  return result;
}

namespace {

// Where the packets of a walk go: copied into the container, or handed to a
// visitor as views.
class PacketSink {
 public:
  PacketSink(CaptureContainer& out, const ContainerParser::PacketVisitor* visit) : out_(out), visit_(visit) {}

  void emit(const PacketView& view) {
    if (visit_ != nullptr) {
      (*visit_)(view);
      return;
    }
    RawPacket& packet = out_.packets.emplace_back();
    packet.linkType = view.linkType;
    packet.interface = view.interface;
    packet.bigEndian = view.bigEndian;
    packet.timestamp = view.timestamp;
    packet.data.assign(view.data.begin(), view.data.end());
    packet.originalLength = view.originalLength;
  }

 private:
  CaptureContainer& out_;
  const ContainerParser::PacketVisitor* visit_;
};

CaptureContainer walkPcap(Window& window, bool bigEndian, bool nanosecondUnits,
                          const ContainerParser::Progress& progress, const std::stop_token& stop,
                          const ContainerParser::PacketVisitor* visit) {
  if (!window.ensure(0, 24)) malformed("the pcap file header is incomplete");
  const ByteSpan header = window.at(0, 24);
  const auto major = field(header, 4, 2, bigEndian);
  const auto minor = field(header, 6, 2, bigEndian);
  if (major != 2) malformed(fmt::format("pcap version {}.{} isn't supported", major, minor));
  const auto linkType = static_cast<std::uint32_t>(field(header, 20, 4, bigEndian) & 0x03FFFFFF);

  CaptureContainer out;
  out.format = "pcap";
  out.linkTypes = {linkType};
  PacketSink sink(out, visit);
  Checkpoints checkpoints(progress, stop, window);
  const std::int64_t fractionScale = nanosecondUnits ? 1 : 1000;
  std::int64_t offset = 24;
  std::int64_t number = 0;
  while (window.ensure(offset, 1)) {
    ++number;
    checkpoints.beforeItem(offset);
    if (!window.ensure(offset, 16)) {
      out.notes.emplace_back(partialRecordNote);
      break;
    }
    const ByteSpan record = window.at(offset, 16);
    const auto seconds = static_cast<std::int64_t>(field(record, 0, 4, bigEndian));
    const auto fraction = static_cast<std::int64_t>(field(record, 4, 4, bigEndian));
    const auto captured = static_cast<std::int64_t>(field(record, 8, 4, bigEndian));
    const auto wire = static_cast<std::int64_t>(field(record, 12, 4, bigEndian));
    if (captured > ContainerParser::maximumPcapRecordLength) {
      malformed(fmt::format("packet {} claims {} bytes", number, captured));
    }
    offset += 16;
    if (!window.ensure(offset, captured)) {
      out.notes.push_back(
          fmt::format("The file ends in the middle of packet {}; the partial packet was ignored.", number));
      break;
    }
    // Both parts are 32-bit: the sum stays far below 2^63.
    const std::int64_t time = seconds * static_cast<std::int64_t>(nanosecondsPerSecond) + fraction * fractionScale;
    sink.emit({linkType, 0, bigEndian, time, window.at(offset, captured), std::max(wire, captured)});
    offset += captured;
  }
  return out;
}

CaptureContainer walkPcapng(Window& window, const ContainerParser::Progress& progress, const std::stop_token& stop,
                            const ContainerParser::PacketVisitor* visit);

// Why the bytes are no capture file: their first bytes match no pcap or
// pcapng signature.
std::string notPcapReason(Window& window) {
  std::string start;
  for (std::int64_t i = 0; i < 4 && window.ensure(i, 1); ++i) {
    start += fmt::format("{}{:02X}", start.empty() ? "" : " ", window.at(i, 1)[0]);
  }
  return fmt::format("It isn't a pcap or pcapng file either: it starts with {}, no pcap or pcapng signature", start);
}

CaptureContainer walkAny(Window& window, const ContainerParser::Progress& progress, const std::stop_token& stop,
                         const ContainerParser::PacketVisitor* visit) {
  if (!window.ensure(0, 1)) fail(CaptureFileError::empty());
  if (!window.ensure(0, 4)) fail(CaptureFileError::notACapture(notPcapReason(window)));
  switch (static_cast<std::uint32_t>(field(window.at(0, 4), 0, 4, false))) {
    case pcapMicrosecondsLE:
      return walkPcap(window, false, false, progress, stop, visit);
    case pcapNanosecondsLE:
      return walkPcap(window, false, true, progress, stop, visit);
    case pcapMicrosecondsBE:
      return walkPcap(window, true, false, progress, stop, visit);
    case pcapNanosecondsBE:
      return walkPcap(window, true, true, progress, stop, visit);
    case sectionHeaderBlock:
      return walkPcapng(window, progress, stop, visit);
    default:
      fail(CaptureFileError::notACapture(notPcapReason(window)));
  }
}

}  // namespace

CaptureContainer ContainerParser::parse(ByteSpan bytes, const Progress& progress, std::stop_token stop) {
  Window window(bytes);
  return walkAny(window, progress, stop, nullptr);
}

CaptureContainer ContainerParser::walk(ByteSpan bytes, const PacketVisitor& visit, const Progress& progress,
                                       std::stop_token stop) {
  Window window(bytes);
  return walkAny(window, progress, stop, &visit);
}

CaptureContainer ContainerParser::walk(CaptureByteSource& source, const PacketVisitor& visit,
                                       const Progress& progress, std::stop_token stop, std::size_t bufferBytes) {
  Window window(source, bufferBytes);
  return walkAny(window, progress, stop, &visit);
}

CaptureContainer ContainerParser::parsePcap(ByteSpan bytes, bool bigEndian, bool nanosecondUnits,
                                            const Progress& progress, std::stop_token stop) {
  Window window(bytes);
  return walkPcap(window, bigEndian, nanosecondUnits, progress, stop, nullptr);
}

std::vector<ContainerParser::Option> ContainerParser::parseOptions(ByteSpan bytes, bool bigEndian,
                                                                   std::int64_t start, std::int64_t end) {
  std::vector<Option> out;
  end = std::min(end, static_cast<std::int64_t>(bytes.size()));
  std::int64_t offset = std::max<std::int64_t>(start, 0);
  while (offset <= end && end - offset >= 4) {
    const auto code = static_cast<std::uint16_t>(field(bytes, offset, 2, bigEndian));
    const auto length = static_cast<std::int64_t>(field(bytes, offset + 2, 2, bigEndian));
    if (code == optionEnd || length > end - offset - 4) break;
    out.push_back({code, Bytes(bytes.begin() + offset + 4, bytes.begin() + offset + 4 + length)});
    offset += 4 + (length + 3) / 4 * 4;
  }
  return out;
}

namespace {

// The walk over the blocks of a pcapng file.
class PcapngWalk {
  using Interface = ContainerParser::Interface;

 public:
  PcapngWalk(Window& window, const ContainerParser::Progress& progress, const std::stop_token& stop,
             const ContainerParser::PacketVisitor* visit)
      : window_(window), checkpoints_(progress, stop, window), sink_(out_, visit) {
    out_.format = "pcapng";
  }

  CaptureContainer run() {
    std::int64_t offset = 0;
    bool truncated = false;
    while (window_.ensure(offset, 12)) {
      checkpoints_.beforeItem(offset);
      const ByteSpan head = window_.at(offset, 12);
      if (field(head, 0, 4, false) == sectionHeaderBlock) startSection(head, offset);
      const auto type = static_cast<std::uint32_t>(field(head, 0, 4, bigEndian_));
      const auto length = static_cast<std::int64_t>(field(head, 4, 4, bigEndian_));
      if (length < 12 || length % 4 != 0) {
        malformed(fmt::format("the block at offset {} has an invalid length ({})", offset, length));
      }
      if (!window_.ensure(offset, length)) {
        truncated = true;
        break;
      }
      block_ = window_.at(offset, length);
      if (static_cast<std::int64_t>(field(block_, length - 4, 4, bigEndian_)) != length) {
        malformed(fmt::format("the block at offset {} has mismatched length fields", offset));
      }
      handleBlock(type, offset, 8, length - 4);
      offset += length;
    }
    // 1 to 11 bytes after the last whole block.
    if (!truncated && window_.ensure(offset, 1)) truncated = true;
    if (truncated) out_.notes.emplace_back(partialBlockNote);
    if (simplePackets_ > 0) {
      out_.notes.push_back(fmt::format(
          "{} came from Simple Packet Blocks, which carry no timestamp; each was given the time of the "
          "packet before it.",
          countedText(simplePackets_, "packet", "packets")));
    }
    std::int64_t dropped = 0;
    for (const auto& [index, counter] : drops_) {
      const auto capped = static_cast<std::int64_t>(std::min(counter, largestTime));
      if (__builtin_add_overflow(dropped, capped, &dropped)) dropped = std::numeric_limits<std::int64_t>::max();
    }
    out_.dropped = dropped;
    return std::move(out_);
  }

 private:
  void startSection(ByteSpan head, std::int64_t offset) {
    const auto magic = field(head, 8, 4, false);
    if (magic == byteOrderMagicLE) {
      bigEndian_ = false;
    } else if (magic == byteOrderMagicBE) {
      bigEndian_ = true;
    } else {
      malformed(fmt::format("the section header at offset {} has an invalid byte-order magic", offset));
    }
    interfaces_.clear();
  }

  // A field of the current block.
  std::uint64_t read(std::int64_t offset, std::int64_t width) const { return field(block_, offset, width, bigEndian_); }

  // The block at file offset `offset`, held in `block_`; its body runs from
  // `body` to `end` of the block.
  void handleBlock(std::uint32_t type, std::int64_t offset, std::int64_t body, std::int64_t end) {
    const std::int64_t bodyLength = end - body;
    switch (type) {
      case sectionHeaderBlock:
        sectionHeader(offset, body, end);
        return;
      case interfaceDescriptionBlock:
        interfaceDescription(offset, body, end);
        return;
      case obsoletePacketBlock:
      case enhancedPacketBlock: {
        if (bodyLength < 20) malformed(fmt::format("the packet block at offset {} is too short", offset));
        const bool obsolete = type == obsoletePacketBlock;
        const std::uint64_t interface = obsolete ? read(body, 2) : read(body, 4);
        if (interface >= interfaces_.size()) {
          malformed(fmt::format("a packet at offset {} refers to interface {}, which isn't described", offset,
                                interface));
        }
        const auto captured = static_cast<std::int64_t>(read(body + 12, 4));
        if (captured > bodyLength - 20) malformed(fmt::format("packet data at offset {} runs past its block", offset));
        const auto wire = static_cast<std::int64_t>(read(body + 16, 4));
        const Interface& described = interfaces_[interface];
        const std::uint64_t ticks = (read(body + 4, 4) << 32) | read(body + 8, 4);
        if (const auto time = described.nanoseconds(ticks)) lastTime_ = time;
        emit(described, lastTime_, body + 20, captured, std::max(wire, captured));
        return;
      }
      case simplePacketBlock: {
        if (bodyLength < 4) malformed(fmt::format("the simple packet block at offset {} is too short", offset));
        if (interfaces_.empty()) {
          malformed(fmt::format("a simple packet at offset {} comes before any interface description", offset));
        }
        const Interface& first = interfaces_.front();
        const auto wire = static_cast<std::int64_t>(read(body, 4));
        std::int64_t captured = std::min(wire, bodyLength - 4);
        if (first.snaplen != 0) captured = std::min<std::int64_t>(captured, first.snaplen);
        emit(first, lastTime_, body + 4, captured, wire);
        ++simplePackets_;
        return;
      }
      case interfaceStatisticsBlock: {
        if (bodyLength < 12) return;
        const std::uint64_t interface = read(body, 4);
        if (interface >= interfaces_.size()) return;
        for (const auto& option : ContainerParser::parseOptions(block_, bigEndian_, body + 12, end)) {
          if (option.code == optionDropCount && option.value.size() >= 8) {
            drops_[interfaces_[interface].globalIndex] = field(option.value, 0, 8, bigEndian_);
          }
        }
        return;
      }
      default:
        return;  // name resolution, custom and every other kind of block
    }
  }

  void sectionHeader(std::int64_t offset, std::int64_t body, std::int64_t end) {
    if (end - body < 16) malformed(fmt::format("the section header at offset {} is too short", offset));
    const auto major = read(body + 4, 2);
    const auto minor = read(body + 6, 2);
    if (major != 1) malformed(fmt::format("pcapng version {}.{} isn't supported", major, minor));
    for (const auto& option : ContainerParser::parseOptions(block_, bigEndian_, body + 16, end)) {
      if (option.code != optionComment) continue;
      const std::size_t n = std::min(option.value.size(), commentLimit);
      std::string text = validUTF8(std::string_view(reinterpret_cast<const char*>(option.value.data()), n));
      if (!text.empty()) out_.comments.push_back(std::move(text));
    }
  }

  void interfaceDescription(std::int64_t offset, std::int64_t body, std::int64_t end) {
    if (end - body < 8) malformed(fmt::format("the interface description at offset {} is too short", offset));
    ContainerParser::Interface interface;
    interface.linkType = static_cast<std::uint32_t>(read(body, 2));
    interface.snaplen = static_cast<std::uint32_t>(read(body + 4, 4));
    for (const auto& option : ContainerParser::parseOptions(block_, bigEndian_, body + 8, end)) {
      if (option.code == optionTimestampResolution && !option.value.empty()) {
        const std::uint8_t b = option.value[0];
        const int exponent = b & 0x7F;
        interface.resolution = (b & 0x80) != 0 ? Interface::Resolution::binary(exponent)
                                               : Interface::Resolution::decimal(exponent);
      } else if (option.code == optionTimestampOffset && option.value.size() >= 8) {
        interface.offsetSeconds = static_cast<std::int64_t>(field(option.value, 0, 8, bigEndian_));
      }
    }
    interface.globalIndex = interfaceCount_++;
    interfaces_.push_back(interface);
    if (!linkTypeSeen_.test(interface.linkType)) {
      linkTypeSeen_.set(interface.linkType);
      out_.linkTypes.push_back(interface.linkType);
    }
  }

  void emit(const Interface& interface, std::optional<std::int64_t> time, std::int64_t data, std::int64_t captured,
            std::int64_t originalLength) {
    sink_.emit({interface.linkType, interface.globalIndex, bigEndian_, time,
                block_.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(captured)), originalLength});
  }

  Window& window_;
  ByteSpan block_;  // the block being handled
  Checkpoints checkpoints_;
  CaptureContainer out_;
  PacketSink sink_;
  bool bigEndian_ = false;
  std::vector<Interface> interfaces_;  // of the current section
  std::int64_t interfaceCount_ = 0;    // in the whole file
  std::bitset<65536> linkTypeSeen_;
  std::map<std::int64_t, std::uint64_t> drops_;  // by global interface index
  std::optional<std::int64_t> lastTime_;
  std::int64_t simplePackets_ = 0;
};

CaptureContainer walkPcapng(Window& window, const ContainerParser::Progress& progress, const std::stop_token& stop,
                            const ContainerParser::PacketVisitor* visit) {
  return PcapngWalk(window, progress, stop, visit).run();
}

}  // namespace

CaptureContainer ContainerParser::parsePcapng(ByteSpan bytes, const Progress& progress, std::stop_token stop) {
  Window window(bytes);
  return walkPcapng(window, progress, stop, nullptr);
}

std::string ContainerParser::linkTypeName(std::uint32_t linkType) {
  if (linkType >= 147 && linkType <= 162) return "Private use";
  switch (linkType) {
    case 0:
      return "Null/Loopback";
    case 1:
      return "Ethernet";
    case 101:
      return "Raw IP";
    case 105:
      return "IEEE 802.11";
    case 113:
      return "Linux cooked";
    case 127:
      return "IEEE 802.11 Radiotap";
    case 186:
      return "USB (FreeBSD)";
    case 187:
      return "Bluetooth HCI H4";
    case 189:
      return "USB Linux";
    case 201:
      return "Bluetooth HCI H4 with phdr";
    case 220:
      return "USB Linux mmapped";
    case 228:
      return "IPv4";
    case 229:
      return "IPv6";
    case 249:
      return "USBPcap";
    case 266:
      return "USB Darwin";
    case 276:
      return "Linux cooked v2";
    case 288:
    case 293:
    case 294:
    case 295:
      return "USB 2.0 packets";
    default:
      return "unknown";
  }
}

}  // namespace pollwick
