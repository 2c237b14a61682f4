// The descriptor reader over the simulated bus: the request series as the
// bus log shows it (only GET_DESCRIPTOR, in order), the BOS decision, the
// language and the string indexes, and how failures shape the outcome.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/usb_access/descriptor_reader.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

// wValue/wIndex/wLength of each request that reached the device, after
// checking that every one is a standard GET_DESCRIPTOR.
std::vector<std::string> getDescriptorLog(const SimulatedUSBBus& bus, RegistryEntryID device) {
  std::vector<std::string> out;
  for (const SimulatedBusOperation& op : bus.trafficTo(device)) {
    EXPECT_EQ(op.kind, SimulatedBusOperation::Kind::deviceRequest) << op.description();
    if (!op.setup) continue;
    EXPECT_EQ(op.setup->bmRequestType, 0x80) << op.description();
    EXPECT_EQ(op.setup->bRequest, 6) << op.description();
    out.push_back(fmt::format("{:04X}/{:04X}/{}", op.setup->wValue, op.setup->wIndex, op.setup->wLength));
  }
  return out;
}

std::vector<std::string> blobTitles(const DescriptorReader::Outcome& outcome) {
  std::vector<std::string> out;
  for (const DescriptorBlob& blob : outcome.blobs) out.push_back(blob.title);
  return out;
}

// BOS: header and one USB 2.0 extension capability (12 bytes).
const Bytes bos12{0x05, 0x0F, 0x0C, 0x00, 0x01, 0x07, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00};

class DescriptorReaderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  PlatformUSBBackend backend{USBBackendPlatform::of(bus), nullptr, world};
  DescriptorReader reader{backend};

  // Attaches a device; gives its record and the cached configurations.
  std::pair<USBDevice, std::vector<DescriptorBlob>> attach(const SimulatedDevice& device) {
    const RegistryEntryID id = bus->attach(device);
    for (const USBDevice& d : backend.devices()) {
      if (d.id == id) {
        auto cached = reader.cachedConfigurations(d);
        EXPECT_TRUE(cached.errors.empty());
        bus->clearOperations();
        return {d, cached.blobs};
      }
    }
    ADD_FAILURE() << "device not listed";
    return {};
  }
};

TEST_F(DescriptorReaderTest, FullSeriesIsOnlyGetDescriptorInOrder) {
  SimulatedDescriptors::InterfaceFacts data;
  data.interfaceClass = 0xFF;
  const auto [device, configurations] = attach(SimulatedDeviceBuilder(0x1209, 0x0001)
                                                   .usbVersion(0x0210)
                                                   .strings("Quillory", "Widget", "SN-42")
                                                   .interface(data, std::nullopt, std::nullopt, "Data")
                                                   .bos(bos12)
                                                   .build());
  const auto outcome = reader.read(device, configurations);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(blobTitles(outcome), (std::vector<std::string>{"Device", "BOS", "String 0", "String 1", "String 2",
                                                       "String 3", "String 4"}));
  EXPECT_EQ(outcome.blobs[1].bytes, bos12) << "the full BOS replaces its header";
  EXPECT_EQ(outcome.blobs[1].kind, DescriptorBufferKind::bos);
  EXPECT_EQ(outcome.blobs[0].source, DataSource::deviceRequest);
  EXPECT_EQ(getDescriptorLog(*bus, device.id),
            (std::vector<std::string>{"0100/0000/18", "0F00/0000/5", "0F00/0000/12", "0300/0000/255", "0301/0409/255",
                                      "0302/0409/255", "0303/0409/255", "0304/0409/255"}));
  // Configurations come from the cache only.
  for (const auto& op : bus->operations()) EXPECT_NE(op.kind, SimulatedBusOperation::Kind::cachedConfiguration);
}

TEST_F(DescriptorReaderTest, BOSOnlyFromUSB201) {
  const std::pair<std::uint16_t, bool> cases[] = {{0x0200, false}, {0x0201, true}, {0x0210, true}, {0x0110, false}};
  std::uint8_t port = 0;
  for (const auto& [version, asked] : cases) {
    SCOPED_TRACE(fmt::format("{:04X}", version));
    ++port;
    const auto [device, configurations] =
        attach(SimulatedDeviceBuilder(0x1209, version).usbVersion(version).at(1, {port}).bos(bos12).build());
    reader.read(device, {});
    const auto log = getDescriptorLog(*bus, device.id);
    EXPECT_EQ(std::count(log.begin(), log.end(), "0F00/0000/5"), asked ? 1 : 0);
    bus->detach(device.id);
  }
}

TEST_F(DescriptorReaderTest, ShortBOSHeaderIsKeptAsReturned) {
  const auto [device, configurations] = attach(SimulatedDeviceBuilder(0x1209, 2).usbVersion(0x0201).build());
  const Bytes header{0x05, 0x0F, 0x05, 0x00, 0x00};
  bus->onControl(device.id, SetupMatch{0x80, 6, 0x0F00, std::nullopt}, ControlReply{0, header, {}});
  const auto outcome = reader.read(device, {});
  ASSERT_GE(outcome.blobs.size(), 2u);
  EXPECT_EQ(outcome.blobs[1].bytes, header);
  const auto log = getDescriptorLog(*bus, device.id);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("0F00", 0) == 0; }), 1);
}

TEST_F(DescriptorReaderTest, StringIndexesAreMergedAndZeroIsSkipped) {
  SimulatedDescriptors::InterfaceFacts data;
  // iProduct is 2; the interface names string 2 as well.
  data.nameIndex = 2;
  SimulatedDevice shared = SimulatedDeviceBuilder(0x1209, 3).strings("", "Widget").interface(data).build();
  const auto [device, configurations] = attach(shared);
  reader.read(device, configurations);
  EXPECT_EQ(getDescriptorLog(*bus, device.id),
            (std::vector<std::string>{"0100/0000/18", "0300/0000/255", "0302/0409/255"}));

  // No strings anywhere: only the language list.
  bus->detach(device.id);
  const auto [bare, bareConfigurations] = attach(SimulatedDeviceBuilder(0x1209, 4).at(1, {4}).build());
  reader.read(bare, bareConfigurations);
  EXPECT_EQ(getDescriptorLog(*bus, bare.id), (std::vector<std::string>{"0100/0000/18", "0300/0000/255"}));
}

TEST_F(DescriptorReaderTest, LanguageListWithoutLangIDMeansEnglish) {
  SimulatedDevice german = SimulatedDeviceBuilder(0x1209, 5).strings("Quillory", "").build();
  german.languages = {0x0407};
  const auto [device, configurations] = attach(german);
  reader.read(device, configurations);
  EXPECT_EQ(getDescriptorLog(*bus, device.id).back(), "0301/0407/255") << "the first LANGID is used";

  bus->clearOperations();
  bus->onControl(device.id, SetupMatch{0x80, 6, 0x0300, 0}, ControlReply{0, Bytes{0x02, 0x03}, {}});
  reader.read(device, configurations);
  EXPECT_EQ(getDescriptorLog(*bus, device.id).back(), "0301/0409/255");
}

TEST_F(DescriptorReaderTest, FailedLanguageListEndsTheSeries) {
  const auto [device, configurations] =
      attach(SimulatedDeviceBuilder(0x1209, 6).usbVersion(0x0210).strings("Quillory", "Widget").bos(bos12).build());
  bus->onControl(device.id, SetupMatch{0x80, 6, 0x0300, 0}, ControlReply{IOReturn::pipeStalled, {}, {}});
  const auto outcome = reader.read(device, configurations);
  EXPECT_EQ(blobTitles(outcome), (std::vector<std::string>{"Device", "BOS"}));
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0].code, IOReturn::pipeStalled);
  EXPECT_EQ(outcome.errors[0].operation, "GET_DESCRIPTOR String index 0");
  EXPECT_EQ(getDescriptorLog(*bus, device.id).size(), 4u) << "no string after the language list";
}

TEST_F(DescriptorReaderTest, FailedDeviceDescriptorFallsBackToTheRecord) {
  const auto [device, configurations] =
      attach(SimulatedDeviceBuilder(0x1209, 7).usbVersion(0x0201).strings("Quillory", "Widget").bos(bos12).build());
  bus->onControl(device.id, SetupMatch{0x80, 6, 0x0100, std::nullopt}, ControlReply{IOReturn::timeout, {}, {}});
  const auto outcome = reader.read(device, configurations);
  EXPECT_EQ(blobTitles(outcome), (std::vector<std::string>{"BOS", "String 0"})) << "no device string without the descriptor";
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0].operation, "GET_DESCRIPTOR Device index 0");
}

TEST_F(DescriptorReaderTest, CachedConfigurationsGiveBlobsOrTheOneError) {
  const auto [device, configurations] = attach(SimulatedDeviceBuilder(0x1209, 8).build());
  ASSERT_EQ(configurations.size(), 2u);
  EXPECT_EQ(configurations[0].title, "Configuration 1");
  EXPECT_EQ(configurations[0].note, "Configuration index 0");
  EXPECT_EQ(configurations[1].title, "Device (cached)");
  EXPECT_EQ(configurations[1].kind, DescriptorBufferKind::device);
  bus->detach(device.id);
  const auto gone = reader.cachedConfigurations(device);
  EXPECT_TRUE(gone.blobs.empty());
  ASSERT_EQ(gone.errors.size(), 1u);
  EXPECT_EQ(gone.errors[0], (USBAccessError{IOReturn::noDevice, "Read cached configuration"}));
}

}  // namespace
}  // namespace pollwick
