#include "pollwick/discovery_decoders/dfu_session.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/discovery_decoders/dfu_decoder.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace dfu_session_detail {

constexpr std::size_t cancellationStride = 4096;

// Folds one transfer into the session; the only place that reads events.
class SessionBuilder {
 public:
  SessionBuilder(const std::string& deviceKey, const CapturedDeviceInfo* device, bool assumeDFU)
      : session_(deviceKey), device_(device), assumeDFU_(assumeDFU) {}

  void add(const TransferEvent& event) {
    if (event.deviceKey != session_.deviceKey || !event.setup) return;
    std::optional<ClassDecoding> decoding = DFUDecoder::decode(event, device_, assumeDFU_);
    if (!decoding) return;
    DFUSession& s = session_;
    const SetupPacket& setup = *event.setup;
    if (std::holds_alternative<ClassDecoding::Basis::Assumed>(decoding->basis.value)) s.assumed = true;
    if (s.records.size() < DFUSession::maximumRecords) {
      s.records.push_back({event.id, event.timestamp, setup.bRequest, std::move(decoding->title),
                           std::move(decoding->summary), std::move(decoding->issues)});
    } else {
      s.recordsTruncated = true;
    }
    s.interfaces.insert(setup.wIndex & 0xFF);
    if (event.status.get() != nullptr && event.status.value() == CompletionStatus::stall) ++s.stalls;

    const CapturedPayload* captured = event.payload.capturedPayload();
    std::int64_t length = 0;
    if (captured != nullptr) {
      length = static_cast<std::int64_t>(captured->bytes.size());
    } else if (const std::int64_t* actual = event.actualLength.get()) {
      length = *actual;
    }

    switch (setup.bRequest) {
      case 0: ++s.detachCount; break;
      case 1:
        if (setup.wLength == 0) {
          s.zeroLengthDownload = true;
        } else {
          ++s.downloadBlocks;
          s.downloadBytes += length;
          s.blockNumbers.insert(setup.wValue);
        }
        break;
      case 2:
        ++s.uploadBlocks;
        s.uploadBytes += length;
        break;
      case 3:
        if (captured != nullptr) {
          if (const std::optional<DFU::Status> status = DFU::Status::fromBytes(captured->bytes)) {
            noteState(status->state);
            if (status->status != 0) s.errors.push_back({event.id, status->status, status->state});
            s.lastStatus = status;
          }
        }
        break;
      case 5:
        if (captured != nullptr && !captured->bytes.empty()) noteState(captured->bytes.front());
        break;
      case 6: ++s.abortCount; break;
      default: break;
    }
    if (!s.firstTimestamp) s.firstTimestamp = event.timestamp;
    s.lastTimestamp = event.timestamp;
  }

  void cancel() { session_.cancelled = true; }
  DFUSession take() { return std::move(session_); }

 private:
  void noteState(std::uint8_t state) {
    if (std::find(session_.states.begin(), session_.states.end(), state) == session_.states.end()) {
      session_.states.push_back(state);
    }
  }

  DFUSession session_;
  const CapturedDeviceInfo* device_;
  bool assumeDFU_;
};

template <class Events, class Access>
DFUSession build(const Events& events, const std::string& deviceKey, const CapturedDeviceInfo* device,
                 const DecodingAssumptions& assumptions, const std::stop_token& stop, Access access) {
  SessionBuilder builder(deviceKey, device, assumptions.classRequestsAsDFU);
  std::size_t position = 0;
  for (const auto& item : events) {
    if (position % cancellationStride == 0 && stop.stop_requested()) {
      builder.cancel();
      break;
    }
    ++position;
    if (const TransferEvent* event = access(item)) builder.add(*event);
  }
  return builder.take();
}

}  // namespace dfu_session_detail

std::optional<double> DFUSession::duration() const {
  if (!firstTimestamp || !lastTimestamp) return std::nullopt;
  return *lastTimestamp - *firstTimestamp;
}

DFUSession DFUSession::build(std::span<const TransferEvent> events, const std::string& deviceKey,
                             const CapturedDeviceInfo* device, const DecodingAssumptions& assumptions,
                             std::stop_token stop) {
  return dfu_session_detail::build(events, deviceKey, device, assumptions, stop,
                                   [](const TransferEvent& e) { return &e; });
}

DFUSession DFUSession::build(std::span<const TransferPointer> events, const std::string& deviceKey,
                             const CapturedDeviceInfo* device, const DecodingAssumptions& assumptions,
                             std::stop_token stop) {
  return dfu_session_detail::build(events, deviceKey, device, assumptions, stop,
                                   [](const TransferPointer& e) { return e.get(); });
}

std::vector<std::string> DFUSession::reportLines() const {
  if (records.empty()) return {"No DFU requests for this device in the capture."};
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "{} on interface {}.",
      recordsTruncated ? fmt::format("{}+ DFU requests", records.size())
                       : countedText(static_cast<std::int64_t>(records.size()), "DFU request", "DFU requests"),
      fmt::join(interfaces, ", ")));
  if (detachCount > 0) lines.push_back(fmt::format("DFU_DETACH {}×.", detachCount));
  if (downloadBlocks > 0 || zeroLengthDownload) {
    lines.push_back(fmt::format("Download: {}, {} bytes{}", countedText(downloadBlocks, "block", "blocks"), downloadBytes,
                                zeroLengthDownload
                                    ? ", ended with a zero-length DFU_DNLOAD."
                                    : ", no zero-length DFU_DNLOAD seen (the download didn't finish in the capture)."));
  }
  if (uploadBlocks > 0) lines.push_back(fmt::format("Upload: {}, {} bytes.", countedText(uploadBlocks, "block", "blocks"), uploadBytes));
  if (!states.empty()) {
    std::vector<std::string> names;
    names.reserve(states.size());
    for (const std::uint8_t state : states) names.push_back(DFU::stateName(state));
    lines.push_back(fmt::format("States seen: {}.", fmt::join(names, " → ")));
  }
  if (lastStatus) lines.push_back("Last status: " + lastStatus->summary() + ".");
  if (!errors.empty()) {
    lines.push_back(fmt::format("{} (first: {} in {}).",
                                countedText(static_cast<std::int64_t>(errors.size()), "status error", "status errors"),
                                DFU::statusText(errors.front().status), DFU::stateName(errors.front().state)));
  }
  if (stalls > 0) lines.push_back(fmt::format("{} stalled.", countedText(stalls, "request", "requests")));
  if (abortCount > 0) lines.push_back(fmt::format("DFU_ABORT {}×.", abortCount));
  if (assumed) {
    lines.emplace_back("Some requests were read as DFU by your choice; the capture has no descriptors for that interface.");
  }
  return lines;
}

std::size_t hashValue(const DFUSession::Record& r) {
  Hasher h;
  h.add(r.eventID);
  h.addDouble(r.timestamp);
  h.add(r.request);
  h.addText(r.title);
  h.addText(r.summary);
  h.add(r.issues.size());
  for (const auto& issue : r.issues) h.addText(issue);
  return h.value();
}

std::size_t hashValue(const DFUSession& s) {
  Hasher h;
  h.addText(s.deviceKey);
  h.add(s.records.size());
  for (const auto& r : s.records) h.add(hashValue(r));
  h.add(s.recordsTruncated);
  for (const std::int64_t i : s.interfaces) h.addSigned(i);
  h.add(s.states.size());
  for (const std::uint8_t state : s.states) h.add(state);
  h.addSigned(s.downloadBlocks);
  h.addSigned(s.downloadBytes);
  h.addSigned(s.uploadBlocks);
  h.addSigned(s.uploadBytes);
  h.add(s.blockNumbers.size());
  for (const std::int64_t b : s.blockNumbers) h.addSigned(b);
  h.add(s.zeroLengthDownload);
  h.addSigned(s.detachCount);
  h.addSigned(s.abortCount);
  h.addSigned(s.stalls);
  h.add(s.errors.size());
  for (const auto& e : s.errors) {
    h.add(e.eventID);
    h.add(e.status);
    h.add(e.state);
  }
  h.add(s.lastStatus ? std::hash<DFU::Status>{}(*s.lastStatus) : 0);
  h.add(s.assumed);
  h.add(s.cancelled);
  h.addDouble(s.firstTimestamp.value_or(-1));
  h.addDouble(s.lastTimestamp.value_or(-1));
  return h.value();
}

}  // namespace pollwick
