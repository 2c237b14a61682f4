// The breakdown of a control transfer's setup stage: the eight rows, the
// standard request table, the basis, and the data and status stages.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/discovery_decoders/control_transfer_decoding.hpp"

namespace pollwick {
namespace control_transfer_decoding_test {

using Decoding = ControlTransferDecoding;
using Basis = Decoding::Basis;
using DataStage = Decoding::DataStage;

SetupPacket packet(std::array<std::uint8_t, 8> bytes) { return *SetupPacket::fromBytes(bytes); }

Decoding decode(std::array<std::uint8_t, 8> bytes, std::optional<std::int64_t> actual = std::nullopt,
                std::optional<std::uint8_t> interfaceClass = std::nullopt) {
  return Decoding::decode(packet(bytes), actual, interfaceClass);
}

TEST(ControlTransferDecoding, DeviceDescriptorRequestGivesEveryRow) {
  const Decoding d = decode({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, 18);
  const std::vector<Decoding::Field> expected{
      {"bmRequestType", 0, 1, "0x80", "Device-to-host, Standard, Device"},
      {"  D7 Direction", 0, 1, "1", "Device-to-host"},
      {"  D6..5 Type", 0, 1, "0", "Standard"},
      {"  D4..0 Recipient", 0, 1, "0", "Device"},
      {"bRequest", 1, 1, "0x06", "GET_DESCRIPTOR"},
      {"wValue", 2, 2, "0x0100", "Device, index 0"},
      {"wIndex", 4, 2, "0x0000", "Zero"},
      {"wLength", 6, 2, "0x0012", "18 bytes"},
  };
  EXPECT_EQ(d.fields, expected);
  EXPECT_EQ(d.basis, Basis::usbStandard("9.4.3"));
  EXPECT_EQ(d.dataStage, DataStage::deviceToHost(18, 18));
  EXPECT_EQ(d.statusStageDirection, TransferDirection::hostToDevice);
  EXPECT_EQ(d.setup, packet({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}));
}

struct StandardCase {
  std::array<std::uint8_t, 8> bytes;
  std::string bRequest;
  std::string wValue;
  std::string wIndex;
  std::optional<std::string> section;  // absent: the basis is `reserved`
};

// The bRequest, wValue and wIndex meanings of standard requests.
TEST(ControlTransferDecoding, StandardRequestTable) {
  const std::vector<StandardCase> cases{
      {{0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00},
       "GET_DESCRIPTOR",
       "String, index 2",
       "Language ID 0x0409 (English (United States))",
       "9.4.3"},
      {{0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00}, "GET_DESCRIPTOR", "String, index 0", "Zero", "9.4.3"},
      // The language table asked for with a non-zero wIndex: the number only.
      {{0x80, 0x06, 0x00, 0x03, 0x09, 0x04, 0xFF, 0x00}, "GET_DESCRIPTOR", "String, index 0", "1033", "9.4.3"},
      {{0x80, 0x06, 0x01, 0x03, 0x07, 0x04, 0xFF, 0x00},
       "GET_DESCRIPTOR",
       "String, index 1",
       "Language ID 0x0407 (German)",
       "9.4.3"},
      {{0x80, 0x06, 0x01, 0x03, 0x34, 0x12, 0xFF, 0x00},
       "GET_DESCRIPTOR",
       "String, index 1",
       "Language ID 0x1234 (Language 0x1234)",
       "9.4.3"},
      {{0x80, 0x06, 0x00, 0x77, 0x00, 0x00, 0x40, 0x00}, "GET_DESCRIPTOR", "Unknown, index 0", "Zero", "9.4.3"},
      {{0x00, 0x07, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00}, "SET_DESCRIPTOR", "Configuration, index 0", "Zero", "9.4.8"},
      {{0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, "SET_CONFIGURATION", "Configuration value 1", "Zero", "9.4.7"},
      // Only the low byte of wValue is the configuration value.
      {{0x00, 0x09, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}, "SET_CONFIGURATION", "Configuration value 2", "Zero", "9.4.7"},
      {{0x02, 0x01, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00}, "CLEAR_FEATURE", "ENDPOINT_HALT", "Endpoint 0x81", "9.4.1"},
      {{0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
       "CLEAR_FEATURE",
       "DEVICE_REMOTE_WAKEUP",
       "Device (0)",
       "9.4.1"},
      {{0x00, 0x03, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00}, "SET_FEATURE", "TEST_MODE", "1024", "9.4.9"},
      {{0x01, 0x03, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00}, "SET_FEATURE", "Feature selector 7", "Interface 2", "9.4.9"},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, "GET_STATUS", "Zero", "Device (0)", "9.4.5"},
      {{0x80, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00}, "GET_STATUS", "Zero", "5", "9.4.5"},
      // The interface recipient reads only the low byte of wIndex.
      {{0x81, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x00}, "GET_STATUS", "Zero", "Interface 3", "9.4.5"},
      {{0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, "GET_STATUS", "Zero", "Device (0)", "9.4.5"},
      {{0x00, 0x05, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x00}, "SET_ADDRESS", "Device address 44", "Zero", "9.4.6"},
      {{0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, "GET_CONFIGURATION", "Zero", "Zero", "9.4.2"},
      {{0x81, 0x0A, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00}, "GET_INTERFACE", "Zero", "Interface 258", "9.4.4"},
      {{0x01, 0x0B, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}, "SET_INTERFACE", "Alternate setting 1", "Interface 2", "9.4.10"},
      {{0x82, 0x0C, 0x00, 0x00, 0x83, 0x00, 0x02, 0x00}, "SYNCH_FRAME", "Zero", "Endpoint 0x83", "9.4.11"},
      // "Zero" whatever the field holds.
      {{0x80, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, "GET_CONFIGURATION", "Zero", "Zero", "9.4.2"},
      {{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0x02", "", "", std::nullopt},
      {{0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0x04", "", "", std::nullopt},
      {{0x80, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0x0D", "", "", std::nullopt},
      {{0x80, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0xFF", "", "", std::nullopt},
  };
  for (const StandardCase& c : cases) {
    const Decoding d = decode(c.bytes);
    SCOPED_TRACE(d.fields[0].raw + " " + d.fields[4].raw + " " + d.fields[5].raw + " " + d.fields[6].raw);
    ASSERT_EQ(d.fields.size(), 8u);
    EXPECT_EQ(d.fields[4].meaning, c.bRequest);
    EXPECT_EQ(d.fields[5].meaning, c.wValue);
    EXPECT_EQ(d.fields[6].meaning, c.wIndex);
    EXPECT_EQ(d.basis, c.section ? Basis::usbStandard(*c.section) : Basis::reserved());
    const auto meanings = Decoding::standardRequestMeanings(c.bytes[0], c.bytes[1], d.setup.wValue, d.setup.wIndex);
    EXPECT_EQ(meanings.wValueMeaning, c.wValue);
    EXPECT_EQ(meanings.wIndexMeaning, c.wIndex);
    EXPECT_EQ(meanings.section, c.section);
  }
}

TEST(ControlTransferDecoding, RequestWithoutDataHasAnInStatusStage) {
  const Decoding d = decode({0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0);
  EXPECT_EQ(d.dataStage, DataStage::none());
  EXPECT_EQ(d.statusStageDirection, TransferDirection::deviceToHost);
  EXPECT_EQ(d.fields[7].raw, "0x0000");
  EXPECT_EQ(d.fields[7].meaning, "0 bytes");
  EXPECT_EQ(decode({0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}).fields[7].meaning, "1 bytes");
}

TEST(ControlTransferDecoding, VendorRequestKeepsRawValuesOnly) {
  const Decoding d = decode({0xC0, 0x01, 0x34, 0x12, 0x00, 0x00, 0x04, 0x00});
  EXPECT_EQ(d.fields[0].meaning, "Device-to-host, Vendor, Device");
  EXPECT_EQ(d.fields[2].meaning, "Vendor");
  EXPECT_EQ(d.fields[4].raw, "0x01");
  EXPECT_EQ(d.fields[5].raw, "0x1234");
  for (std::size_t row : {4u, 5u, 6u}) EXPECT_EQ(d.fields[row].meaning, "") << row;
  EXPECT_EQ(d.fields[7].meaning, "4 bytes");
  EXPECT_EQ(d.basis, Basis::vendorUnconfirmed());
  EXPECT_EQ(d.dataStage, DataStage::deviceToHost(4, std::nullopt));
  EXPECT_EQ(d.statusStageDirection, TransferDirection::hostToDevice);
}

TEST(ControlTransferDecoding, ClassRequestNamesTheClassWhenGiven) {
  const Decoding unknown = decode({0x21, 0x20, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
  EXPECT_EQ(unknown.basis, Basis::classSpecific("Unknown class"));
  EXPECT_EQ(unknown.dataStage, DataStage::hostToDevice(7));
  EXPECT_EQ(unknown.statusStageDirection, TransferDirection::deviceToHost);
  EXPECT_EQ(unknown.fields[0].meaning, "Host-to-device, Class, Interface");
  EXPECT_EQ(unknown.fields[4].meaning, "");

  EXPECT_EQ(decode({0x21, 0x20, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00}, std::nullopt, 0x0A).basis,
            Basis::classSpecific("CDC Data"));
  EXPECT_EQ(decode({0xA1, 0x03, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00}, 6, 0xFE).basis,
            Basis::classSpecific("Application Specific"));
  // A class code without a name.
  EXPECT_EQ(decode({0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, std::nullopt, 0x42).basis,
            Basis::classSpecific("Unassigned"));
  // The interface class plays no part in other request types.
  EXPECT_EQ(decode({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, 18, 0x0A).basis, Basis::usbStandard("9.4.3"));
}

TEST(ControlTransferDecoding, ReservedTypeAndRecipient) {
  const Decoding d = decode({0x65, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(d.fields[0].meaning, "Host-to-device, Reserved, Other");
  EXPECT_EQ(d.fields[2].raw, "3");
  EXPECT_EQ(d.fields[2].meaning, "Reserved");
  EXPECT_EQ(d.fields[3].raw, "5");
  EXPECT_EQ(d.fields[3].meaning, "Reserved");
  EXPECT_EQ(d.basis, Basis::reserved());
  // Recipient 3 is "Other" in both rows; 31 is the highest recipient.
  const Decoding other = decode({0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(other.fields[3].meaning, "Other");
  EXPECT_EQ(other.fields[6].meaning, "Device (0)");
  const Decoding highest = decode({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(highest.fields[0].meaning, "Device-to-host, Reserved, Other");
  EXPECT_EQ(highest.fields[1].raw, "1");
  EXPECT_EQ(highest.fields[3].raw, "31");
  EXPECT_EQ(highest.fields[3].meaning, "Reserved");
}

TEST(ControlTransferDecoding, ActualLengthIsCarriedUnchanged) {
  EXPECT_EQ(decode({0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00}, 4096).dataStage,
            DataStage::deviceToHost(9, 4096));
  EXPECT_EQ(decode({0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}).dataStage,
            DataStage::deviceToHost(65535, std::nullopt));
  // An OUT data stage ignores it.
  EXPECT_EQ(decode({0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, 3).dataStage, DataStage::hostToDevice(16));
}

// Every packet gives eight rows at fixed offsets, and equal decodings hash
// alike.
TEST(ControlTransferDecoding, EveryPacketGivesEightRowsAndHashesConsistently) {
  std::unordered_set<ControlTransferDecoding> seen;
  const std::array<std::int64_t, 8> offsets{0, 0, 0, 0, 1, 2, 4, 6};
  const std::array<std::int64_t, 8> sizes{1, 1, 1, 1, 1, 2, 2, 2};
  for (int type = 0; type < 256; ++type) {
    for (int request : {0, 2, 6, 12, 13, 255}) {
      const auto t = static_cast<std::uint8_t>(type);
      const auto r = static_cast<std::uint8_t>(request);
      const Decoding d = decode({t, r, 0x01, 0x03, 0x09, 0x04, 0x02, 0x00}, 2);
      ASSERT_EQ(d.fields.size(), 8u);
      for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(d.fields[i].offset, offsets[i]);
        EXPECT_EQ(d.fields[i].size, sizes[i]);
      }
      EXPECT_EQ(hashValue(d), hashValue(decode({t, r, 0x01, 0x03, 0x09, 0x04, 0x02, 0x00}, 2)));
      EXPECT_TRUE(seen.insert(d).second);
    }
  }
  EXPECT_NE(decode({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, 18),
            decode({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, 17));
}

}  // namespace control_transfer_decoding_test
}  // namespace pollwick
