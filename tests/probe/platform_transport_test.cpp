#include <gtest/gtest.h>

#include "pollwick/probe/direct_transport.hpp"
#include "probe_test_support.hpp"

namespace pollwick {
namespace {

using testing::ProbeWorld;
using testing::vendorDevice;

std::vector<SimulatedBusOperation> requestsIn(const std::vector<SimulatedBusOperation>& log) {
  std::vector<SimulatedBusOperation> out;
  for (const auto& op : log) {
    if (op.kind == SimulatedBusOperation::Kind::deviceRequest) out.push_back(op);
  }
  return out;
}

TEST(PlatformTransport, RefusesEveryPacketButAStandardReadWithoutIO) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  const USBDevice device = testing::deviceFromRegistry(*w.bus, id);
  PlatformDirectTransport transport = w.transport(device);
  w.bus->clearOperations();

  struct Case {
    const char* what;
    SetupPacket setup;
  };
  const Case refused[] = {
      {"OUT standard (SET_CONFIGURATION)", {0x00, 9, 1, 0, 0}},
      {"OUT standard (CLEAR_FEATURE endpoint halt)", {0x02, 1, 0, 0x81, 0}},
      {"class IN", {0xA1, 1, 0x0100, 0, 8}},
      {"class OUT", {0x21, 9, 0x0200, 0, 8}},
      {"vendor IN", {0xC0, 1, 0, 0, 4}},
      {"vendor OUT", {0x40, 1, 0, 0, 0}},
      {"reserved IN", {0xE0, 0, 0, 0, 2}},
      // The IN bit on a request that changes state: the device acts on it all the same.
      {"IN SET_CONFIGURATION", {0x80, 9, 1, 0, 0}},
      {"IN SET_ADDRESS", {0x80, 5, 7, 0, 0}},
      {"IN CLEAR_FEATURE endpoint halt", {0x82, 1, 0, 0x81, 0}},
      {"IN CLEAR_FEATURE device", {0x80, 1, 1, 0, 0}},
      {"IN SET_INTERFACE", {0x81, 11, 1, 0, 0}},
      {"IN SET_FEATURE", {0x80, 3, 2, 0, 0}},
      {"IN SET_FEATURE endpoint", {0x82, 3, 0, 0x81, 0}},
      {"IN SET_DESCRIPTOR", {0x80, 7, 0x0100, 0, 18}},
      {"IN request 2 (reserved)", {0x80, 2, 0, 0, 2}},
      {"IN request 4 (reserved)", {0x80, 4, 0, 0, 2}},
      {"IN SET_SEL", {0x80, 48, 0, 0, 6}},
      {"IN SET_ISOCH_DELAY", {0x80, 49, 40, 0, 0}},
      {"IN unnamed request 0x20", {0x80, 0x20, 0, 0, 2}},
      {"IN request 0xFF to an interface", {0x81, 0xFF, 0, 0, 2}},
  };
  for (const Case& c : refused) {
    const RawTransfer r = transport.controlRequest(c.setup, 1000);
    EXPECT_EQ(r.ioReturn, IOReturn::badArgument) << c.what;
    EXPECT_TRUE(r.data.empty()) << c.what;
    EXPECT_EQ(r.start, r.end) << c.what;
  }
  EXPECT_TRUE(w.bus->operations().empty()) << w.bus->operations().front().description();

  const RawTransfer ok = transport.controlRequest({0x80, 6, 0x0100, 0, 18}, 1000);
  EXPECT_EQ(ok.ioReturn, 0);
  EXPECT_EQ(ok.data.size(), 18u);
  // Sent once more after opening the device node; one request reached it.
  EXPECT_EQ(requestsIn(w.bus->trafficTo(id)).size(), 1u);

  // Every standard read reaches the device, to any recipient.
  const Case allowed[] = {
      {"GET_STATUS device", {0x80, 0, 0, 0, 2}},
      {"GET_STATUS interface", {0x81, 0, 0, 0, 2}},
      {"GET_STATUS endpoint", {0x82, 0, 0, 0x81, 2}},
      {"GET_DESCRIPTOR string", {0x80, 6, 0x0300, 0, 255}},
      {"GET_CONFIGURATION", {0x80, 8, 0, 0, 1}},
      {"GET_INTERFACE", {0x81, 10, 0, 0, 1}},
      {"SYNCH_FRAME", {0x82, 12, 0, 0x85, 2}},
  };
  for (const Case& c : allowed) {
    const std::size_t before = requestsIn(w.bus->trafficTo(id)).size();
    (void)transport.controlRequest(c.setup, 1000);
    const auto reached = requestsIn(w.bus->trafficTo(id));
    ASSERT_EQ(reached.size(), before + 1) << c.what;
    EXPECT_EQ(reached.back().setup, c.setup) << c.what;
  }
}

TEST(PlatformTransport, ControlRequestsGiveWhatTheDeviceSent) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  PlatformDirectTransport transport = w.transport(testing::deviceFromRegistry(*w.bus, id));

  // Fewer bytes than asked.
  const RawTransfer status = transport.controlRequest({0x80, 0, 0, 0, 64}, 1000);
  EXPECT_EQ(status.ioReturn, 0);
  EXPECT_EQ(status.data, (Bytes{0, 0}));

  // wLength 0: no buffer, no data.
  w.bus->onControl(id, SetupMatch{0x80, 6, 0x0300, {}}, ControlReply{0, {4, 3, 9, 4}, {}});
  const RawTransfer none = transport.controlRequest({0x80, 6, 0x0300, 0, 0}, 1000);
  EXPECT_EQ(none.ioReturn, 0);
  EXPECT_TRUE(none.data.empty());

  // A request that takes time is stamped with the bus's times.
  w.bus->onControl(id, SetupMatch{0x80, 6, 0x0F00, {}}, ControlReply{IOReturn::pipeStalled, {}, std::chrono::milliseconds(3)});
  const RawTransfer stalled = transport.controlRequest({0x80, 6, 0x0F00, 0, 5}, 1000);
  EXPECT_EQ(stalled.ioReturn, IOReturn::pipeStalled);
  EXPECT_TRUE(stalled.data.empty());
  EXPECT_NEAR(stalled.end - stalled.start, 0.003, 1e-9);
}

TEST(PlatformTransport, UnpluggedDeviceAnswersNoDeviceWithoutTouchingTheBus) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  const USBDevice device = testing::deviceFromRegistry(*w.bus, id);
  PlatformDirectTransport transport = w.transport(device);
  EXPECT_TRUE(transport.isDevicePresent());
  w.bus->detach(id);
  w.world->runReady();
  w.bus->clearOperations();

  EXPECT_FALSE(transport.isDevicePresent());
  const RawTransfer r = transport.controlRequest({0x80, 6, 0x0100, 0, 18}, 1000);
  EXPECT_EQ(r.ioReturn, IOReturn::noDevice);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.start, r.end);
  const auto cached = transport.cachedConfigurationDescriptor();
  ASSERT_TRUE(std::holds_alternative<USBAccessError>(cached));
  EXPECT_EQ(std::get<USBAccessError>(cached), (USBAccessError{IOReturn::noDevice, "Read cached configuration"}));
  const auto opened = transport.openInterface(device.interfaces.at(0));
  ASSERT_TRUE(std::holds_alternative<USBAccessError>(opened));
  EXPECT_EQ(std::get<USBAccessError>(opened), (USBAccessError{IOReturn::noDevice, "Open interface 0"}));
  EXPECT_TRUE(w.bus->trafficTo().empty());
}

TEST(PlatformTransport, CachedConfigurationIsTheSystemsCopy) {
  ProbeWorld w;
  const SimulatedDevice description = vendorDevice();
  const RegistryEntryID id = w.bus->attach(description);
  PlatformDirectTransport transport = w.transport(testing::deviceFromRegistry(*w.bus, id));
  w.bus->clearOperations();
  const auto cached = transport.cachedConfigurationDescriptor();
  ASSERT_TRUE(std::holds_alternative<Bytes>(cached));
  EXPECT_EQ(std::get<Bytes>(cached), description.configurations.at(0));
  EXPECT_TRUE(w.bus->trafficTo().empty());

  // A set the system holds one byte short of its wTotalLength is given as far
  // as it goes.
  SimulatedDevice cut = vendorDevice();
  cut.ports = {4};
  cut.configurations.at(0).pop_back();
  const RegistryEntryID cutID = w.bus->attach(cut);
  const auto shortSet = w.transport(testing::deviceFromRegistry(*w.bus, cutID)).cachedConfigurationDescriptor();
  ASSERT_TRUE(std::holds_alternative<Bytes>(shortSet));
  EXPECT_EQ(std::get<Bytes>(shortSet), cut.configurations.at(0));

  // A device with no configuration cached: the system's error, not empty bytes.
  SimulatedDevice bare = vendorDevice();
  bare.ports = {3};
  bare.configurations.clear();
  const RegistryEntryID bareID = w.bus->attach(bare);
  PlatformDirectTransport bareTransport = w.transport(testing::deviceFromRegistry(*w.bus, bareID));
  const auto missing = bareTransport.cachedConfigurationDescriptor();
  ASSERT_TRUE(std::holds_alternative<USBAccessError>(missing));
  EXPECT_EQ(std::get<USBAccessError>(missing).operation, "Read cached configuration 0");
}

TEST(PlatformTransport, InterfacesOpenReadAndCloseOnce) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  const USBDevice device = testing::deviceFromRegistry(*w.bus, id);
  PlatformDirectTransport transport = w.transport(device);

  // The driver's interface is refused, not taken from the driver.
  const auto held = transport.openInterface(device.interfaces.at(1));
  ASSERT_TRUE(std::holds_alternative<USBAccessError>(held));
  EXPECT_EQ(std::get<USBAccessError>(held), (USBAccessError{IOReturn::exclusiveAccess, "Open interface 1"}));

  USBInterfaceInfo unnumbered = device.interfaces.at(0);
  unnumbered.number = Observed<std::uint8_t>::unavailable();
  unnumbered.id = 999999;
  const auto gone = transport.openInterface(unnumbered);
  ASSERT_TRUE(std::holds_alternative<USBAccessError>(gone));
  EXPECT_EQ(std::get<USBAccessError>(gone).operation, "Open interface 0");

  auto opened = transport.openInterface(device.interfaces.at(0));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DirectInterfaceHandle>>(opened));
  auto handle = std::get<std::shared_ptr<DirectInterfaceHandle>>(opened);
  EXPECT_EQ(handle->pipes(), (std::vector<ProbePipe>{{0x81, TransferType::bulk, 512, 0},
                                                     {0x02, TransferType::bulk, 512, 0},
                                                     {0x83, TransferType::interrupt, 16, 4},
                                                     {0x85, TransferType::isochronous, 192, 1}}));

  w.bus->queueIn(id, 0x81, Bytes{1, 2, 3}, std::chrono::milliseconds(20));
  const RawTransfer data = handle->read(0x81, 512, 500);
  EXPECT_EQ(data.ioReturn, 0);
  EXPECT_EQ(data.data, (Bytes{1, 2, 3}));
  EXPECT_NEAR(data.end - data.start, 0.020, 1e-9);

  // A length of 0 offers one byte; a longer packet overruns with what fits.
  w.bus->queueIn(id, 0x81, Bytes{9, 8});
  const RawTransfer oneByte = handle->read(0x81, 0, 500);
  EXPECT_EQ(oneByte.ioReturn, IOReturn::overrun);
  EXPECT_EQ(oneByte.data, (Bytes{9}));

  const RawTransfer timedOut = handle->read(0x83, 64, 50);
  EXPECT_EQ(timedOut.ioReturn, IOReturn::timeout);
  EXPECT_NEAR(timedOut.end - timedOut.start, 0.050, 1e-9);

  EXPECT_EQ(handle->read(0x02, 64, 50).ioReturn, IOReturn::badArgument);  // an OUT pipe
  EXPECT_EQ(handle->read(0x85, 64, 50).ioReturn, IOReturn::unsupported);  // isochronous

  handle->close();
  handle->close();
  const auto log = w.bus->operations();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const auto& op) { return op.kind == SimulatedBusOperation::Kind::interfaceClose; }),
            1);
  const auto sizeBefore = w.bus->operations().size();
  const RawTransfer closed = handle->read(0x81, 64, 50);
  EXPECT_EQ(closed.ioReturn, IOReturn::notOpen);
  EXPECT_EQ(closed.start, closed.end);
  EXPECT_EQ(w.bus->operations().size(), sizeBefore);

  // Released: it can be opened again.
  auto again = transport.openInterface(device.interfaces.at(0));
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<DirectInterfaceHandle>>(again));
}

TEST(PlatformTransport, APipeUnreadableAtTheClaimLeavesTheOthersInTheTable) {
  // Bulk OUT 0x02 at pipe reference 1 (its properties can't be read), bulk
  // IN 0x81 at reference 2.
  SimulatedDescriptors::InterfaceFacts facts;
  facts.number = 0;
  facts.endpoints = {{0x02, 2, 512, 0}, {0x81, 2, 512, 0}};
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(SimulatedDeviceBuilder(0x1209, 0x0003)
                                               .speed(USBSpeed::high)
                                               .interface(facts, std::nullopt, std::nullopt, "Vendor data")
                                               .build());
  w.bus->failPipeProperties(id, 0, 1, IOReturn::notResponding);
  const USBDevice device = testing::deviceFromRegistry(*w.bus, id);
  PlatformDirectTransport transport = w.transport(device);
  auto opened = transport.openInterface(device.interfaces.at(0));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<DirectInterfaceHandle>>(opened));
  auto handle = std::get<std::shared_ptr<DirectInterfaceHandle>>(opened);
  EXPECT_EQ(handle->pipes(), (std::vector<ProbePipe>{{0x81, TransferType::bulk, 512, 0}}));

  // And the probe reads it.
  w.bus->queueIn(id, 0x81, Bytes{4, 5});
  handle->close();
  DirectProbeOptions options;
  options.standardRequests = false;
  const DirectProbeRun run = testing::probe(w, w.context(id), options).run;
  const ProbeStep* read = testing::findStep(run, "Bulk IN 0x81 read 1/2");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->bytes, (Bytes{4, 5}));
  ASSERT_TRUE(run.stageResult(DirectStage::inDataReceived).has_value());
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->state, StageState::yes);
}

}  // namespace
}  // namespace pollwick
