#pragma once

// What the Mac captures from one device, as the capture-control reply
// carries it: the HID listener, the interfaces the interface reader can
// claim, why claiming or payload sharing is refused, whether a claim waits
// for the Mac's user, and the markers of the live capture. Optional texts
// are left out of the JSON when absent; `interfaces` is always written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick {

struct RemoteCaptureState {
  // One interface the interface reader can claim; identified by `number`.
  struct Interface {
    std::int64_t number = 0;
    bool claimed = false;
    std::int64_t reads = 0;    // IN reads completed
    std::int64_t inPipes = 0;  // IN pipes of the interface
    std::optional<std::string> error;  // the last error of claiming or reading

    std::int64_t id() const { return number; }

    void writeJSON(json::Writer& writer) const;
    static Interface readJSON(const json::In& in);
    friend bool operator==(const Interface&, const Interface&) = default;
  };

  std::uint64_t deviceID = 0;
  bool hasHIDInterfaces = false;
  bool hidRunning = false;
  std::int64_t hidReports = 0;
  std::optional<std::string> hidError;
  std::vector<Interface> interfaces;  // in the order the Mac reported them
  std::optional<std::string> claimingForbiddenReason;
  std::optional<std::string> payloadWithheldReason;
  bool claimNeedsMacConfirmation = false;
  std::int64_t markers = 0;

  void writeJSON(json::Writer& writer) const;
  static RemoteCaptureState readJSON(const json::In& in);
  friend bool operator==(const RemoteCaptureState&, const RemoteCaptureState&) = default;
};

std::size_t hashValue(const RemoteCaptureState::Interface& entry);
std::size_t hashValue(const RemoteCaptureState& state);

}  // namespace pollwick

template <>
struct std::hash<pollwick::RemoteCaptureState::Interface> {
  std::size_t operator()(const pollwick::RemoteCaptureState::Interface& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::RemoteCaptureState> {
  std::size_t operator()(const pollwick::RemoteCaptureState& v) const { return pollwick::hashValue(v); }
};
