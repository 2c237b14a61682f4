#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_builders.hpp"
#include "pollwick/capture_files/capture_bytes.hpp"
#include "pollwick/capture_files/container_parser.hpp"

namespace pollwick {
namespace container_parser_test {

using namespace capture_builders;
using Resolution = ContainerParser::Interface::Resolution;

CaptureFileError parseError(const Bytes& bytes) {
  try {
    ContainerParser::parse(bytes);
  } catch (const CaptureFileFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "the parse succeeded";
  return CaptureFileError::empty();
}

std::string malformedText(const Bytes& bytes) {
  const CaptureFileError error = parseError(bytes);
  const auto* malformed = error.as<CaptureFileError::Malformed>();
  return malformed != nullptr ? malformed->description : "(" + error.message() + ")";
}

const Bytes samplePacket{1, 2, 3, 4, 5};

TEST(ContainerDispatch, EmptyShortAndUnknownFiles) {
  EXPECT_EQ(parseError({}), CaptureFileError::empty());
  // Not a capture file: the sentence, and what the file starts with.
  const struct {
    Bytes bytes;
    std::string start;
  } others[] = {{{0xA1, 0xB2, 0xC3}, "A1 B2 C3"}, {{'{', '"', 'a', '"', ':', '1', '}'}, "7B 22 61 22"},
                {Bytes(64, 0), "00 00 00 00"}};
  for (const auto& other : others) {
    const CaptureFileError error = parseError(other.bytes);
    EXPECT_EQ(error.kind(), CaptureFileError::Kind::notACapture);
    EXPECT_EQ(error.message(), "The file isn't a Pollwick capture. It isn't a pcap or pcapng file either: it starts "
                               "with " + other.start + ", no pcap or pcapng signature.");
  }
}

// The four pcap magics: byte order and fraction unit.
TEST(ContainerDispatch, PcapMagicsGiveByteOrderAndTimeUnit) {
  struct Case {
    bool bigEndian;
    std::uint32_t magic;
    std::int64_t expectedTime;
  };
  const Case cases[] = {
      {false, microsecondMagic, 1700000000LL * 1000000000 + 123456 * 1000LL},
      {false, nanosecondMagic, 1700000000LL * 1000000000 + 123456},
      {true, microsecondMagic, 1700000000LL * 1000000000 + 123456 * 1000LL},
      {true, nanosecondMagic, 1700000000LL * 1000000000 + 123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bigEndian << " " << std::hex << c.magic);
    const Bytes file = concat({pcapHeader(c.bigEndian, c.magic, 249), pcapRecord(c.bigEndian, 1700000000, 123456,
                                                                                 samplePacket)});
    const CaptureContainer container = ContainerParser::parse(file);
    EXPECT_EQ(container.format, "pcap");
    ASSERT_EQ(container.packets.size(), 1u);
    const RawPacket& p = container.packets[0];
    EXPECT_EQ(p.bigEndian, c.bigEndian);
    EXPECT_EQ(p.timestamp, c.expectedTime);
    EXPECT_EQ(p.linkType, 249u);
    EXPECT_EQ(p.interface, 0);
    EXPECT_EQ(p.data, samplePacket);
    EXPECT_EQ(p.originalLength, 5);
    EXPECT_EQ(container.linkTypes, std::vector<std::uint32_t>{249});
    EXPECT_TRUE(container.notes.empty());
    EXPECT_TRUE(container.comments.empty());
    EXPECT_EQ(container.dropped, 0);
  }
}

TEST(PcapRecords, HeaderFaultsAndLinkTypeFlags) {
  const Bytes header = pcapHeader(false, microsecondMagic, 249);
  EXPECT_EQ(malformedText(Bytes(header.begin(), header.begin() + 23)), "the pcap file header is incomplete");
  EXPECT_EQ(malformedText(pcapHeader(false, microsecondMagic, 249, 3, 1)), "pcap version 3.1 isn't supported");
  EXPECT_EQ(malformedText(pcapHeader(true, nanosecondMagic, 249, 1, 0)), "pcap version 1.0 isn't supported");
  // Flags above bit 25 are not part of the link type.
  EXPECT_EQ(ContainerParser::parse(pcapHeader(false, microsecondMagic, 0xFC0000F9)).linkTypes,
            std::vector<std::uint32_t>{249});
}

TEST(PcapRecords, EndsOfFileAndPartialRecords) {
  const Bytes header = pcapHeader(false, microsecondMagic, 189);
  const CaptureContainer bare = ContainerParser::parse(header);
  EXPECT_TRUE(bare.packets.empty());
  EXPECT_TRUE(bare.notes.empty());

  for (std::size_t extra : {1u, 15u}) {
    // Made by concat, not resize: g++ 12 at -O3 (in a unity batch) warned
    // that the resize's fill could exceed any object.
    const Bytes file = concat({header, Bytes(extra, 0)});
    EXPECT_EQ(ContainerParser::parse(file).notes,
              std::vector<std::string>{
                  "The file ends in the middle of a packet record; the partial record was ignored."});
  }

  Bytes cut = concat({header, pcapRecord(false, 1, 2, samplePacket), pcapRecord(false, 3, 4, samplePacket)});
  cut.pop_back();
  const CaptureContainer partial = ContainerParser::parse(cut);
  EXPECT_EQ(partial.packets.size(), 1u);
  EXPECT_EQ(partial.notes,
            std::vector<std::string>{"The file ends in the middle of packet 2; the partial packet was ignored."});
}

TEST(PcapRecords, WireLengthIsNeverBelowCapturedLength) {
  const Bytes file = concat({pcapHeader(false, microsecondMagic, 249), pcapRecord(false, 0, 0, samplePacket, 2),
                             pcapRecord(false, 0, 0, samplePacket, 900)});
  const CaptureContainer c = ContainerParser::parse(file);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_EQ(c.packets[0].originalLength, 5);
  EXPECT_EQ(c.packets[1].originalLength, 900);
}

TEST(PcapRecords, RecordLengthLimit) {
  const std::int64_t limit = ContainerParser::maximumPcapRecordLength;
  Bytes file = concat({pcapHeader(false, microsecondMagic, 249), pcapRecord(false, 0, 0, samplePacket)});
  Writer record;
  record.u32(0).u32(0).u32(limit).u32(limit);
  file.insert(file.end(), record.bytes.begin(), record.bytes.end());
  file.resize(file.size() + limit);
  const CaptureContainer c = ContainerParser::parse(file);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_EQ(c.packets[1].data.size(), static_cast<std::size_t>(limit));
  EXPECT_TRUE(c.notes.empty());

  Writer tooLong;
  tooLong.u32(0).u32(0).u32(limit + 1).u32(limit + 1);
  const Bytes bad = concat({pcapHeader(false, microsecondMagic, 249), pcapRecord(false, 0, 0, samplePacket),
                            tooLong.bytes, Bytes(10, 0)});
  EXPECT_EQ(malformedText(bad), "packet 2 claims 67108865 bytes");
}

// Every structural fault of pcapng, with the offset of the block at fault.
TEST(PcapngBlocks, StructuralFaults) {
  const Bytes shb = sectionHeader(false);  // 28 bytes
  const Bytes idb = interfaceDescription(false, 249);
  const auto P = std::to_string(shb.size());
  const auto Q = std::to_string(shb.size() + idb.size());

  Bytes badMagic = shb;
  badMagic[8] = 0x11;
  Bytes badLength = concat({shb, block(false, 4, Bytes(4, 0))});
  badLength[shb.size() + 4] = 13;
  Bytes smallLength = concat({shb, block(false, 4, Bytes(4, 0))});
  smallLength[shb.size() + 4] = 8;
  Bytes mismatched = concat({shb, block(false, 4, Bytes(4, 0))});
  mismatched.back() = 0x01;
  Writer shortInterface;
  shortInterface.u16(249).u16(0);
  Writer shortSection;
  shortSection.u32(0x1A2B3C4D).u16(1).u16(0).u32(0);
  Writer shortPacket;
  shortPacket.u32(0).u32(0).u32(0).u32(0);
  Writer pastBlock;
  pastBlock.u32(0).u32(0).u32(0).u32(100).u32(100).raw(samplePacket);

  const std::pair<Bytes, std::string> cases[] = {
      {badMagic, "the section header at offset 0 has an invalid byte-order magic"},
      {badLength, "the block at offset " + P + " has an invalid length (13)"},
      {smallLength, "the block at offset " + P + " has an invalid length (8)"},
      {mismatched, "the block at offset " + P + " has mismatched length fields"},
      {block(false, 0x0A0D0D0A, shortSection.bytes), "the section header at offset 0 is too short"},
      {sectionHeader(false, {}, 2, 0), "pcapng version 2.0 isn't supported"},
      {sectionHeader(true, {}, 0, 9), "pcapng version 0.9 isn't supported"},
      {concat({shb, block(false, 1, shortInterface.bytes)}), "the interface description at offset " + P +
                                                                 " is too short"},
      {concat({shb, idb, block(false, 6, shortPacket.bytes)}), "the packet block at offset " + Q + " is too short"},
      {concat({shb, idb, block(false, 2, shortPacket.bytes)}), "the packet block at offset " + Q + " is too short"},
      {concat({shb, idb, enhancedPacket(false, 1, 0, samplePacket)}),
       "a packet at offset " + Q + " refers to interface 1, which isn't described"},
      {concat({shb, idb, block(false, 6, pastBlock.bytes)}), "packet data at offset " + Q + " runs past its block"},
      {concat({shb, idb, block(false, 3, {})}), "the simple packet block at offset " + Q + " is too short"},
      {concat({shb, simplePacket(false, samplePacket)}),
       "a simple packet at offset " + P + " comes before any interface description"},
      // Interfaces belong to their section.
      {concat({shb, idb, shb, enhancedPacket(false, 0, 0, samplePacket)}),
       "a packet at offset " + std::to_string(2 * shb.size() + idb.size()) +
           " refers to interface 0, which isn't described"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(malformedText(bytes), text);
}

TEST(PcapngBlocks, TruncationAndStrayBytesKeepEarlierPackets) {
  const Bytes start = concat({sectionHeader(false), interfaceDescription(false, 249),
                              enhancedPacket(false, 0, 1, samplePacket)});
  const std::vector<std::string> note{"The file ends in the middle of a block; the rest was ignored."};

  Bytes cut = concat({start, enhancedPacket(false, 0, 2, samplePacket)});
  cut.resize(cut.size() - 3);
  const CaptureContainer truncated = ContainerParser::parse(cut);
  EXPECT_EQ(truncated.packets.size(), 1u);
  EXPECT_EQ(truncated.notes, note);

  for (std::size_t stray : {1u, 11u}) {
    Bytes file = start;
    file.resize(file.size() + stray);
    const CaptureContainer c = ContainerParser::parse(file);
    EXPECT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.notes, note);
  }
  // Only the block start survives.
  const Bytes shb = sectionHeader(false);
  for (std::size_t size : {4u, 11u}) {
    const CaptureContainer c = ContainerParser::parse(Bytes(shb.begin(), shb.begin() + size));
    EXPECT_EQ(c.format, "pcapng");
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(c.notes, note);
  }
  EXPECT_TRUE(ContainerParser::parse(start).notes.empty());
}

TEST(PcapngBlocks, TimeResolutionsAndOffset) {
  struct Case {
    Bytes options;
    std::uint64_t ticks;
    std::optional<std::int64_t> expected;
  };
  Writer offset;
  offset.u64(static_cast<std::uint64_t>(-10));
  const Case cases[] = {
      {{}, 1500000, 1500000000},                                           // microseconds by default
      {option(false, 9, {0x09}), 1500000, 1500000},                        // nanoseconds
      {option(false, 9, {0x86}), 96, 1500000000},                          // 1/64 s
      {option(false, 9, {0x03}), 1500, 1500000000},                        // milliseconds
      {concat({option(false, 9, {0x03}), option(false, 9, {0x00})}), 2, 2000000000},  // the last one counts
      {concat({option(false, 14, offset.bytes)}), 11000000, 1000000000},   // 11 s less 10 s
  };
  for (const Case& c : cases) {
    const Bytes file = concat({sectionHeader(false), interfaceDescription(false, 249, concat({c.options, endOfOptions()})),
                               enhancedPacket(false, 0, c.ticks, samplePacket)});
    const CaptureContainer container = ContainerParser::parse(file);
    ASSERT_EQ(container.packets.size(), 1u);
    EXPECT_EQ(container.packets[0].timestamp, c.expected) << c.ticks;
  }
}

// Two sections of opposite byte order: the second section's interface 0 is
// its own first interface, numbered on from the first section's.
TEST(PcapngBlocks, SectionsNumberInterfacesAcrossTheFile) {
  const Bytes file = concat({
      sectionHeader(false),
      interfaceDescription(false, 249),
      interfaceDescription(false, 1),
      enhancedPacket(false, 1, 5, samplePacket),
      sectionHeader(true),
      interfaceDescription(true, 220, option(true, 9, {0x09})),
      interfaceDescription(true, 249),
      enhancedPacket(true, 0, 7, samplePacket),
      obsoletePacket(true, 1, 9, samplePacket),
  });
  const CaptureContainer c = ContainerParser::parse(file);
  ASSERT_EQ(c.packets.size(), 3u);
  EXPECT_EQ(c.packets[0].interface, 1);
  EXPECT_EQ(c.packets[0].linkType, 1u);
  EXPECT_FALSE(c.packets[0].bigEndian);
  EXPECT_EQ(c.packets[1].interface, 2);
  EXPECT_EQ(c.packets[1].linkType, 220u);
  EXPECT_TRUE(c.packets[1].bigEndian);
  EXPECT_EQ(c.packets[1].timestamp, 7);
  EXPECT_EQ(c.packets[2].interface, 3);
  EXPECT_EQ(c.packets[2].timestamp, 9000);
  EXPECT_EQ(c.linkTypes, (std::vector<std::uint32_t>{249, 1, 220}));
}

TEST(PcapngBlocks, SimplePacketsBorrowTheLastTime) {
  const Bytes file = concat({
      sectionHeader(false),
      interfaceDescription(false, 249, {}, 3),
      simplePacket(false, samplePacket),       // no time yet
      enhancedPacket(false, 0, 42, samplePacket),
      simplePacket(false, samplePacket, 4),    // the wire length is smaller
      simplePacket(false, samplePacket, 800),
  });
  const CaptureContainer c = ContainerParser::parse(file);
  ASSERT_EQ(c.packets.size(), 4u);
  EXPECT_EQ(c.packets[0].timestamp, std::nullopt);
  EXPECT_EQ(c.packets[0].data, (Bytes{1, 2, 3}));  // cut at the snap length
  EXPECT_EQ(c.packets[2].timestamp, 42000);
  EXPECT_EQ(c.packets[2].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(c.packets[2].originalLength, 4);
  EXPECT_EQ(c.packets[3].originalLength, 800);
  EXPECT_EQ(c.notes, std::vector<std::string>{
                         "3 packets came from Simple Packet Blocks, which carry no timestamp; each was given the "
                         "time of the packet before it."});
}

TEST(PcapngBlocks, DropCountersAndSkippedBlocks) {
  const Bytes file = concat({
      sectionHeader(false),
      interfaceDescription(false, 249),
      interfaceDescription(false, 249),
      interfaceStatistics(false, 0, 5),
      interfaceStatistics(false, 0, 7),  // replaces 5
      interfaceStatistics(false, 1, 10),
      interfaceStatistics(false, 9, 1000),  // no such interface
      block(false, 4, Bytes(8, 0)),         // name resolution
      block(false, 0x0BAD, Bytes(12, 1)),   // custom
      block(false, 0x0000000A, Bytes(4, 2)),  // decryption secrets
  });
  const CaptureContainer c = ContainerParser::parse(file);
  EXPECT_EQ(c.dropped, 17);
  EXPECT_TRUE(c.notes.empty());
  EXPECT_EQ(c.linkTypes, std::vector<std::uint32_t>{249});

  const Bytes saturated = concat({sectionHeader(false), interfaceDescription(false, 249),
                                  interfaceDescription(false, 249), interfaceStatistics(false, 0, ~std::uint64_t{0}),
                                  interfaceStatistics(false, 1, 3)});
  EXPECT_EQ(ContainerParser::parse(saturated).dropped, std::numeric_limits<std::int64_t>::max());
}

TEST(PcapngBlocks, SectionComments) {
  const Bytes long_(600, 'x');
  const Bytes invalid{'a', 0xFF, 'b'};
  const Bytes options = concat({option(false, 1, {'o', 'n', 'e'}), option(false, 1, {}), option(false, 1, invalid),
                                option(false, 1, long_), option(false, 2, {'h', 'w'}), endOfOptions()});
  const CaptureContainer c = ContainerParser::parse(concat({sectionHeader(false, options),
                                                            sectionHeader(true, option(true, 1, {'t', 'w', 'o'}))}));
  ASSERT_EQ(c.comments.size(), 4u);
  EXPECT_EQ(c.comments[0], "one");
  EXPECT_EQ(c.comments[1], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(c.comments[2], std::string(512, 'x'));
  EXPECT_EQ(c.comments[3], "two");
}

TEST(PcapngOptions, WalkStopsAtTheEndMarkerOrAnOverrun) {
  const Bytes bytes = concat({option(false, 2, {1, 2, 3, 4, 5}), option(true, 3, {}), endOfOptions(),
                              option(false, 4, {9})});
  const auto options = ContainerParser::parseOptions(bytes, false, 0, static_cast<std::int64_t>(bytes.size()));
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (ContainerParser::Option{2, {1, 2, 3, 4, 5}}));
  EXPECT_EQ(options[1].code, 0x0300);  // read little-endian
  // A value that runs past the end stops the walk.
  EXPECT_TRUE(ContainerParser::parseOptions(bytes, false, 0, 8).empty());
  EXPECT_TRUE(ContainerParser::parseOptions(bytes, false, 0, 3).empty());
  EXPECT_TRUE(ContainerParser::parseOptions(bytes, false, 100, 200).empty());
}

TEST(InterfaceTime, ConversionsAndOverflow) {
  using Interface = ContainerParser::Interface;
  constexpr std::uint64_t all = ~std::uint64_t{0};
  struct Case {
    Resolution resolution;
    std::int64_t offsetSeconds;
    std::uint64_t ticks;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {Resolution::decimal(0), 0, 3, 3000000000},
      {Resolution::decimal(9), 0, 123, 123},
      {Resolution::decimal(12), 0, 123456, 123},
      {Resolution::decimal(28), 0, all, 1},              // 1.8e19 / 1e19
      {Resolution::decimal(29), 0, all, 0},
      {Resolution::decimal(127), 0, all, 0},
      {Resolution::decimal(0), 0, all / 10, std::nullopt},  // does not fit in 64 bits
      {Resolution::decimal(9), 0, std::uint64_t{1} << 63, std::nullopt},  // 2^63
      {Resolution::decimal(9), 0, (std::uint64_t{1} << 63) - 1, std::numeric_limits<std::int64_t>::max()},
      {Resolution::binary(0), 0, 2, 2000000000},
      {Resolution::binary(1), 0, 3, 1500000000},
      {Resolution::binary(10), 0, 1, 976562},            // floor(1e9 / 1024)
      {Resolution::binary(63), 0, all, 1999999999},
      {Resolution::binary(64), 0, all, 999999999},
      {Resolution::binary(127), 0, all, 0},
      {Resolution::binary(2), 0, all, std::nullopt},     // seconds × 1e9 overflow
      {Resolution::decimal(6), -5, 1000000, -4000000000},
      {Resolution::decimal(6), std::numeric_limits<std::int64_t>::max() / 1000, 0, std::nullopt},
      {Resolution::decimal(9), 9223372036, 854775807, std::numeric_limits<std::int64_t>::max()},
      {Resolution::decimal(9), 9223372036, 854775808, std::nullopt},  // the sum overflows
      {Resolution::decimal(9), -9223372036, 0, -9223372036000000000},
  };
  for (const Case& c : cases) {
    Interface interface;
    interface.resolution = c.resolution;
    interface.offsetSeconds = c.offsetSeconds;
    EXPECT_EQ(interface.nanoseconds(c.ticks), c.expected)
        << (c.resolution.base == Resolution::Base::binary ? "binary " : "decimal ") << c.resolution.exponent << " "
        << c.ticks;
  }
}

// A packet whose time does not fit borrows the time of the packet before it.
TEST(InterfaceTime, UnusableTimesBorrowTheLastOne) {
  const Bytes file = concat({sectionHeader(false), interfaceDescription(false, 249, option(false, 9, {0x00})),
                             enhancedPacket(false, 0, 1, samplePacket),
                             enhancedPacket(false, 0, ~std::uint64_t{0}, samplePacket)});
  const CaptureContainer c = ContainerParser::parse(file);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_EQ(c.packets[1].timestamp, 1000000000);
}

TEST(ContainerProgress, ReportsEvery1024thRecordAndStopsWhenCancelled) {
  Bytes pcap = pcapHeader(false, microsecondMagic, 249);
  Bytes pcapng = concat({sectionHeader(false), interfaceDescription(false, 249)});
  for (int i = 0; i < 3000; ++i) {
    const Bytes record = pcapRecord(false, 0, 0, samplePacket);
    pcap.insert(pcap.end(), record.begin(), record.end());
    const Bytes packet = enhancedPacket(false, 0, 0, samplePacket);
    pcapng.insert(pcapng.end(), packet.begin(), packet.end());
  }
  for (const Bytes* file : {&pcap, &pcapng}) {
    std::vector<double> fractions;
    const auto c = ContainerParser::parse(*file, [&](double f) { fractions.push_back(f); });
    EXPECT_EQ(c.packets.size(), 3000u);
    ASSERT_EQ(fractions.size(), 2u);  // before items 1024 and 2048
    EXPECT_GT(fractions[0], 0.3);
    EXPECT_LT(fractions[0], fractions[1]);
    EXPECT_LT(fractions[1], 0.7);

    std::stop_source stop;
    int reports = 0;
    EXPECT_THROW(ContainerParser::parse(
                     *file,
                     [&](double) {
                       ++reports;
                       stop.request_stop();
                     },
                     stop.get_token()),
                 CancellationFailure);
    EXPECT_EQ(reports, 1);
  }
}

TEST(ContainerParserNames, LinkTypeNames) {
  const std::pair<std::uint32_t, std::string> names[] = {
      {0, "Null/Loopback"},       {1, "Ethernet"},
      {101, "Raw IP"},            {105, "IEEE 802.11"},
      {113, "Linux cooked"},      {127, "IEEE 802.11 Radiotap"},
      {147, "Private use"},       {162, "Private use"},
      {163, "unknown"},           {186, "USB (FreeBSD)"},
      {187, "Bluetooth HCI H4"},  {189, "USB Linux"},
      {201, "Bluetooth HCI H4 with phdr"}, {220, "USB Linux mmapped"},
      {228, "IPv4"},              {229, "IPv6"},
      {249, "USBPcap"},           {266, "USB Darwin"},
      {276, "Linux cooked v2"},   {288, "USB 2.0 packets"},
      {293, "USB 2.0 packets"},   {295, "USB 2.0 packets"},
      {296, "unknown"},           {0xFFFFFFFF, "unknown"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(ContainerParser::linkTypeName(type), name) << type;
}

TEST(CaptureBytes, ReadsAndSlicesStayInside) {
  const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(readUnsigned(b, 0, 2, false), 0x0201u);
  EXPECT_EQ(readUnsigned(b, 0, 2, true), 0x0102u);
  EXPECT_EQ(readUnsigned(b, 1, 8, false), 0x0908070605040302u);
  EXPECT_EQ(readUnsigned(b, 9, 0, false), 0u);
  EXPECT_EQ(readUnsigned(b, 2, 9, false), std::nullopt);
  EXPECT_EQ(readUnsigned(b, 8, 2, false), std::nullopt);
  EXPECT_EQ(readUnsigned(b, -1, 1, false), std::nullopt);
  EXPECT_EQ(readUnsigned(b, std::numeric_limits<std::int64_t>::max(), 8, false), std::nullopt);

  EXPECT_EQ(sliceBytes(b, 7, 10), (Bytes{0x08, 0x09}));
  EXPECT_EQ(sliceBytes(b, 2, 1), Bytes{0x03});
  EXPECT_TRUE(sliceBytes(b, 9, 1).empty());
  EXPECT_TRUE(sliceBytes(b, -1, 3).empty());
  EXPECT_TRUE(sliceBytes(b, 0, 0).empty());
  EXPECT_TRUE(sliceBytes(b, 0, -4).empty());
  EXPECT_EQ(sliceBytes(b, 8, std::numeric_limits<std::int64_t>::max()), Bytes{0x09});
}

}  // namespace container_parser_test
}  // namespace pollwick
