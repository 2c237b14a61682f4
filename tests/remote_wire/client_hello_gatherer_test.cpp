// The gatherer of a server's first bytes: a ClientHello however its records
// are cut, read in reads of any size, comes out as one record with its
// handshake bytes unchanged, each byte looked at once; what is no
// ClientHello comes out as it came; a header naming too much is refused at
// once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pollwick/remote_wire/client_hello_gatherer.hpp"

namespace pollwick::client_hello_gatherer_test {

using State = ClientHelloGatherer::State;

// A ClientHello message of `length` bytes (its 4-byte header included)
// whose body counts up.
Bytes message(std::size_t length) {
  Bytes out(length);
  const std::size_t body = length - 4;
  out[0] = 1;
  out[1] = static_cast<std::uint8_t>(body >> 16);
  out[2] = static_cast<std::uint8_t>(body >> 8);
  out[3] = static_cast<std::uint8_t>(body);
  for (std::size_t i = 4; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  return out;
}

void appendRecord(Bytes& out, std::uint8_t type, const std::uint8_t* body, std::size_t length) {
  out.insert(out.end(), {type, 3, 1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), body, body + length);
}

// `bytes` cut into handshake records: the first of `first` bytes, then of
// `size` each.
Bytes records(const Bytes& bytes, std::size_t first, std::size_t size) {
  Bytes out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = std::min(at == 0 ? first : size, bytes.size() - at);
    appendRecord(out, 22, bytes.data() + at, length);
    at += length;
  }
  return out;
}

// Feeds `bytes` as a socket holding them all would, each read taking at
// most `readSize`; the bytes not read.
std::size_t feed(ClientHelloGatherer& gatherer, const Bytes& bytes, std::size_t readSize = SIZE_MAX) {
  std::size_t at = 0;
  while (gatherer.state() == State::gathering && at < bytes.size()) {
    const auto room = gatherer.room(bytes.size() - at);
    const std::size_t n = std::min({room.size(), readSize, bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    gatherer.took(n);
    at += n;
  }
  return bytes.size() - at;
}

// The header of a hello's one record, as the first record named it.
Bytes oneRecord(const Bytes& message) { return records(message, message.size(), message.size()); }

// The hello of 3,077 bytes as a record of its header and 3,073 records of
// one byte, 18,447 bytes in all, held by the socket at once: two reads, and
// each byte looked at once.
TEST(ClientHelloGathererTest, AHelloInRecordsOfAByteCostsAPassAndTwoReads) {
  const Bytes hello = message(3'077);
  const Bytes sent = records(hello, 4, 1);
  ASSERT_EQ(sent.size(), 18'447u);
  ClientHelloGatherer gatherer;
  EXPECT_EQ(feed(gatherer, sent), 0u);
  EXPECT_EQ(gatherer.state(), State::whole);
  EXPECT_EQ(gatherer.reads(), 2u);
  EXPECT_EQ(gatherer.bytesLookedAt(), sent.size());
  EXPECT_LE(gatherer.held(), 5 + hello.size());
  EXPECT_EQ(gatherer.take(), oneRecord(hello));
}

// However the hello is cut and read, TLS gets one record of the same
// handshake bytes, and what followed it as it came.
TEST(ClientHelloGathererTest, EveryCutAndReadSizeGivesOneRecord) {
  const Bytes next = [] {
    Bytes out;
    const std::uint8_t body[3] = {20, 1, 9};
    appendRecord(out, 20, body, 1);
    appendRecord(out, 22, body, 3);
    return out;
  }();
  const struct {
    std::size_t length, first, size;
  } cuts[] = {{200, 200, 200},
              {200, 4, 1},
              {200, 1, 1},
              {200, 3, 7},
              {ClientHelloGatherer::maxHelloLength + 4, 4, 1},
              {ClientHelloGatherer::maxHelloLength + 4, 16'384, 16'384},
              {4, 4, 4}};
  for (const auto& cut : cuts) {
    const Bytes hello = message(cut.length);
    Bytes sent = records(hello, cut.first, cut.size);
    sent.insert(sent.end(), next.begin(), next.end());
    Bytes expected = oneRecord(hello);
    expected.insert(expected.end(), next.begin(), next.end());
    for (const std::size_t readSize : {std::size_t{1}, std::size_t{5}, std::size_t{4'099}, SIZE_MAX}) {
      ClientHelloGatherer gatherer;
      const std::size_t left = feed(gatherer, sent, readSize);
      const std::string where = std::to_string(cut.length) + "/" + std::to_string(cut.first) + "/" +
                                std::to_string(cut.size) + " in reads of " + std::to_string(readSize);
      ASSERT_EQ(gatherer.state(), State::whole) << where;
      // What came with the hello's last read stays with it.
      Bytes got = gatherer.take();
      got.insert(got.end(), sent.end() - static_cast<std::ptrdiff_t>(left), sent.end());
      EXPECT_EQ(got, expected) << where;
      EXPECT_EQ(gatherer.bytesLookedAt(), sent.size() - next.size()) << where;
    }
  }
}

// A record that goes on past the hello: the rest of it follows under a
// header of its own.
TEST(ClientHelloGathererTest, TheRestOfTheHellosLastRecordKeepsItsBytes) {
  const Bytes hello = message(100);
  Bytes body = hello;
  body.insert(body.end(), {0xAA, 0xBB, 0xCC});
  Bytes sent = records(body, 60, 43);  // 60, then 40 of the hello and 3 more
  ClientHelloGatherer gatherer;
  EXPECT_EQ(feed(gatherer, sent), 0u);
  ASSERT_EQ(gatherer.state(), State::whole);
  Bytes expected = oneRecord(hello);
  expected.insert(expected.end(), {22, 3, 1, 0, 3, 0xAA, 0xBB, 0xCC});
  EXPECT_EQ(gatherer.take(), expected);
}

// Bytes that begin no ClientHello go to TLS as they came (after the part of
// a hello already gathered, re-framed), for TLS to refuse.
TEST(ClientHelloGathererTest, WhatIsNoClientHelloComesOutAsItCame) {
  const std::string text = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const Bytes http(text.begin(), text.end());
  Bytes alert;
  const std::uint8_t fatal[2] = {2, 40};
  appendRecord(alert, 21, fatal, 2);
  Bytes serverHello = message(50);
  serverHello[0] = 2;
  const Bytes hello = message(300);
  Bytes partThenAlert = records(Bytes(hello.begin(), hello.begin() + 30), 4, 13);
  partThenAlert.insert(partThenAlert.end(), alert.begin(), alert.end());
  Bytes partThenAlertExpected = oneRecord(Bytes(hello.begin(), hello.begin() + 30));
  partThenAlertExpected.insert(partThenAlertExpected.end(), alert.begin(), alert.end());
  // Its header in two records, then the rest of the second under a header
  // of its own.
  Bytes serverHelloExpected = oneRecord(Bytes(serverHello.begin(), serverHello.begin() + 4));
  serverHelloExpected.insert(serverHelloExpected.end(), {22, 3, 1, 0, 46});
  serverHelloExpected.insert(serverHelloExpected.end(), serverHello.begin() + 4, serverHello.end());
  Bytes oversizedRecord{22, 3, 1, 0x40, 0x01};
  oversizedRecord.resize(100, 1);
  const struct {
    const char* name;
    Bytes sent, expected;
  } cases[] = {
      {"HTTP", http, http},
      {"an alert", alert, alert},
      {"a record over 16 KiB", oversizedRecord, oversizedRecord},
      {"a ServerHello in two records", records(serverHello, 2, 100), serverHelloExpected},
      {"part of a hello, then an alert", partThenAlert, partThenAlertExpected},
  };
  for (const auto& c : cases) {
    for (const std::size_t readSize : {std::size_t{1}, SIZE_MAX}) {
      ClientHelloGatherer gatherer;
      const std::size_t left = feed(gatherer, c.sent, readSize);
      ASSERT_EQ(gatherer.state(), State::notAHello) << c.name;
      Bytes got = gatherer.take();
      got.insert(got.end(), c.sent.end() - static_cast<std::ptrdiff_t>(left), c.sent.end());
      EXPECT_EQ(got, c.expected) << c.name << " in reads of " << readSize;
    }
  }
}

// A header naming more than the limit is refused as soon as it is in,
// whatever follows; one naming the limit waits for the rest.
TEST(ClientHelloGathererTest, AHeaderNamingMoreThanTheLimitIsRefusedAtOnce) {
  const std::size_t tooLong[] = {ClientHelloGatherer::maxHelloLength + 1, 131'396, 0xFFFFFF};
  for (const std::size_t named : tooLong) {
    const Bytes sent{22, 3, 1, 0, 4, 1, static_cast<std::uint8_t>(named >> 16), static_cast<std::uint8_t>(named >> 8),
                     static_cast<std::uint8_t>(named)};
    ClientHelloGatherer gatherer;
    EXPECT_EQ(feed(gatherer, sent, 1), 0u);
    EXPECT_EQ(gatherer.state(), State::tooLong) << named;
    EXPECT_EQ(gatherer.held(), 0u);
    EXPECT_TRUE(gatherer.room(100).empty());
  }
  const Bytes limit = records(message(ClientHelloGatherer::maxHelloLength + 4), 4, 16'384);
  ClientHelloGatherer gatherer;
  EXPECT_EQ(feed(gatherer, Bytes(limit.begin(), limit.end() - 1)), 0u);
  EXPECT_EQ(gatherer.state(), State::gathering);
}

}  // namespace pollwick::client_hello_gatherer_test
