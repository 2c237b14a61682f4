#include "pollwick/usb_access/request_counting.hpp"

#include <utility>

#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

void RequestCounter::count() {
  count_.fetch_add(1);
  if (!unseen_.exchange(true) && sent_) sent_();
}

std::int64_t RequestCounter::take() {
  // Cleared before the count is read: a request counted after the read
  // finds the flag clear and calls `sent` again.
  unseen_.store(false);
  return count_.load();
}

namespace {

class CountingDeviceClient final : public USBDeviceUserClient {
 public:
  CountingDeviceClient(std::unique_ptr<USBDeviceUserClient> inner, std::shared_ptr<RequestCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::int32_t open() override { return inner_->open(); }
  std::int32_t close() override { return inner_->close(); }
  std::int32_t cachedConfiguration(std::uint8_t index, Bytes& bytes) override {
    return inner_->cachedConfiguration(index, bytes);
  }
  std::int32_t cachedDeviceDescriptor(Bytes& bytes) override { return inner_->cachedDeviceDescriptor(bytes); }
  std::int32_t deviceRequest(DeviceRequest& request) override {
    const std::int32_t result = inner_->deviceRequest(request);
    if (result != IOReturn::notOpen) counter_->count();
    return result;
  }

 private:
  std::unique_ptr<USBDeviceUserClient> inner_;
  std::shared_ptr<RequestCounter> counter_;
};

class CountingInterfaceClient final : public USBInterfaceUserClient {
 public:
  CountingInterfaceClient(std::unique_ptr<USBInterfaceUserClient> inner, std::shared_ptr<RequestCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::int32_t open() override { return inner_->open(); }
  std::int32_t close() override { return inner_->close(); }
  std::int32_t numEndpoints(std::uint8_t& count) override { return inner_->numEndpoints(count); }
  std::int32_t pipeProperties(std::uint8_t pipeRef, PipeProperties& properties) override {
    return inner_->pipeProperties(pipeRef, properties);
  }
  std::int32_t createAsyncEventSource(std::unique_ptr<AsyncEventSource>& source) override {
    return inner_->createAsyncEventSource(source);
  }
  std::int32_t readPipeAsync(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, AsyncReadCompletion done,
                             void* refcon) override {
    counter_->count();
    return inner_->readPipeAsync(pipeRef, buffer, done, refcon);
  }
  std::int32_t readPipe(std::uint8_t pipeRef, std::span<std::uint8_t> buffer, std::uint32_t& size,
                        std::uint32_t noDataTimeoutMs, std::uint32_t completionTimeoutMs) override {
    counter_->count();
    return inner_->readPipe(pipeRef, buffer, size, noDataTimeoutMs, completionTimeoutMs);
  }
  std::int32_t writePipe(std::uint8_t pipeRef, ByteSpan data, std::uint32_t noDataTimeoutMs,
                         std::uint32_t completionTimeoutMs) override {
    counter_->count();
    return inner_->writePipe(pipeRef, data, noDataTimeoutMs, completionTimeoutMs);
  }
  std::int32_t writePipeUntimed(std::uint8_t pipeRef, ByteSpan data) override {
    counter_->count();
    return inner_->writePipeUntimed(pipeRef, data);
  }
  std::int32_t abortPipe(std::uint8_t pipeRef) override { return inner_->abortPipe(pipeRef); }

 private:
  std::unique_ptr<USBInterfaceUserClient> inner_;
  std::shared_ptr<RequestCounter> counter_;
};

class CountingUserClients final : public USBUserClientAccess {
 public:
  CountingUserClients(std::shared_ptr<USBUserClientAccess> inner, std::shared_ptr<RequestCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::int32_t openDeviceUserClient(RegistryEntryID device, std::unique_ptr<USBDeviceUserClient>& client) override {
    const std::int32_t result = inner_->openDeviceUserClient(device, client);
    if (client) client = std::make_unique<CountingDeviceClient>(std::move(client), counter_);
    return result;
  }
  std::int32_t openInterfaceUserClient(RegistryEntryID interface,
                                       std::unique_ptr<USBInterfaceUserClient>& client) override {
    const std::int32_t result = inner_->openInterfaceUserClient(interface, client);
    if (client) client = std::make_unique<CountingInterfaceClient>(std::move(client), counter_);
    return result;
  }
  std::uint64_t hostTime() const override { return inner_->hostTime(); }
  DeviceNodeAccess deviceNodeAccess(RegistryEntryID device) override { return inner_->deviceNodeAccess(device); }

 private:
  std::shared_ptr<USBUserClientAccess> inner_;
  std::shared_ptr<RequestCounter> counter_;
};

class CountingHIDDevice final : public PlatformHIDDevice {
 public:
  CountingHIDDevice(std::shared_ptr<PlatformHIDDevice> inner, std::shared_ptr<RequestCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::optional<PropertyValue> property(std::string_view key) override { return inner_->property(key); }
  std::optional<RegistryEntryID> service() override { return inner_->service(); }
  void registerInputReportCallback(std::span<std::uint8_t> buffer, HIDInputReportCallback callback,
                                   void* context) override {
    inner_->registerInputReportCallback(buffer, callback, context);
  }
  std::int32_t setReport(HIDReportType type, std::uint32_t reportID, ByteSpan data) override {
    counter_->count();
    return inner_->setReport(type, reportID, data);
  }
  std::int32_t getReport(HIDReportType type, std::uint32_t reportID, std::span<std::uint8_t> buffer,
                         std::size_t& length) override {
    counter_->count();
    return inner_->getReport(type, reportID, buffer, length);
  }

 private:
  std::shared_ptr<PlatformHIDDevice> inner_;
  std::shared_ptr<RequestCounter> counter_;
};

class CountingHIDManager final : public HIDManager {
 public:
  CountingHIDManager(std::unique_ptr<HIDManager> inner, std::shared_ptr<RequestCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  void setDeviceMatching(const HIDMatching& matching) override { inner_->setDeviceMatching(matching); }
  void setDispatchQueue(std::shared_ptr<Executor> queue) override { inner_->setDispatchQueue(std::move(queue)); }
  std::int32_t open() override { return inner_->open(); }
  std::vector<std::shared_ptr<PlatformHIDDevice>> copyDevices() override {
    std::vector<std::shared_ptr<PlatformHIDDevice>> devices = inner_->copyDevices();
    for (auto& device : devices) {
      if (device) device = std::make_shared<CountingHIDDevice>(std::move(device), counter_);
    }
    return devices;
  }
  void activate() override { inner_->activate(); }
  std::int32_t close() override { return inner_->close(); }

 private:
  std::unique_ptr<HIDManager> inner_;
  std::shared_ptr<RequestCounter> counter_;
};

class CountingHIDAccess final : public HIDAccess {
 public:
  CountingHIDAccess(std::shared_ptr<HIDAccess> inner, std::shared_ptr<RequestCounter> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  std::unique_ptr<HIDManager> createHIDManager() override {
    std::unique_ptr<HIDManager> manager = inner_->createHIDManager();
    if (!manager) return manager;
    return std::make_unique<CountingHIDManager>(std::move(manager), counter_);
  }
  HIDListenAccess checkListenAccess(const HIDMatching& device) override { return inner_->checkListenAccess(device); }
  bool requestListenAccess(const HIDMatching& device) override { return inner_->requestListenAccess(device); }

 private:
  std::shared_ptr<HIDAccess> inner_;
  std::shared_ptr<RequestCounter> counter_;
};

}  // namespace

std::shared_ptr<USBUserClientAccess> countingUserClients(std::shared_ptr<USBUserClientAccess> inner,
                                                         std::shared_ptr<RequestCounter> counter) {
  if (!inner) return inner;
  return std::make_shared<CountingUserClients>(std::move(inner), std::move(counter));
}

std::shared_ptr<HIDAccess> countingHIDAccess(std::shared_ptr<HIDAccess> inner, std::shared_ptr<RequestCounter> counter) {
  if (!inner) return inner;
  return std::make_shared<CountingHIDAccess>(std::move(inner), std::move(counter));
}

}  // namespace pollwick
