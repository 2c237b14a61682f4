#pragma once

// A USB bus in memory that implements the whole platform interface
// (usb_platform.hpp), so that every layer above it is tested without USB
// hardware. See usb_access/simulator/README.md for how to describe a device and
// script its traffic.
//
// What it holds: host controllers, devices plugged into them or into hubs
// (each with its descriptors, strings, interfaces and the kernel drivers
// holding them), and their registry entries in the shared vocabulary. What it
// answers: registry reads, user clients of devices and interfaces (cached
// configurations, device requests with standard answers, scripted replies and
// faults, claiming with driver-held interfaces refused, pipe properties,
// scripted IN pipes, OUT sinks with triggers), HID managers with injected
// input reports and get/set report, and notifications of devices that come
// and go at set times. Every operation sent to the bus is logged.
//
// Time: host times are the world executor's clock. Scheduled events
// (attachments, IN data, HID reports, triggered answers) are tasks on the
// world executor; a test with a ManualExecutor moves them forward with
// `advance`. A synchronous call that has to wait (a read for data not yet
// due, a scripted reply that takes time, a time-out) moves the virtual clock
// itself instead of blocking; in real time it sleeps.
//
// Threads: every operation may be called from any thread. Asynchronous reads
// complete on the thread that runs the interface's event source (the
// interface's reader thread). When the bus hands IN data to a read, the task
// or call that did so waits until the reader has delivered it, so that a
// ManualExecutor test sees each read completed at its own virtual time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_pattern.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access_simulator/simulated_device.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

// One operation sent to the bus, as the log keeps it.
struct SimulatedBusOperation {
  enum class Kind {
    deviceUserClient,     // a device's user client made
    deviceOpen,
    deviceClose,
    cachedConfiguration,
    cachedDeviceDescriptor,
    deviceRequest,
    interfaceUserClient,  // an interface's user client made
    interfaceOpen,        // a claim
    interfaceClose,
    asyncEventSource,
    readPipeAsync,        // a read armed
    readCompleted,        // an armed read ended (data, error or abort)
    readPipe,             // a synchronous read
    writePipe,
    writePipeUntimed,
    abortPipe,
    hidManagerOpen,
    hidManagerClose,
    hidSetReport,
    hidGetReport,
    hidInputReport,       // a report the device sent to a listening manager
  };

  std::chrono::nanoseconds time{0};  // on the world's clock
  Kind kind = Kind::deviceRequest;
  RegistryEntryID device = 0;        // the device's registry entry
  std::optional<std::uint8_t> interfaceNumber;
  std::optional<SetupPacket> setup;
  std::optional<std::uint8_t> endpoint;
  std::optional<HIDReportType> reportType;
  std::optional<std::uint32_t> reportID;
  Bytes data;                        // sent to the device, or received from it
  std::int32_t result = 0;           // the IOReturn the caller got
  bool reachedDevice = false;        // whether the operation caused bus traffic

  // "deviceRequest 80 06 0100 0000 0012 -> 0x00000000 (18 bytes)", for test
  // failure messages.
  std::string description() const;
  friend bool operator==(const SimulatedBusOperation&, const SimulatedBusOperation&) = default;
};

std::string_view rawValue(SimulatedBusOperation::Kind kind);

// Which control requests a scripted reply answers: each given field must match.
struct SetupMatch {
  std::optional<std::uint8_t> bmRequestType;
  std::optional<std::uint8_t> bRequest;
  std::optional<std::uint16_t> wValue;
  std::optional<std::uint16_t> wIndex;
  bool matches(const SetupPacket& setup) const;
};

// How the device answers a scripted control request.
struct ControlReply {
  std::int32_t result = 0;     // the IOReturn (a stall is IOReturn::pipeStalled)
  Bytes data;                  // for a device-to-host request; cut to wLength
  std::chrono::nanoseconds takes{0};  // how long the request lasts
};

// What a write to an OUT pipe answers (the data is always kept).
struct WriteReply {
  std::int32_t timed = 0;    // the answer to a write with time-outs
  std::int32_t untimed = 0;  // the answer to a write without
};

// How a HID device answers get report.
struct HIDReply {
  std::int32_t result = 0;
  Bytes data;  // begins with the report ID when the ID is not 0
};

// Something the device does by itself, after `delay`.
struct SimulatedAction {
  enum class Kind { inData, hidReport };
  Kind kind = Kind::inData;
  std::chrono::nanoseconds delay{0};
  std::uint8_t endpoint = 0;        // inData: the IN endpoint
  std::uint8_t interfaceNumber = 0; // hidReport: the HID interface
  std::uint32_t reportID = 0;       // hidReport
  Bytes data;                       // inData: the packet; hidReport: the report without its ID
  std::int32_t result = 0;          // inData: how the read ends

  static SimulatedAction in(std::uint8_t endpoint, Bytes data, std::chrono::nanoseconds delay = {},
                            std::int32_t result = 0);
  static SimulatedAction hid(std::uint8_t interfaceNumber, std::uint32_t reportID, Bytes report,
                             std::chrono::nanoseconds delay = {});
};

// What makes the device act: a control request, a write to an OUT pipe or a
// set report whose data begin with `data` (wildcards allowed).
struct SimulatedTrigger {
  enum class On { controlRequest, pipeWrite, hidSetReport };
  On on = On::pipeWrite;
  SetupMatch setup;                     // controlRequest
  std::optional<std::uint8_t> endpoint; // pipeWrite
  std::optional<std::uint8_t> interfaceNumber;  // hidSetReport
  std::optional<std::uint32_t> reportID;        // hidSetReport
  std::optional<BytePattern> data;      // a prefix of the data sent
  std::vector<SimulatedAction> actions;
  bool once = false;
};

class SimulatedUSBBus final : public USBPlatform {
 public:
  // Virtual time: the world executor's clock moves only when the test says.
  explicit SimulatedUSBBus(std::shared_ptr<ManualExecutor> world);
  // Any executor (a SerialExecutor for real time).
  explicit SimulatedUSBBus(std::shared_ptr<Executor> world);
  ~SimulatedUSBBus() override;
  SimulatedUSBBus(const SimulatedUSBBus&) = delete;
  SimulatedUSBBus& operator=(const SimulatedUSBBus&) = delete;

  // Topology.

  // A host controller for a bus; made with defaults when a device is plugged
  // into a bus without one.
  RegistryEntryID addController(const SimulatedController& controller);
  // Plugs a device in now or after `delay`; gives its registry entry ID at
  // once (scripts may address it before it arrives). A hub's devices are
  // plugged in after it.
  RegistryEntryID attach(SimulatedDevice device, std::chrono::nanoseconds delay = {});
  // Unplugs a device (and everything plugged into it).
  void detach(RegistryEntryID device, std::chrono::nanoseconds delay = {});
  // Adds a recording's controllers and plugs in its devices; gives the
  // devices' entry IDs in the recording's order (hubs first).
  std::vector<RegistryEntryID> attachRecording(const SimulatedRecording& recording,
                                               std::chrono::nanoseconds delay = {});
  bool isAttached(RegistryEntryID device) const;
  // The registry entry of a device's interface, while the device is attached.
  std::optional<RegistryEntryID> interfaceEntry(RegistryEntryID device, std::uint8_t interfaceNumber) const;
  // The device entry with this vendor and product ID attached first.
  std::optional<RegistryEntryID> findDevice(std::uint16_t vendorID, std::uint16_t productID) const;

  // Control requests.

  // Answers requests matching `match`, `times` times (always when none),
  // before the standard answers; the latest script matching a request wins.
  void onControl(RegistryEntryID device, SetupMatch match, ControlReply reply, std::optional<int> times = {});

  // Faults. Each holds until it is set again; a code of 0 (success) clears it.

  // Making the user client of this device or interface entry fails.
  void failUserClient(RegistryEntryID entry, std::int32_t code);
  // Opening the device for requests fails.
  void failDeviceOpen(RegistryEntryID device, std::int32_t code);
  // Claiming the interface fails with `code` (a driver-held interface is
  // refused with IOReturn::exclusiveAccess without this).
  void failClaim(RegistryEntryID device, std::uint8_t interfaceNumber, std::int32_t code);
  // Asking the properties of one pipe (1-based) fails.
  void failPipeProperties(RegistryEntryID device, std::uint8_t interfaceNumber, std::uint8_t pipeRef,
                          std::int32_t code);
  // Making the interface's asynchronous event source fails.
  void failEventSource(RegistryEntryID device, std::uint8_t interfaceNumber, std::int32_t code);
  // Arming a read on an IN endpoint fails.
  void failReadArm(RegistryEntryID device, std::uint8_t endpoint, std::int32_t code);
  // The next abort of the endpoint's pending read completes it with `data`
  // instead (a read that finished just as it was aborted).
  void completeOnAbort(RegistryEntryID device, std::uint8_t endpoint, Bytes data);

  // Pipes.

  // Queues one packet on an IN endpoint, due after `delay`; each read takes
  // one packet, in order. A packet longer than the read's buffer ends the
  // read in overrun with what fits.
  void queueIn(RegistryEntryID device, std::uint8_t endpoint, Bytes data, std::chrono::nanoseconds delay = {},
               std::int32_t result = 0);
  // How writes to an OUT endpoint are answered.
  void onWrite(RegistryEntryID device, std::uint8_t endpoint, WriteReply reply);
  // Everything written to an OUT endpoint, in order.
  std::vector<Bytes> written(RegistryEntryID device, std::uint8_t endpoint) const;
  void addTrigger(RegistryEntryID device, SimulatedTrigger trigger);

  // HID.

  // The device sends an input report on a HID interface.
  void injectHIDReport(RegistryEntryID device, std::uint8_t interfaceNumber, std::uint32_t reportID, Bytes report,
                       std::chrono::nanoseconds delay = {});
  // Answers get report; without a script a feature report answers what was
  // last set, anything else stalls.
  void onHIDGetReport(RegistryEntryID device, std::uint8_t interfaceNumber, HIDReportType type,
                      std::uint32_t reportID, HIDReply reply);
  // Set report on this interface answers `code`.
  void failHIDSetReport(RegistryEntryID device, std::uint8_t interfaceNumber, std::int32_t code);
  // Opening HID managers fails with `code` (0 again lets them open).
  void failHIDManagerOpen(std::int32_t code);
  // Access to the HID nodes of every device (`grantedOnRequest`: a request
  // grants it), and to one device's own (over the bus's).
  void setListenAccess(HIDListenAccess access, bool grantedOnRequest = false);
  void setHIDNodeAccess(RegistryEntryID device, HIDListenAccess access);
  // Access to one device's device node (granted for every attached device
  // until set; unknown for any other entry).
  void setDeviceNodeAccess(RegistryEntryID device, DeviceNodeAccess access);

  // Time and threads.

  std::chrono::nanoseconds now() const;
  // Moves a ManualExecutor world forward (running its tasks), then settles.
  // Gives false when the bus was made on another executor or did not settle.
  bool advance(std::chrono::nanoseconds by);
  // Waits (at most `limit` of real time) until every reader thread has taken
  // every read that is due and waits for more. False on time-out.
  bool settle(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

  // The log.
  std::vector<SimulatedBusOperation> operations() const;
  // The operations that reached a device (optionally one device).
  std::vector<SimulatedBusOperation> trafficTo(std::optional<RegistryEntryID> device = {}) const;
  void clearOperations();

  // USBPlatform.
  std::string name() const override;
  std::vector<RegistryEntryID> matchingServices(std::string_view className) override;
  bool hasEntry(RegistryEntryID id) override;
  RegistryEntryID rootEntry() override;
  std::optional<std::string> className(RegistryEntryID id) override;
  bool conformsTo(RegistryEntryID id, std::string_view className) override;
  std::optional<std::string> entryName(RegistryEntryID id) override;
  std::optional<std::string> entryPath(RegistryEntryID id, RegistryPlane plane) override;
  std::optional<PropertyValue::Dictionary> properties(RegistryEntryID id) override;
  std::optional<PropertyValue> property(RegistryEntryID id, std::string_view key) override;
  std::optional<RegistryEntryID> parent(RegistryEntryID id, RegistryPlane plane) override;
  std::vector<RegistryEntryID> children(RegistryEntryID id, RegistryPlane plane) override;
  std::int32_t openDeviceUserClient(RegistryEntryID device, std::unique_ptr<USBDeviceUserClient>& client) override;
  std::int32_t openInterfaceUserClient(RegistryEntryID interface,
                                       std::unique_ptr<USBInterfaceUserClient>& client) override;
  std::uint64_t hostTime() const override;
  DeviceNodeAccess deviceNodeAccess(RegistryEntryID device) override;
  std::unique_ptr<HIDManager> createHIDManager() override;
  HIDListenAccess checkListenAccess(const HIDMatching& device) override;
  bool requestListenAccess(const HIDMatching& device) override;
  std::int32_t addDeviceNotifications(std::string_view className, std::shared_ptr<Executor> queue, Handler arrived,
                                      Handler departed, std::vector<RegistryEntryID>& present,
                                      std::unique_ptr<DeviceNotifications>& registration) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<ManualExecutor> manualWorld_;
};

}  // namespace pollwick
