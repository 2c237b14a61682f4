#pragma once

// The monitor of one claimed interface: claims the interface exclusively
// through the C layer (iousb.hpp), keeps its pipe table, reads every IN bulk
// and interrupt pipe continuously on the interface's reader thread and
// records each completed read as a transfer in the capture pipeline. While it
// holds the interface, the command executor writes to its OUT pipes through
// it.
//
// A monitor exists only with its interface claimed (`create` claims). While
// it reads, it holds a strong reference to itself, so the reader's callbacks
// always find it; `stop` (or destruction, when it was never reading) closes
// the interface, joins the reader and drops that reference. Owned by
// std::shared_ptr; the executor may hold it during a write, and a stop then
// waits for the write to end.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_access/interface_pipes.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "pollwick/usb_access/usb_platform.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class InterfaceMonitor : public std::enable_shared_from_this<InterfaceMonitor> {
 public:
  using Pipe = InterfacePipe;

  // Where the monitor reaches the system: the registry (to find the
  // interface's entry) and the user clients the C layer opens.
  struct Platform {
    std::shared_ptr<USBRegistryAccess> registry;
    std::shared_ptr<USBUserClientAccess> userClients;
  };

  // The newest read error texts kept.
  static constexpr std::size_t maximumErrors = 20;

  // A write's code and the host times at which it started and ended (0 when
  // it was not attempted).
  struct WriteResult {
    std::int32_t code = 0;
    std::uint64_t startTime = 0;
    std::uint64_t endTime = 0;
  };

  // Claims the interface. Throws Failure<USBAccessError> with operation
  // "Claim interface <n>": IOReturn::noDevice when the interface's entry is
  // gone, else the code of the refused claim. Throws std::invalid_argument
  // when the pipeline or a platform part is missing.
  static std::shared_ptr<InterfaceMonitor> create(USBDevice device, const USBInterfaceInfo& interface,
                                                  std::shared_ptr<CapturePipeline> pipeline, Platform platform);
  ~InterfaceMonitor();
  InterfaceMonitor(const InterfaceMonitor&) = delete;
  InterfaceMonitor& operator=(const InterfaceMonitor&) = delete;

  const USBDevice& device() const { return device_; }
  std::int64_t interfaceNumber() const { return interfaceNumber_; }
  const std::vector<Pipe>& pipes() const { return pipes_; }
  // The IN pipes of type bulk or interrupt, in table order.
  std::vector<Pipe> inPipes() const;

  // Starts the reader thread. Does nothing when the interface is no longer
  // held or reading has started before (also after a failed start). Throws
  // Failure<USBAccessError> ("Start reading interface <n>").
  void startReading();
  // Releases the interface (joining the reader); safe to call more than once,
  // never from a read callback.
  void stop();
  bool isClaimed() const;

  // Writes to an OUT pipe, holding the interface for the whole write:
  // IOReturn::notOpen with times 0 once stopped; IOReturn::badArgument for
  // data longer than 32 bits can count.
  WriteResult writePipe(std::uint8_t endpointAddress, ByteSpan data, std::uint32_t timeoutMs);

  std::vector<std::string> errors() const;
  std::int64_t readCount() const;

 private:
  InterfaceMonitor(USBDevice device, std::int64_t interfaceNumber, std::shared_ptr<CapturePipeline> pipeline,
                   Platform platform);

  static void readCompletedCallback(void* refcon, std::uint8_t pipeRef, std::uint8_t address,
                                    std::uint8_t transferType, std::int32_t result, const std::uint8_t* buffer,
                                    std::uint32_t bytesTransferred, std::uint32_t bufferSize, std::uint64_t startTime,
                                    std::uint64_t endTime);
  void readCompleted(std::uint8_t address, std::uint8_t transferType, std::int32_t result,
                     const std::uint8_t* buffer, std::uint32_t bytesTransferred, std::uint32_t bufferSize,
                     std::uint64_t endTime);

  const USBDevice device_;
  const std::string captureKey_;
  const std::string captureLabel_;
  const std::int64_t interfaceNumber_;
  const std::string origin_;
  const std::shared_ptr<CapturePipeline> pipeline_;
  const Platform platform_;
  std::vector<Pipe> pipes_;  // filled at creation

  mutable std::mutex mutex_;  // guards handle_ and box_
  ioUSBInterfaceContext* handle_ = nullptr;
  std::shared_ptr<InterfaceMonitor> box_;

  mutable std::mutex statsMutex_;
  std::deque<std::string> errors_;
  std::int64_t readCount_ = 0;
};

}  // namespace pollwick
