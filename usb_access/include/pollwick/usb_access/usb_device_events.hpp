#pragma once

// The stream of device events a backend hands out: an unbounded buffer that
// its producer (a hot-plug monitor) fills from its queue and one consumer
// reads. The consumer owns the stream; finishing it or letting it go ends
// the production (its termination handler runs once), and later events are
// dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// The producing end: shared by the producer, alive as long as it needs it.
class USBDeviceEventContinuation {
 public:
  USBDeviceEventContinuation();
  ~USBDeviceEventContinuation();
  USBDeviceEventContinuation(const USBDeviceEventContinuation&) = delete;
  USBDeviceEventContinuation& operator=(const USBDeviceEventContinuation&) = delete;

  // Appends an event; false (and dropped) once the stream has finished.
  bool yield(USBDeviceEvent event);
  // Runs once, when the consumer finishes the stream (at once when it
  // already has). It may hold the producer: it is released after it runs.
  void onTermination(std::function<void()> handler);

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

class USBDeviceEventStream {
 public:
  explicit USBDeviceEventStream(std::shared_ptr<USBDeviceEventContinuation> continuation);
  // Finishes the stream.
  ~USBDeviceEventStream();
  USBDeviceEventStream(const USBDeviceEventStream&) = delete;
  USBDeviceEventStream& operator=(const USBDeviceEventStream&) = delete;

  // Every buffered event, oldest first.
  std::vector<USBDeviceEvent> take();
  // The oldest event, waiting up to `wait` of real time for one; nothing
  // when none came or the stream has finished.
  std::optional<USBDeviceEvent> next(std::chrono::nanoseconds wait = std::chrono::nanoseconds{0});
  // Called on the producer's thread after each event is buffered (no lock
  // held); the consumer then takes it on its own thread.
  void setAvailableHandler(std::function<void()> handler);
  // Ends the stream: buffered events are dropped and the production stops.
  void finish();
  bool isFinished() const;

 private:
  std::shared_ptr<USBDeviceEventContinuation> continuation_;
};

}  // namespace pollwick
