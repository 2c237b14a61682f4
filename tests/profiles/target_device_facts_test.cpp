#include <unordered_set>

#include <gtest/gtest.h>

#include "pollwick/profiles/target_device_facts.hpp"

namespace pollwick {
namespace {

TargetDeviceFacts sampleFacts() {
  TargetDeviceFacts facts;
  facts.deviceKey = "@14200000";
  facts.vendorID = 0x04A4;
  facts.productID = 0x005B;
  facts.releaseNumber = 0x0100;
  facts.interfaceNumbers = {0, 1};
  facts.endpoints = {{0, 0x01, TransferType::bulk, 512}, {0, 0x82, TransferType::bulk, 512},
                     {1, 0x83, TransferType::interrupt, 8}};
  facts.hidInterfaces = {1};
  facts.isConnected = true;
  return facts;
}

TEST(TargetDeviceFactsTest, EqualityAndHashingCoverEveryField) {
  const TargetDeviceFacts facts = sampleFacts();
  EXPECT_EQ(facts, sampleFacts());
  EXPECT_EQ(hashValue(facts), hashValue(sampleFacts()));

  TargetDeviceFacts disconnected = facts;
  disconnected.isConnected = false;
  EXPECT_NE(disconnected, facts);

  // A missing product ID is absent, not 0.
  TargetDeviceFacts noProduct = facts;
  noProduct.productID.reset();
  TargetDeviceFacts zeroProduct = facts;
  zeroProduct.productID = 0;
  EXPECT_NE(noProduct, zeroProduct);

  TargetDeviceFacts otherEndpoint = facts;
  otherEndpoint.endpoints[2].maxPacketSize = 64;
  EXPECT_NE(otherEndpoint, facts);

  const std::unordered_set<TargetDeviceFacts> set{facts, sampleFacts(), disconnected, noProduct, zeroProduct,
                                                  otherEndpoint};
  EXPECT_EQ(set.size(), 5u);
}

}  // namespace
}  // namespace pollwick
