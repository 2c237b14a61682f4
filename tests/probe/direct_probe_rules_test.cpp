// The run's rules for which requests follow from which answers, with a
// scripted transport.

#include <gtest/gtest.h>

#include "pollwick/probe/direct_probe.hpp"
#include "probe_test_support.hpp"

namespace pollwick {
namespace {

using testing::ScriptedTransport;

Bytes deviceDescriptor(std::uint16_t bcdUSB, std::uint8_t manufacturer, std::uint8_t product, std::uint8_t serial) {
  return {18, 1, static_cast<std::uint8_t>(bcdUSB & 0xFF), static_cast<std::uint8_t>(bcdUSB >> 8), 0, 0, 0, 64,
          0x09, 0x12, 0x01, 0x00, 0x00, 0x01, manufacturer, product, serial, 1};
}

// One interface (number 0, iInterface `name`) with a bulk IN endpoint.
Bytes configuration(std::uint8_t iConfiguration, std::uint8_t name) {
  return {9, 2, 25, 0, 1, 1, iConfiguration, 0x80, 50, 9, 4, 0, 0, 1, 0xFF, 0, 0, name, 7, 5, 0x81, 2, 64, 0, 0};
}

DirectProbeContext contextWith(std::vector<USBInterfaceInfo> interfaces = {}) {
  return DirectProbeContext{testing::scriptedDevice(std::move(interfaces)), false, {}};
}

DirectProbeOptions requestsOnly() { return DirectProbeOptions::make(true, false, 500, 2, false); }

std::vector<SetupPacket> gets(const ScriptedTransport& t, std::uint16_t wValue) {
  std::vector<SetupPacket> out;
  for (const auto& s : t.requests) {
    if (s.bRequest == 6 && s.wValue == wValue) out.push_back(s);
  }
  return out;
}

TEST(DirectProbeRules, ConfigurationHeaderDecidesTheSecondRead) {
  {
    ScriptedTransport t;
    t.answer(6, 0x0200, {9, 2, 9, 0, 0, 1, 0, 0x80, 50});
    const DirectProbeRun run = testing::runScripted(t, contextWith(), requestsOnly());
    EXPECT_EQ(gets(t, 0x0200).size(), 1u);
    ASSERT_EQ(run.descriptors.size(), 1u);
    EXPECT_EQ(run.descriptors[0].title, "Configuration");
    EXPECT_EQ(run.descriptors[0].bytes.size(), 9u);
  }
  {
    ScriptedTransport t;
    Bytes header{9, 2, 0x88, 0x13, 1, 1, 0, 0x80, 50};  // 5000 bytes announced
    t.answer(6, 0x0200, header);
    (void)testing::runScripted(t, contextWith(), requestsOnly());
    const auto reads = gets(t, 0x0200);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].wLength, 4096);
  }
  {
    // A header of 3 bytes: no second read, no configuration, no endpoints.
    ScriptedTransport t;
    t.answer(6, 0x0200, {9, 2, 25});
    const DirectProbeRun run = testing::runScripted(t, contextWith(), requestsOnly());
    EXPECT_EQ(gets(t, 0x0200).size(), 1u);
    EXPECT_TRUE(run.descriptors.empty());
    for (const auto& s : t.requests) EXPECT_NE(s.bmRequestType, 0x82);
  }
}

TEST(DirectProbeRules, EndpointStatusFallsBackToTheCachedConfiguration) {
  ScriptedTransport t;
  t.cached = configuration(0, 0);
  const DirectProbeRun run = testing::runScripted(t, contextWith(), requestsOnly());
  EXPECT_EQ(run.descriptors.at(0).title, "Configuration (kernel cache)");
  EXPECT_EQ(run.descriptors.at(0).note, "Read from the kernel's copy in sysfs; no USB traffic.");
  EXPECT_NE(testing::findStep(run, "GET_STATUS Endpoint 0x81"), nullptr);
  EXPECT_EQ(run.steps.at(0).decoded.front(), "Total 25 bytes, 1 interface, value 1");

  ScriptedTransport empty;
  const DirectProbeRun none = testing::runScripted(empty, contextWith(), requestsOnly());
  EXPECT_EQ(none.steps.at(0).outcome, ProbeStepOutcome::notSupported);
  EXPECT_EQ(none.steps.at(0).reason, "The kernel returned an empty descriptor.");
  for (const auto& s : empty.requests) EXPECT_NE(s.bmRequestType, 0x82);

  ScriptedTransport failing;
  failing.cached = USBAccessError{IOReturn::noDevice, "Read cached configuration"};
  const DirectProbeRun failed = testing::runScripted(failing, contextWith(), requestsOnly());
  EXPECT_EQ(failed.steps.at(0).outcome, ProbeStepOutcome::error);
  EXPECT_EQ(failed.steps.at(0).ioReturn, IOReturn::noDevice);
  EXPECT_EQ(failed.steps.at(0).reason, "The device is no longer connected.");
}

TEST(DirectProbeRules, StringsAreReadOnceEachInTheLanguageOfStringZero) {
  ScriptedTransport t;
  t.answer(6, 0x0100, deviceDescriptor(0x0110, 1, 2, 0));
  t.answer(6, 0x0200, configuration(2, 1));
  t.answer(6, 0x0300, {6, 3, 0x07, 0x04, 0x09, 0x04});
  t.answer(6, 0x0301, {4, 3, 'Q', 0});
  const DirectProbeRun run = testing::runScripted(t, contextWith(), requestsOnly());
  std::vector<std::string> stringSteps;
  for (const auto& s : run.steps) {
    if (s.name.rfind("GET_DESCRIPTOR String", 0) == 0) stringSteps.push_back(s.name);
  }
  EXPECT_EQ(stringSteps, (std::vector<std::string>{"GET_DESCRIPTOR String 0 (languages)",
                                                   "GET_DESCRIPTOR String 1 (iManufacturer)",
                                                   "GET_DESCRIPTOR String 2 (iProduct)"}));
  for (const auto& s : gets(t, 0x0301)) EXPECT_EQ(s.wIndex, 0x0407);
  EXPECT_EQ(run.descriptors.back().title, "String 1");
  EXPECT_EQ(run.descriptors.back().note, "iManufacturer");
  // A USB 1.1 device gets neither the qualifier nor the BOS.
  EXPECT_TRUE(gets(t, 0x0600).empty());
  EXPECT_TRUE(gets(t, 0x0F00).empty());

  // String 0 shorter than 4 bytes: English (United States).
  ScriptedTransport shortLanguages;
  shortLanguages.answer(6, 0x0100, deviceDescriptor(0x0110, 1, 0, 0));
  shortLanguages.answer(6, 0x0300, {2, 3});
  (void)testing::runScripted(shortLanguages, contextWith(), requestsOnly());
  ASSERT_EQ(gets(shortLanguages, 0x0301).size(), 1u);
  EXPECT_EQ(gets(shortLanguages, 0x0301)[0].wIndex, 0x0409);

  // String 0 failing stops every other string read; a 16-byte device
  // descriptor names no strings.
  ScriptedTransport noLanguages;
  noLanguages.answer(6, 0x0100, deviceDescriptor(0x0110, 1, 2, 3));
  (void)testing::runScripted(noLanguages, contextWith(), requestsOnly());
  EXPECT_TRUE(gets(noLanguages, 0x0301).empty());
  ScriptedTransport shortDevice;
  Bytes sixteen = deviceDescriptor(0x0110, 1, 2, 3);
  sixteen.resize(16);
  shortDevice.answer(6, 0x0100, sixteen);
  shortDevice.answer(6, 0x0300, {4, 3, 9, 4});
  (void)testing::runScripted(shortDevice, contextWith(), requestsOnly());
  EXPECT_TRUE(gets(shortDevice, 0x0301).empty());
}

TEST(DirectProbeRules, UsbVersionDecidesQualifierAndBOS) {
  struct Case {
    std::uint16_t bcdUSB;
    std::optional<Bytes> bosHeader;
    std::size_t qualifiers, bosReads;
    std::optional<std::uint16_t> secondLength;
  };
  const Case cases[] = {
      {0x0200, std::nullopt, 1, 0, std::nullopt},
      {0x0201, Bytes{5, 15, 0xD0, 0x07, 1}, 1, 2, 1024},  // 2000 announced
      {0x0210, Bytes{5, 15, 5, 0, 0}, 1, 1, std::nullopt},  // below 6
      {0x0300, Bytes{5, 15, 12, 0, 1}, 0, 2, 12},
      {0x0110, Bytes{5, 15, 12, 0, 1}, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedTransport t;
    t.answer(6, 0x0100, deviceDescriptor(c.bcdUSB, 0, 0, 0));
    if (c.bosHeader) t.answer(6, 0x0F00, *c.bosHeader);
    const DirectProbeRun run = testing::runScripted(t, contextWith(), requestsOnly());
    EXPECT_EQ(gets(t, 0x0600).size(), c.qualifiers) << std::hex << c.bcdUSB;
    const auto bos = gets(t, 0x0F00);
    EXPECT_EQ(bos.size(), c.bosReads) << std::hex << c.bcdUSB;
    if (c.secondLength && bos.size() == 2) {
      EXPECT_EQ(bos[1].wLength, *c.secondLength);
      EXPECT_EQ(run.descriptors.back().title, "BOS");
    }
  }

  // Without a device descriptor the registry's version decides.
  ScriptedTransport t;
  DirectProbeContext context = contextWith();
  context.device.usbVersion = std::uint16_t{0x0200};
  (void)testing::runScripted(t, context, requestsOnly());
  EXPECT_EQ(gets(t, 0x0600).size(), 1u);
  ScriptedTransport unknown;
  (void)testing::runScripted(unknown, contextWith(), requestsOnly());
  EXPECT_TRUE(gets(unknown, 0x0600).empty());
}

TEST(DirectProbeRules, InterfacesAndPipes) {
  USBInterfaceInfo unnumbered = testing::interfaceInfo(5);
  unnumbered.number = Observed<std::uint8_t>::unavailable();
  ScriptedTransport t;
  t.interfaces[0] = std::vector<ProbePipe>{{0x02, TransferType::bulk, 64, 0}, {0x84, TransferType::isochronous, 64, 1}};
  t.interfaces[1] = std::vector<ProbePipe>{{0x81, TransferType::bulk, 64, 0}, {0x82, TransferType::interrupt, 8, 1},
                                           {0x83, TransferType::bulk, 512, 0}};
  t.reads[0x81] = {RawTransfer{IOReturn::overrun, {}, 1, 2}};     // an overrun that delivered nothing
  t.reads[0x82] = {RawTransfer{IOReturn::unsupported, {}, 1, 1}};  // read again
  t.reads[0x83] = {RawTransfer{IOReturn::notPrivileged, {}, 1, 1}};
  const DirectProbeRun run = testing::runScripted(
      t, contextWith({testing::interfaceInfo(0), unnumbered, testing::interfaceInfo(1)}),
      DirectProbeOptions::make(false, true, 100, 2, false));

  EXPECT_EQ(t.log, (std::vector<std::string>{"open 0", "close", "open 1", "read 129 64 100", "read 130 64 100",
                                             "read 130 64 100", "read 131 512 100", "close"}));
  // The unnumbered interface is neither opened nor recorded.
  ASSERT_EQ(run.interfaces.size(), 2u);
  EXPECT_TRUE(run.interfaces[0].opened);
  EXPECT_EQ(run.interfaces[0].pipes.size(), 2u);

  const ProbeStep* overrun = testing::findStep(run, "Bulk IN 0x81 read 1/2");
  EXPECT_EQ(overrun->outcome, ProbeStepOutcome::error);
  EXPECT_EQ(overrun->received, 0);
  EXPECT_EQ(testing::findStep(run, "Bulk IN 0x81 read 2/2"), nullptr);
  EXPECT_EQ(testing::findStep(run, "Interrupt IN 0x82 read 1/2")->reason, "Not supported by Linux for this pipe.");
  EXPECT_EQ(testing::findStep(run, "Interrupt IN 0x82 read 2/2")->outcome, ProbeStepOutcome::timeout);
  EXPECT_EQ(testing::findStep(run, "Bulk IN 0x83 read 1/2")->outcome, ProbeStepOutcome::denied);
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->detail, "4 reads: 1 timed out, none returned data.");
  EXPECT_EQ(run.transfers.size(), 4u);
  EXPECT_EQ(run.transfers.at(0).status, Observed<CompletionStatus>(CompletionStatus::overrun));
}

}  // namespace
}  // namespace pollwick
