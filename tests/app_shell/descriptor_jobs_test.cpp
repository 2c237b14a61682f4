// The descriptor jobs of the application model over a simulated bus: what
// each job stores and in which order, the busy refusals, the console lines,
// and that nothing but GET_DESCRIPTOR reaches the bus.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_model_world.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"

namespace pollwick::descriptor_jobs_test {
using Level = ConsoleEntry::Level;

const Bytes report{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};

class DescriptorJobsTest : public ::testing::Test {
 protected:
  testing::AppModelWorld w;

  AppModel& model() { return *w.model; }

  USBDevice attach(SimulatedDevice simulated) { return w.attach(std::move(simulated)); }

  USBDevice keyboard() {
    SimulatedDescriptors::InterfaceFacts hid;
    hid.number = 0;
    hid.interfaceClass = 3;
    hid.hidReportDescriptorLength = static_cast<std::uint16_t>(report.size());
    return attach(SimulatedDeviceBuilder(0x1209, 0x0001)
                      .strings("Quillory", "Keys")
                      .interface(hid, std::string("usbhid"), report)
                      .build());
  }

  // Runs the main executor until `done` is set; the reader works on its own
  // thread meanwhile.
  void await(const bool& done) {
    for (int i = 0; i < 10000 && !done; ++i) {
      w.world->runReady();
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done);
  }
  void loadCached(const USBDevice& d) {
    bool done = false;
    model().loadCachedDescriptors(d, [&] { done = true; });
    await(done);
  }
  void readDevice(const USBDevice& d) {
    bool done = false;
    model().readDescriptorsFromDevice(d, [&] { done = true; });
    await(done);
  }

  std::vector<std::pair<std::string, DataSource>> blobs(std::uint64_t id) {
    std::vector<std::pair<std::string, DataSource>> out;
    for (const auto& b : model().descriptors().at(id).blobs) out.emplace_back(b.title, b.source);
    return out;
  }
  std::vector<std::pair<Level, std::string>> console() {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& e : model().console.entries()) out.emplace_back(e.level, e.message);
    return out;
  }
};

TEST_F(DescriptorJobsTest, CachedThenDeviceAndDeviceThenCachedMergeOrders) {
  const USBDevice d = keyboard();
  const std::string note(PlatformTexts::text(PlatformTexts::Key::hidReportDescriptorNote));
  loadCached(d);
  EXPECT_TRUE(w.bus->trafficTo(d.id).empty());
  // The configuration and the device descriptor the system keeps, then the
  // HID report descriptor.
  const auto afterCached = blobs(d.id);
  ASSERT_EQ(afterCached.size(), 3u);
  EXPECT_EQ(afterCached[0].second, DataSource::osCachedDescriptor);
  EXPECT_EQ(afterCached[1], std::make_pair(std::string("Device (cached)"), DataSource::osCachedDescriptor));
  EXPECT_EQ(afterCached[2], std::make_pair(std::string("HID Report (Interface 0)"), DataSource::ioRegistry));
  EXPECT_EQ(model().descriptors().at(d.id).blobs[2].bytes, report);
  EXPECT_EQ(model().descriptors().at(d.id).blobs[2].note, note);
  EXPECT_TRUE(model().descriptors().at(d.id).cachedLoaded);
  EXPECT_FALSE(model().descriptors().at(d.id).readFromDevice);

  readDevice(d);
  const auto order1 = blobs(d.id);
  ASSERT_GT(order1.size(), 4u);
  EXPECT_EQ(order1[0].second, DataSource::osCachedDescriptor);
  EXPECT_EQ(order1[1].second, DataSource::osCachedDescriptor);
  EXPECT_EQ(order1[2].second, DataSource::ioRegistry);
  for (std::size_t i = 3; i < order1.size(); ++i) EXPECT_EQ(order1[i].second, DataSource::deviceRequest);
  EXPECT_EQ(order1[3].first, "Device");
  EXPECT_TRUE(model().descriptors().at(d.id).readFromDevice);

  // The other order on a second device.
  const USBDevice e = attach(SimulatedDeviceBuilder(0x1209, 0x0002)
                                 .at(1, {2})
                                 .interface({.number = 1, .interfaceClass = 3,
                                             .hidReportDescriptorLength = static_cast<std::uint16_t>(report.size())},
                                            std::string("usbhid"), report)
                                 .build());
  readDevice(e);
  loadCached(e);
  const auto order2 = blobs(e.id);
  ASSERT_GT(order2.size(), 3u);
  EXPECT_EQ(order2[0].second, DataSource::osCachedDescriptor);
  EXPECT_EQ(order2[1].second, DataSource::osCachedDescriptor);
  EXPECT_EQ(order2.back(), std::make_pair(std::string("HID Report (Interface 1)"), DataSource::ioRegistry));
  for (std::size_t i = 2; i + 1 < order2.size(); ++i) EXPECT_EQ(order2[i].second, DataSource::deviceRequest);
}

TEST_F(DescriptorJobsTest, TwoReadsKeepOneBufferSetAndTwoErrorSets) {
  SimulatedDevice simulated = SimulatedDeviceBuilder(0x1209, 0x0003).strings("Quillory", "Gap").build();
  simulated.strings.erase(2);  // the product string is named but missing
  const USBDevice d = attach(std::move(simulated));
  readDevice(d);
  const auto first = model().descriptors().at(d.id);
  ASSERT_FALSE(first.errors.empty());
  readDevice(d);
  const auto second = model().descriptors().at(d.id);
  EXPECT_EQ(second.blobs.size(), first.blobs.size());
  EXPECT_EQ(second.errors.size(), 2 * first.errors.size());
  EXPECT_FALSE(second.cachedLoaded);

  // Only standard GET_DESCRIPTOR requests reached the device.
  const auto traffic = w.bus->trafficTo(d.id);
  EXPECT_FALSE(traffic.empty());
  for (const auto& op : traffic) {
    EXPECT_EQ(op.kind, SimulatedBusOperation::Kind::deviceRequest) << op.description();
    ASSERT_TRUE(op.setup.has_value()) << op.description();
    EXPECT_EQ(op.setup->bmRequestType, 0x80) << op.description();
    EXPECT_EQ(op.setup->bRequest, 0x06) << op.description();
  }

  const auto lines = console();
  const std::string opening = "GET_DESCRIPTOR requests to " + d.displayName() + " (read-only).";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::make_pair(Level::request, opening)), 2);
  // The note of a request buffer follows its size after an em dash.
  const std::string deviceLine = "Device: 18 bytes \xE2\x80\x94 " + first.blobs[0].note;
  EXPECT_FALSE(first.blobs[0].note.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(Level::request, deviceLine)), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(Level::error, first.errors[0].description())),
            lines.end());
}

TEST_F(DescriptorJobsTest, BusyRefusesEitherJobAndTheCachedJobRunsOnce) {
  const USBDevice d = keyboard();
  bool first = false;
  bool refusedCached = false;
  bool refusedDevice = false;
  model().readDescriptorsFromDevice(d, [&] { first = true; });
  EXPECT_TRUE(model().busy().contains(d.id));
  model().loadCachedDescriptors(d, [&] { refusedCached = true; });
  model().readDescriptorsFromDevice(d, [&] { refusedDevice = true; });
  EXPECT_TRUE(refusedCached);
  EXPECT_TRUE(refusedDevice);
  await(first);
  EXPECT_FALSE(model().busy().contains(d.id));
  EXPECT_FALSE(model().descriptors().at(d.id).cachedLoaded);
  const auto lines = console();
  const auto openings = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.second.starts_with("GET_DESCRIPTOR requests");
  });
  EXPECT_EQ(openings, 1);

  loadCached(d);
  auto stored = model().descriptors();
  bool again = false;
  model().loadCachedDescriptors(d, [&] { again = true; });
  EXPECT_TRUE(again);
  EXPECT_FALSE(model().busy().contains(d.id));
  EXPECT_EQ(model().descriptors(), stored);
}

TEST_F(DescriptorJobsTest, UnknownInterfaceNumberTitle) {
  USBInterfaceInfo interface;
  EXPECT_EQ(AppModel::hidReportTitle(interface), "HID Report (Interface ?)");
  interface.number = Observed<std::uint8_t>(12);
  EXPECT_EQ(AppModel::hidReportTitle(interface), "HID Report (Interface 12)");
}

}  // namespace pollwick::descriptor_jobs_test
