#include "pollwick/remote_wire/frame.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "wire_hash.hpp"

namespace pollwick {

namespace {

struct FrameTypeRow {
  FrameType value;
  std::string_view raw;    // the case name
  std::string_view title;  // the case name
  std::uint8_t byte;       // the type byte on the wire
};

constexpr auto frameTypes = enumTable<FrameTypeRow>({
    {FrameType::hello, "hello", "hello", 1},
    {FrameType::auth, "auth", "auth", 2},
    {FrameType::session, "session", "session", 3},
    {FrameType::devices, "devices", "devices", 4},
    {FrameType::devicesDelta, "devicesDelta", "devicesDelta", 5},
    {FrameType::descriptors, "descriptors", "descriptors", 6},
    {FrameType::subscribe, "subscribe", "subscribe", 7},
    {FrameType::unsubscribe, "unsubscribe", "unsubscribe", 8},
    {FrameType::events, "events", "events", 9},
    {FrameType::credit, "credit", "credit", 10},
    {FrameType::resync, "resync", "resync", 11},
    {FrameType::stats, "stats", "stats", 12},
    {FrameType::command, "command", "command", 13},
    {FrameType::commandResult, "commandResult", "commandResult", 14},
    {FrameType::profile, "profile", "profile", 15},
    {FrameType::bye, "bye", "bye", 16},
    {FrameType::refusal, "refusal", "refusal", 17},
    {FrameType::gap, "gap", "gap", 18},
    {FrameType::captureControl, "captureControl", "captureControl", 19},
    {FrameType::captureControlResult, "captureControlResult", "captureControlResult", 20},
    {FrameType::directAnalysis, "directAnalysis", "directAnalysis", 21},
    {FrameType::directAnalysisResult, "directAnalysisResult", "directAnalysisResult", 22},
    {FrameType::files, "files", "files", 23},
    {FrameType::transfer, "transfer", "transfer", 24},
    {FrameType::transferStatus, "transferStatus", "transferStatus", 25},
    {FrameType::chunk, "chunk", "chunk", 26},
    {FrameType::testRun, "testRun", "testRun", 27},
    {FrameType::testRunResult, "testRunResult", "testRunResult", 28},
});
constexpr auto frameTypeCases = frameTypes.cases();

// The type bytes run from 1 without gaps, in table order.
constexpr bool bytesFollowTable() {
  for (std::size_t i = 0; i < frameTypes.size(); ++i) {
    if (frameTypes.rows()[i].byte != i + 1) return false;
  }
  return true;
}
static_assert(bytesFollowTable());

// Consumed bytes that may gather before the unconsumed tail is moved.
constexpr std::size_t compactionThreshold = 65'536;

}  // namespace

const std::array<FrameType, 28>& allFrameTypes() { return frameTypeCases; }
std::uint8_t rawValue(FrameType type) { return frameTypes.row(type).byte; }
std::string_view name(FrameType type) { return frameTypes.rawValue(type); }

std::optional<FrameType> frameTypeFromRaw(std::uint8_t raw) {
  if (raw == 0 || raw > frameTypes.size()) return std::nullopt;
  return frameTypeCases[raw - 1];
}

std::string FrameError::message() const {
  switch (kind) {
    case Kind::tooLarge: return fmt::format("Frame of {} bytes is over the 4 MiB limit.", length);
    case Kind::unknownFlags: return fmt::format("Frame has unknown flag bits 0x{:02X}.", flags);
    case Kind::bufferLimit: return "Receive buffer limit reached.";
  }
  return {};
}

Bytes Frame::encoded() const {
  Bytes out;
  appendEncoded(out);
  return out;
}

void Frame::appendEncoded(Bytes& out) const {
  const std::size_t n = payload.size();
  if (n > static_cast<std::size_t>(maxPayload)) fail(FrameError::tooLarge(static_cast<std::int64_t>(n)));
  const std::uint8_t header[headerSize] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), rawType,
                                           flags.rawValue};
  // Only an empty buffer is sized exactly: a queue keeps its geometric growth.
  if (out.empty()) out.reserve(headerSize + n);
  out.insert(out.end(), header, header + headerSize);
  out.insert(out.end(), payload.begin(), payload.end());
}

std::size_t hashValue(FrameFlags flags) {
  Hasher h;
  h.add(flags.rawValue);
  return h.value();
}

std::size_t hashValue(const FrameError& error) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(error.kind));
  h.addSigned(error.length);
  h.add(error.flags);
  return h.value();
}

std::size_t hashValue(const Frame& frame) {
  Hasher h;
  h.add(frame.rawType);
  h.add(frame.flags.rawValue);
  remote_wire::addBytes(h, frame.payload);
  return h.value();
}

FrameDecoder::FrameDecoder(std::int64_t maxPayload) : maxPayload_(std::min(maxPayload, Frame::maxPayload)) {}

void FrameDecoder::append(ByteSpan bytes) {
  if (bytes.empty()) return;
  std::memcpy(prepare(bytes.size()).data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

std::span<std::uint8_t> FrameDecoder::prepare(std::size_t count) {
  if (offset_ > 0 && offset_ == end_) {
    offset_ = 0;
    end_ = 0;
  }
  // Grows geometrically, like insertion at the end would.
  if (buffer_.size() - end_ < count) buffer_.resize(end_ + count);
  return {buffer_.data() + end_, count};
}

void FrameDecoder::commit(std::size_t written) { end_ += std::min(written, buffer_.size() - end_); }

std::optional<Frame> FrameDecoder::next() {
  const std::size_t available = end_ - offset_;
  if (available < Frame::headerSize) {
    compact();
    return std::nullopt;
  }
  const std::uint8_t* header = buffer_.data() + offset_;
  const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  const std::uint8_t rawType = header[4];
  const std::uint8_t flags = header[5];
  if (static_cast<std::int64_t>(length) > maxPayload_) fail(FrameError::tooLarge(length));
  if (!FrameFlags::known.contains(FrameFlags(flags))) fail(FrameError::unknownFlags(flags));
  if (available - Frame::headerSize < length) {
    compact();
    return std::nullopt;
  }
  const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(offset_ + Frame::headerSize);
  Frame frame(rawType, FrameFlags(flags), Bytes(start, start + length));
  offset_ += Frame::headerSize + length;
  compact();
  return frame;
}

void FrameDecoder::compact() {
  if (offset_ == 0) return;
  if (offset_ == end_) {
    offset_ = 0;
    end_ = 0;
  } else if (offset_ >= compactionThreshold) {
    // The tail moves to the front of the same storage: the room the buffer
    // grew to stays for the frames that follow.
    std::memmove(buffer_.data(), buffer_.data() + offset_, end_ - offset_);
    end_ -= offset_;
    offset_ = 0;
  }
}

}  // namespace pollwick
