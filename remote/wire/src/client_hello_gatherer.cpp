#include "pollwick/remote_wire/client_hello_gatherer.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pollwick {

namespace {

// TLS's record type of handshake messages, and the ClientHello's message type.
constexpr std::uint8_t handshakeRecord = 22;
constexpr std::uint8_t clientHelloMessage = 1;

// The most bytes the buffer ever holds: the header slot, the longest hello
// and one read past it.
constexpr std::size_t mostHeld = 5 + 4 + ClientHelloGatherer::maxHelloLength + ClientHelloGatherer::readWindow;

}  // namespace

std::span<std::uint8_t> ClientHelloGatherer::room(std::size_t available) {
  if (state_ != State::gathering) return {};
  if (bytes_.empty()) bytes_.resize(5);  // the header slot
  // While gathering the buffer ends with the handshake bytes (written_), at
  // most 4 + maxHelloLength - 1 of them: a window always fits.
  roomSize_ = std::clamp<std::size_t>(available, 1, readWindow);
  const std::size_t size = written_ + roomSize_;
  // Grown by doubling, so a hello trickled a byte at a time costs no copy
  // of the whole per read.
  if (size > bytes_.capacity()) bytes_.reserve(std::min(mostHeld, std::max(size, 2 * bytes_.capacity())));
  bytes_.resize(size);
  return {bytes_.data() + written_, roomSize_};
}

ClientHelloGatherer::State ClientHelloGatherer::took(std::size_t n) {
  if (state_ != State::gathering) return state_;
  ++reads_;
  bytes_.resize(written_ + std::min(n, roomSize_));
  roomSize_ = 0;
  scan(written_);
  return state_;
}

void ClientHelloGatherer::scan(std::size_t from) {
  std::size_t at = from;
  const std::size_t end = bytes_.size();
  while (at < end) {
    if (recordLeft_ == 0) {
      // A record header: whole when the read holds it, else byte by byte
      // across the end of the read.
      const std::size_t take = headerHave_ == 0 && end - at >= 5 ? 5 : 1;
      std::memcpy(header_ + headerHave_, bytes_.data() + at, take);
      headerHave_ += take;
      at += take;
      lookedAt_ += take;
      if (headerHave_ < 5) continue;
      headerHave_ = 0;
      const std::size_t length = std::size_t{header_[3]} << 8 | header_[4];
      if (header_[0] != handshakeRecord || length == 0 || length > maxRecordLength) {
        finish(State::notAHello, at, true);
        return;
      }
      if (!anyRecord_) {
        version_[0] = header_[1];
        version_[1] = header_[2];
        anyRecord_ = true;
      }
      recordLeft_ = length;
      continue;
    }
    // Body bytes: the message's header first, then up to the hello's end.
    const std::size_t body = written_ - 5;
    const std::size_t take = std::min({recordLeft_, end - at, body < 4 ? 4 - body : wanted_ - body});
    if (take == 1) {
      bytes_[written_] = bytes_[at];  // a record of a byte: no call for it
    } else if (written_ != at) {
      std::memmove(bytes_.data() + written_, bytes_.data() + at, take);
    }
    written_ += take;
    at += take;
    recordLeft_ -= take;
    lookedAt_ += take;
    if (body < 4 && written_ - 5 == 4) {
      const std::uint8_t* message = bytes_.data() + 5;
      if (message[0] != clientHelloMessage) {
        finish(State::notAHello, at);
        return;
      }
      const std::size_t length = std::size_t{message[1]} << 16 | std::size_t{message[2]} << 8 | message[3];
      if (length > maxHelloLength) {
        finish(State::tooLong, at);
        return;
      }
      wanted_ = 4 + length;
    }
    if (wanted_ != 0 && written_ - 5 == wanted_) {
      finish(State::whole, at);
      return;
    }
  }
  bytes_.resize(written_);  // everything taken in
}

void ClientHelloGatherer::finish(State state, std::size_t at, bool headerBack) {
  state_ = state;
  if (state == State::tooLong) {
    Bytes().swap(bytes_);
    return;
  }
  // The handshake bytes, then the rest of the record they ended in under a
  // header of its own, or the header that began no record, then what came
  // after as it came.
  const auto position = [this](std::size_t offset) { return bytes_.begin() + static_cast<std::ptrdiff_t>(offset); };
  bytes_.erase(position(written_), position(at));
  if (recordLeft_ > 0) {
    const std::uint8_t rest[5] = {header_[0], header_[1], header_[2], static_cast<std::uint8_t>(recordLeft_ >> 8),
                                  static_cast<std::uint8_t>(recordLeft_)};
    bytes_.insert(position(written_), std::begin(rest), std::end(rest));
  } else if (headerBack) {
    bytes_.insert(position(written_), std::begin(header_), std::end(header_));
  }
  const std::size_t body = written_ - 5;
  if (body == 0) {
    bytes_.erase(position(0), position(5));
    return;
  }
  bytes_[0] = handshakeRecord;
  bytes_[1] = version_[0];
  bytes_[2] = version_[1];
  bytes_[3] = static_cast<std::uint8_t>(body >> 8);
  bytes_[4] = static_cast<std::uint8_t>(body);
}

Bytes ClientHelloGatherer::take() {
  Bytes out;
  out.swap(bytes_);
  written_ = 5;
  return out;
}

}  // namespace pollwick
