// The device browser's texts: cells of the device and interfaces tables,
// overview and power facts, speed texts, symbols and the stored tab.

#include <gtest/gtest.h>

#include "pollwick/app_devices/device_texts.hpp"
#include "pollwick/app_devices/inspector_column.hpp"

namespace pollwick::device_texts_test {
using namespace device_texts;

USBInterfaceInfo interfaceOfClass(std::uint8_t code) {
  USBInterfaceInfo i;
  i.interfaceClass = Observed<std::uint8_t>(code);
  return i;
}

// A full-speed keyboard as the registry reports it.
USBDevice keyboard() {
  USBDevice d;
  d.id = 2704;
  d.registryClass = "usb_device";
  d.vendorID = Observed<std::uint16_t>(0x046D);
  d.productID = Observed<std::uint16_t>(0xC52B);
  d.manufacturer = Observed<std::string>("Logi & <b>Co</b>");
  d.product = Observed<std::string>("Receiver");
  d.releaseNumber = Observed<std::uint16_t>(0x0200);
  d.usbVersion = Observed<std::uint16_t>(0x0210);
  d.deviceClass = Observed<std::uint8_t>(0x00);
  d.deviceSubClass = Observed<std::uint8_t>(0x00);
  d.deviceProtocol = Observed<std::uint8_t>(0x00);
  d.maxPacketSize0 = Observed<std::uint8_t>(8);
  d.speed = Observed<USBSpeed>(USBSpeed::high);
  d.locationID = Observed<std::uint32_t>(0x01100000);
  d.tunneled = Observed<bool>(false);
  d.builtIn = Observed<bool>(false);
  d.interfaces = {interfaceOfClass(0x03)};
  return d;
}

TEST(DeviceTexts, DeviceTableCells) {
  USBDevice d = keyboard();
  d.serialNumber = Observed<std::string>::notSupported();
  struct Case {
    DeviceColumn column;
    std::string text;
  };
  const Case cases[] = {
      {DeviceColumn::name, "Receiver"},
      {DeviceColumn::vendorID, "0x046D"},
      {DeviceColumn::productID, "0xC52B"},
      {DeviceColumn::manufacturer, "Logi & <b>Co</b>"},
      {DeviceColumn::serialNumber, "Not Supported"},
      {DeviceColumn::deviceClass, "HID"},  // device class 0x00: the first interface's
      {DeviceColumn::speed, "High Speed"},
      {DeviceColumn::usbVersion, "2.10"},
      {DeviceColumn::release, "2.00"},
      // Where it sits as Linux names it: the path its location ID encodes.
      {DeviceColumn::location, "1-1"},
      {DeviceColumn::registryID, "001"},
      {DeviceColumn::favorite, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceCell(d, c.column), c.text) << column(c.column).id;

  // A device whose interfaces tell no class shows its own, 0x00 and 0xEF
  // included; only a device without any class is "Unavailable".
  const std::pair<std::uint8_t, std::string> ownClasses[] = {
      {0x00, "Defined at Interface level"}, {0xEF, "Miscellaneous"}, {0xFF, "Vendor Specific"}};
  for (const auto& [code, text] : ownClasses) {
    USBDevice own = keyboard();
    own.deviceClass = Observed<std::uint8_t>(code);
    own.interfaces.clear();
    EXPECT_EQ(deviceCell(own, DeviceColumn::deviceClass), text) << int{code};
    EXPECT_EQ(inspector_column::deviceFacts(own)[1].value, text) << int{code};
  }

  USBDevice bare;
  EXPECT_EQ(deviceCell(bare, DeviceColumn::vendorID), "Unavailable");
  EXPECT_EQ(deviceCell(bare, DeviceColumn::deviceClass), "Unavailable");
  EXPECT_EQ(deviceCell(bare, DeviceColumn::speed), "Unavailable");
  EXPECT_EQ(deviceCell(bare, DeviceColumn::location), "Unavailable");
  EXPECT_EQ(deviceCell(bare, DeviceColumn::registryID), "Unavailable");
  EXPECT_TRUE(isMissingText(deviceCell(bare, DeviceColumn::usbVersion)));
  EXPECT_FALSE(isMissingText("0x0"));
}

TEST(DeviceTexts, ColumnTables) {
  EXPECT_EQ(deviceColumns().size(), 13u);
  EXPECT_TRUE(column(DeviceColumn::favorite).fixed);
  EXPECT_EQ(column(DeviceColumn::favorite).minimumWidth, 18);
  EXPECT_EQ(column(DeviceColumn::name).idealWidth, 220);
  EXPECT_TRUE(column(DeviceColumn::serialNumber).monospaced);
  EXPECT_FALSE(column(DeviceColumn::manufacturer).monospaced);
  EXPECT_EQ(interfaceColumns().size(), 8u);
  EXPECT_EQ(column(InterfaceColumn::driver).idealWidth, 0);
  EXPECT_TRUE(column(InterfaceColumn::number).monospaced);
}

TEST(DeviceTexts, SpeedTextsAndFilterBarTexts) {
  EXPECT_EQ(speedText(USBSpeed::high), "High Speed · 480 Mb/s nominal");
  EXPECT_EQ(speedText(USBSpeed::low), "Low Speed · 1.5 Mb/s nominal");
  EXPECT_EQ(speedText(USBSpeed::superSpeedPlusBy2), "SuperSpeed+ Gen 2x2 · 20 Gb/s nominal");
  EXPECT_EQ(speedText(USBSpeed::other), "Other · \u2014 nominal");
  EXPECT_EQ(classItemTitle(0x03), "HID (0x03)");
  EXPECT_EQ(classItemTitle(0xFF), "Vendor Specific (0xFF)");
  EXPECT_EQ(countText(0, 3), "0 of 3 devices");
}

TEST(DeviceTexts, SymbolsByPrimaryClass) {
  USBDevice d = keyboard();  // class 0x00, first interface HID
  EXPECT_EQ(symbolName(d), "keyboard");
  d.deviceClass = Observed<std::uint8_t>(0xEF);
  d.interfaces = {USBInterfaceInfo{}, interfaceOfClass(0x0E), interfaceOfClass(0x01)};
  EXPECT_EQ(symbolName(d), "web.camera");
  d.interfaces.clear();
  EXPECT_EQ(symbolName(d), "cable.connector");
  const std::pair<std::uint8_t, std::string_view> table[] = {
      {0x01, "speaker.wave.2"}, {0x02, "cable.connector.horizontal"}, {0x0A, "cable.connector.horizontal"},
      {0x07, "printer"}, {0x08, "externaldrive"}, {0x09, "rectangle.connected.to.line.below"},
      {0x0B, "creditcard"}, {0xE0, "antenna.radiowaves.left.and.right"}, {0xFF, "cpu"}, {0xDC, "cable.connector"}};
  for (const auto& [code, name] : table) {
    d.deviceClass = Observed<std::uint8_t>(code);
    EXPECT_EQ(symbolName(d), name) << int(code);
  }
}

TEST(DeviceTexts, StoredTabs) {
  for (DeviceTab tab : allDeviceTabs()) EXPECT_EQ(deviceTabFromRaw(rawValue(tab)), tab);
  EXPECT_EQ(rawValue(DeviceTab::power), "power");
  EXPECT_EQ(deviceTabFromRaw("Power"), std::nullopt);
  EXPECT_EQ(deviceTabFromRaw(""), std::nullopt);
  EXPECT_EQ(title(DeviceTab::overview), "Overview");
  EXPECT_EQ(title(DeviceTab::registry).find("I/O Registry"), std::string_view::npos);
}

TEST(DeviceTexts, OverviewFacts) {
  USBDevice d = keyboard();
  const auto sections = overviewSections(d, "16 Dec 2026, 22:00:00");
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].facts.size(), 7u);
  EXPECT_EQ(sections[1].facts.size(), 9u);
  EXPECT_EQ(sections[2].facts.size(), 8u);
  const auto value = [&](std::string_view label) {
    for (const auto& s : sections) {
      for (const auto& f : s.facts) {
        if (f.label == label) return f.value;
      }
    }
    return std::string("(no fact)");
  };
  EXPECT_EQ(value("Device Release Number"), "2.00 (0x0200)");
  EXPECT_EQ(value("USB Specification"), "2.10 (0x0210)");
  EXPECT_EQ(value("Device Class"), "0x00 Defined at Interface level");
  EXPECT_EQ(value("Connection Speed"), "High Speed · 480 Mb/s nominal");
  EXPECT_EQ(value("Port Path"), "1-1");
  EXPECT_EQ(value("Bus"), "001");
  EXPECT_EQ(value("Location ID"), "(no fact)");
  EXPECT_EQ(value("Registry Entry ID"), "(no fact)");
  EXPECT_EQ(value("Drivers"), "None attached to the device");
  EXPECT_EQ(value("Transport"), "USB");
  EXPECT_EQ(value("Built-in"), "No");
  EXPECT_EQ(value("Interfaces"), "1");
  EXPECT_EQ(value("Status"), "Connected");
  EXPECT_EQ(value("Serial Number"), "Unavailable");
  EXPECT_EQ(value("Manufacturer"), "Logi & <b>Co</b>");
  EXPECT_EQ(sections[2].facts[6].note.find("macOS"), std::string::npos);
  EXPECT_FALSE(sections[2].facts[6].note.empty());

  d.speed = Observed<USBSpeed>(USBSpeed::other);
  d.drivers = {{"usb", std::nullopt}, {"usbhid", std::string("kernel")}};
  d.tunneled = Observed<bool>(true);
  d.vendorID = Observed<std::uint16_t>::unavailable();
  const auto again = overviewSections(d, "");
  EXPECT_EQ(again[1].facts[5].value, "Other · \u2014 nominal");
  EXPECT_EQ(again[2].facts[5].value, "usb, usbhid");
  EXPECT_EQ(again[2].facts[3].value, "USB tunneled over USB4 / Thunderbolt");
  EXPECT_EQ(again[0].facts[1].value, "Unavailable");
  d.speed = Observed<USBSpeed>::unavailable();
  EXPECT_EQ(overviewSections(d, "")[1].facts[5].value, "Unavailable");
}

TEST(DeviceTexts, InterfaceCells) {
  USBInterfaceInfo i = interfaceOfClass(0x03);
  i.alternateSetting = Observed<std::uint8_t>(0);
  i.interfaceSubClass = Observed<std::uint8_t>(1);
  i.interfaceProtocol = Observed<std::uint8_t>(1);
  i.drivers = {{"usbhid", std::string("hid-generic")}, {"other", std::nullopt}};
  i.hidReportDescriptor = Bytes(52, 0);
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::number), "Unavailable");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::alternate), "0");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::interfaceClass), "0x03 HID");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::subclass), "0x01");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::name), "Unavailable");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::driver), "usbhid (hid-generic), other");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::hidReport), "52 bytes");
  i.drivers.clear();
  i.hidReportDescriptor.reset();
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::driver), "None");
  EXPECT_EQ(interfaceCell(i, InterfaceColumn::hidReport), "\u2014");
  EXPECT_EQ(noInterfacesMessage().find("macOS"), std::string_view::npos);
}

// The power tab shows what sysfs publishes, by the attributes' names with
// their files as notes, and nothing of another system's power properties.
TEST(DeviceTexts, PowerFactsAreTheSysfsAttributes) {
  USBDevice device;
  device.portPath = "1-2.3";
  device.power.allocatedCurrent = Observed<std::int64_t>(500);
  device.sysfsPower.maxPower = 0;  // a self-powered device declares 0 mA: a value
  device.sysfsPower.control = "auto";
  device.sysfsPower.autosuspendDelayMs = 2000;
  device.sysfsPower.runtimeStatus = "suspended";
  device.sysfsPower.activeDurationMs = 123456;
  EXPECT_EQ(powerFacts(device),
            (std::vector<Fact>{
                {"bMaxPower", "0 mA (declared)", "/sys/bus/usb/devices/1-2.3/bMaxPower"},
                {"control", "auto", "/sys/bus/usb/devices/1-2.3/power/control"},
                {"autosuspend_delay_ms", "2000 ms", "/sys/bus/usb/devices/1-2.3/power/autosuspend_delay_ms"},
                {"runtime_status", "suspended", "/sys/bus/usb/devices/1-2.3/power/runtime_status"},
                {"active_duration", "123456 ms", "/sys/bus/usb/devices/1-2.3/power/active_duration"},
            }));

  // A row sysfs doesn't publish is left out; without a port path the note
  // is the file below the device's folder.
  device.portPath.reset();
  device.sysfsPower.maxPower.reset();
  device.sysfsPower.autosuspendDelayMs.reset();
  device.sysfsPower.activeDurationMs.reset();
  EXPECT_EQ(powerFacts(device), (std::vector<Fact>{{"control", "auto", "power/control"},
                                                   {"runtime_status", "suspended", "power/runtime_status"}}));
  device.sysfsPower = {};
  EXPECT_TRUE(powerFacts(device).empty());

  EXPECT_EQ(powerReportedTitle(), "Reported by Linux");
  EXPECT_NE(powerConfigurationText.find("shown here"), std::string_view::npos);
  EXPECT_EQ(powerMeasuredText().find("macOS"), std::string_view::npos);
}

}  // namespace pollwick::device_texts_test
