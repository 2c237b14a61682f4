#include "pollwick/usb_decoding/dfu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {
namespace dfu_tests {

using namespace decoder_testing;

TEST(DFUNames, Tables) {
  EXPECT_EQ(DFU::protocolName(1), "Runtime");
  EXPECT_EQ(DFU::protocolName(2), "DFU mode");
  EXPECT_EQ(DFU::protocolName(0), std::nullopt);
  EXPECT_EQ(DFU::protocolName(3), std::nullopt);

  EXPECT_EQ(DFU::requestName(0), "DFU_DETACH");
  EXPECT_EQ(DFU::requestName(3), "DFU_GETSTATUS");
  EXPECT_EQ(DFU::requestName(6), "DFU_ABORT");
  EXPECT_EQ(DFU::requestName(7), std::nullopt);

  EXPECT_EQ(DFU::knownStatusName(0x00), "OK");
  EXPECT_EQ(DFU::knownStatusName(0x05), "errCHECK_ERASED");
  EXPECT_EQ(DFU::knownStatusName(0x0F), "errSTALLEDPKT");
  EXPECT_EQ(DFU::knownStatusName(0x10), std::nullopt);
  EXPECT_EQ(DFU::statusText(0x0A), "errFIRMWARE");
  EXPECT_EQ(DFU::statusText(0x10), "Undefined status 0x10");
  EXPECT_EQ(DFU::statusText(0x2A), "Undefined status 0x2A");
  EXPECT_EQ(DFU::statusDescription(0x09),
            "Received DFU_DNLOAD with wLength = 0, but device does not think it has all of the data yet.");
  EXPECT_EQ(DFU::statusDescription(0x0F), "Device stalled an unexpected request.");
  EXPECT_EQ(DFU::statusDescription(0x2A), "Not defined in DFU 1.1.");

  EXPECT_EQ(DFU::knownStateName(0), "appIDLE");
  EXPECT_EQ(DFU::knownStateName(8), "dfuMANIFEST-WAIT-RESET");
  EXPECT_EQ(DFU::knownStateName(10), "dfuERROR");
  EXPECT_EQ(DFU::knownStateName(11), std::nullopt);
  EXPECT_EQ(DFU::stateName(5), "dfuDNLOAD-IDLE");
  EXPECT_EQ(DFU::stateName(11), "Undefined state 11");
  EXPECT_EQ(DFU::stateName(200), "Undefined state 200");

  EXPECT_EQ(DFU::dfuseCommandName(0x00), "Get Commands");
  EXPECT_EQ(DFU::dfuseCommandName(0x21), "Set Address Pointer");
  EXPECT_EQ(DFU::dfuseCommandName(0x41), "Erase");
  EXPECT_EQ(DFU::dfuseCommandName(0x92), "Read Unprotect");
  EXPECT_EQ(DFU::dfuseCommandName(0x01), std::nullopt);

  EXPECT_EQ(DFU::interfaceClass, 0xFE);
  EXPECT_EQ(DFU::interfaceSubclass, 0x01);
  EXPECT_EQ(DFU::functionalDescriptorType, 0x21);
  EXPECT_EQ(DFU::specification, "DFU 1.1");
}

TEST(DFUStatus, ParsesAndSummarises) {
  const auto ok = DFU::Status::fromBytes(hexBytes("00 F4 01 00 02 00"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (DFU::Status{0, 500, 2, 0}));
  EXPECT_EQ(ok->summary(), "OK, dfuIDLE, poll 500 ms");

  const auto firmware = DFU::Status::fromBytes(hexBytes("0A 00 00 01 0A 00 FF"));
  ASSERT_TRUE(firmware);
  EXPECT_EQ(firmware->pollTimeoutMs, 65536u);
  EXPECT_EQ(firmware->summary(), "errFIRMWARE, dfuERROR, poll 65536 ms");
  EXPECT_EQ(DFU::Status::fromBytes(hexBytes("00 64 00 00 02 00"))->summary(), "OK, dfuIDLE, poll 100 ms");
  EXPECT_EQ(DFU::Status::fromBytes(hexBytes("FF FF FF FF FF 07"))->summary(),
            "Undefined status 0xFF, Undefined state 255, poll 16777215 ms");
  EXPECT_EQ(DFU::Status::fromBytes(hexBytes("00 F4 01 00 02")), std::nullopt);
  EXPECT_EQ(DFU::Status::fromBytes(Bytes{}), std::nullopt);
}

TEST(DFUFunctionalDescriptorRecord, Parses) {
  const auto dfuse = DFU::FunctionalDescriptor::fromBytes(hexBytes("09 21 0B FF 00 00 04 1A 01"));
  ASSERT_TRUE(dfuse);
  EXPECT_EQ(*dfuse, (DFU::FunctionalDescriptor{0x0B, 255, 1024, std::uint16_t{0x011A}}));
  EXPECT_TRUE(dfuse->isDfuSe());
  EXPECT_TRUE(dfuse->canDownload());
  EXPECT_TRUE(dfuse->canUpload());
  EXPECT_FALSE(dfuse->isManifestationTolerant());
  EXPECT_TRUE(dfuse->willDetach());

  const auto shortLength = DFU::FunctionalDescriptor::fromBytes(hexBytes("07 21 0B FF 00 00 04 1A 01"));
  ASSERT_TRUE(shortLength);
  EXPECT_EQ(shortLength->dfuVersion, std::nullopt);
  EXPECT_FALSE(shortLength->isDfuSe());
  EXPECT_EQ(DFU::FunctionalDescriptor::fromBytes(hexBytes("09 21 0B FF 00 00 04"))->dfuVersion, std::nullopt);
  EXPECT_EQ(DFU::FunctionalDescriptor::fromBytes(hexBytes("09 21 0B FF 00 00 04 1A"))->dfuVersion, std::nullopt);
  EXPECT_FALSE(DFU::FunctionalDescriptor::fromBytes(hexBytes("09 21 04 FF 00 00 04 10 01"))->isDfuSe());
  EXPECT_TRUE(DFU::FunctionalDescriptor::fromBytes(hexBytes("09 21 04 FF 00 00 04 10 01"))->isManifestationTolerant());
  EXPECT_EQ(DFU::FunctionalDescriptor::fromBytes(hexBytes("09 24 0B FF 00 00 04 1A 01")), std::nullopt);
  EXPECT_EQ(DFU::FunctionalDescriptor::fromBytes(hexBytes("09 21 0B FF 00 00")), std::nullopt);
}

TEST(DFURecords, JSONAndHash) {
  const DFU::Status status{0x0A, 65536, 10, 3};
  const nlohmann::json statusJSON = status.toJSON();
  EXPECT_EQ(statusJSON, nlohmann::json::parse(R"({"status":10,"pollTimeoutMs":65536,"state":10,"iString":3})"));
  EXPECT_EQ(DFU::Status::fromJSON(json::In(statusJSON)), status);

  const DFU::FunctionalDescriptor withVersion{0x0B, 255, 1024, std::uint16_t{0x011A}};
  const DFU::FunctionalDescriptor withoutVersion{0x0B, 255, 1024, std::nullopt};
  const nlohmann::json versionJSON = withVersion.toJSON();
  const nlohmann::json noVersionJSON = withoutVersion.toJSON();
  EXPECT_EQ(versionJSON["dfuVersion"], 0x011A);
  EXPECT_FALSE(noVersionJSON.contains("dfuVersion"));
  EXPECT_EQ(DFU::FunctionalDescriptor::fromJSON(json::In(versionJSON)), withVersion);
  EXPECT_EQ(DFU::FunctionalDescriptor::fromJSON(json::In(noVersionJSON)), withoutVersion);

  // Strict reading: out of range, missing keys and fractions fail.
  const nlohmann::json bad[] = {
      nlohmann::json::parse(R"({"status":256,"pollTimeoutMs":0,"state":0,"iString":0})"),
      nlohmann::json::parse(R"({"status":0,"pollTimeoutMs":0,"state":0})"),
      nlohmann::json::parse(R"({"status":0,"pollTimeoutMs":1.5,"state":0,"iString":0})"),
  };
  for (const auto& j : bad) EXPECT_THROW(DFU::Status::fromJSON(json::In(j)), json::JSONFailure) << j.dump();
  const nlohmann::json badVersion =
      nlohmann::json::parse(R"({"attributes":0,"detachTimeoutMs":0,"transferSize":0,"dfuVersion":70000})");
  EXPECT_THROW(DFU::FunctionalDescriptor::fromJSON(json::In(badVersion)), json::JSONFailure);

  std::unordered_set<DFU::FunctionalDescriptor> set{withVersion, withoutVersion, withVersion};
  EXPECT_EQ(set.size(), 2u);
  std::unordered_set<DFU::Status> statuses{status, status, DFU::Status{}};
  EXPECT_EQ(statuses.size(), 2u);
}

ParsedDescriptor decodeDFU(const Bytes& bytes, std::optional<std::int64_t> length = std::nullopt) {
  return DescriptorParser::decodeDFUFunctional(ByteReader(bytes), 0,
                                               length.value_or(static_cast<std::int64_t>(bytes.size())));
}

TEST(DFUFunctionalDescriptor, DecodesDfuSe) {
  const ParsedDescriptor d = decodeDFU(hexBytes("09 21 0B FF 00 00 04 1A 01"));
  EXPECT_EQ(identity(d), "classSpecificInterface | DFU Functional Descriptor | DFU 1.1 §4.1.3");
  EXPECT_EQ(d.summary, "download · upload · 1024 B blocks · DFU 1.1a");
  EXPECT_TRUE(d.issues.empty());
  const std::vector<DescriptorField> expected{
      {"bLength", 0, 1, 9, "9", "Size of this descriptor in bytes (9).", "UInt8", {}},
      {"bDescriptorType", 1, 1, 0x21, "0x21", "HID descriptor type.", "UInt8", {}},
      {"bmAttributes", 2, 1, 0x0B, "0x0B", "DFU capabilities (DFU 1.1 Table 4.2).", "UInt8",
       {{"bitCanDnload", 0, 1, 1, "Download capable.", false, std::nullopt},
        {"bitCanUpload", 1, 1, 1, "Upload capable.", false, std::nullopt},
        {"bitManifestationTolerant", 2, 1, 0, "Must see a bus reset after manifestation.", false, std::nullopt},
        {"bitWillDetach", 3, 1, 1, "Detaches and re-attaches itself after DFU_DETACH.", false, std::nullopt},
        {"Bits 7..4", 4, 4, 0, "Reserved.", true, std::nullopt}}},
      {"wDetachTimeOut", 3, 2, 255, "255 ms", "Longest time the device waits for a USB reset after DFU_DETACH: 255 ms.",
       "UInt16 LE", {}},
      {"wTransferSize", 5, 2, 1024, "1024",
       "Largest number of bytes the device accepts per control-write (DNLOAD/UPLOAD block): 1024.", "UInt16 LE", {}},
      {"bcdDFUVersion", 7, 2, 0x011A, "1.1a", "DFU 1.1a: ST DfuSe extension (ST AN3156).", "BCD", {}},
  };
  EXPECT_EQ(d.fields, expected);

  const ParsedDescriptor plain = decodeDFU(hexBytes("09 21 04 FF 00 00 04 10 01"));
  EXPECT_EQ(fieldNamed(plain, "bcdDFUVersion").meaning, "DFU specification release 1.10.");
  EXPECT_EQ(plain.summary, "1024 B blocks · DFU 1.10");
  const auto& runs = fieldNamed(plain, "bmAttributes").bits;
  EXPECT_EQ(runs[0].meaning, "Not download capable.");
  EXPECT_EQ(runs[1].meaning, "Not upload capable.");
  EXPECT_EQ(runs[2].meaning, "Can communicate over USB after manifestation.");
  EXPECT_EQ(runs[3].meaning, "Waits for a USB reset after DFU_DETACH.");
}

TEST(DFUFunctionalDescriptor, LengthsAndReservedBits) {
  struct Row {
    const char* hex;
    std::optional<std::int64_t> available;
    std::vector<DescriptorIssue> issues;
    Names fields;
    const char* summary;
  };
  const std::string ref = "DFU 1.1 §4.1.3";
  const Names dfu10{"bLength", "bDescriptorType", "bmAttributes", "wDetachTimeOut", "wTransferSize"};
  Names dfu11 = dfu10;
  dfu11.push_back("bcdDFUVersion");
  const Row rows[] = {
      {"07 21 03 FF 00 00 04", std::nullopt,
       {{IssueSeverity::info, "bLength is 7: a DFU 1.0 descriptor without bcdDFUVersion.", 0, 1, ref}}, dfu10,
       "download · upload · 1024 B blocks"},
      {"08 21 03 FF 00 00 04 10", std::nullopt,
       {{IssueSeverity::warning, "bLength is 8: bcdDFUVersion needs 2 bytes, only one is present.", 0, 1, ref}},
       dfu10, "download · upload · 1024 B blocks"},
      {"0C 21 03 FF 00 00 04 10 01 AA BB CC", std::nullopt,
       {{IssueSeverity::info,
         "bLength is 12, longer than the 9 bytes DFU 1.1 defines; the extra bytes aren't decoded.", 0, 1, ref}},
       dfu11, "download · upload · 1024 B blocks · DFU 1.10"},
      {"09 21 1F FF 00 00 04 10 01", std::nullopt,
       {{IssueSeverity::warning, "bmAttributes bits 7…4: reserved, must be 0 but is 1", 2, 1, ref}}, dfu11,
       "download · upload · 1024 B blocks · DFU 1.10"},
      {"06 21 03 FF 00 00", std::nullopt,
       {{IssueSeverity::error, "bLength is 6; at least 7 bytes are required.", 0, 1, ref}}, dfu10,
       "download · upload"},
      // Cut by the end of the data to three bytes.
      {"09 21 03 FF 00 00 04 10 01", 3, {}, dfu10, "download · upload"},
      {"09 21 0C FF 00 00 04 10 01", 3, {}, dfu10, "DFU"},
      {"09 21", 2, {}, dfu10, "DFU"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hex);
    const ParsedDescriptor d = decodeDFU(hexBytes(row.hex), row.available);
    EXPECT_EQ(d.issues, row.issues);
    EXPECT_EQ(fieldNames(d), row.fields);
    EXPECT_EQ(d.summary, row.summary);
  }
  const ParsedDescriptor three = decodeDFU(hexBytes("09 21 03 FF 00 00 04 10 01"), 3);
  EXPECT_FALSE(fieldNamed(three, "bmAttributes").isMissing());
  EXPECT_TRUE(fieldNamed(three, "wDetachTimeOut").isMissing());
  EXPECT_TRUE(fieldNamed(three, "wTransferSize").isMissing());
  EXPECT_EQ(issueMessages(decodeDFU(hexBytes("09 21 F3 FF 00 00 04 10 01"))),
            Names{"bmAttributes bits 7…4: reserved, must be 0 but is 1111"});
}

}  // namespace dfu_tests
}  // namespace
}  // namespace pollwick
