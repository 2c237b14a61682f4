// One transfer offered to both decoders: captured descriptors always win,
// the assumptions only speak for interfaces the capture does not know, and
// a request both may read comes back twice, CDC first.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "class_decoder_events.hpp"

#include "pollwick/discovery_decoders/class_decoders.hpp"

namespace pollwick {
namespace class_decoders_test {

using testing::controlTransfer;
using testing::interfaceOf;
using testing::pipeTransfer;
using Kind = ClassDecoding::Kind;

DecodingAssumptions assume(bool cdc, bool dfu) {
  DecodingAssumptions a;
  a.classRequestsAsCDC = cdc;
  a.classRequestsAsDFU = dfu;
  return a;
}

std::vector<Kind> kinds(const std::vector<ClassDecoding>& decodings) {
  std::vector<Kind> out;
  for (const ClassDecoding& d : decodings) out.push_back(d.proto);
  return out;
}

std::vector<Kind> dispatch(const TransferEvent& e, const CapturedDeviceInfo* device, DecodingAssumptions a,
                           const DeviceIdentity* identity = nullptr) {
  return kinds(ClassDecoders::decode(e, device, identity, a));
}

TEST(ClassDecoders, WhoAnswersAClassRequest) {
  const CapturedDeviceInfo cdc = testing::deviceWith({interfaceOf(0, 0x02, 0x02, 0x01)});
  const CapturedDeviceInfo dfu = testing::deviceWith({interfaceOf(0, 0xFE, 0x01, 0x02)});
  const CapturedDeviceInfo elsewhere = testing::deviceWith({interfaceOf(4, 0x02, 0x02, 0x01)});
  const TransferEvent request0 = controlTransfer(1, SetupPacket{0x21, 0x00, 0, 0, 0});
  const TransferEvent request5 = controlTransfer(1, SetupPacket{0xA1, 0x05, 0, 0, 1}, {2});
  const TransferEvent request7 = controlTransfer(1, SetupPacket{0x21, 0x07, 0, 0, 0});

  struct Case {
    const TransferEvent* event;
    const CapturedDeviceInfo* device;
    DecodingAssumptions assumptions;
    std::vector<Kind> expected;
  };
  const std::vector<Case> cases{
      {&request0, &cdc, assume(false, true), {Kind::cdc}},
      {&request0, &dfu, assume(true, false), {Kind::dfu}},
      {&request0, &elsewhere, assume(false, false), {}},
      {&request0, &elsewhere, assume(false, true), {Kind::dfu}},
      {&request0, nullptr, assume(true, true), {Kind::cdc, Kind::dfu}},
      {&request5, nullptr, assume(true, true), {Kind::dfu}},
      {&request7, &dfu, assume(true, true), {}},
      {&request7, nullptr, assume(false, true), {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(dispatch(*cases[i].event, cases[i].device, cases[i].assumptions), cases[i].expected) << "case " << i;
  }
  const auto assumedDFU = ClassDecoders::decode(request0, &elsewhere, nullptr, assume(false, true));
  ASSERT_EQ(assumedDFU.size(), 1u);
  const std::string sentence = assumedDFU[0].basis.text();
  EXPECT_EQ(sentence.substr(sentence.size() - 50), "The capture has no descriptors for this interface.");
}

TEST(ClassDecoders, VendorRequestsAndNotifications) {
  const TransferEvent vendor = controlTransfer(2, SetupPacket{0x40, 0x01, 0, 0, 0});
  DeviceIdentity pl2303;
  pl2303.vendorID = 0x067B;
  pl2303.productID = 0x2303;
  DeviceIdentity unknown;
  unknown.vendorID = 0x1234;
  unknown.productID = 0x0001;
  EXPECT_TRUE(ClassDecoders::decode(vendor, nullptr, nullptr, assume(true, true)).empty());
  EXPECT_TRUE(ClassDecoders::decode(vendor, nullptr, &unknown, assume(true, true)).empty());
  const auto prolific = ClassDecoders::decode(vendor, nullptr, &pl2303, assume(false, false));
  ASSERT_EQ(prolific.size(), 1u);
  EXPECT_EQ(prolific[0].title.rfind("PL2303", 0), 0u);
  EXPECT_EQ(prolific[0].basis, ClassDecoding::Basis::undocumented());

  const CapturedDeviceInfo vendorSpecific =
      testing::deviceWith({interfaceOf(0, 0xFF, 0, 0, {{0x83, TransferType::interrupt, 8}})});
  const Bytes serialState{0xA1, 0x20, 0, 0, 0, 0, 2, 0, 3, 0};
  EXPECT_TRUE(ClassDecoders::decode(pipeTransfer(3, 0x83, TransferType::interrupt, serialState), &vendorSpecific,
                                    nullptr, assume(true, true))
                  .empty());
  EXPECT_TRUE(ClassDecoders::decode(pipeTransfer(3, 0x85, TransferType::interrupt, Bytes(serialState.begin(),
                                                                                         serialState.begin() + 7)),
                                    nullptr, nullptr, assume(true, true))
                  .empty());
  EXPECT_EQ(dispatch(pipeTransfer(3, 0x85, TransferType::interrupt, serialState), nullptr, assume(true, false)),
            std::vector<Kind>{Kind::cdc});
}

}  // namespace class_decoders_test
}  // namespace pollwick
