// The bus topology over the simulated bus: controllers, hubs with their
// interfaces before their devices, and the titles and details of each kind
// of node.

#include <gtest/gtest.h>

#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/bus_topology.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

PropertyValue topologyNumber(std::int64_t value) { return PropertyValue{PropertyValue::Number{value}}; }

class TopologyTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  PlatformUSBBackend backend{USBBackendPlatform::of(bus), nullptr, world};
};

TEST_F(TopologyTest, EmptyBusHasNoTrees) { EXPECT_TRUE(backend.topology().empty()); }

TEST_F(TopologyTest, HubShowsItsInterfacesBeforeItsDevices) {
  SimulatedDescriptors::InterfaceFacts hubInterface;
  hubInterface.interfaceClass = 9;
  bus->attach(SimulatedDeviceBuilder(0x0409, 0x0058)
                  .at(1, {1})
                  .speed(USBSpeed::high)
                  .deviceClass(9)
                  .strings("NEC", "Hub")
                  .interface(hubInterface, std::string("hub"))
                  .build());
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 2;
  vendor.interfaceClass = 0xFF;
  SimulatedDevice device = SimulatedDeviceBuilder(0x1209, 0x0001).at(1, {1, 3}).interface(vendor).build();
  device.extraProperties.push_back({"USBSpeed", topologyNumber(0)});  // neither speed property names a speed
  bus->attach(device);

  const auto forest = backend.topology();
  ASSERT_EQ(forest.size(), 1u);
  ASSERT_EQ(forest[0].children.size(), 1u);
  const TopologyNode& hub = forest[0].children[0];
  EXPECT_EQ(hub.kind, TopologyNode::Kind::hub);
  EXPECT_EQ(hub.title, "Hub");
  EXPECT_EQ(hub.detail, "0409:0058 \u00B7 High Speed");
  EXPECT_EQ(hub.speed, USBSpeed::high);
  EXPECT_EQ(hub.locationID, 0x01100000u);
  ASSERT_EQ(hub.children.size(), 2u);
  EXPECT_EQ(hub.children[0].kind, TopologyNode::Kind::interface);
  EXPECT_EQ(hub.children[0].title, "Interface 0");
  EXPECT_EQ(hub.children[0].detail, "Hub \u00B7 hub");
  const TopologyNode& leaf = hub.children[1];
  EXPECT_EQ(leaf.kind, TopologyNode::Kind::device);
  EXPECT_EQ(leaf.title, "USB Device");
  EXPECT_EQ(leaf.detail, "1209:0001") << "no separator without a speed";
  EXPECT_EQ(leaf.speed, std::nullopt);
  EXPECT_EQ(leaf.locationID, 0x01130000u);
  ASSERT_EQ(leaf.children.size(), 1u);
  EXPECT_EQ(leaf.children[0].title, "Interface 2");
}

TEST_F(TopologyTest, ControllerKindsAndDetails) {
  struct Case {
    SimulatedController controller;
    TopologyNode::Kind kind;
    std::string detail;
  };
  const Case cases[] = {
      {{1, "AppleT8112USBXHCI", "usb-drd1", {{"UsbHostControllerProtocolRevision", topologyNumber(0x0110)}}},
       TopologyNode::Kind::controller,
       "usb-drd1 \u00B7 xHCI revision 0x0110"},
      {{2, "XHCI", "XHCI", {}}, TopologyNode::Kind::controller, ""},
      {{3, "ehci-pci", "EHCI Host Controller", {}}, TopologyNode::Kind::controller, "EHCI Host Controller"},
      {{4, "Bridge", "b", {{"UsbHostControllerProtocolRevision", topologyNumber(0x0120)}}},
       TopologyNode::Kind::controller,
       "b \u00B7 xHCI revision 0x0120"},
      {{5, "IOPCIDevice", "pci", {}, false}, TopologyNode::Kind::other, "pci"},
      // Controllers whose driver names say nothing: still controllers.
      {{6, "usb_hcd", "Host Controller", {}}, TopologyNode::Kind::controller, "Host Controller"},
      {{7, "dwc2", "DWC OTG Controller", {}}, TopologyNode::Kind::controller, "DWC OTG Controller"},
      {{8, "vhci_hcd", "USB/IP Virtual Host Controller", {}}, TopologyNode::Kind::controller,
       "USB/IP Virtual Host Controller"},
  };
  for (const Case& c : cases) bus->addController(c.controller);
  const auto forest = backend.topology();
  ASSERT_EQ(forest.size(), std::size(cases));
  for (std::size_t i = 0; i < forest.size(); ++i) {
    SCOPED_TRACE(cases[i].controller.className);
    EXPECT_EQ(forest[i].kind, cases[i].kind);
    EXPECT_EQ(forest[i].title, cases[i].controller.className);
    EXPECT_EQ(forest[i].detail, cases[i].detail);
    EXPECT_EQ(forest[i].locationID, std::uint32_t{cases[i].controller.bus} << 24);
    EXPECT_EQ(forest[i].speed, std::nullopt);
  }
}

// An entry below the root that the registry doesn't know as a controller is
// judged by its class name, with the same driver-name table as every other
// rule.
TEST_F(TopologyTest, OtherEntriesAreJudgedByTheDriverNameTable) {
  const std::string names[] = {"AppleUSBXHCIPCI", "AppleUSBUHCI", "IOUSBHostController", "uhci_hcd", "fsl-ehci",
                               "xhci-tegra", "ohci-platform", "IOPCIDevice", "usb", "dwc2"};
  std::uint8_t number = 1;
  for (const std::string& name : names) bus->addController({number++, name, "entry", {}, false});
  const auto forest = backend.topology();
  ASSERT_EQ(forest.size(), std::size(names));
  for (std::size_t i = 0; i < forest.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(forest[i].kind == TopologyNode::Kind::controller, DriverNames::isHostController(names[i]));
  }
  EXPECT_EQ(forest[3].kind, TopologyNode::Kind::controller);
  EXPECT_EQ(forest[7].kind, TopologyNode::Kind::other);
}

TEST(TopologyInterfaceNode, TitlesAndDetails) {
  USBInterfaceInfo plain;
  plain.id = 7;
  plain.number = std::uint8_t{2};
  plain.alternateSetting = std::uint8_t{0};
  USBInterfaceInfo alternate = plain;
  alternate.alternateSetting = std::uint8_t{1};
  alternate.interfaceClass = std::uint8_t{3};
  alternate.drivers = {{"usbhid", std::nullopt}, {"other", std::nullopt}};
  USBInterfaceInfo unknown;

  const TopologyNode a = BusTopology::interfaceNode(plain);
  EXPECT_EQ(a.id, 7u);
  EXPECT_EQ(a.kind, TopologyNode::Kind::interface);
  EXPECT_EQ(a.title, "Interface 2");
  EXPECT_EQ(a.detail, "");
  const TopologyNode b = BusTopology::interfaceNode(alternate);
  EXPECT_EQ(b.title, "Interface 2 alt 1");
  EXPECT_EQ(b.detail, "HID \u00B7 usbhid");
  EXPECT_EQ(BusTopology::interfaceNode(unknown).title, "Interface ?");
  EXPECT_TRUE(b.children.empty());
  EXPECT_EQ(b.locationID, std::nullopt);
}

}  // namespace
}  // namespace pollwick
