#pragma once

// The serial line of a USB-to-serial adapter rebuilt from a capture: the
// bytes of its bulk OUT and IN endpoints in capture order (FTDI modem-status
// bytes removed from the IN packets), interleaved with one-line decodings of
// the control and interrupt traffic that configures the line, and with
// markers for data the capture did not keep. Bounded by a limit on data
// bytes and on entries, cancellable, and every drop or shortening is noted.
// Renders as text or hex lines and as CSV. Callable from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"
#include "pollwick/usb_decoding/device_identification.hpp"

namespace pollwick {

struct SerialStreamOptions {
  std::string deviceKey;                     // only this device's transfers are used
  std::optional<std::uint8_t> outEndpoint;   // bulk OUT endpoint taken; absent takes none
  std::optional<std::uint8_t> inEndpoint;    // bulk IN endpoint taken; absent takes none
  std::optional<std::int64_t> ftdiPacketSize;  // 3 or more: drop 2 status bytes per IN packet of this size
  DecodingAssumptions assumptions;           // only classRequestsAsCDC has an effect
  std::int64_t maxDataBytes = 0;             // stop taking transfers at this many data bytes
  std::int64_t maxEntries = 0;               // stop taking transfers at this many entries

  friend bool operator==(const SerialStreamOptions&, const SerialStreamOptions&) = default;
};

struct SerialStreamEntry {
  // Line data, never empty.
  struct Data {
    TransferDirection direction = TransferDirection::hostToDevice;
    Bytes bytes;
    friend bool operator==(const Data&, const Data&) = default;
  };
  // A decoded control or interrupt transfer.
  struct Event {
    std::string title;
    std::string summary;
    friend bool operator==(const Event&, const Event&) = default;
  };
  // A data transfer whose bytes the capture did not keep.
  struct Missing {
    TransferDirection direction = TransferDirection::hostToDevice;
    std::optional<std::int64_t> length;  // the observed actual length
    std::string reason;                  // "not kept" or "not recorded"
    friend bool operator==(const Missing&, const Missing&) = default;
  };

  std::int64_t id = 0;  // position in the stream, from 0
  std::uint64_t eventID = 0;
  double timestamp = 0;
  std::variant<Data, Event, Missing> kind;

  friend bool operator==(const SerialStreamEntry&, const SerialStreamEntry&) = default;
};

struct SerialStream {
  std::vector<SerialStreamEntry> entries;
  std::int64_t bytesOut = 0;  // data bytes host to device
  std::int64_t bytesIn = 0;   // data bytes device to host
  bool truncated = false;     // stopped before the end of the input (limit or cancelled)
  std::vector<std::string> notes;  // at most 50, then "…"

  friend bool operator==(const SerialStream&, const SerialStream&) = default;
};

std::size_t hashValue(const SerialStreamOptions& o);
std::size_t hashValue(const SerialStreamEntry& e);
std::size_t hashValue(const SerialStream& s);

namespace SerialStreamBuilder {

enum class Rendering { text, hex };
// "text", "hex".
std::string_view rawValue(Rendering rendering);
std::optional<Rendering> renderingFromRaw(std::string_view raw);
std::array<Rendering, 2> allRenderings();

// The CSV header line (without its line feed).
inline constexpr std::string_view csvHeader = "time_s,transfer_id,direction,kind,text,hex";

struct Endpoints {
  std::optional<std::uint8_t> out;
  std::optional<std::uint8_t> in;
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// The stream of `options.deviceKey` among `events` (capture order).
// `device` and `identity` may be null. Looks at `stop` at transfers 0, 4096,
// 8192, ...; once it is signalled the stream built so far comes back with
// the note "Stopped: cancelled.". Never fails.
SerialStream build(std::span<const TransferEvent> events, const CapturedDeviceInfo* device,
                   const DeviceIdentity* identity, const SerialStreamOptions& options, std::stop_token stop = {});
SerialStream build(std::span<const TransferPointer> events, const CapturedDeviceInfo* device,
                   const DeviceIdentity* identity, const SerialStreamOptions& options, std::stop_token stop = {});

// The bulk endpoints of the first CDC data (then vendor-specific) interface
// at alternate setting 0 that has any; both absent without device
// information.
Endpoints defaultEndpoints(const CapturedDeviceInfo* device);
// The distinct observed endpoint addresses of the device's bulk transfers,
// ascending.
std::vector<std::uint8_t> bulkEndpoints(std::span<const TransferEvent> events, std::string_view deviceKey);

// One line per entry, each ending with a line feed ("\n" for an empty
// stream).
std::string render(const SerialStream& stream, Rendering rendering);
// The header and one line per entry. The text column holds device data: it
// is always quoted and gets a leading "'" when a spreadsheet would read it
// as a formula.
std::string csv(const SerialStream& stream);
// Bytes as readable text (control pictures, "<FF>" above 0x7F) or hex.
std::string renderBytes(ByteSpan bytes, Rendering rendering);

}  // namespace SerialStreamBuilder
}  // namespace pollwick

template <>
struct std::hash<pollwick::SerialStream> {
  std::size_t operator()(const pollwick::SerialStream& s) const { return pollwick::hashValue(s); }
};
template <>
struct std::hash<pollwick::SerialStreamEntry> {
  std::size_t operator()(const pollwick::SerialStreamEntry& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::SerialStreamOptions> {
  std::size_t operator()(const pollwick::SerialStreamOptions& o) const { return pollwick::hashValue(o); }
};
