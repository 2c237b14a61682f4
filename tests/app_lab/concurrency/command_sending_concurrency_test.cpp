// The workspace model's command executors on their own threads: the boxes
// they read while the main thread refreshes them, and a device whose
// transfer hangs while another device's command completes.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../lab_devices.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "scoped_environment.hpp"

namespace pollwick::command_sending_concurrency_test {

// The devices the Lab sees, and nothing else of an application model.
class Owner final : public LabOwner {
 public:
  void appendConsole(ConsoleEntry::Level, std::string_view) override {}
  const std::vector<USBDevice>& connectedDevices() const override { return devices; }
  const std::vector<DescriptorBlob>* descriptors(std::uint64_t) const override { return nullptr; }
  void loadCachedDescriptors(const USBDevice&, std::function<void()> done) override {
    if (done) done();
  }
  std::vector<USBDevice> devices;
};

// A gate that device requests wait at until it opens.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// The bus's user clients, except that one device's requests hang at a gate.
class HangingUserClients final : public USBUserClientAccess {
 public:
  HangingUserClients(std::shared_ptr<SimulatedUSBBus> bus, RegistryEntryID hung, std::shared_ptr<Gate> gate)
      : bus_(std::move(bus)), hung_(hung), gate_(std::move(gate)) {}

  std::int32_t openDeviceUserClient(RegistryEntryID device, std::unique_ptr<USBDeviceUserClient>& client) override {
    const std::int32_t result = bus_->openDeviceUserClient(device, client);
    if (result == 0 && device == hung_) client = std::make_unique<Hanging>(std::move(client), gate_);
    return result;
  }
  std::int32_t openInterfaceUserClient(RegistryEntryID interface,
                                       std::unique_ptr<USBInterfaceUserClient>& client) override {
    return bus_->openInterfaceUserClient(interface, client);
  }
  std::uint64_t hostTime() const override { return bus_->hostTime(); }

 private:
  class Hanging final : public USBDeviceUserClient {
   public:
    Hanging(std::unique_ptr<USBDeviceUserClient> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    std::int32_t open() override { return inner_->open(); }
    std::int32_t close() override { return inner_->close(); }
    std::int32_t cachedConfiguration(std::uint8_t index, Bytes& bytes) override {
      return inner_->cachedConfiguration(index, bytes);
    }
    std::int32_t deviceRequest(DeviceRequest& request) override {
      gate_->wait();
      return inner_->deviceRequest(request);
    }

   private:
    std::unique_ptr<USBDeviceUserClient> inner_;
    std::shared_ptr<Gate> gate_;
  };

  std::shared_ptr<SimulatedUSBBus> bus_;
  RegistryEntryID hung_;
  std::shared_ptr<Gate> gate_;
};

class CommandSendingConcurrencyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    lab_.reset();
    world_->stop();
  }

  // The Lab over the bus; `userClients` replaces the bus's own.
  void makeLab(std::shared_ptr<USBUserClientAccess> userClients = nullptr) {
    pipeline_ = std::make_shared<CapturePipeline>(
        CaptureClock(0, std::make_shared<ClockUptimeSource>(world_->clock())), 0.05, 200000, world_);
    LabEnvironment environment;
    environment.main = main_;
    environment.nativeCaptureFacts = [] { return NativeCaptureProbe::Facts{}; };
    environment.registry = bus_;
    environment.userClients = userClients ? userClients : bus_;
    environment.hid = bus_;
    environment.hidQueue = world_;
    environment.scheduler = SerialExecutor::create();
    lab_ = Lab::create(pipeline_, environment);
    lab_->setApp(owner_);
  }
  USBDevice attach(SimulatedDevice d) {
    const RegistryEntryID id = bus_->attach(std::move(d));
    PlatformUSBBackend backend(USBBackendPlatform::of(bus_), nullptr, world_);
    for (const USBDevice& device : backend.devices()) {
      if (device.id == id) {
        owner_->devices.push_back(device);
        return device;
      }
    }
    ADD_FAILURE() << "not listed";
    return {};
  }
  // Runs the main executor until `done` holds (at most ten seconds).
  template <class Done>
  bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      main_->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  testing::TemporaryXDGFolders xdg_;
  std::shared_ptr<ManualExecutor> world_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus_ = std::make_shared<SimulatedUSBBus>(world_);
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::shared_ptr<CapturePipeline> pipeline_;
  std::shared_ptr<Lab> lab_;
};

TEST_F(CommandSendingConcurrencyTest, OneDevicesHungTransferDelaysNoOtherDevicesCompletion) {
  auto gate = std::make_shared<Gate>();
  const USBDevice slow = attach(testing::widgetBuilder(0x0001, "Slow", 2).build());
  const USBDevice quick = attach(testing::widgetBuilder(0x0002, "Quick", 3).build());
  makeLab(std::make_shared<HangingUserClients>(bus_, slow.id, gate));
  testing::answerVendorOut(*bus_, slow.id);
  testing::answerVendorOut(*bus_, quick.id);
  const CommandTransport out = CommandTransport::control({0x40, 0x01, 0, 0, 0});

  std::optional<Lab::SendOutcome> slowOutcome;
  std::optional<Lab::SendOutcome> quickOutcome;
  lab_->send(testing::verifiedCommand("Light", 0x0001, out), testing::sendingProfile(0x0001), slow,
             [&](Lab::SendOutcome o) { slowOutcome = std::move(o); });
  lab_->send(testing::verifiedCommand("Light", 0x0002, out), testing::sendingProfile(0x0002), quick,
             [&](Lab::SendOutcome o) { quickOutcome = std::move(o); });
  ASSERT_TRUE(runUntil([&] { return quickOutcome.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<CommandResult>(*quickOutcome));
  EXPECT_TRUE(std::get<CommandResult>(*quickOutcome).passed());
  EXPECT_FALSE(slowOutcome.has_value());

  gate->release();
  ASSERT_TRUE(runUntil([&] { return slowOutcome.has_value(); }));
  ASSERT_TRUE(std::holds_alternative<CommandResult>(*slowOutcome));
  EXPECT_TRUE(std::get<CommandResult>(*slowOutcome).passed());
}

TEST_F(CommandSendingConcurrencyTest, TheExecutorReadsItsBoxesWhileTheMainThreadRefreshesThem) {
  const USBDevice device = attach(testing::widgetBuilder().build());
  makeLab();
  CommandDefinition light = testing::verifiedCommand("Light", 0x0001, CommandTransport::hidOutputReport(1), Bytes(4, 0x01));
  light.interfaceNumber = 1;
  const DeviceProfile profile = testing::sendingProfile(0x0001);

  // Sends follow each other without waiting, while the listener comes and
  // goes: each send refreshes the boxes the transfers before it still read.
  constexpr int sends = 40;
  int outcomes = 0;
  int results = 0;
  int notReady = 0;
  for (int i = 0; i < sends; ++i) {
    if (i % 4 == 0) {
      lab_->startHIDListener(device);
    } else if (i % 4 == 2) {
      lab_->stopHIDListener(device);
    }
    lab_->send(light, profile, device, [&](Lab::SendOutcome o) {
      ++outcomes;
      if (std::holds_alternative<CommandResult>(o)) {
        ++results;
        return;
      }
      try {
        std::rethrow_exception(std::get<std::exception_ptr>(o));
      } catch (const CommandSendFailure& failure) {
        if (failure.error.kind == CommandSendError::Kind::notReady) ++notReady;
      } catch (...) {
      }
    });
    main_->runReady();
  }
  ASSERT_TRUE(runUntil([&] { return outcomes == sends; }));
  // Admitted while a listener ran (two of every four; such a transfer may
  // still meet the listener stopped), refused as not ready otherwise.
  EXPECT_EQ(results, sends / 2);
  EXPECT_EQ(notReady, sends / 2);
}

}  // namespace pollwick::command_sending_concurrency_test
