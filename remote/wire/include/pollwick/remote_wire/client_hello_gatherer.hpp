#pragma once

// A server's first bytes from a peer, gathered up to the end of its
// ClientHello before any TLS state is made, and handed to TLS as the hello
// in one record, however many records the peer cut it into.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// Fed what each read() of the socket brings, into the room it gives. Each
// byte is looked at once: a record's 5-byte header is read as it comes,
// the message's 4-byte header once, and the rest of each record's body is
// moved down behind the bodies before it, so the buffer holds the hello's
// handshake bytes one after the other behind a header slot. Once the hello
// is whole that slot becomes the header of one record holding all of it
// (the first record's version, the handshake bytes unchanged), and whatever
// followed it comes after as it came: TLS takes one record however finely
// the peer cut it, at the cost of one pass over the bytes.
class ClientHelloGatherer {
 public:
  // The longest ClientHello taken, as its 4-byte header names it. A
  // genuine one is a few hundred bytes, and under 2 KiB even from a stack
  // that also offers TLS 1.3 with a post-quantum key share, so 8,192 leaves
  // room for several times that, and stays within the 16 KiB message
  // buffer TLS holds anyway. TLS would allocate what the header names when
  // it begins (up to about 128 KiB), for a hello that may never come; a
  // header naming more is refused before TLS is made.
  static constexpr std::size_t maxHelloLength = 8'192;
  // The most a TLS record carries.
  static constexpr std::size_t maxRecordLength = 16'384;
  // The most raw bytes one read takes: a whole record of the largest size
  // with its header, so a hello sent in one record is read in one go
  // whatever else the socket holds.
  static constexpr std::size_t readWindow = maxRecordLength + 5;

  enum class State : std::uint8_t {
    gathering,  // more bytes needed
    whole,      // the ClientHello is in
    notAHello,  // the bytes begin no ClientHello: TLS gets them as they came, to refuse
    tooLong,    // the ClientHello's header names more than maxHelloLength
  };

  // Room for the next read, at most `available` bytes (at least one, so
  // that a read can find the end of the stream) and readWindow; empty once
  // not gathering. Valid until the next call.
  std::span<std::uint8_t> room(std::size_t available);
  // The first `n` bytes of the last room hold what a read brought.
  State took(std::size_t n);
  State state() const { return state_; }
  // Once whole or notAHello: the bytes TLS reads first. Leaves the gatherer
  // empty.
  Bytes take();
  // The bytes held now (the buffer's size).
  std::size_t held() const { return bytes_.size(); }

  // What the gathering cost: reads taken, and bytes looked at (read as a
  // header byte, or moved as body), once each.
  std::size_t reads() const { return reads_; }
  std::size_t bytesLookedAt() const { return lookedAt_; }

 private:
  void scan(std::size_t from);
  // Ends the gathering at `at`, the first byte not taken in; with
  // `headerBack`, the record header in header_ goes back before it.
  void finish(State state, std::size_t at, bool headerBack = false);

  // [0, 5): the slot of the re-framed record's header; [5, written_): the
  // handshake bytes so far; while gathering nothing else (a record header
  // cut by the end of a read waits in header_).
  Bytes bytes_;
  std::size_t written_ = 5;
  std::size_t roomSize_ = 0;  // the last room's, from written_
  std::uint8_t header_[5] = {};
  std::size_t headerHave_ = 0;
  std::size_t recordLeft_ = 0;  // body bytes of the current record still to come
  std::uint8_t version_[2] = {};
  bool anyRecord_ = false;
  std::size_t wanted_ = 0;  // 4 + the message's length, once its header is in
  State state_ = State::gathering;
  std::size_t reads_ = 0;
  std::size_t lookedAt_ = 0;
};

}  // namespace pollwick
