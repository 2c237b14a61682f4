#pragma once

// Helpers shared by the probe tests: a simulated bus in virtual time, the
// device record of a simulated device read from the bus's registry, and a
// scripted transport for cases the bus doesn't reach. Inline only: the test
// binary may be built in unity batches.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick::testing {

// The device record of a device entry, as the device list reads it.
inline USBDevice deviceFromRegistry(USBRegistryAccess& registry, RegistryEntryID id) {
  return RegistryReading::device(registry, id, Date{});
}

// A high-speed vendor device 1209:0002: interface 0 free (bulk IN 0x81 of
// 512 bytes, bulk OUT 0x02, interrupt IN 0x83, isochronous IN 0x85),
// interface 1 held by a kernel driver.
inline SimulatedDevice vendorDevice(std::string heldBy = "usbhid", std::optional<std::string> firstDriver = {}) {
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 0;
  vendor.endpoints = {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}, {0x83, 3, 16, 4}, {0x85, 1, 192, 1}};
  SimulatedDescriptors::InterfaceFacts second;
  second.number = 1;
  second.interfaceClass = 0xFF;
  second.endpoints = {{0x86, 3, 8, 10}};
  return SimulatedDeviceBuilder(0x1209, 0x0002)
      .speed(USBSpeed::high)
      .strings("Quillory", "Probe target", "SN-7")
      .interface(vendor, std::move(firstDriver), std::nullopt, "Vendor data")
      .interface(second, std::move(heldBy))
      .build();
}

// A simulated bus in virtual time with the capture clock on the same clock.
struct ProbeWorld {
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  CaptureClock clock{0, std::make_shared<ClockUptimeSource>(world->clock())};

  PlatformDirectTransport transport(const USBDevice& device) const {
    return PlatformDirectTransport(bus, bus, device, clock);
  }
  DirectProbeContext context(RegistryEntryID id) const { return DirectProbeContext{deviceFromRegistry(*bus, id), false, {}}; }
};

// The run with a context, collecting the activity the callback saw.
struct ProbeOutcome {
  DirectProbeRun run;
  std::vector<ActivityEntry> seen;
};

inline ProbeOutcome probe(const ProbeWorld& w, const DirectProbeContext& context,
                          const DirectProbeOptions& options = {},
                          DirectProbe::CancellationCheck cancelled = [] { return false; }) {
  PlatformDirectTransport transport = w.transport(context.device);
  ProbeOutcome out;
  out.run = DirectProbe::run(context, transport, options, 1,
                             [&out](const ActivityEntry& e) { out.seen.push_back(e); }, cancelled);
  return out;
}

// The names of a run's steps, in order.
inline std::vector<std::string> stepNames(const DirectProbeRun& run) {
  std::vector<std::string> out;
  for (const auto& s : run.steps) out.push_back(s.name);
  return out;
}

inline const ProbeStep* findStep(const DirectProbeRun& run, std::string_view name) {
  for (const auto& s : run.steps) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

inline StageState stateOf(const DirectProbeRun& run, DirectStage stage) {
  const auto r = run.stageResult(stage);
  return r ? r->state : StageState::notTested;
}

// A transport whose answers are scripted: control requests by wValue and
// bRequest (default: a stall), interfaces by number, reads by endpoint in
// order (default: a timeout). Every call is logged.
class ScriptedTransport final : public DirectProbeTransport {
 public:
  struct Reads {
    std::vector<RawTransfer> answers;  // one per read, in order; then timeouts
  };

  class Handle final : public DirectInterfaceHandle {
   public:
    Handle(ScriptedTransport& owner, std::vector<ProbePipe> pipes) : owner_(owner), pipes_(std::move(pipes)) {}
    std::vector<ProbePipe> pipes() const override { return pipes_; }
    RawTransfer read(std::uint8_t endpoint, std::int64_t length, std::uint32_t timeoutMs) override {
      owner_.log.push_back("read " + std::to_string(endpoint) + " " + std::to_string(length) + " " +
                           std::to_string(timeoutMs));
      if (owner_.onRead) owner_.onRead();
      auto& queue = owner_.reads[endpoint];
      if (queue.empty()) return RawTransfer{IOReturn::timeout, {}, 1.0, 1.5};
      RawTransfer r = queue.front();
      queue.erase(queue.begin());
      return r;
    }
    void close() override {
      if (!closed_) owner_.log.push_back("close");
      closed_ = true;
    }

   private:
    ScriptedTransport& owner_;
    std::vector<ProbePipe> pipes_;
    bool closed_ = false;
  };

  CaptureClock clockValue{0, std::make_shared<SettableUptimeSource>(0)};
  bool present = true;
  CachedConfigurationResult cached = Bytes{};
  std::map<std::pair<std::uint8_t, std::uint16_t>, RawTransfer> control;  // (bRequest, wValue)
  std::map<std::int64_t, std::variant<std::vector<ProbePipe>, USBAccessError>> interfaces;
  std::map<std::uint8_t, std::vector<RawTransfer>> reads;
  std::function<void()> onRead;
  std::vector<SetupPacket> requests;
  std::vector<std::string> log;

  const CaptureClock& clock() const override { return clockValue; }
  bool isDevicePresent() override { return present; }
  CachedConfigurationResult cachedConfigurationDescriptor() override { return cached; }
  RawTransfer controlRequest(const SetupPacket& setup, std::uint32_t) override {
    requests.push_back(setup);
    const auto found = control.find({setup.bRequest, setup.wValue});
    if (found == control.end()) return RawTransfer{IOReturn::pipeStalled, {}, 0.5, 0.5};
    RawTransfer r = found->second;
    if (r.data.size() > setup.wLength) r.data.resize(setup.wLength);
    return r;
  }
  OpenInterfaceResult openInterface(const USBInterfaceInfo& interface) override {
    const std::int64_t n = interface.number.hasValue() ? interface.number.value() : -1;
    log.push_back("open " + std::to_string(n));
    const auto found = interfaces.find(n);
    if (found == interfaces.end()) return USBAccessError{IOReturn::exclusiveAccess, "Open interface"};
    if (const auto* error = std::get_if<USBAccessError>(&found->second)) return *error;
    return std::shared_ptr<DirectInterfaceHandle>(
        std::make_shared<Handle>(*this, std::get<std::vector<ProbePipe>>(found->second)));
  }

  // Answers a GET_DESCRIPTOR or other request with these bytes.
  void answer(std::uint8_t bRequest, std::uint16_t wValue, Bytes data, std::int32_t code = 0) {
    control[{bRequest, wValue}] = RawTransfer{code, std::move(data), 0.25, 0.5};
  }
};

// A device record with interfaces given by number and drivers.
inline USBInterfaceInfo interfaceInfo(std::uint8_t number, std::uint8_t interfaceClass = 0xFF,
                                      std::vector<std::string> drivers = {}) {
  USBInterfaceInfo i;
  i.id = 100 + number;
  i.number = number;
  i.interfaceClass = interfaceClass;
  i.interfaceSubClass = std::uint8_t{0};
  i.interfaceProtocol = std::uint8_t{0};
  for (auto& d : drivers) i.drivers.push_back(USBDriverInfo{std::move(d), std::nullopt});
  return i;
}

inline USBDevice scriptedDevice(std::vector<USBInterfaceInfo> interfaces = {}) {
  USBDevice d;
  d.id = 7;
  d.vendorID = std::uint16_t{0x1209};
  d.productID = std::uint16_t{0x0001};
  d.product = std::string("Widget");
  d.speed = USBSpeed::full;
  d.locationID = std::uint32_t{0x01200000};
  d.interfaces = std::move(interfaces);
  return d;
}

inline DirectProbeRun runScripted(ScriptedTransport& t, const DirectProbeContext& context,
                                  const DirectProbeOptions& options = {},
                                  DirectProbe::CancellationCheck cancelled = [] { return false; }) {
  return DirectProbe::run(context, t, options, 1, [](const ActivityEntry&) {}, cancelled);
}

}  // namespace pollwick::testing
