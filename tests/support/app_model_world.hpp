#pragma once

// An application model over a simulated bus in virtual time, for the widget
// tests and the screenshots: devices are put in its list directly, or from
// the recorded machines of the fixtures.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"

namespace pollwick::testing {

// A device as the list shows it: vendor 0x1209, the product's name and ID,
// the location from the registry ID.
inline USBDevice listedDevice(std::uint64_t id, std::string product, std::uint16_t pid,
                              USBSpeed speed = USBSpeed::full) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(0x1209);
  d.productID = Observed<std::uint16_t>(pid);
  d.product = Observed<std::string>(std::move(product));
  d.locationID = Observed<std::uint32_t>(static_cast<std::uint32_t>(id << 20));
  d.speed = Observed<USBSpeed>(speed);
  return d;
}

// Puts a capture with these transfers (numbered from 1) and markers in the
// Lab's list, in memory only; gives its id.
inline UUID storeSavedCapture(Lab& lab, std::string name, std::vector<TransferEvent> events,
                              std::vector<CaptureMarker> markers = {}) {
  std::vector<TransferPointer> pointers;
  std::uint64_t id = 1;
  for (auto& e : events) {
    e.id = id++;
    pointers.push_back(std::make_shared<const TransferEvent>(std::move(e)));
  }
  const UUID captureID = UUID::random();
  lab.storeCapture(std::make_shared<const CaptureDocument>(CaptureDocument::make(
                       captureID, std::move(name), CaptureDocument::Role::live, Date::fromUnixSeconds(1'797'460'000),
                       generatorText(), {}, {}, std::move(pointers), std::move(markers), 0, {})),
                   false);
  return captureID;
}

struct AppModelWorld {
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  std::shared_ptr<Settings> settings = std::make_shared<Settings>(xdg::settingsFile(), world);
  // The research controller's router (not the program's shared one).
  ProjectOpenRouter router;
  std::shared_ptr<AppModel> model;

  // `adjustLab` changes what the Lab is built on (its background work, its
  // import limits).
  explicit AppModelWorld(std::function<void(LabEnvironment&)> adjustLab = {})
      : AppModelWorld([&adjustLab](AppModelEnvironment& environment) { environment.adjustLab = std::move(adjustLab); }) {}
  // `adjust` changes the program's environment before the model is built
  // (what the program hands the Lab, as a launch does).
  explicit AppModelWorld(const std::function<void(AppModelEnvironment&)>& adjust) {
    AppModelEnvironment environment;
    environment.main = world;
    environment.settings = settings;
    // The backend, the Lab's sources and its executors on the same bus and
    // virtual clock.
    environment.platform = USBBackendPlatform::of(bus);
    environment.makeBackend = [this](std::shared_ptr<CapturePipeline> pipeline, const USBBackendPlatform& platform) {
      return std::make_shared<PlatformUSBBackend>(platform, pipeline, world);
    };
    environment.hid = bus;
    environment.hidQueue = world;
    environment.commandScheduler = world;
    environment.log = [](std::string_view) {};
    environment.now = [] { return Date::fromUnixSeconds(1'797'460'000); };
    environment.nativeCaptureFacts = [] { return NativeCaptureProbe::Facts{}; };
    // The controller's store work runs in virtual time too.
    environment.router = &router;
    environment.research.worker = world;
    if (adjust) adjust(environment);
    model = AppModel::create(std::move(environment));
  }
  ~AppModelWorld() {
    model.reset();
    world->stop();
  }
  AppModelWorld(const AppModelWorld&) = delete;
  AppModelWorld& operator=(const AppModelWorld&) = delete;

  // Attaches one simulated device and lists it as the backend reports it.
  USBDevice attach(SimulatedDevice simulated) {
    const auto id = bus->attach(std::move(simulated));
    for (USBDevice& d : model->backend()->devices()) {
      if (d.id == id) {
        model->upsertDevice(d);
        return d;
      }
    }
    throw std::runtime_error("the attached device is not listed");
  }

  // Attaches each recording and lists every device the backend then reports
  // (hubs included), first seen at a fixed time.
  void addRecordings(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) bus->attachRecording(SimulatedRecordings::read(file));
    for (auto device : model->backend()->devices()) {
      device.firstSeen = Date::fromUnixSeconds(1'797'458'584);
      model->upsertDevice(std::move(device));
    }
  }
};

// The model of `Tag`, made at its first use (`setUp` then gives it its
// devices, captures or sessions, once) and kept to the program's end: each
// screen that names a tag of its own never shows another's devices or
// sessions (the data folders are shared all the same). Call it from one
// accessor a model, with a tag local to it:
//   AppModelWorld& emptyWorld() { return worldFor<struct Tag>(); }
// `World` may be any world built over an application model (the Remote Lab
// host's, for one).
template <class Tag, class World = AppModelWorld>
World& worldFor(const std::type_identity_t<std::function<void(World&)>>& setUp = {}) {
  static const std::unique_ptr<World> world = [&] {
    auto made = std::make_unique<World>();
    if (setUp) setUp(*made);
    return made;
  }();
  return *world;
}

// The same with one model for each value of `key` (each state a kind of
// screen shows), made and set up at the key's first use:
//   AppModelWorld& paneWorld(State state) { return worldForKey<struct Tag>(state); }
template <class Tag, class World = AppModelWorld, class Key>
World& worldForKey(const Key& key, const std::type_identity_t<std::function<void(World&)>>& setUp = {}) {
  static std::map<Key, std::unique_ptr<World>> worlds;
  std::unique_ptr<World>& world = worlds[key];
  if (!world) {
    world = std::make_unique<World>();
    if (setUp) setUp(*world);
  }
  return *world;
}

}  // namespace pollwick::testing
