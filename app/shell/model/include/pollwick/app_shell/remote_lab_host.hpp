#pragma once

// What the shell knows of the Remote Lab host, which sits above it (the
// host's library links the shell, never the other way): the application
// model publishes its device lists and the Lab's drain its transfers through
// it, and the main window opens the approval window when requests wait.
// All on the main thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/core/signal.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class AppModel;

class RemoteLabHost {
 public:
  virtual ~RemoteLabHost() = default;

  // The application model the host acts through, held weakly; given once,
  // by the model taking the host.
  virtual void setApp(std::weak_ptr<AppModel> app) = 0;
  // Whether device lists are published (only while the Remote Lab is on).
  virtual bool publishesDevices() const = 0;
  // The application's whole device list, after each device event.
  virtual void publishDevices(const std::vector<USBDevice>& devices) = 0;
  // Whether a reader of captured transfers waits, and one drained batch
  // for it (the live store's pointers and the batch's drops).
  virtual bool wantsCapture() const = 0;
  virtual void publishCapture(std::vector<TransferPointer> events, std::int64_t dropped) = 0;
  // The requests waiting for the user's answer in the approval window, and
  // their changes.
  virtual std::size_t waitingRequests() const = 0;
  virtual const ChangeSource& waitingRequestsChanges() const = 0;
  // Whether the Remote Lab is switched on (the navigator's indicator), and
  // its changes.
  virtual bool switchedOn() const = 0;
  virtual const ChangeSource& switchChanges() const = 0;
  // The security changes (a removed pairing, a changed permission) the key
  // store refused, which hold only until the program quits: what the quit
  // question names ("the removed pairing of Tablet"), and its Try Again,
  // which gives those still refused. Default: none.
  virtual std::vector<std::string> unsavedChangeNames() const { return {}; }
  virtual std::vector<std::string> retryUnsavedChanges() { return {}; }
  // The security changes queued on the server whose outcome has not yet
  // reached the main thread, and `done` run once they have (at once when
  // none is queued): the quit waits for them before it decides what to ask.
  // Default: none.
  virtual std::size_t queuedChanges() const { return 0; }
  virtual void whenChangesSettled(std::function<void()> done) { done(); }
};

}  // namespace pollwick
