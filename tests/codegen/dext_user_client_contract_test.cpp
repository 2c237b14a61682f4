// The values and rules a client of the driver extension shares with it.

#include <gtest/gtest.h>

#include "pollwick/codegen/dext_user_client_contract.hpp"

namespace pollwick::dext_contract_test {

using Contract = DextUserClientContract;
using Selector = Contract::Selector;

TEST(DextUserClientContract, AllowedControlGetRequests) {
  const struct {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    bool allowed;
  } cases[] = {
      {0x80, 6, true},  {0x81, 6, true},  {0x82, 6, true},   {0x80, 0, true},   {0x80, 8, true},
      {0x81, 10, true}, {0x83, 6, false}, {0xA1, 6, false},  {0xC0, 6, false},  {0x00, 6, false},
      {0x80, 1, false}, {0x80, 2, false}, {0x80, 4, false},  {0x80, 12, false}, {0x9F, 6, false},
  };
  for (const auto& c : cases) {
    SetupPacket setup;
    setup.bmRequestType = c.bmRequestType;
    setup.bRequest = c.bRequest;
    setup.wLength = 18;
    EXPECT_EQ(Contract::isAllowedControlGet(setup), c.allowed)
        << int(c.bmRequestType) << " " << int(c.bRequest);
  }
}

TEST(DextUserClientContract, SelectorsAndAsyncArguments) {
  EXPECT_FALSE(Contract::selector(8).has_value());
  EXPECT_EQ(Contract::selector(7), Selector::controlGet);
  EXPECT_FALSE(Contract::asyncArg(5).has_value());
  EXPECT_FALSE(Contract::asyncArg(-1).has_value());
  EXPECT_EQ(Contract::asyncArg(4), Contract::AsyncArg::pipeAddress);
  EXPECT_EQ(Contract::headerName(Contract::AsyncArg::byteCount), "ByteCount");

  std::vector<int> counts;
  std::string names;
  std::string structIn;
  std::string structOut;
  std::string async;
  for (const Selector s : Contract::allSelectors()) {
    counts.push_back(Contract::scalarInputCount(s));
    names += std::string(Contract::headerName(s)) + " ";
    structIn += Contract::takesStructInput(s) ? '1' : '0';
    structOut += Contract::returnsStructOutput(s) ? '1' : '0';
    async += Contract::isAsync(s) ? '1' : '0';
  }
  EXPECT_EQ(counts, (std::vector<int>{0, 0, 3, 3, 1, 0, 0, 6}));
  EXPECT_EQ(names, "GetDescriptors ListPipes Read Write Abort Close FetchReadData ControlGet ");
  EXPECT_EQ(structIn, "00010000");
  EXPECT_EQ(structOut, "11000011");
  EXPECT_EQ(async, "00110000");
  static_assert(Contract::maxPayloadLength == 4096 && Contract::maxTimeoutMs == 30000 && Contract::allPipes == 0xFF);
}

}  // namespace pollwick::dext_contract_test
