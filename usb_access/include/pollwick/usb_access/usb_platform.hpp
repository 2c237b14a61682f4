#pragma once

// The operating system's USB and HID services, as the access layer uses them.
//
// Everything the access layer asks of the system goes through USBPlatform:
// reading the device registry, the USB user clients of a device and of an
// interface (cached configuration, device requests, claiming, pipe
// properties, pipe reads and writes, the interface's asynchronous event
// source), HID managers and devices (input reports, get and set report), and
// notifications of arriving and departing devices. Each operation is one
// system call of the design's vocabulary and answers with an IOReturn code
// (ioreturn.hpp) and out-values; nothing here throws for a platform failure.
//
// Implementations: the Linux platform (libusb on the device node for the user
// clients, see libusb_user_clients.hpp) and the simulated bus
// (simulated_usb_bus.hpp) that every layer above is tested against.
//
// The registry speaks one vocabulary on every platform: the entry classes and
// property keys below. A platform may publish more properties than these; the
// access layer reads only these.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"

namespace pollwick {

// A registry entry's ID: unique per entry, never reused within a run. The
// access layer holds entries only by their ID and looks them up afresh for
// every operation.
using RegistryEntryID = std::uint64_t;

// The two trees of the registry: the service plane (every entry under its
// provider: a device's interfaces, an interface's drivers) and the USB plane
// (controllers, hubs and devices as they are wired).
enum class RegistryPlane { service, usb };

// Entry classes of the registry vocabulary.
namespace RegistryClass {
inline constexpr std::string_view usbHostDevice = "IOUSBHostDevice";        // a device or hub
inline constexpr std::string_view usbHostInterface = "IOUSBHostInterface";  // an interface of a device
// A USB host controller, whatever its own class or driver is named (on Linux:
// the entry of a root hub, "usbN", which stands for its controller).
inline constexpr std::string_view usbHostController = "IOUSBHostController";
}  // namespace RegistryClass

// Property keys of the registry vocabulary.
namespace RegistryKey {
// Devices.
inline constexpr std::string_view idVendor = "idVendor";
inline constexpr std::string_view idProduct = "idProduct";
inline constexpr std::string_view vendorString = "kUSBVendorString";
inline constexpr std::string_view vendorName = "USB Vendor Name";
inline constexpr std::string_view productString = "kUSBProductString";
inline constexpr std::string_view productName = "USB Product Name";
inline constexpr std::string_view serialNumberString = "kUSBSerialNumberString";
inline constexpr std::string_view serialNumberName = "USB Serial Number";
inline constexpr std::string_view bcdDevice = "bcdDevice";
inline constexpr std::string_view bcdUSB = "bcdUSB";
inline constexpr std::string_view deviceClass = "bDeviceClass";
inline constexpr std::string_view deviceSubClass = "bDeviceSubClass";
inline constexpr std::string_view deviceProtocol = "bDeviceProtocol";
inline constexpr std::string_view maxPacketSize0 = "bMaxPacketSize0";
inline constexpr std::string_view numConfigurations = "bNumConfigurations";
inline constexpr std::string_view currentConfiguration = "kUSBCurrentConfiguration";
inline constexpr std::string_view hostConnectionSpeed = "USBSpeed";  // 1 full, 2 low, 3 high, 4..6 SuperSpeed
inline constexpr std::string_view deviceSpeed = "Device Speed";      // 0 low .. 5 SuperSpeed+ Gen 2x2
inline constexpr std::string_view locationID = "locationID";
// The device's port path as the kernel names it ("1-2.19"); Linux only.
inline constexpr std::string_view portPath = "USB Port Path";
inline constexpr std::string_view tunneled = "UsbTunnel";
inline constexpr std::string_view builtIn = "Built-In";
inline constexpr std::string_view powerSinkAllocation = "UsbPowerSinkAllocation";
inline constexpr std::string_view powerSinkCapability = "UsbPowerSinkCapability";
inline constexpr std::string_view failedRequestedPower = "kUSBFailedRequestedPower";
// What sysfs publishes of a device's power (Linux only): texts as sysfs
// writes them ("100mA", "auto"), under the attributes' own names.
inline constexpr std::string_view maxPower = "bMaxPower";
inline constexpr std::string_view powerControl = "power/control";
inline constexpr std::string_view autosuspendDelay = "power/autosuspend_delay_ms";
inline constexpr std::string_view runtimeStatus = "power/runtime_status";
inline constexpr std::string_view activeDuration = "power/active_duration";
// The active configuration's descriptor set, where sysfs shows no interface
// of a configured device (Linux only; configuration_interfaces.hpp).
inline constexpr std::string_view activeConfiguration = "Configuration Descriptor";
// Interfaces.
inline constexpr std::string_view interfaceNumber = "bInterfaceNumber";
inline constexpr std::string_view alternateSetting = "bAlternateSetting";
inline constexpr std::string_view interfaceClass = "bInterfaceClass";
inline constexpr std::string_view interfaceSubClass = "bInterfaceSubClass";
inline constexpr std::string_view interfaceProtocol = "bInterfaceProtocol";
inline constexpr std::string_view interfaceString = "kUSBString";
inline constexpr std::string_view interfaceName = "USB Interface Name";
// Drivers.
inline constexpr std::string_view bundleIdentifier = "CFBundleIdentifier";
// HID devices (below an interface's HID driver).
inline constexpr std::string_view reportDescriptor = "ReportDescriptor";
inline constexpr std::string_view maxInputReportSize = "MaxInputReportSize";
inline constexpr std::string_view hidVendorID = "VendorID";
inline constexpr std::string_view hidProductID = "ProductID";
inline constexpr std::string_view hidLocationID = "LocationID";
// Host controllers.
inline constexpr std::string_view hostControllerProtocolRevision = "UsbHostControllerProtocolRevision";
}  // namespace RegistryKey

// How a copy for reading (USBRegistryAccess::copyForReading) reads:
// `mayReuse` lets a registry answer from what it keeps between readings
// under its own declared rule; `afresh` reads everything again (and renews
// what the registry keeps of it).
enum class RegistryReadingMode { mayReuse, afresh };

// The registry: entries with a class, a name, paths, properties, a parent and
// children in each plane. Every call may be made from any thread; an entry
// that has gone answers like one that never existed.
class USBRegistryAccess {
 public:
  virtual ~USBRegistryAccess();

  // Every entry that conforms to `className`, in registry order.
  virtual std::vector<RegistryEntryID> matchingServices(std::string_view className) = 0;
  // Whether an entry has this ID (the look-up every operation starts with).
  virtual bool hasEntry(RegistryEntryID id) = 0;
  // The root of both planes.
  virtual RegistryEntryID rootEntry() = 0;
  // The class name; nothing for an unknown entry.
  virtual std::optional<std::string> className(RegistryEntryID id) = 0;
  // Whether the entry's class is `className` or derives from it.
  virtual bool conformsTo(RegistryEntryID id, std::string_view className) = 0;
  // The entry's name.
  virtual std::optional<std::string> entryName(RegistryEntryID id) = 0;
  // The entry's path in a plane ("IOService:/...").
  virtual std::optional<std::string> entryPath(RegistryEntryID id, RegistryPlane plane) = 0;
  // Every property, in the entry's order.
  virtual std::optional<PropertyValue::Dictionary> properties(RegistryEntryID id) = 0;
  // One property.
  virtual std::optional<PropertyValue> property(RegistryEntryID id, std::string_view key) = 0;
  // The parent in a plane; nothing at the root or for an unknown entry.
  virtual std::optional<RegistryEntryID> parent(RegistryEntryID id, RegistryPlane plane) = 0;
  // The children in a plane, in registry order.
  virtual std::vector<RegistryEntryID> children(RegistryEntryID id, RegistryPlane plane) = 0;

  // For reading many entries at once (a device list, one device's record):
  // a registry that answers every call from what it read when it was made,
  // each entry read once, and never changes. With `device`, it holds that
  // device and every entry below it in the service plane (and the entries
  // above it only for its path: they answer as gone); without, every entry.
  // Null (the default) when this registry is best read call by call; the
  // copy is the caller's and is not kept here. `mode` says whether what the
  // registry keeps between readings may answer (Linux: while a udev monitor
  // runs; see linux_usb_registry.cpp).
  virtual std::shared_ptr<USBRegistryAccess> copyForReading(
      std::optional<RegistryEntryID> device = std::nullopt, RegistryReadingMode mode = RegistryReadingMode::mayReuse);
};

// One device request (a control transfer on the default pipe) with its
// time-outs: the setup stage, the data stage's buffer (wLength bytes; read
// into for device-to-host requests) and, on return, the bytes done.
struct DeviceRequest {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
  std::span<std::uint8_t> data;          // at least wLength bytes when wLength > 0
  std::uint32_t noDataTimeoutMs = 0;     // 0: none
  std::uint32_t completionTimeoutMs = 0; // 0: none
  std::uint32_t bytesDone = 0;           // out
};

// The USB user client of one device. Released by destruction.
class USBDeviceUserClient {
 public:
  virtual ~USBDeviceUserClient();

  // Opens the device for requests that need it (not exclusive).
  virtual std::int32_t open() = 0;
  virtual std::int32_t close() = 0;
  // The configuration descriptor set with this index that the system keeps
  // (no bus traffic, the device need not be open): its whole bytes.
  virtual std::int32_t cachedConfiguration(std::uint8_t index, Bytes& bytes) = 0;
  // The device descriptor the system keeps (no bus traffic, the device need
  // not be open): its 18 bytes. IOReturn::unsupported where the system keeps
  // none.
  virtual std::int32_t cachedDeviceDescriptor(Bytes& bytes);
  // Sends one request. May answer IOReturn::notOpen without reaching the
  // device when the request needs the device opened first.
  virtual std::int32_t deviceRequest(DeviceRequest& request) = 0;
};

// What the system reports of one pipe of an open interface.
struct PipeProperties {
  std::uint8_t direction = 0;        // 0 out, 1 in
  std::uint8_t number = 0;           // endpoint number
  std::uint8_t transferType = 0;     // 0 control, 1 isochronous, 2 bulk, 3 interrupt
  std::uint16_t maxPacketSize = 0;   // as the endpoint declares it (0 possible)
  std::uint8_t interval = 0;
  friend bool operator==(const PipeProperties&, const PipeProperties&) = default;
};

// The event source of one interface's asynchronous reads, run by one thread
// (the interface's reader). Completions of `readPipeAsync` are delivered only
// while that thread runs the source.
class AsyncEventSource {
 public:
  virtual ~AsyncEventSource();

  // Delivers completions on the calling thread for `slice`, or until woken.
  virtual void run(std::chrono::nanoseconds slice) = 0;
  // From any thread: the current run returns soon, or, when none is under
  // way, the next one returns at once.
  virtual void wakeUp() = 0;
};

// Called on the thread running the event source when an asynchronous read
// ends: its result and the bytes it put into the buffer.
using AsyncReadCompletion = void (*)(void* refcon, std::int32_t result, std::uint32_t bytesTransferred);

// The USB user client of one interface. `open` claims the interface
// exclusively; pipes are numbered from 1 (0 is the default pipe) in the order
// of the interface's endpoints. Writes, `numEndpoints`, `pipeProperties` and
// `abortPipe` may be called from another thread while the reader runs the
// event source. Released by destruction, which also closes.
class USBInterfaceUserClient {
 public:
  virtual ~USBInterfaceUserClient();

  virtual std::int32_t open() = 0;
  virtual std::int32_t close() = 0;
  virtual std::int32_t numEndpoints(std::uint8_t& count) = 0;
  virtual std::int32_t pipeProperties(std::uint8_t pipeRef, PipeProperties& properties) = 0;
  // Made on the reader thread; the client keeps nothing of it.
  virtual std::int32_t createAsyncEventSource(std::unique_ptr<AsyncEventSource>& source) = 0;
  // Starts one read of up to buffer.size() bytes; `done` runs on the thread
  // running the event source. The buffer must stay valid until then.
  virtual std::int32_t readPipeAsync(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, AsyncReadCompletion done,
                                     void* refcon) = 0;
  // A synchronous read; `size` is the buffer's size in and the bytes read out.
  virtual std::int32_t readPipe(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, std::uint32_t& size,
                                std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) = 0;
  // A synchronous write with time-outs, and one without.
  virtual std::int32_t writePipe(std::uint8_t pipeRef, ByteSpan data, std::uint32_t noDataTimeoutMs,
                                 std::uint32_t completionTimeoutMs) = 0;
  virtual std::int32_t writePipeUntimed(std::uint8_t pipeRef, ByteSpan data) = 0;
  // Ends the pipe's outstanding reads; their completions report
  // IOReturn::aborted.
  virtual std::int32_t abortPipe(std::uint8_t pipeRef) = 0;
};

// Making user clients, and the host's time stamps.
class USBUserClientAccess {
 public:
  virtual ~USBUserClientAccess();

  // The user client of a device entry (not opened).
  virtual std::int32_t openDeviceUserClient(RegistryEntryID device, std::unique_ptr<USBDeviceUserClient>& client) = 0;
  // The user client of an interface entry (not claimed).
  virtual std::int32_t openInterfaceUserClient(RegistryEntryID interface,
                                               std::unique_ptr<USBInterfaceUserClient>& client) = 0;
  // Host absolute time in ticks (nanoseconds = ticks × numer / denom of the
  // host timebase); the capture clock converts it.
  virtual std::uint64_t hostTime() const = 0;
  // Whether this process may open the device node of this device entry for
  // reading and writing (its own requests and claims need it), judged from
  // that device's own node: unknown when the entry is no device or has no
  // node, and for user clients that cannot tell (the default).
  virtual DeviceNodeAccess deviceNodeAccess(RegistryEntryID device);
};

// Report types of get and set report.
enum class HIDReportType : std::uint8_t { input = 0, output = 1, feature = 2 };

class PlatformHIDDevice;

// Called on the manager's queue for each input report: the device's result,
// the sender, the report's type and ID (0 for unnumbered reports), the report
// in the registered buffer (a numbered report begins with its ID) and the
// host time at which it arrived.
using HIDInputReportCallback = void (*)(void* context, std::int32_t result, PlatformHIDDevice* sender,
                                        HIDReportType type, std::uint32_t reportID, const std::uint8_t* report,
                                        std::size_t length, std::uint64_t timestamp);

// One HID device a manager matched (one HID interface of a USB device).
class PlatformHIDDevice {
 public:
  virtual ~PlatformHIDDevice();

  virtual std::optional<PropertyValue> property(std::string_view key) = 0;
  // The registry entry of the HID device, from which the interface it belongs
  // to is found by walking up the service plane.
  virtual std::optional<RegistryEntryID> service() = 0;
  // Input reports are copied into `buffer` (cut to its size) and handed to
  // `callback` on the manager's queue. A null callback unregisters.
  virtual void registerInputReportCallback(std::span<std::uint8_t> buffer, HIDInputReportCallback callback,
                                           void* context) = 0;
  // `data` begins with the report ID when the ID is not 0.
  virtual std::int32_t setReport(HIDReportType type, std::uint32_t reportID, ByteSpan data) = 0;
  // `length` is the buffer's size in and the report's length out.
  virtual std::int32_t getReport(HIDReportType type, std::uint32_t reportID, std::span<std::uint8_t> buffer,
                                 std::size_t& length) = 0;
};

// Which HID devices a manager takes: those of the USB device with these
// facts (a missing fact matches any device).
struct HIDMatching {
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::uint32_t> locationID;
  // The device's port path ("1-2.19"). Where it is known, a HID device
  // belongs to the USB device when its sysfs path passes through the
  // device's, and the location ID is not compared.
  std::optional<std::string> portPath;
  friend bool operator==(const HIDMatching&, const HIDMatching&) = default;
};

// A HID manager: matching, a queue for its callbacks, shared (never seized)
// opening. Destruction closes it.
class HIDManager {
 public:
  virtual ~HIDManager();

  virtual void setDeviceMatching(const HIDMatching& matching) = 0;
  // Where input report callbacks run.
  virtual void setDispatchQueue(std::shared_ptr<Executor> queue) = 0;
  virtual std::int32_t open() = 0;
  // The matched devices (after a successful open).
  virtual std::vector<std::shared_ptr<PlatformHIDDevice>> copyDevices() = 0;
  // Starts delivering input reports.
  virtual void activate() = 0;
  virtual std::int32_t close() = 0;
};

class HIDAccess {
 public:
  virtual ~HIDAccess();

  virtual std::unique_ptr<HIDManager> createHIDManager() = 0;
  // The permission to listen to the HID input of the USB device `device`
  // matches, judged from that device's own HID devices, never from others:
  // unknown when it has none.
  virtual HIDListenAccess checkListenAccess(const HIDMatching& device) = 0;
  // Asks for it; whether it is granted.
  virtual bool requestListenAccess(const HIDMatching& device) = 0;
};

// A registration for arriving and departing devices; destruction ends it (no
// handler runs once the destructor has returned, except one already running
// on its queue).
class DeviceNotifications {
 public:
  virtual ~DeviceNotifications();
};

class DeviceNotificationAccess {
 public:
  virtual ~DeviceNotificationAccess();

  using Handler = std::function<void(RegistryEntryID)>;

  // Registers for entries conforming to `className` that appear (`arrived`)
  // and go (`departed`); handlers run on `queue`, one entry per call. The
  // entries present at registration are returned in `present`, in registry
  // order, and are not reported again. Call it on `queue`.
  virtual std::int32_t addDeviceNotifications(std::string_view className, std::shared_ptr<Executor> queue,
                                              Handler arrived, Handler departed,
                                              std::vector<RegistryEntryID>& present,
                                              std::unique_ptr<DeviceNotifications>& registration) = 0;
};

// The whole platform.
class USBPlatform : public USBRegistryAccess,
                    public USBUserClientAccess,
                    public HIDAccess,
                    public DeviceNotificationAccess {
 public:
  ~USBPlatform() override;
  // "Linux (sysfs, libusb)", "Simulated USB bus", ...
  virtual std::string name() const = 0;
};

}  // namespace pollwick
