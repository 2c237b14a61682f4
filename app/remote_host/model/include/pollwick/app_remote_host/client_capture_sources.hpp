#pragma once

// The capture sources clients started through capture control, and the order
// of the requests that start and stop them. Every start and stop takes the
// next number; a start that waited (for the cached descriptors, the user's
// answer, the listener's start) claims nothing and starts nothing that a
// later stop of that device, or a lowering of its client's permission, has
// ended: the last request wins. What a client started is noted with the
// source itself, so that a lowered permission stops exactly that, never a
// source the computer's user started (or started again) since.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pollwick::remote_host {

class ClientCaptureSources {
 public:
  using Ticket = std::uint64_t;

  // One source a client started: a claimed interface, or (without a
  // number) the device's HID listener.
  struct Started {
    std::string client;  // the client's name when it started it
    std::uint64_t deviceID = 0;
    std::optional<std::int64_t> interface;
    std::weak_ptr<const void> source;
  };

  // The number of a start or a stop, in the order the requests came.
  Ticket take() { return ++last_; }

  // A stop of the device's interface reader (all its interfaces, or one),
  // of its listener; the client's permission lowered below capture control.
  void readerStopped(Ticket ticket, std::uint64_t deviceID, std::optional<std::int64_t> interface);
  void listenerStopped(Ticket ticket, std::uint64_t deviceID);
  void clientStopped(Ticket ticket, const std::string& fingerprint);

  // Whether a stop of the interface (its own or the whole reader's), of
  // the device's listener, of the client's sources came after the start
  // taken as `ticket`.
  bool readerStoppedSince(Ticket ticket, std::uint64_t deviceID, std::int64_t interface) const;
  bool listenerStoppedSince(Ticket ticket, std::uint64_t deviceID) const;
  bool clientStoppedSince(Ticket ticket, const std::string& fingerprint) const;

  // Notes a source the client started; sources that have gone are
  // forgotten on the way.
  void started(const std::string& fingerprint, Started source);
  // The sources the client started, forgotten here.
  std::vector<Started> takeStartedBy(const std::string& fingerprint);

 private:
  static Ticket lastOf(const auto& stops, const auto& key) {
    const auto found = stops.find(key);
    return found == stops.end() ? 0 : found->second;
  }

  Ticket last_ = 0;
  std::map<std::uint64_t, Ticket> readerStops_;
  std::map<std::pair<std::uint64_t, std::int64_t>, Ticket> interfaceStops_;
  std::map<std::uint64_t, Ticket> listenerStops_;
  std::map<std::string, Ticket> clientStops_;
  std::map<std::string, std::vector<Started>> started_;
};

}  // namespace pollwick::remote_host
