#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "pollwick/probe/direct_transport.hpp"
#include "pollwick/usb_access/interface_pipes.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/iousb.hpp"

namespace pollwick {

DirectInterfaceHandle::~DirectInterfaceHandle() = default;
DirectProbeTransport::~DirectProbeTransport() = default;

namespace {

// The larger configuration a device can declare (wTotalLength is 16 bits).
constexpr std::uint64_t kMaxConfigurationBytes = 65535;

// Start and end on the capture clock: the layer's host times when it gave
// them, else readings of the clock taken around the call.
void stamp(const CaptureClock& clock, std::uint64_t hostStart, std::uint64_t hostEnd, double before, RawTransfer& out) {
  out.start = before;
  if (hostStart != 0) {
    if (const auto s = clock.secondsFromMachTime(hostStart)) out.start = *s;
  }
  std::optional<double> end;
  if (hostEnd != 0) end = clock.secondsFromMachTime(hostEnd);
  out.end = end ? *end : clock.now();
  if (out.end < out.start) out.end = out.start;
}

class PlatformInterfaceHandle final : public DirectInterfaceHandle {
 public:
  PlatformInterfaceHandle(ioUSBInterfaceContext* context, CaptureClock clock)
      : context_(context), clock_(std::move(clock)) {
    for (const InterfacePipe& pipe : recordedPipes(context_)) {
      pipes_.push_back(ProbePipe{pipe.address, pipe.type, pipe.maxPacketSize, pipe.interval});
    }
  }
  ~PlatformInterfaceHandle() override { close(); }
  PlatformInterfaceHandle(const PlatformInterfaceHandle&) = delete;
  PlatformInterfaceHandle& operator=(const PlatformInterfaceHandle&) = delete;

  std::vector<ProbePipe> pipes() const override { return pipes_; }

  RawTransfer read(std::uint8_t endpoint, std::int64_t length, std::uint32_t timeoutMs) override {
    RawTransfer out;
    const double before = clock_.now();
    if (context_ == nullptr) {
      out.ioReturn = IOReturn::notOpen;
      out.start = out.end = before;
      return out;
    }
    const std::int64_t limit = std::numeric_limits<std::uint32_t>::max();
    const auto size = static_cast<std::uint32_t>(std::clamp<std::int64_t>(length, 1, limit));
    Bytes buffer(size, 0);
    std::uint32_t bytesRead = 0;
    std::uint64_t hostStart = 0;
    std::uint64_t hostEnd = 0;
    out.ioReturn = ioUSBReadPipe(context_, endpoint, buffer.data(), size, timeoutMs, &bytesRead, &hostStart, &hostEnd);
    buffer.resize(std::min(bytesRead, size));
    out.data = std::move(buffer);
    stamp(clock_, hostStart, hostEnd, before, out);
    return out;
  }

  void close() override {
    if (context_ == nullptr) return;
    ioUSBInterfaceContext* old = context_;
    context_ = nullptr;
    ioUSBCloseInterface(old);
  }

 private:
  ioUSBInterfaceContext* context_;
  CaptureClock clock_;
  std::vector<ProbePipe> pipes_;
};

}  // namespace

PlatformDirectTransport::PlatformDirectTransport(std::shared_ptr<USBRegistryAccess> registry,
                                                 std::shared_ptr<USBUserClientAccess> userClients, USBDevice device,
                                                 CaptureClock clock)
    : registry_(std::move(registry)),
      userClients_(std::move(userClients)),
      device_(std::move(device)),
      clock_(std::move(clock)) {}

bool PlatformDirectTransport::isDevicePresent() { return registry_->hasEntry(device_.id); }

CachedConfigurationResult PlatformDirectTransport::cachedConfigurationDescriptor() {
  if (!registry_->hasEntry(device_.id)) return USBAccessError{IOReturn::noDevice, "Read cached configuration"};
  Bytes buffer(kMaxConfigurationBytes, 0);
  std::uint64_t totalLength = 0;
  std::uint64_t copied = 0;
  PlatformResults::forgetCause();
  const std::int32_t result = ioUSBCopyCachedConfiguration(*userClients_, device_.id, 0, buffer.data(),
                                                           buffer.size(), &totalLength, &copied);
  if (result != IOReturn::success) {
    return USBAccessError{result, "Read cached configuration 0", PlatformResults::takeCause(result)};
  }
  // The bytes the system holds, as far as they go (never padded to wTotalLength).
  buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(copied, buffer.size())));
  return buffer;
}

RawTransfer PlatformDirectTransport::controlRequest(const SetupPacket& setup, std::uint32_t timeoutMs) {
  RawTransfer out;
  const double before = clock_.now();
  out.start = out.end = before;
  // Read-only by construction: anything but a standard device-to-host
  // request is refused here, before the device is looked up.
  if (!isStandardReadRequest(setup)) {
    out.ioReturn = IOReturn::badArgument;
    return out;
  }
  if (!registry_->hasEntry(device_.id)) {
    out.ioReturn = IOReturn::noDevice;
    return out;
  }
  Bytes buffer(setup.wLength, 0);
  std::uint32_t bytesDone = 0;
  std::int32_t opened = 0;
  std::uint64_t hostStart = 0;
  std::uint64_t hostEnd = 0;
  out.ioReturn = ioUSBDeviceRequestTimed(*userClients_, device_.id, setup.bmRequestType, setup.bRequest, setup.wValue,
                                         setup.wIndex, buffer.empty() ? nullptr : buffer.data(), setup.wLength,
                                         timeoutMs, &bytesDone, &opened, &hostStart, &hostEnd);
  buffer.resize(std::min<std::size_t>(bytesDone, setup.wLength));
  out.data = std::move(buffer);
  stamp(clock_, hostStart, hostEnd, before, out);
  return out;
}

OpenInterfaceResult PlatformDirectTransport::openInterface(const USBInterfaceInfo& interface) {
  const int number = interface.number.hasValue() ? interface.number.value() : 0;
  const std::string operation = fmt::format("Open interface {}", number);
  if (!registry_->hasEntry(interface.id)) return USBAccessError{IOReturn::noDevice, operation};
  ioUSBInterfaceContext* context = nullptr;
  PlatformResults::forgetCause();
  const std::int32_t result = ioUSBOpenInterface(*userClients_, interface.id, &context);
  if (result != IOReturn::success || context == nullptr) {
    auto cause = PlatformResults::takeCause(result);
    if (context != nullptr) ioUSBCloseInterface(context);
    return USBAccessError{result != IOReturn::success ? result : IOReturn::error, operation, std::move(cause)};
  }
  return std::shared_ptr<DirectInterfaceHandle>(std::make_shared<PlatformInterfaceHandle>(context, clock_));
}

}  // namespace pollwick
