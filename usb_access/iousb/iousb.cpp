#include "pollwick/usb_access/iousb.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

// One recorded pipe of a claimed interface.
struct ioUSBPipeSlot {
  ioUSBInterfaceContext* context = nullptr;
  std::uint8_t pipeRef = 0;       // the platform's pipe index (1-based)
  std::uint8_t address = 0;       // endpoint number, bit 7 set for IN
  std::uint8_t transferType = 0;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
  std::uint32_t maxPacketSize = 0;
  std::unique_ptr<std::uint8_t[]> buffer;  // IN bulk and interrupt pipes, made by the reader thread
  std::uint64_t startTime = 0;             // when the outstanding read was issued
  std::atomic<std::int32_t> pending{0};    // 1 while an asynchronous read is outstanding
};

struct ioUSBInterfaceContext {
  std::unique_ptr<USBInterfaceUserClient> interface;
  USBUserClientAccess* platform = nullptr;  // for host times
  std::array<ioUSBPipeSlot, ioUSBMaxPipes> pipes;
  std::int32_t pipeCount = 0;
  ioUSBReadCallback callback = nullptr;
  void* refcon = nullptr;
  std::thread thread;
  std::int32_t threadStarted = 0;
  // Published by the reader thread; kept until the context is freed, so that
  // closing can wake it whether or not the thread is still in its loop.
  std::unique_ptr<AsyncEventSource> runLoop;
  std::mutex mutex;
  std::condition_variable condition;
  std::int32_t ready = 0;
  std::atomic<std::int32_t> stopping{0};
  std::int32_t startResult = IOReturn::success;
};

namespace {

constexpr std::uint8_t kTransferTypeBulk = 2;
constexpr std::uint8_t kTransferTypeInterrupt = 3;
constexpr std::uint16_t kReplacementPacketSize = 64;
constexpr auto kRunSlice = std::chrono::milliseconds(250);
constexpr auto kDrainSlice = std::chrono::milliseconds(50);
constexpr int kDrainSlices = 20;

bool isIn(std::uint8_t address) { return (address & 0x80) != 0; }
bool isBulkOrInterrupt(std::uint8_t type) { return type == kTransferTypeBulk || type == kTransferTypeInterrupt; }

// The results after which a pipe keeps reading; any other (a stall, an abort,
// a plain time-out, any error) leaves it idle until the interface is claimed
// again.
bool readsOn(std::int32_t result) {
  return result == IOReturn::success || result == IOReturn::overrun || result == IOReturn::transactionTimeout;
}

template <class T>
void setOut(T* out, T value) {
  if (out != nullptr) *out = value;
}

// The code for an exception that reached a boundary of the layer.
std::int32_t codeForCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return IOReturn::noMemory;
  } catch (...) {
    return IOReturn::error;
  }
}

std::int32_t makeDeviceClient(USBUserClientAccess& platform, RegistryEntryID service,
                              std::unique_ptr<USBDeviceUserClient>& device) {
  std::unique_ptr<USBDeviceUserClient> made;
  const std::int32_t result = platform.openDeviceUserClient(service, made);
  if (result != IOReturn::success) return result;
  if (!made) return IOReturn::error;  // success without a user client
  device = std::move(made);
  return IOReturn::success;
}

// Sends a request; when it needs the device opened, opens it, sends it once
// more and closes it again. Stamps the attempt whose code is returned.
std::int32_t sendWithOpenRetry(USBUserClientAccess& platform, USBDeviceUserClient& device, DeviceRequest& request,
                               std::int32_t* opened, std::uint64_t* startTime, std::uint64_t* endTime) {
  setOut(startTime, platform.hostTime());
  std::int32_t result = device.deviceRequest(request);
  if (result == IOReturn::notOpen) {
    if (device.open() != IOReturn::success) {
      setOut(endTime, platform.hostTime());
      return IOReturn::notOpen;
    }
    setOut(opened, std::int32_t{1});
    setOut(startTime, platform.hostTime());
    request.bytesDone = 0;
    result = device.deviceRequest(request);
    device.close();
  }
  setOut(endTime, platform.hostTime());
  return result;
}

ioUSBPipeSlot* findSlot(ioUSBInterfaceContext* context, std::uint8_t address, bool in) {
  for (std::int32_t i = 0; i < context->pipeCount; ++i) {
    auto& slot = context->pipes[static_cast<std::size_t>(i)];
    if (slot.address == address && isIn(slot.address) == in) return &slot;
  }
  return nullptr;
}

void readCompleted(void* refcon, std::int32_t result, std::uint32_t bytesTransferred);

// Issues one read on one slot, on the reader thread.
void armRead(ioUSBPipeSlot& slot) {
  ioUSBInterfaceContext& context = *slot.context;
  slot.startTime = context.platform->hostTime();
  std::int32_t result = IOReturn::error;
  try {
    result = context.interface->readPipeAsync(slot.pipeRef, {slot.buffer.get(), slot.maxPacketSize}, &readCompleted,
                                              &slot);
  } catch (...) {
    result = codeForCurrentException();
  }
  slot.pending.store(result == IOReturn::success ? 1 : 0);
  if (result == IOReturn::success && context.stopping.load() != 0) {
    // Closing began while this read was being issued and may have looked for
    // pending reads before it: abort it here, so the drain doesn't wait for it.
    try {
      context.interface->abortPipe(slot.pipeRef);
    } catch (...) {
    }
  }
  if (result != IOReturn::success && context.callback != nullptr) {
    context.callback(context.refcon, slot.pipeRef, slot.address, slot.transferType, result, nullptr, 0,
                     slot.maxPacketSize, slot.startTime, context.platform->hostTime());
  }
}

// The platform's completion of one read, on the reader thread.
void readCompleted(void* refcon, std::int32_t result, std::uint32_t bytesTransferred) {
  auto& slot = *static_cast<ioUSBPipeSlot*>(refcon);
  ioUSBInterfaceContext& context = *slot.context;
  const std::uint64_t endTime = context.platform->hostTime();
  if (result == IOReturn::aborted && context.stopping.load() != 0) {
    slot.pending.store(0);
    return;
  }
  if (context.callback != nullptr) {
    const bool counts = result == IOReturn::success || result == IOReturn::overrun;
    const std::uint32_t bytes = counts ? std::min(bytesTransferred, slot.maxPacketSize) : 0;
    context.callback(context.refcon, slot.pipeRef, slot.address, slot.transferType, result, slot.buffer.get(), bytes,
                     slot.maxPacketSize, slot.startTime, endTime);
  }
  if (context.stopping.load() != 0) {
    slot.pending.store(0);
    return;
  }
  if (readsOn(result)) {
    armRead(slot);
  } else {
    slot.pending.store(0);  // a stall, an abort while running, any error: this pipe reads no more
  }
}

bool anyPending(const ioUSBInterfaceContext& context) {
  for (std::int32_t i = 0; i < context.pipeCount; ++i) {
    if (context.pipes[static_cast<std::size_t>(i)].pending.load() != 0) return true;
  }
  return false;
}

void readerThreadMain(ioUSBInterfaceContext* context) {
  std::unique_ptr<AsyncEventSource> source;
  std::int32_t created = IOReturn::error;
  try {
    created = context->interface->createAsyncEventSource(source);
  } catch (...) {
    created = codeForCurrentException();
  }
  AsyncEventSource* runLoop = nullptr;
  {
    std::lock_guard lock(context->mutex);
    context->runLoop = std::move(source);
    runLoop = context->runLoop.get();
    context->startResult = created != IOReturn::success ? created : (runLoop ? created : IOReturn::error);
    context->ready = 1;
  }
  context->condition.notify_all();
  if (created != IOReturn::success || runLoop == nullptr) return;

  for (std::int32_t i = 0; i < context->pipeCount; ++i) {
    auto& slot = context->pipes[static_cast<std::size_t>(i)];
    if (!isIn(slot.address) || !isBulkOrInterrupt(slot.transferType)) continue;
    slot.buffer.reset(new (std::nothrow) std::uint8_t[slot.maxPacketSize]());
    if (slot.buffer) armRead(slot);  // a pipe without a buffer is not read
  }
  while (context->stopping.load() == 0) runLoop->run(kRunSlice);
  for (int i = 0; i < kDrainSlices && context->pipeCount > 0 && anyPending(*context); ++i) runLoop->run(kDrainSlice);
}

}  // namespace

std::int32_t ioUSBOpenDeviceInterface(USBUserClientAccess& platform, RegistryEntryID service,
                                      std::unique_ptr<USBDeviceUserClient>& device) noexcept {
  try {
    return makeDeviceClient(platform, service, device);
  } catch (...) {
    return codeForCurrentException();
  }
}

namespace {

// Reads what the device's user client keeps (`read` fills the bytes), then
// copies min(bufferSize, the first `limit(bytes)` bytes) into `buffer`.
template <class Read, class Limit>
std::int32_t copyCached(USBUserClientAccess& platform, RegistryEntryID service, std::uint8_t* buffer,
                        std::uint64_t bufferSize, std::uint64_t* bytesCopied, Read read, Limit limit) {
  std::unique_ptr<USBDeviceUserClient> device;
  const std::int32_t opened = makeDeviceClient(platform, service, device);
  if (opened != IOReturn::success) return opened;
  Bytes descriptor;
  const std::int32_t result = read(*device, descriptor);
  if (result == IOReturn::success) {
    const std::uint64_t count = std::min<std::uint64_t>(bufferSize, limit(descriptor));
    if (buffer != nullptr && count > 0) {
      std::memcpy(buffer, descriptor.data(), static_cast<std::size_t>(count));
      setOut(bytesCopied, count);
    }
  }
  return result;
}

}  // namespace

std::int32_t ioUSBCopyCachedConfiguration(USBUserClientAccess& platform, RegistryEntryID service,
                                          std::uint8_t configIndex, std::uint8_t* buffer, std::uint64_t bufferSize,
                                          std::uint64_t* totalLength, std::uint64_t* bytesCopied) noexcept {
  setOut(totalLength, std::uint64_t{0});
  setOut(bytesCopied, std::uint64_t{0});
  try {
    return copyCached(
        platform, service, buffer, bufferSize, bytesCopied,
        [&](USBDeviceUserClient& device, Bytes& bytes) { return device.cachedConfiguration(configIndex, bytes); },
        [&](const Bytes& descriptor) -> std::uint64_t {
          if (descriptor.size() < 4) return 0;
          const std::uint64_t wTotalLength =
              static_cast<std::uint64_t>(descriptor[2]) | (std::uint64_t{descriptor[3]} << 8);
          setOut(totalLength, wTotalLength);
          return std::min<std::uint64_t>(wTotalLength, descriptor.size());
        });
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBCopyCachedDeviceDescriptor(USBUserClientAccess& platform, RegistryEntryID service,
                                             std::uint8_t* buffer, std::uint64_t bufferSize,
                                             std::uint64_t* bytesCopied) noexcept {
  setOut(bytesCopied, std::uint64_t{0});
  try {
    return copyCached(
        platform, service, buffer, bufferSize, bytesCopied,
        [](USBDeviceUserClient& device, Bytes& bytes) { return device.cachedDeviceDescriptor(bytes); },
        [](const Bytes& descriptor) -> std::uint64_t { return descriptor.size(); });
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBDeviceRequestTimed(USBUserClientAccess& platform, RegistryEntryID service, std::uint8_t bmRequestType,
                                     std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                                     std::uint8_t* buffer, std::uint16_t wLength, std::uint32_t timeoutMs,
                                     std::uint32_t* bytesDone, std::int32_t* opened, std::uint64_t* startTime,
                                     std::uint64_t* endTime) noexcept {
  setOut(bytesDone, std::uint32_t{0});
  setOut(opened, std::int32_t{0});
  setOut(startTime, std::uint64_t{0});
  setOut(endTime, std::uint64_t{0});
  try {
    std::unique_ptr<USBDeviceUserClient> device;
    const std::int32_t made = makeDeviceClient(platform, service, device);
    if (made != IOReturn::success) return made;
    if (buffer == nullptr && wLength > 0) return IOReturn::badArgument;
    DeviceRequest request{bmRequestType, bRequest, wValue, wIndex, wLength, {buffer, buffer ? wLength : 0u},
                          timeoutMs,     timeoutMs, 0};
    const std::int32_t result = sendWithOpenRetry(platform, *device, request, opened, startTime, endTime);
    if (result == IOReturn::success) setOut(bytesDone, std::min<std::uint32_t>(request.bytesDone, wLength));
    return result;
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBDeviceRequest(USBUserClientAccess& platform, RegistryEntryID service, std::uint8_t descriptorType,
                                std::uint8_t descriptorIndex, std::uint16_t languageID, std::uint8_t* buffer,
                                std::uint16_t length, std::uint32_t timeoutMs, std::uint32_t* bytesDone,
                                std::int32_t* opened) noexcept {
  setOut(bytesDone, std::uint32_t{0});
  setOut(opened, std::int32_t{0});
  try {
    std::unique_ptr<USBDeviceUserClient> device;
    const std::int32_t made = makeDeviceClient(platform, service, device);
    if (made != IOReturn::success) return made;
    if (buffer == nullptr && length > 0) return IOReturn::badArgument;
    const auto wValue = static_cast<std::uint16_t>(descriptorType * 256 + descriptorIndex);
    DeviceRequest request{0x80, 6, wValue, languageID, length, {buffer, buffer ? length : 0u}, timeoutMs, timeoutMs, 0};
    const std::int32_t result = sendWithOpenRetry(platform, *device, request, opened, nullptr, nullptr);
    if (result == IOReturn::success) setOut(bytesDone, std::min<std::uint32_t>(request.bytesDone, length));
    return result;
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBOpenInterface(USBUserClientAccess& platform, RegistryEntryID interfaceService,
                                ioUSBInterfaceContext** context) noexcept {
  setOut(context, static_cast<ioUSBInterfaceContext*>(nullptr));
  try {
    std::unique_ptr<USBInterfaceUserClient> interface;
    const std::int32_t made = platform.openInterfaceUserClient(interfaceService, interface);
    if (made != IOReturn::success) return made;
    if (!interface) return IOReturn::error;
    const std::int32_t claimed = interface->open();
    if (claimed != IOReturn::success) return claimed;  // released here, unclaimed

    std::unique_ptr<ioUSBInterfaceContext> made_context(new (std::nothrow) ioUSBInterfaceContext());
    if (!made_context) {
      interface->close();
      return IOReturn::noMemory;
    }
    made_context->interface = std::move(interface);
    made_context->platform = &platform;

    std::uint8_t endpoints = 0;
    if (made_context->interface->numEndpoints(endpoints) != IOReturn::success) endpoints = 0;
    for (unsigned pipeRef = 1; pipeRef <= endpoints && made_context->pipeCount < ioUSBMaxPipes; ++pipeRef) {
      PipeProperties properties;
      if (made_context->interface->pipeProperties(static_cast<std::uint8_t>(pipeRef), properties) !=
          IOReturn::success) {
        continue;  // skipped without a trace
      }
      auto& slot = made_context->pipes[static_cast<std::size_t>(made_context->pipeCount++)];
      slot.context = made_context.get();
      slot.pipeRef = static_cast<std::uint8_t>(pipeRef);
      slot.address = static_cast<std::uint8_t>((properties.number & 0x0F) | (properties.direction == 1 ? 0x80 : 0));
      slot.transferType = properties.transferType;
      slot.maxPacketSize = properties.maxPacketSize == 0 ? kReplacementPacketSize : properties.maxPacketSize;
    }
    setOut(context, made_context.release());
    return IOReturn::success;
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBPipeCount(const ioUSBInterfaceContext* context) noexcept {
  return context == nullptr ? 0 : context->pipeCount;
}

std::int32_t ioUSBPipeProperties(ioUSBInterfaceContext* context, std::uint8_t pipeRef, std::uint8_t* address,
                                 std::uint8_t* transferType, std::uint16_t* maxPacketSize,
                                 std::uint8_t* interval) noexcept {
  if (context == nullptr || context->pipeCount == 0) return IOReturn::badArgument;
  const ioUSBPipeSlot* slot = nullptr;
  for (std::int32_t i = 0; i < context->pipeCount; ++i) {
    if (context->pipes[static_cast<std::size_t>(i)].pipeRef == pipeRef) {
      slot = &context->pipes[static_cast<std::size_t>(i)];
      break;
    }
  }
  if (slot == nullptr) return IOReturn::badArgument;
  try {
    PipeProperties properties;
    const std::int32_t result = context->interface->pipeProperties(pipeRef, properties);
    if (result != IOReturn::success) return result;
    setOut(address, slot->address);
    setOut(transferType, properties.transferType);
    setOut(maxPacketSize, properties.maxPacketSize);
    setOut(interval, properties.interval);
    return IOReturn::success;
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBStartReader(ioUSBInterfaceContext* context, ioUSBReadCallback callback, void* refcon) noexcept {
  if (context == nullptr || context->threadStarted == 1) return IOReturn::badArgument;
  context->callback = callback;
  context->refcon = refcon;
  try {
    context->thread = std::thread(&readerThreadMain, context);
  } catch (...) {
    return IOReturn::noResources;  // threadStarted stays 0
  }
  context->threadStarted = 1;
  std::unique_lock lock(context->mutex);
  context->condition.wait(lock, [context] { return context->ready == 1; });
  return context->startResult;
}

std::int32_t ioUSBWritePipe(ioUSBInterfaceContext* context, std::uint8_t address, const std::uint8_t* buffer,
                            std::uint32_t length, std::uint32_t timeoutMs, std::uint64_t* startTime,
                            std::uint64_t* endTime) noexcept {
  setOut(startTime, std::uint64_t{0});
  setOut(endTime, std::uint64_t{0});
  if (context == nullptr || context->pipeCount == 0) return IOReturn::badArgument;
  const ioUSBPipeSlot* slot = findSlot(context, address, false);
  if (slot == nullptr) return IOReturn::badArgument;
  if (buffer == nullptr && length > 0) return IOReturn::badArgument;
  try {
    const ByteSpan data(buffer, buffer ? length : 0u);
    setOut(startTime, context->platform->hostTime());
    std::int32_t result = context->interface->writePipe(slot->pipeRef, data, timeoutMs, timeoutMs);
    if (slot->transferType != kTransferTypeBulk && result == IOReturn::badArgument) {
      result = context->interface->writePipeUntimed(slot->pipeRef, data);
    }
    setOut(endTime, context->platform->hostTime());
    return result;
  } catch (...) {
    return codeForCurrentException();
  }
}

std::int32_t ioUSBReadPipe(ioUSBInterfaceContext* context, std::uint8_t address, std::uint8_t* buffer,
                           std::uint32_t length, std::uint32_t timeoutMs, std::uint32_t* bytesRead,
                           std::uint64_t* startTime, std::uint64_t* endTime) noexcept {
  setOut(bytesRead, std::uint32_t{0});
  setOut(startTime, std::uint64_t{0});
  setOut(endTime, std::uint64_t{0});
  if (context == nullptr || buffer == nullptr || length == 0) return IOReturn::badArgument;
  if (context->threadStarted == 1) return IOReturn::busy;
  if (context->pipeCount == 0) return IOReturn::badArgument;
  const ioUSBPipeSlot* slot = findSlot(context, address, true);
  if (slot == nullptr) return IOReturn::badArgument;
  if (!isBulkOrInterrupt(slot->transferType)) return IOReturn::unsupported;
  try {
    std::uint32_t size = length;
    setOut(startTime, context->platform->hostTime());
    const std::int32_t result =
        context->interface->readPipe(slot->pipeRef, {buffer, length}, size, timeoutMs, timeoutMs);
    setOut(endTime, context->platform->hostTime());
    if (result == IOReturn::success || result == IOReturn::overrun) setOut(bytesRead, std::min(size, length));
    return result;
  } catch (...) {
    return codeForCurrentException();
  }
}

void ioUSBCloseInterface(ioUSBInterfaceContext* context) noexcept {
  if (context == nullptr) return;
  std::unique_ptr<ioUSBInterfaceContext> owned(context);
  context->stopping.store(1);
  for (std::int32_t i = 0; i < context->pipeCount; ++i) {
    auto& slot = context->pipes[static_cast<std::size_t>(i)];
    if (slot.pending.load() == 0) continue;
    try {
      context->interface->abortPipe(slot.pipeRef);  // the completions arrive as aborted and are dropped
    } catch (...) {
    }
  }
  if (context->threadStarted == 1) {
    {
      std::lock_guard lock(context->mutex);
      if (context->runLoop) context->runLoop->wakeUp();
    }
    if (context->thread.joinable()) context->thread.join();
  }
  try {
    context->interface->close();
  } catch (...) {
  }
  context->runLoop.reset();
  context->interface.reset();
}

}  // namespace pollwick
