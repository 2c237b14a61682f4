#include "pollwick/discovery_decoders/serial_stream.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "pollwick/capture/transfer_csv.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/discovery_decoders/serial_decoder.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace serial_stream_detail {

constexpr auto renderings = enumTable<SerialStreamBuilder::Rendering>({
    {SerialStreamBuilder::Rendering::text, "text", "Text"},
    {SerialStreamBuilder::Rendering::hex, "hex", "Hex"},
});

constexpr std::size_t cancellationStride = 4096;
constexpr std::size_t maximumNotes = 50;
constexpr std::uint8_t vendorSpecificClass = 0xFF;

// Walks the transfers once; the only place that reads events.
class StreamBuilder {
 public:
  StreamBuilder(const CapturedDeviceInfo* device, const DeviceIdentity* identity, const SerialStreamOptions& options)
      : device_(device), identity_(identity), options_(options) {}

  // False once the visit has to end.
  bool visit(std::size_t position, const TransferEvent& event, const std::stop_token& stop) {
    if (position % cancellationStride == 0 && stop.stop_requested()) {
      note("Stopped: cancelled.");
      cancelled_ = true;
      stopped_ = true;
      return false;
    }
    if (event.deviceKey != options_.deviceKey) return true;
    if (static_cast<std::int64_t>(stream_.entries.size()) >= options_.maxEntries ||
        dataBytes_ >= options_.maxDataBytes) {
      stopped_ = true;
      return false;
    }
    const TransferType* type = event.transferType.get();
    if (event.setup || (type != nullptr && *type == TransferType::interrupt)) {
      if (std::optional<ClassDecoding> d = SerialDecoder::decode(event, device_, identity_, options_.assumptions)) {
        add(event, SerialStreamEntry::Event{std::move(d->title), std::move(d->summary)});
      }
      return true;
    }
    const std::uint8_t* endpoint = event.endpointAddress.get();
    if (endpoint == nullptr || (*endpoint != options_.outEndpoint && *endpoint != options_.inEndpoint)) return true;
    const TransferDirection direction =
        (*endpoint & 0x80) != 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;

    const CapturedPayload* captured = event.payload.capturedPayload();
    if (captured == nullptr) {
      add(event, SerialStreamEntry::Missing{direction, event.actualLength.optionalValue(),
                                            event.payload.isWithheld() ? "not kept" : "not recorded"});
      return true;
    }
    Bytes data = direction == TransferDirection::deviceToHost ? withoutStatusBytes(captured->bytes) : captured->bytes;
    if (data.empty()) return true;
    if (event.payload.isTruncated()) {
      note(fmt::format("Transfer {}: the capture kept only {} bytes of the data.", event.id, data.size()));
    }
    const auto count = static_cast<std::int64_t>(data.size());
    dataBytes_ += count;
    (direction == TransferDirection::deviceToHost ? stream_.bytesIn : stream_.bytesOut) += count;
    add(event, SerialStreamEntry::Data{direction, std::move(data)});
    return true;
  }

  SerialStream finish() {
    if (removedStatusBytes_ > 0) {
      note(fmt::format("Removed {} FTDI status bytes from the IN data (2 per {}-byte packet).", removedStatusBytes_,
                       options_.ftdiPacketSize.value_or(0)));
    }
    if (stopped_) {
      if (!cancelled_) {
        note(fmt::format("The stream stopped at {} / {} bytes (limit).", countedText(stream_.entries.size(), "entry", "entries"), dataBytes_));
      }
      stream_.truncated = true;
    }
    if (stream_.notes.size() > maximumNotes) {
      stream_.notes.resize(maximumNotes);
      stream_.notes.emplace_back("…");
    }
    return std::move(stream_);
  }

 private:
  // Only the first 51 notes can show; later ones are counted out, so a
  // capture with millions of short transfers keeps a small list.
  void note(std::string text) {
    if (stream_.notes.size() <= maximumNotes) stream_.notes.push_back(std::move(text));
  }

  template <class Kind>
  void add(const TransferEvent& event, Kind kind) {
    stream_.entries.push_back(
        {static_cast<std::int64_t>(stream_.entries.size()), event.id, event.timestamp, std::move(kind)});
  }

  // IN data cut into packets of ftdiPacketSize bytes, each without its
  // first two (status) bytes.
  Bytes withoutStatusBytes(const Bytes& bytes) {
    const std::int64_t size = options_.ftdiPacketSize.value_or(0);
    if (size < 3) return bytes;
    const auto count = static_cast<std::int64_t>(bytes.size());
    Bytes out;
    out.reserve(bytes.size());
    for (std::int64_t start = 0; start < count;) {
      const std::int64_t left = count - start;
      const std::int64_t from = start + std::min<std::int64_t>(2, left);
      const std::int64_t to = start + std::min(size, left);
      out.insert(out.end(), bytes.begin() + from, bytes.begin() + to);
      removedStatusBytes_ += std::min<std::int64_t>(2, left);
      if (size >= left) break;
      start += size;
    }
    return out;
  }

  const CapturedDeviceInfo* device_;
  const DeviceIdentity* identity_;
  const SerialStreamOptions& options_;
  SerialStream stream_;
  std::int64_t dataBytes_ = 0;
  std::int64_t removedStatusBytes_ = 0;
  bool stopped_ = false;
  bool cancelled_ = false;
};

template <class Events, class Access>
SerialStream build(const Events& events, const CapturedDeviceInfo* device, const DeviceIdentity* identity,
                   const SerialStreamOptions& options, const std::stop_token& stop, Access access) {
  StreamBuilder builder(device, identity, options);
  std::size_t position = 0;
  for (const auto& item : events) {
    const TransferEvent* event = access(item);
    if (event != nullptr && !builder.visit(position, *event, stop)) break;
    // A null entry still counts as a position, so cancellation is looked at
    // on the same schedule.
    ++position;
  }
  return builder.finish();
}

std::string timeText(double timestamp) { return fmt::format("{:.6f}", timestamp); }

std::string lengthText(const std::optional<std::int64_t>& length) {
  return length ? fmt::format("{} bytes", *length) : std::string("length unknown");
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// The text column holds what the device sent: a formula-like start gets
// the same guard as every other CSV the application writes.
void appendTextField(std::string& out, std::string text) {
  if (TransferCSV::startsLikeAFormula(text)) text.insert(text.begin(), '\'');
  appendQuoted(out, text);
}

}  // namespace serial_stream_detail

namespace SerialStreamBuilder {

std::string_view rawValue(Rendering rendering) { return serial_stream_detail::renderings.rawValue(rendering); }

std::optional<Rendering> renderingFromRaw(std::string_view raw) {
  return serial_stream_detail::renderings.fromRaw(raw);
}

std::array<Rendering, 2> allRenderings() { return serial_stream_detail::renderings.cases(); }

SerialStream build(std::span<const TransferEvent> events, const CapturedDeviceInfo* device,
                   const DeviceIdentity* identity, const SerialStreamOptions& options, std::stop_token stop) {
  return serial_stream_detail::build(events, device, identity, options, stop,
                                     [](const TransferEvent& e) { return &e; });
}

SerialStream build(std::span<const TransferPointer> events, const CapturedDeviceInfo* device,
                   const DeviceIdentity* identity, const SerialStreamOptions& options, std::stop_token stop) {
  return serial_stream_detail::build(events, device, identity, options, stop,
                                     [](const TransferPointer& e) { return e.get(); });
}

Endpoints defaultEndpoints(const CapturedDeviceInfo* device) {
  if (device == nullptr) return {};
  std::vector<const CapturedDeviceInfo::Interface*> first;
  for (const auto& i : device->interfaces) {
    if (i.alternateSetting == 0) first.push_back(&i);
  }
  std::stable_sort(first.begin(), first.end(), [](const auto* a, const auto* b) { return a->number < b->number; });
  for (const std::uint8_t wanted : {CDC::dataClass, serial_stream_detail::vendorSpecificClass}) {
    for (const CapturedDeviceInfo::Interface* i : first) {
      if (i->interfaceClass != wanted) continue;
      Endpoints found;
      bool anyBulk = false;
      for (const CapturedDeviceInfo::Endpoint& e : i->endpoints) {
        if (e.type != TransferType::bulk) continue;
        anyBulk = true;
        if ((e.address & 0x80) != 0) {
          if (!found.in) found.in = e.address;
        } else if (!found.out) {
          found.out = e.address;
        }
      }
      if (anyBulk) return found;
    }
  }
  return {};
}

std::vector<std::uint8_t> bulkEndpoints(std::span<const TransferEvent> events, std::string_view deviceKey) {
  std::set<std::uint8_t> found;
  for (const TransferEvent& e : events) {
    const TransferType* type = e.transferType.get();
    const std::uint8_t* endpoint = e.endpointAddress.get();
    if (e.deviceKey == deviceKey && type != nullptr && *type == TransferType::bulk && endpoint != nullptr) {
      found.insert(*endpoint);
    }
  }
  return {found.begin(), found.end()};
}

std::string renderBytes(ByteSpan bytes, Rendering rendering) {
  if (rendering == Rendering::hex) return Hex::string(bytes, " ");
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (b == 0x0A) {
      out += "␊\n";
    } else if (b >= 0x20 && b <= 0x7E) {
      out.push_back(static_cast<char>(b));
    } else if (b < 0x20) {
      // U+2400 + b: E2 90 80+b.
      out.push_back(static_cast<char>(0xE2));
      out.push_back(static_cast<char>(0x90));
      out.push_back(static_cast<char>(0x80 + b));
    } else if (b == 0x7F) {
      out += "␡";
    } else {
      out += fmt::format("<{:02X}>", b);
    }
  }
  return out;
}

std::string render(const SerialStream& stream, Rendering rendering) {
  namespace d = serial_stream_detail;
  if (stream.entries.empty()) return "\n";
  std::string out;
  for (const SerialStreamEntry& entry : stream.entries) {
    out += '[';
    out += d::timeText(entry.timestamp);
    out += "] ";
    if (const auto* data = std::get_if<SerialStreamEntry::Data>(&entry.kind)) {
      out += fmt::format("{:<3} ", label(data->direction));
      const std::string text = renderBytes(data->bytes, rendering);
      out.reserve(out.size() + text.size() + 1);
      out += text;
    } else if (const auto* event = std::get_if<SerialStreamEntry::Event>(&entry.kind)) {
      out += "--- " + event->title + ": " + event->summary;
    } else if (const auto* missing = std::get_if<SerialStreamEntry::Missing>(&entry.kind)) {
      out += fmt::format("{} ({}, {})", label(missing->direction), d::lengthText(missing->length), missing->reason);
    }
    out += '\n';
  }
  return out;
}

std::string csv(const SerialStream& stream) {
  namespace d = serial_stream_detail;
  std::string out(csvHeader);
  out += '\n';
  for (const SerialStreamEntry& entry : stream.entries) {
    out += d::timeText(entry.timestamp);
    out += fmt::format(",{},", entry.eventID);
    if (const auto* data = std::get_if<SerialStreamEntry::Data>(&entry.kind)) {
      out += label(data->direction);
      out += ",data,";
      std::string text = renderBytes(data->bytes, Rendering::text);
      std::erase(text, '\n');
      d::appendTextField(out, std::move(text));
      out += ',';
      d::appendQuoted(out, Hex::string(data->bytes, " "));
    } else if (const auto* event = std::get_if<SerialStreamEntry::Event>(&entry.kind)) {
      out += ",event,";
      d::appendTextField(out, event->title + ": " + event->summary);
      out += ',';
    } else if (const auto* missing = std::get_if<SerialStreamEntry::Missing>(&entry.kind)) {
      out += label(missing->direction);
      out += ",missing,";
      d::appendTextField(out, d::lengthText(missing->length) + ", " + missing->reason);
      out += ',';
    }
    out += '\n';
  }
  return out;
}

}  // namespace SerialStreamBuilder

std::size_t hashValue(const SerialStreamOptions& o) {
  Hasher h;
  h.addText(o.deviceKey);
  h.addSigned(o.outEndpoint ? *o.outEndpoint : -1);
  h.addSigned(o.inEndpoint ? *o.inEndpoint : -1);
  h.add(o.ftdiPacketSize.has_value());
  h.addSigned(o.ftdiPacketSize.value_or(0));
  h.add(hashValue(o.assumptions));
  h.addSigned(o.maxDataBytes);
  h.addSigned(o.maxEntries);
  return h.value();
}

std::size_t hashValue(const SerialStreamEntry& e) {
  struct Kind {
    Hasher& h;
    void operator()(const SerialStreamEntry::Data& d) const {
      h.add(static_cast<std::uint64_t>(d.direction));
      h.add(d.bytes.size());
      for (const std::uint8_t b : d.bytes) h.add(b);
    }
    void operator()(const SerialStreamEntry::Event& ev) const {
      h.addText(ev.title);
      h.addText(ev.summary);
    }
    void operator()(const SerialStreamEntry::Missing& m) const {
      h.add(static_cast<std::uint64_t>(m.direction));
      h.add(m.length.has_value());
      h.addSigned(m.length.value_or(0));
      h.addText(m.reason);
    }
  };
  Hasher h;
  h.addSigned(e.id);
  h.add(e.eventID);
  h.addDouble(e.timestamp);
  h.add(e.kind.index());
  std::visit(Kind{h}, e.kind);
  return h.value();
}

std::size_t hashValue(const SerialStream& s) {
  Hasher h;
  h.add(s.entries.size());
  for (const auto& e : s.entries) h.add(hashValue(e));
  h.addSigned(s.bytesOut);
  h.addSigned(s.bytesIn);
  h.add(s.truncated);
  h.add(s.notes.size());
  for (const auto& n : s.notes) h.addText(n);
  return h.value();
}

}  // namespace pollwick
