// The device list's deltas (computed on the server, applied on the client)
// and the four device and descriptor records in JSON.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../usb_devices/usb_device_builders.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::remote_wire_devices_test {

USBDevice device(std::uint64_t id, std::string product) {
  USBDevice d = testing::vendorDevice();
  d.id = id;
  d.product = std::move(product);
  return d;
}

std::vector<std::uint64_t> ids(const std::vector<USBDevice>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

TEST(DeviceDeltaTest, EqualListsAndReorderedListsGiveEmptyDeltas) {
  const std::vector<USBDevice> list{device(1, "A"), device(2, "B"), device(3, "C")};
  std::vector<USBDevice> reversed(list.rbegin(), list.rend());
  const DeviceDelta same = DeviceDelta::between(list, list, 8, 7);
  EXPECT_TRUE(same.isEmpty());
  EXPECT_EQ(same.revision, 8u);
  EXPECT_EQ(same.baseRevision, 7u);
  EXPECT_TRUE(DeviceDelta::between(list, reversed, 8, 7).isEmpty());
}

TEST(DeviceDeltaTest, ConnectedUpdatedAndDisconnected) {
  const USBDevice a = device(1, "A");
  const USBDevice b = device(2, "B");
  USBDevice b2 = b;
  b2.firstSeen = Date{b.firstSeen.sinceReferenceDate + 1};  // any field counts
  const USBDevice c = device(3, "C");
  const DeviceDelta delta = DeviceDelta::between({a, b}, {b2, c}, 2, 1);
  EXPECT_EQ(delta.connected, std::vector<USBDevice>{c});
  EXPECT_EQ(delta.updated, std::vector<USBDevice>{b2});
  EXPECT_EQ(delta.disconnected, std::vector<std::uint64_t>{1});
  EXPECT_FALSE(delta.isEmpty());
  EXPECT_EQ(delta.apply({a, b}), (std::vector<USBDevice>{b2, c}));
}

TEST(DeviceDeltaTest, BetweenKeepsListOrdersAndTheFirstOfARepeatedID) {
  const std::vector<USBDevice> oldList{device(5, "E"), device(1, "A"), device(4, "D"), device(1, "A-second")};
  const std::vector<USBDevice> newList{device(9, "I"), device(1, "A-second"), device(7, "G")};
  const DeviceDelta delta = DeviceDelta::between(oldList, newList, 1, 0);
  EXPECT_EQ(ids(delta.connected), (std::vector<std::uint64_t>{9, 7}));
  // Compared with the first old entry of id 1, the new record differs.
  EXPECT_EQ(delta.updated, std::vector<USBDevice>{device(1, "A-second")});
  EXPECT_EQ(delta.disconnected, (std::vector<std::uint64_t>{5, 4}));
}

TEST(DeviceDeltaTest, ApplyReplacesInPlaceOrAppends) {
  const std::vector<USBDevice> list{device(1, "A"), device(2, "B"), device(3, "C"), device(2, "B-again")};
  struct Case {
    std::string name;
    DeviceDelta delta;
    std::vector<USBDevice> expected;
  };
  const std::vector<Case> cases = {
      {"an updated device the list lacks is appended", {1, 0, {}, {device(8, "H")}, {}}, [&] {
         auto l = list;
         l.push_back(device(8, "H"));
         return l;
       }()},
      {"a connected device the list holds replaces its first entry",
       {1, 0, {device(2, "B2")}, {}, {}},
       {device(1, "A"), device(2, "B2"), device(3, "C"), device(2, "B-again")}},
      {"an unknown disconnected id changes nothing", {1, 0, {}, {}, {77}}, list},
      {"disconnected removes every entry of the id", {1, 0, {}, {}, {2}}, {device(1, "A"), device(3, "C")}},
      {"removal first, then updated, then connected, in their orders",
       {1, 0, {device(6, "F"), device(5, "E")}, {device(3, "C2"), device(4, "D")}, {1}},
       {device(2, "B"), device(3, "C2"), device(2, "B-again"), device(4, "D"), device(6, "F"), device(5, "E")}},
      {"a device both updated and connected ends as the connected record",
       {1, 0, {device(9, "I2")}, {device(9, "I1")}, {}},
       [&] {
         auto l = list;
         l.push_back(device(9, "I2"));
         return l;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.delta.apply(list), c.expected);
  }
}

// A client that applies each delta holds the server's devices.
TEST(DeviceDeltaTest, ApplyingBetweenReachesTheNewSet) {
  std::vector<std::vector<USBDevice>> revisions = {
      {},
      {device(1, "A"), device(2, "B")},
      {device(2, "B"), device(1, "A2"), device(3, "C")},
      {device(3, "C")},
      {device(4, "D"), device(3, "C3"), device(5, "E")},
  };
  std::vector<USBDevice> mirror;
  for (std::size_t r = 1; r < revisions.size(); ++r) {
    const DeviceDelta delta = DeviceDelta::between(revisions[r - 1], revisions[r], r, r - 1);
    mirror = fromJSONPayload<DeviceDelta>(jsonPayload(delta)).apply(mirror);
    auto byID = [](std::vector<USBDevice> l) {
      std::sort(l.begin(), l.end(), [](const USBDevice& x, const USBDevice& y) { return x.id < y.id; });
      return l;
    };
    EXPECT_EQ(byID(mirror), byID(revisions[r])) << r;
  }
}

TEST(DeviceMessagesTest, RecordsRoundTripAndHash) {
  const DeviceList list{42, {device(1, "A"), testing::bareDevice()}};
  EXPECT_EQ(fromJSONPayload<DeviceList>(jsonPayload(list)), list);
  EXPECT_EQ(hashValue(fromJSONPayload<DeviceList>(jsonPayload(list))), hashValue(list));

  const DeviceDelta delta{43, 42, {device(3, "C")}, {device(1, "A1")}, {2, 18446744073709551615u}};
  EXPECT_EQ(fromJSONPayload<DeviceDelta>(jsonPayload(delta)), delta);
  EXPECT_NE(hashValue(delta), hashValue(DeviceDelta{43, 42, {device(3, "C")}, {device(1, "A1")}, {2}}));

  const DescriptorsRequest request{4294967295u, 7, true};
  const Bytes requestPayload = jsonPayload(request);
  EXPECT_EQ(std::string(requestPayload.begin(), requestPayload.end()),
            R"({"deviceID":7,"readFromDevice":true,"requestID":4294967295})");
  EXPECT_EQ(fromJSONPayload<DescriptorsRequest>(jsonPayload(request)), request);

  const DescriptorsReply noBlobs{5, 7, {}, {"Couldn't read the configuration descriptor."}};
  EXPECT_EQ(fromJSONPayload<DescriptorsReply>(jsonPayload(noBlobs)), noBlobs);
  DescriptorBlob blob;
  blob.title = "Configuration Descriptor";
  blob.kind = DescriptorBufferKind::configuration;
  blob.source = DataSource::deviceRequest;
  blob.bytes = {0x09, 0x02, 0x09, 0x00, 0x00, 0x01, 0x00, 0x80, 0x32};
  blob.capturedAt = Date{812345678.125};
  blob.note = "read at 16:00";
  const DescriptorsReply withBlob{6, 7, {blob, blob}, {}};
  EXPECT_EQ(fromJSONPayload<DescriptorsReply>(jsonPayload(withBlob)), withBlob);
  EXPECT_NE(hashValue(withBlob), hashValue(noBlobs));
}

}  // namespace pollwick::remote_wire_devices_test
