// The class decoding record: setup rows, identifiers, basis sentences, the
// text values of its enumerations, and the assumptions' JSON form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"

namespace pollwick {
namespace class_decoding_test {

using Field = ClassDecoding::Field;
using Location = ClassDecoding::Location;

TEST(ClassDecoding, SetupRowsWithGivenAndEmptyTexts) {
  const SetupPacket setup{0xA1, 0x03, 0x0100, 0x0002, 0x0006};
  const std::vector<Field> rows = ClassDecoding::setupFields("DFU_GETSTATUS", "", "Zero", "", "Interface 2", setup);
  const std::vector<Field> expected{
      {"bmRequestType", "0xA1", "Device-to-host, Class, Interface", Location::setup, {0, 1}},
      {"bRequest", "0x03", "DFU_GETSTATUS", Location::setup, {1, 2}},
      {"wValue", "0x0100", "Zero", Location::setup, {2, 4}},
      {"wIndex", "0x0002", "Interface 2", Location::setup, {4, 6}},
      {"wLength", "6", "6 bytes in the data stage", Location::setup, {6, 8}},
  };
  EXPECT_EQ(rows, expected);

  const SetupPacket out{0x21, 0x00, 1000, 0, 0};
  const std::vector<Field> detach =
      ClassDecoding::setupFields("DFU_DETACH", "1000 ms", "wTimeout", "Interface 0", "", out);
  EXPECT_EQ(detach[0].meaning, "Host-to-device, Class, Interface");
  EXPECT_EQ(detach[2].value, "1000 ms");
  EXPECT_EQ(detach[3].value, "Interface 0");
  EXPECT_EQ(detach[3].meaning, "");
  EXPECT_EQ(detach[4].value, "0");
  EXPECT_EQ(detach[4].meaning, "0 bytes in the data stage");
}

TEST(ClassDecoding, Identifiers) {
  const std::vector<Field> rows = ClassDecoding::setupFields("", "", "", "", "", SetupPacket{0x40, 1, 2, 3, 4});
  EXPECT_EQ(rows[0].id(), "setup:0:bmRequestType");
  EXPECT_EQ(rows[4].id(), "setup:6:wLength");
  EXPECT_EQ((Field{"bState", "2", "dfuIDLE", Location::payload, {4, 5}}.id()), "payload:4:bState");

  ClassDecoding d;
  d.title = "DFU_GETSTATUS";
  d.eventID = 42;
  EXPECT_EQ(d.id(), "DFU_GETSTATUS|42");
}

TEST(ClassDecoding, BasisSentences) {
  using Basis = ClassDecoding::Basis;
  EXPECT_EQ(Basis::descriptors("interface 0 class 0x02 subclass 0x02").text(),
            "Interface class from descriptors in this capture (interface 0 class 0x02 subclass 0x02)");
  EXPECT_EQ(Basis::assumed("class requests 0–6 are DFU requests").text(),
            "Assumed by you: class requests 0–6 are DFU requests. The capture has no descriptors for this interface.");
  EXPECT_EQ(Basis::vendorDocument("FTDI AN232B-05").text(), "FTDI AN232B-05");
  EXPECT_EQ(Basis::undocumented().text(), "Vendor request (undocumented here). Pollwick doesn't guess its meaning.");
  // Equal cases and payloads only.
  EXPECT_EQ(Basis::assumed("x"), Basis::assumed("x"));
  EXPECT_NE(Basis::assumed("x"), Basis::descriptors("x"));
  EXPECT_NE(Basis::assumed("x"), Basis::assumed("y"));
  EXPECT_NE(hashValue(Basis::assumed("x")), hashValue(Basis::descriptors("x")));
}

TEST(ClassDecoding, TextValuesOfKindAndLocation) {
  using Kind = ClassDecoding::Kind;
  for (const auto& [kind, text] : std::vector<std::pair<Kind, std::string>>{{Kind::cdc, "cdc"},
                                                                            {Kind::serialConverter, "serialConverter"},
                                                                            {Kind::dfu, "dfu"},
                                                                            {Kind::vendorProtocol, "vendorProtocol"}}) {
    EXPECT_EQ(rawValue(kind), text);
    EXPECT_EQ(classDecodingKindFromRaw(text), kind);
  }
  EXPECT_EQ(classDecodingKindFromRaw("DFU"), std::nullopt);
  EXPECT_EQ(classDecodingKindFromRaw(""), std::nullopt);
  EXPECT_EQ(rawValue(Location::setup), "setup");
  EXPECT_EQ(rawValue(Location::payload), "payload");
  EXPECT_EQ(classDecodingLocationFromRaw("payload"), Location::payload);
  EXPECT_EQ(classDecodingLocationFromRaw("data"), std::nullopt);
}

TEST(ClassDecoding, EqualityAndHashCoverEveryField) {
  ClassDecoding a;
  a.eventID = 7;
  a.proto = ClassDecoding::Kind::dfu;
  a.title = "DFU_GETSTATE";
  a.summary = "DFU_GETSTATE: dfuIDLE";
  a.fields = ClassDecoding::setupFields("DFU_GETSTATE", "", "Zero", "", "Interface 0", SetupPacket{0xA1, 5, 0, 0, 1});
  a.basis = ClassDecoding::Basis::assumed("class requests 0–6 are DFU requests");
  a.reference = "DFU 1.1 §6";
  a.issues = {"The state byte is missing."};
  EXPECT_EQ(hashValue(a), hashValue(ClassDecoding(a)));

  std::vector<ClassDecoding> changed(8, a);
  changed[0].eventID = 8;
  changed[1].proto = ClassDecoding::Kind::cdc;
  changed[2].title += " ";
  changed[3].summary.clear();
  changed[4].fields[4].range.upperBound = 9;
  changed[5].basis = ClassDecoding::Basis::undocumented();
  changed[6].reference = "—";
  changed[7].issues.clear();
  for (const ClassDecoding& c : changed) {
    EXPECT_NE(c, a);
    EXPECT_NE(hashValue(c), hashValue(a));
  }
}

TEST(DecodingAssumptions, JSONFormRoundTripsAndRequiresBothKeys) {
  for (const DecodingAssumptions a : {DecodingAssumptions{false, false}, DecodingAssumptions{true, false},
                                      DecodingAssumptions{false, true}, DecodingAssumptions{true, true}}) {
    const std::string text = json::write(a.toJSON(), {.pretty = false});
    const json::Value value = json::parse(text);
    EXPECT_EQ(DecodingAssumptions::fromJSON(json::In(value)), a);
  }
  EXPECT_EQ(json::write(DecodingAssumptions{true, false}.toJSON(), {.pretty = false}),
            R"({"classRequestsAsCDC":true,"classRequestsAsDFU":false})");
  EXPECT_EQ(DecodingAssumptions{}, (DecodingAssumptions{false, false}));

  const auto refused = [](const char* text) {
    const json::Value value = json::parse(text);
    try {
      DecodingAssumptions::fromJSON(json::In(value));
    } catch (const json::JSONFailure& failure) {
      return failure.error.kind;
    }
    ADD_FAILURE() << text << " was read";
    return json::JSONError::Kind::syntax;
  };
  using Kind = json::JSONError::Kind;
  EXPECT_EQ(refused(R"({"classRequestsAsCDC":true})"), Kind::keyNotFound);
  EXPECT_EQ(refused(R"({"classRequestsAsDFU":true})"), Kind::keyNotFound);
  EXPECT_EQ(refused(R"({"classRequestsAsCDC":1,"classRequestsAsDFU":false})"), Kind::typeMismatch);
  EXPECT_EQ(refused(R"({"classRequestsAsCDC":null,"classRequestsAsDFU":false})"), Kind::valueNotFound);
  EXPECT_EQ(refused(R"({"classRequestsAsCDC":true,"classRequestsAsDFU":"false"})"), Kind::typeMismatch);
  EXPECT_EQ(refused("[true,false]"), Kind::typeMismatch);
}

}  // namespace class_decoding_test
}  // namespace pollwick
