// The application model over the Linux backend, run again under umockdev-run
// for each recorded machine: after start-up its device list is lsusb's list
// without the root hubs, with one open history record per device.

#include <cstdio>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "linux_app_model.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "test_paths.hpp"
#include "umockdev_inside_test.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::app_model_umockdev_test {

constexpr const char* childVariable = "POLLWICK_APP_MODEL_UMOCKDEV_CHILD";

class AppModelInsideUmockdev : public ::testing::Test {
 public:
  explicit AppModelInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    testing::LinuxAppModel machine;
    auto& model = machine.model;

    const auto [output, status] = testing::runCommand("lsusb");
    ASSERT_EQ(status, 0) << output;
    const auto expected = testing::lsusbDevicesWithoutRootHubs(output, recording_);
    int expectedCount = 0;
    for (const auto& [vidPid, n] : expected) expectedCount += n;
    ASSERT_GT(expectedCount, 0) << output;

    // The backend's monitor runs on its own thread: wait (in real time) for
    // the devices present at the start to be delivered.
    machine.runUntil([&] { return static_cast<int>(model->devices().size()) >= expectedCount; });

    std::map<std::string, int> listed;
    for (const USBDevice& d : model->devices()) ++listed[d.vidPidText()];
    EXPECT_EQ(listed, expected) << output;
    ASSERT_EQ(model->history().size(), model->devices().size());
    std::set<std::uint64_t> recorded;
    for (const ConnectionRecord& r : model->history()) {
      EXPECT_FALSE(r.disconnectedAt.has_value());
      recorded.insert(r.registryID);
    }
    for (const USBDevice& d : model->devices()) EXPECT_TRUE(recorded.contains(d.id)) << d.vidPidText();
    EXPECT_EQ(model->console.size(), model->devices().size() + 1);
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<AppModelInsideUmockdev>(
    childVariable, "AppModelInsideUmockdev", "DevicesAreLsusbsWithoutRootHubs", __FILE__, __LINE__);

TEST(AppModelUnderUmockdev, EveryRecordingListsLsusbsDevicesWithOneOpenRecordEach) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("umockdev-run", "lsusb");
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", childVariable,
                                file, "AppModelInsideUmockdev");
  }
}

}  // namespace pollwick::app_model_umockdev_test
