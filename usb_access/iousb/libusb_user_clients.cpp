#include "pollwick/usb_access/libusb_user_clients.hpp"

#include <fmt/format.h>
#include <libusb.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

// Our names for libusb's codes carry libusb's values (ioreturn.hpp); these
// checks keep them equal to the header's.
static_assert(static_cast<int>(LibusbError::success) == LIBUSB_SUCCESS);
static_assert(static_cast<int>(LibusbError::io) == LIBUSB_ERROR_IO);
static_assert(static_cast<int>(LibusbError::invalidParam) == LIBUSB_ERROR_INVALID_PARAM);
static_assert(static_cast<int>(LibusbError::access) == LIBUSB_ERROR_ACCESS);
static_assert(static_cast<int>(LibusbError::noDevice) == LIBUSB_ERROR_NO_DEVICE);
static_assert(static_cast<int>(LibusbError::notFound) == LIBUSB_ERROR_NOT_FOUND);
static_assert(static_cast<int>(LibusbError::busy) == LIBUSB_ERROR_BUSY);
static_assert(static_cast<int>(LibusbError::timeout) == LIBUSB_ERROR_TIMEOUT);
static_assert(static_cast<int>(LibusbError::overflow) == LIBUSB_ERROR_OVERFLOW);
static_assert(static_cast<int>(LibusbError::pipe) == LIBUSB_ERROR_PIPE);
static_assert(static_cast<int>(LibusbError::interrupted) == LIBUSB_ERROR_INTERRUPTED);
static_assert(static_cast<int>(LibusbError::noMem) == LIBUSB_ERROR_NO_MEM);
static_assert(static_cast<int>(LibusbError::notSupported) == LIBUSB_ERROR_NOT_SUPPORTED);
static_assert(static_cast<int>(LibusbError::other) == LIBUSB_ERROR_OTHER);
static_assert(static_cast<int>(LibusbTransferStatus::completed) == LIBUSB_TRANSFER_COMPLETED);
static_assert(static_cast<int>(LibusbTransferStatus::error) == LIBUSB_TRANSFER_ERROR);
static_assert(static_cast<int>(LibusbTransferStatus::timedOut) == LIBUSB_TRANSFER_TIMED_OUT);
static_assert(static_cast<int>(LibusbTransferStatus::cancelled) == LIBUSB_TRANSFER_CANCELLED);
static_assert(static_cast<int>(LibusbTransferStatus::stall) == LIBUSB_TRANSFER_STALL);
static_assert(static_cast<int>(LibusbTransferStatus::noDevice) == LIBUSB_TRANSFER_NO_DEVICE);
static_assert(static_cast<int>(LibusbTransferStatus::overflow) == LIBUSB_TRANSFER_OVERFLOW);

namespace LinuxDescriptors {

std::optional<Bytes> configuration(ByteSpan file, std::uint8_t index) {
  if (file.empty() || file[0] < 2) return std::nullopt;
  std::size_t offset = file[0];  // past the device descriptor
  for (unsigned at = 0; offset <= file.size() && file.size() - offset >= 4; ++at) {
    const std::size_t total = file[offset + 2] | (file[offset + 3] << 8);
    if (total < 4) return std::nullopt;
    const std::size_t length = std::min(total, file.size() - offset);
    if (at == index) {
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    offset += length;
  }
  return std::nullopt;
}

std::optional<Bytes> device(ByteSpan file) {
  if (file.size() < 18 || file[0] != 18 || file[1] != 1) return std::nullopt;
  return Bytes(file.begin(), file.begin() + 18);
}

}  // namespace LinuxDescriptors

namespace LinuxSysfsInterfaces {

std::optional<std::string> boundDriver(const std::filesystem::path& deviceFolder, int interfaceNumber) {
  const std::string name = deviceFolder.filename().string();
  if (name.empty() || interfaceNumber < 0) return std::nullopt;
  Bytes attribute;
  try {
    attribute = readFileLimited(deviceFolder / "bConfigurationValue", 4096);
  } catch (const Failure<FileSystemError>&) {
    return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(attribute.data()), attribute.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // An unconfigured device (an empty value) has no interfaces to hold.
  if (text.empty()) return std::string();
  unsigned configuration = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), configuration);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::filesystem::path link =
      deviceFolder / fmt::format("{}:{}.{}", name, configuration, interfaceNumber) / "driver";
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (length < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
  const std::string_view path(target.data(), static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace LinuxSysfsInterfaces

namespace libusb_layer {

// One interface this process has claimed; device requests addressed to it
// use its handle.
struct Claim {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::uint8_t interfaceNumber = 0;
  std::vector<std::uint8_t> endpoints;
  libusb_device_handle* handle = nullptr;
  std::shared_mutex use;  // shared while a request uses the handle, exclusive to close it
  bool open = false;      // guarded by `use`
};

// A libusb context of our own and the device it found.
class Session {
 public:
  Session() = default;
  ~Session() { reset(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::int32_t start(std::uint8_t bus, std::uint8_t address) {
    if (device_ != nullptr) return IOReturn::success;
    reset();
    const int made = libusb_init(&context_);
    if (made < 0) {
      context_ = nullptr;
      return PlatformResults::fromLibusb(made);
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) return PlatformResults::fromLibusb(static_cast<int>(count));
    for (ssize_t i = 0; i < count; ++i) {
      if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
        device_ = libusb_ref_device(list[i]);
        break;
      }
    }
    libusb_free_device_list(list, 1);
    return device_ != nullptr ? IOReturn::success : IOReturn::noDevice;
  }

  void reset() {
    if (device_ != nullptr) libusb_unref_device(device_);
    if (context_ != nullptr) libusb_exit(context_);
    device_ = nullptr;
    context_ = nullptr;
  }

  libusb_context* context() const { return context_; }
  libusb_device* device() const { return device_; }

 private:
  libusb_context* context_ = nullptr;
  libusb_device* device_ = nullptr;
};

std::int32_t controlTransfer(libusb_device_handle* handle, DeviceRequest& request) {
  const int done = libusb_control_transfer(handle, request.bmRequestType, request.bRequest, request.wValue,
                                           request.wIndex, request.data.data(), request.wLength,
                                           request.completionTimeoutMs);
  if (done < 0) return PlatformResults::fromLibusb(done);
  request.bytesDone = static_cast<std::uint32_t>(done);
  return IOReturn::success;
}

}  // namespace libusb_layer

struct LibusbUserClients::Shared {
  LinuxUSBLocator locator;
  std::mutex mutex;
  std::vector<std::weak_ptr<libusb_layer::Claim>> claims;

  void add(const std::shared_ptr<libusb_layer::Claim>& claim) {
    std::lock_guard lock(mutex);
    claims.push_back(claim);
  }

  void remove(const libusb_layer::Claim* claim) {
    std::lock_guard lock(mutex);
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [&](const std::weak_ptr<libusb_layer::Claim>& c) {
                                  const auto held = c.lock();
                                  return !held || held.get() == claim;
                                }),
                 claims.end());
  }

  // The claim a request to this device is addressed to, by interface number
  // (recipient interface) or by endpoint (recipient endpoint), if we hold one.
  std::shared_ptr<libusb_layer::Claim> claimFor(const LinuxUSBLocation& device, const DeviceRequest& request) {
    const int recipient = request.bmRequestType & 0x1F;
    const auto low = static_cast<std::uint8_t>(request.wIndex & 0xFF);
    if (recipient != 1 && (recipient != 2 || (low & 0x7F) == 0)) return nullptr;
    std::lock_guard lock(mutex);
    for (const auto& weak : claims) {
      auto claim = weak.lock();
      if (!claim || claim->bus != device.busNumber || claim->address != device.deviceAddress) continue;
      const bool match = recipient == 1 ? claim->interfaceNumber == low
                                        : std::find(claim->endpoints.begin(), claim->endpoints.end(), low) !=
                                              claim->endpoints.end();
      if (match) return claim;
    }
    return nullptr;
  }
};

namespace libusb_layer {

using Shared = LibusbUserClients::Shared;

class DeviceClient final : public USBDeviceUserClient {
 public:
  DeviceClient(std::shared_ptr<Shared> shared, LinuxUSBLocation location)
      : shared_(std::move(shared)), location_(std::move(location)) {}
  ~DeviceClient() override { close(); }

  std::int32_t open() override {
    if (handle_ != nullptr) return IOReturn::success;
    const std::int32_t started = session_.start(location_.busNumber, location_.deviceAddress);
    if (started != IOReturn::success) return started;
    const int opened = libusb_open(session_.device(), &handle_);
    if (opened < 0) {
      handle_ = nullptr;
      return PlatformResults::fromLibusb(opened);
    }
    return IOReturn::success;
  }

  std::int32_t close() override {
    if (handle_ == nullptr) return IOReturn::notOpen;
    libusb_close(handle_);
    handle_ = nullptr;
    session_.reset();
    return IOReturn::success;
  }

  std::int32_t cachedConfiguration(std::uint8_t index, Bytes& bytes) override {
    Bytes file;
    try {
      file = readFileLimited(location_.sysfsDevice / "descriptors", 1024 * 1024);
    } catch (const Failure<FileSystemError>& failure) {
      return failure.error.code != 0 ? PlatformResults::fromErrno(failure.error.code) : IOReturn::error;
    }
    auto configuration = LinuxDescriptors::configuration(file, index);
    if (!configuration) return IOReturn::badArgument;
    bytes = std::move(*configuration);
    return IOReturn::success;
  }

  std::int32_t cachedDeviceDescriptor(Bytes& bytes) override {
    Bytes file;
    try {
      file = readFileLimited(location_.sysfsDevice / "descriptors", 1024 * 1024);
    } catch (const Failure<FileSystemError>& failure) {
      return failure.error.code != 0 ? PlatformResults::fromErrno(failure.error.code) : IOReturn::error;
    }
    auto device = LinuxDescriptors::device(file);
    if (!device) return IOReturn::badArgument;
    bytes = std::move(*device);
    return IOReturn::success;
  }

  std::int32_t deviceRequest(DeviceRequest& request) override {
    request.bytesDone = 0;
    if (request.data.size() < request.wLength) return IOReturn::badArgument;
    if (auto claim = shared_->claimFor(location_, request)) {
      std::shared_lock lock(claim->use);
      if (claim->open) return controlTransfer(claim->handle, request);
    }
    if (handle_ == nullptr) return IOReturn::notOpen;  // nothing reaches the device
    if (heldByAnotherDriver(request)) return IOReturn::exclusiveAccess;
    return controlTransfer(handle_, request);
  }

 private:
  // Whether the request is addressed to an interface (or an endpoint of one)
  // that a kernel driver or another program holds. The kernel refuses such
  // standard and class requests from us (vendor requests pass), and would
  // report the refusal as a bare I/O error; this answers it as the exclusive
  // access it is, without sending. Only asks who holds it: sysfs, or the
  // kernel through libusb.
  bool heldByAnotherDriver(const DeviceRequest& request) {
    const int type = (request.bmRequestType >> 5) & 0x03;
    const int recipient = request.bmRequestType & 0x1F;
    const auto low = static_cast<std::uint8_t>(request.wIndex & 0xFF);
    if (type == 2) return false;
    std::optional<int> interfaceNumber;
    if (recipient == 1) {
      interfaceNumber = low;
    } else if (recipient == 2 && (low & 0x7F) != 0) {
      interfaceNumber = interfaceOfEndpoint(low);
    }
    if (!interfaceNumber) return false;
    // A program's claim binds the interface to usbfs, which libusb does not
    // count as a kernel driver; the device's own sysfs folder names every
    // binding. libusb is asked only when sysfs can't tell.
    if (auto driver = LinuxSysfsInterfaces::boundDriver(location_.sysfsDevice, *interfaceNumber)) {
      return !driver->empty();
    }
    return libusb_kernel_driver_active(handle_, *interfaceNumber) == 1;
  }

  // The interface of the configuration in use that has this endpoint.
  std::optional<int> interfaceOfEndpoint(std::uint8_t address) {
    libusb_config_descriptor* configuration = nullptr;
    if (libusb_get_active_config_descriptor(session_.device(), &configuration) != 0) return std::nullopt;
    std::optional<int> found;
    for (int i = 0; i < configuration->bNumInterfaces && !found; ++i) {
      const libusb_interface& interface = configuration->interface[i];
      for (int a = 0; a < interface.num_altsetting && !found; ++a) {
        const libusb_interface_descriptor& setting = interface.altsetting[a];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
          if (setting.endpoint[e].bEndpointAddress == address) found = setting.bInterfaceNumber;
        }
      }
    }
    libusb_free_config_descriptor(configuration);
    return found;
  }

  std::shared_ptr<Shared> shared_;
  LinuxUSBLocation location_;
  Session session_;
  libusb_device_handle* handle_ = nullptr;
};

class EventSource final : public AsyncEventSource {
 public:
  explicit EventSource(libusb_context* context) : context_(context) {}

  void run(std::chrono::nanoseconds slice) override {
    const auto deadline = std::chrono::steady_clock::now() + slice;
    while (!woken_.exchange(false)) {
      const auto remaining = deadline - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::nanoseconds{0}) return;
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(remaining).count();
      timeval tv{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
      libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
  }

  void wakeUp() override {
    woken_.store(true);
    libusb_interrupt_event_handler(context_);
  }

 private:
  libusb_context* context_;
  std::atomic<bool> woken_{false};
};

class InterfaceClient final : public USBInterfaceUserClient {
 public:
  InterfaceClient(std::shared_ptr<Shared> shared, LinuxUSBLocation location)
      : shared_(std::move(shared)), location_(std::move(location)) {}

  ~InterfaceClient() override {
    close();
    for (auto& pipe : pipes_) {
      // A transfer the kernel never gave back within closing's wait is left
      // allocated rather than freed under libusb's feet.
      if (pipe->transfer != nullptr && !pipe->stillOwnedByLibusb) libusb_free_transfer(pipe->transfer);
    }
  }

  std::int32_t open() override {
    if (claim_) return IOReturn::success;
    const std::uint8_t number = location_.interfaceNumber.value_or(0);
    const std::int32_t started = session_.start(location_.busNumber, location_.deviceAddress);
    if (started != IOReturn::success) return started;
    libusb_device_handle* handle = nullptr;
    if (const int opened = libusb_open(session_.device(), &handle); opened < 0) {
      return PlatformResults::fromLibusb(opened);
    }
    // The kernel refuses the claim while a driver or another program holds
    // the interface (busy, which is exclusive access).
    if (const int claimed = libusb_claim_interface(handle, number); claimed < 0) {
      libusb_close(handle);
      return PlatformResults::fromLibusb(claimed);
    }
    if (pipes_.empty()) readPipes(number);
    auto claim = std::make_shared<Claim>();
    claim->bus = location_.busNumber;
    claim->address = location_.deviceAddress;
    claim->interfaceNumber = number;
    for (const auto& pipe : pipes_) claim->endpoints.push_back(pipe->address);
    claim->handle = handle;
    claim->open = true;
    claim_ = claim;
    shared_->add(claim);
    discard_.store(false);
    return IOReturn::success;
  }

  std::int32_t close() override {
    if (!claim_) return IOReturn::notOpen;
    // Reads still outstanding are cancelled and their ends dropped.
    discard_.store(true);
    for (auto& pipe : pipes_) {
      if (pipe->inFlight.load()) libusb_cancel_transfer(pipe->transfer);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (anyInFlight() && std::chrono::steady_clock::now() < deadline) {
      timeval tv{0, 50000};
      libusb_handle_events_timeout_completed(session_.context(), &tv, nullptr);
    }
    shared_->remove(claim_.get());
    libusb_device_handle* handle = nullptr;
    {
      std::unique_lock lock(claim_->use);
      claim_->open = false;
      handle = claim_->handle;
      claim_->handle = nullptr;
    }
    for (auto& pipe : pipes_) pipe->stillOwnedByLibusb = pipe->stillOwnedByLibusb || pipe->inFlight.load();
    libusb_release_interface(handle, claim_->interfaceNumber);
    libusb_close(handle);  // detaches any transfer still outstanding
    for (auto& pipe : pipes_) pipe->inFlight.store(false);
    claim_.reset();
    return IOReturn::success;
  }

  std::int32_t numEndpoints(std::uint8_t& count) override {
    if (!claim_) return IOReturn::notOpen;
    count = static_cast<std::uint8_t>(std::min<std::size_t>(pipes_.size(), 255));
    return IOReturn::success;
  }

  std::int32_t pipeProperties(std::uint8_t pipeRef, PipeProperties& properties) override {
    const Pipe* pipe = nullptr;
    if (const std::int32_t found = find(pipeRef, pipe); found != IOReturn::success) return found;
    properties.direction = (pipe->address & 0x80) != 0 ? 1 : 0;
    properties.number = pipe->address & 0x0F;
    properties.transferType = pipe->attributes & 0x03;
    properties.maxPacketSize = pipe->maxPacketSize;
    properties.interval = pipe->interval;
    return IOReturn::success;
  }

  std::int32_t createAsyncEventSource(std::unique_ptr<AsyncEventSource>& source) override {
    if (!claim_) return IOReturn::notOpen;
    source = std::make_unique<EventSource>(session_.context());
    return IOReturn::success;
  }

  std::int32_t readPipeAsync(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, AsyncReadCompletion done,
                             void* refcon) override {
    Pipe* pipe = nullptr;
    if (const std::int32_t found = find(pipeRef, pipe, true); found != IOReturn::success) return found;
    if (pipe->inFlight.load() || pipe->stillOwnedByLibusb) return IOReturn::busy;
    const int length = static_cast<int>(std::min<std::size_t>(buffer.size(), 0x7FFFFFFF));
    if ((pipe->attributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK) {
      libusb_fill_bulk_transfer(pipe->transfer, claim_->handle, pipe->address, buffer.data(), length, &transferDone,
                                pipe, 0);
    } else {
      libusb_fill_interrupt_transfer(pipe->transfer, claim_->handle, pipe->address, buffer.data(), length,
                                     &transferDone, pipe, 0);
    }
    pipe->done = done;
    pipe->refcon = refcon;
    pipe->inFlight.store(true);
    if (const int submitted = libusb_submit_transfer(pipe->transfer); submitted < 0) {
      pipe->inFlight.store(false);
      return PlatformResults::fromLibusb(submitted);
    }
    return IOReturn::success;
  }

  std::int32_t readPipe(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, std::uint32_t& size,
                        std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) override {
    const std::size_t room = std::min<std::size_t>(size, buffer.size());
    size = 0;
    Pipe* pipe = nullptr;
    if (const std::int32_t found = find(pipeRef, pipe, true); found != IOReturn::success) return found;
    int transferred = 0;
    const std::int32_t result = transfer(*pipe, buffer.data(), room, transferred,
                                         completionTimeoutMs != 0 ? completionTimeoutMs : noDataTimeoutMs);
    size = static_cast<std::uint32_t>(std::max(transferred, 0));
    return result;
  }

  std::int32_t writePipe(std::uint8_t pipeRef, ByteSpan data, std::uint32_t noDataTimeoutMs,
                         std::uint32_t completionTimeoutMs) override {
    return write(pipeRef, data, completionTimeoutMs != 0 ? completionTimeoutMs : noDataTimeoutMs);
  }

  std::int32_t writePipeUntimed(std::uint8_t pipeRef, ByteSpan data) override { return write(pipeRef, data, 0); }

  std::int32_t abortPipe(std::uint8_t pipeRef) override {
    Pipe* pipe = nullptr;
    if (const std::int32_t found = find(pipeRef, pipe); found != IOReturn::success) return found;
    if (pipe->inFlight.load()) libusb_cancel_transfer(pipe->transfer);  // ends as cancelled: aborted
    return IOReturn::success;
  }

 private:
  struct Pipe {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
    libusb_transfer* transfer = nullptr;
    std::atomic<bool> inFlight{false};
    bool stillOwnedByLibusb = false;  // outstanding when the interface was closed
    AsyncReadCompletion done = nullptr;
    void* refcon = nullptr;
    InterfaceClient* owner = nullptr;
  };

  static void transferDone(libusb_transfer* transfer) {
    auto* pipe = static_cast<Pipe*>(transfer->user_data);
    pipe->inFlight.store(false);
    if (pipe->owner->discard_.load() || pipe->done == nullptr) return;
    const std::int32_t result = PlatformResults::fromLibusbTransferStatus(transfer->status);
    pipe->done(pipe->refcon, result, static_cast<std::uint32_t>(std::max(transfer->actual_length, 0)));
  }

  // The endpoints of the interface's setting in use, from the configuration
  // the system keeps; a transfer for each.
  void readPipes(std::uint8_t number) {
    libusb_config_descriptor* configuration = nullptr;
    if (libusb_get_active_config_descriptor(session_.device(), &configuration) != 0) return;
    for (int i = 0; i < configuration->bNumInterfaces; ++i) {
      const libusb_interface& interface = configuration->interface[i];
      for (int a = 0; a < interface.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = interface.altsetting[a];
        if (setting.bInterfaceNumber != number || setting.bAlternateSetting != location_.alternateSetting) continue;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
          auto pipe = std::make_unique<Pipe>();
          pipe->address = endpoint.bEndpointAddress;
          pipe->attributes = endpoint.bmAttributes;
          const unsigned base = endpoint.wMaxPacketSize & 0x7FFu;
          pipe->maxPacketSize = static_cast<std::uint16_t>(base * (1u + ((endpoint.wMaxPacketSize >> 11) & 0x3u)));
          pipe->interval = endpoint.bInterval;
          pipe->transfer = libusb_alloc_transfer(0);
          pipe->owner = this;
          if (pipe->transfer != nullptr) pipes_.push_back(std::move(pipe));
        }
      }
    }
    libusb_free_config_descriptor(configuration);
  }

  template <class P>
  std::int32_t find(std::uint8_t pipeRef, P*& pipe, bool in) {
    if (const std::int32_t found = find(pipeRef, pipe); found != IOReturn::success) return found;
    if (((pipe->address & 0x80) != 0) != in) return IOReturn::badArgument;
    const int type = pipe->attributes & 0x03;
    if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT) return IOReturn::unsupported;
    return IOReturn::success;
  }

  template <class P>
  std::int32_t find(std::uint8_t pipeRef, P*& pipe) {
    if (!claim_) return IOReturn::notOpen;
    if (pipeRef == 0 || pipeRef > pipes_.size()) return IOReturn::badArgument;
    pipe = pipes_[pipeRef - 1u].get();
    return IOReturn::success;
  }

  std::int32_t transfer(const Pipe& pipe, std::uint8_t* data, std::size_t length, int& transferred,
                        std::uint32_t timeoutMs) {
    const int size = static_cast<int>(std::min<std::size_t>(length, 0x7FFFFFFF));
    const int result =
        (pipe.attributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK
            ? libusb_bulk_transfer(claim_->handle, pipe.address, data, size, &transferred, timeoutMs)
            : libusb_interrupt_transfer(claim_->handle, pipe.address, data, size, &transferred, timeoutMs);
    return PlatformResults::fromLibusb(result);
  }

  std::int32_t write(std::uint8_t pipeRef, ByteSpan data, std::uint32_t timeoutMs) {
    Pipe* pipe = nullptr;
    if (const std::int32_t found = find(pipeRef, pipe, false); found != IOReturn::success) return found;
    int transferred = 0;
    // libusb takes a mutable buffer for both directions; it only reads an OUT one.
    return transfer(*pipe, const_cast<std::uint8_t*>(data.data()), data.size(), transferred, timeoutMs);
  }

  bool anyInFlight() const {
    return std::any_of(pipes_.begin(), pipes_.end(), [](const auto& pipe) { return pipe->inFlight.load(); });
  }

  std::shared_ptr<Shared> shared_;
  LinuxUSBLocation location_;
  Session session_;
  std::shared_ptr<Claim> claim_;
  std::vector<std::unique_ptr<Pipe>> pipes_;  // fixed once the interface is first claimed
  std::atomic<bool> discard_{false};
};

}  // namespace libusb_layer

namespace LinuxDeviceNodes {

std::filesystem::path path(std::uint8_t busNumber, std::uint8_t deviceAddress, const std::filesystem::path& folder) {
  return folder / fmt::format("{:03}", busNumber) / fmt::format("{:03}", deviceAddress);
}

DeviceNodeAccess access(const std::filesystem::path& node) {
  if (::access(node.c_str(), R_OK | W_OK) == 0) return DeviceNodeAccess::granted;
  const int error = errno;
  return error == EACCES || error == EPERM || error == EROFS ? DeviceNodeAccess::denied : DeviceNodeAccess::unknown;
}

}  // namespace LinuxDeviceNodes

LibusbUserClients::LibusbUserClients(LinuxUSBLocator locator) : shared_(std::make_shared<Shared>()) {
  shared_->locator = std::move(locator);
}

LibusbUserClients::~LibusbUserClients() = default;

std::int32_t LibusbUserClients::openDeviceUserClient(RegistryEntryID device,
                                                     std::unique_ptr<USBDeviceUserClient>& client) {
  auto location = shared_->locator ? shared_->locator(device) : std::nullopt;
  if (!location) return IOReturn::noDevice;
  client = std::make_unique<libusb_layer::DeviceClient>(shared_, std::move(*location));
  return IOReturn::success;
}

DeviceNodeAccess LibusbUserClients::deviceNodeAccess(RegistryEntryID device) {
  const auto location = shared_->locator ? shared_->locator(device) : std::nullopt;
  if (!location || location->interfaceNumber) return DeviceNodeAccess::unknown;
  return LinuxDeviceNodes::access(LinuxDeviceNodes::path(location->busNumber, location->deviceAddress));
}

std::int32_t LibusbUserClients::openInterfaceUserClient(RegistryEntryID interface,
                                                        std::unique_ptr<USBInterfaceUserClient>& client) {
  auto location = shared_->locator ? shared_->locator(interface) : std::nullopt;
  if (!location) return IOReturn::noDevice;
  if (!location->interfaceNumber) return IOReturn::badArgument;
  client = std::make_unique<libusb_layer::InterfaceClient>(shared_, std::move(*location));
  return IOReturn::success;
}

std::uint64_t LibusbUserClients::hostTime() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace pollwick
