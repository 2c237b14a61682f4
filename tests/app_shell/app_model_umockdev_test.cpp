// The application model over the Linux backend, run again under umockdev-run
// for each recorded machine: after start-up its device list is lsusb's list
// without the root hubs, with one open history record per device.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"
#include "test_paths.hpp"
#include "umockdev_inside_test.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::app_model_umockdev_test {

constexpr const char* childVariable = "POLLWICK_APP_MODEL_UMOCKDEV_CHILD";

class AppModelInsideUmockdev : public ::testing::Test {
 public:
  explicit AppModelInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    testing::TemporaryXDGFolders folders;
    auto main = std::make_shared<ManualExecutor>();
    AppModelEnvironment environment;
    environment.main = main;
    environment.settings = std::make_shared<Settings>(xdg::settingsFile(), main);
    environment.log = [](std::string_view) {};
    auto model = AppModel::create(environment);
    model->startMonitoring();

    const auto [output, status] = testing::runCommand("lsusb");
    ASSERT_EQ(status, 0) << output;
    const auto expected = testing::lsusbDevicesWithoutRootHubs(output, recording_);
    int expectedCount = 0;
    for (const auto& [vidPid, n] : expected) expectedCount += n;
    ASSERT_GT(expectedCount, 0) << output;

    // The backend's monitor runs on its own thread: wait (in real time) for
    // the devices present at the start to be delivered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<int>(model->devices().size()) < expectedCount && std::chrono::steady_clock::now() < deadline) {
      main->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    main->runReady();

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
    model.reset();
    main->stop();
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
