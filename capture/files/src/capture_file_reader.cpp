#include "pollwick/capture_files/capture_file_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

bool operator==(const CaptureFileImport& a, const CaptureFileImport& b) {
  const auto sameEvents = std::equal(a.events.begin(), a.events.end(), b.events.begin(), b.events.end(),
                                     [](const TransferPointer& x, const TransferPointer& y) {
                                       return x && y ? *x == *y : x == y;
                                     });
  return sameEvents && a.linkTypes == b.linkTypes && a.format == b.format && a.packetCount == b.packetCount &&
         a.skippedPackets == b.skippedPackets && a.droppedByCapture == b.droppedByCapture && a.notes == b.notes &&
         a.comments == b.comments;
}

void PendingTransfer::merge(std::optional<Fragment>& side, Fragment fragment, bool submitSide) {
  if (!side) {
    side = std::move(fragment);
    return;
  }
  Fragment& s = *side;
  if (fragment.timestamp && (!submitSide || !s.timestamp)) s.timestamp = fragment.timestamp;
  if (fragment.data) {
    if (s.data) {
      s.data->insert(s.data->end(), fragment.data->begin(), fragment.data->end());
    } else {
      s.data = std::move(fragment.data);
    }
  }
  s.dataOriginal = saturatingAdd(s.dataOriginal, fragment.dataOriginal);
  if (!s.setup) s.setup = fragment.setup;
  if (!s.endpoint) s.endpoint = fragment.endpoint;
  if (!s.transferType) s.transferType = fragment.transferType;
  if (!s.requested) s.requested = fragment.requested;
  if (fragment.actual) s.actual = saturatingAdd(s.actual.value_or(0), *fragment.actual);
  s.actualFromCompletionData = s.actualFromCompletionData || fragment.actualFromCompletionData;
  if (fragment.status && (!s.status || *s.status == CompletionStatus::success)) {
    s.status = fragment.status;
    s.statusCode = fragment.statusCode;
    s.statusText = std::move(fragment.statusText);
  }
}

namespace {

constexpr std::int64_t nanosecondsInSecond = 1000000000;

// How progress is shared out. The container walk, which decodes and pairs
// each packet as it goes, reports its own fraction × 0.7. The work after it
// counts in steps, one per transfer each time a transfer is handled: every
// transfer still open is closed into its event, then every event is put on
// the file's time axis, and after the sort every event is numbered. After
// step i (0-based) of count, whenever i modulo 16384 is 16383, a
// cancellation check runs and then 0.7 + 0.3 × i ÷ max(count, 1) is
// reported; 1.0 is reported once the import is complete.
constexpr double walkShare = 0.7;
constexpr double afterWalkShare = 0.3;
constexpr std::int64_t stepsPerCheckpoint = 16384;

class AfterWalkSteps {
 public:
  AfterWalkSteps(const CaptureFileReader::Progress& progress, const std::stop_token& stop, std::int64_t count)
      : progress_(progress), stop_(stop), count_(std::max<std::int64_t>(count, 1)) {}

  void step() {
    if (i_ % stepsPerCheckpoint == stepsPerCheckpoint - 1) {
      failIfStopped(stop_);
      if (progress_) {
        progress_(walkShare + afterWalkShare * static_cast<double>(i_) / static_cast<double>(count_));
      }
    }
    ++i_;
  }

 private:
  const CaptureFileReader::Progress& progress_;
  const std::stop_token& stop_;
  const std::int64_t count_;
  std::int64_t i_ = 0;
};

struct SortedEvent {
  std::optional<std::int64_t> time;  // nanoseconds since the epoch
  std::int64_t sequence = 0;
  std::shared_ptr<TransferEvent> event;
};

TransferEvent eventOf(PendingTransfer& t, const SharedText& origin, TextInterner& texts);
double secondsBetween(std::int64_t earliest, std::int64_t time);

// The working state of one read: the open transfers by key, the finished
// ones (already events, in the order they closed, their times on the file's
// clock until the earliest time is known), and the counts behind the notes.
class Pairing {
 public:
  Pairing(std::int64_t limit, std::string_view origin) : limit_(limit), origin_(origin) {}

  void decode(const PacketView& packet) {
    ++packets_;
    if (!USBLinkType::isDecoded(packet.linkType)) {
      ++skipped_;
      ++nonUSB_;
      return;
    }
    std::optional<DecodeOutcome> outcome = decodePacket(packet);
    Fragment* fragment = std::get_if<Fragment>(&outcome->value);
    if (fragment == nullptr) {
      ++skipped_;
      ++(outcome->isShortHeader() ? tooShort_ : notTransfer_);
      return;
    }
    if (packet.linkType == USBLinkType::usbDarwin) ++darwin_;
    if (static_cast<std::int64_t>(packet.data.size()) < packet.originalLength) ++snapLength_;
    // The same request identifier on two interfaces names two transfers.
    fragment->key.insert(0, fmt::format("{}/", packet.interface));
    add(std::move(*fragment));
  }

  // The steps of the work after the walk: closing each open transfer, then
  // placing and numbering each event.
  std::int64_t afterWalkSteps() const {
    const auto open = static_cast<std::int64_t>(open_.size());
    return open + 2 * (static_cast<std::int64_t>(events_.size()) + open);
  }

  // The transfers still open join the finished ones, in sequence order.
  void closeOpen(AfterWalkSteps& steps) {
    std::vector<PendingTransfer> rest;
    rest.reserve(open_.size());
    for (auto& entry : open_) rest.push_back(std::move(entry.second));
    open_.clear();
    std::sort(rest.begin(), rest.end(),
              [](const PendingTransfer& a, const PendingTransfer& b) { return a.sequence < b.sequence; });
    for (auto& t : rest) {
      steps.step();
      finished(std::move(t));
    }
  }

  bool empty() const { return events_.empty(); }

  // The events on the time axis that starts at the earliest time of the
  // file, sorted by time and then by sequence, numbered from 1.
  std::vector<TransferPointer> takeEvents(AfterWalkSteps& steps) {
    for (SortedEvent& entry : events_) {
      steps.step();
      entry.event->timestamp = earliest_ && entry.time ? secondsBetween(*earliest_, *entry.time) : 0.0;
      if (!entry.time) entry.time = earliest_.value_or(0);
    }
    std::sort(events_.begin(), events_.end(), [](const SortedEvent& a, const SortedEvent& b) {
      return a.time != b.time ? a.time < b.time : a.sequence < b.sequence;
    });
    std::vector<TransferPointer> out;
    out.reserve(events_.size());
    std::uint64_t id = 0;
    for (SortedEvent& entry : events_) {
      steps.step();
      entry.event->id = ++id;
      out.push_back(std::move(entry.event));
    }
    events_.clear();
    return out;
  }

  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    if (snapLength_ > 0) {
      const bool one = snapLength_ == 1;
      out.push_back(fmt::format("{} {} cut short by the capture's snap length; {} incomplete.",
                                countedText(snapLength_, "packet", "packets"), one ? "was" : "were",
                                one ? "its payload is" : "their payloads are"));
    }
    if (tooShort_ > 0) {
      const bool one = tooShort_ == 1;
      out.push_back(fmt::format("{} {} too short to hold {} capture header and {} skipped.",
                                countedText(tooShort_, "USB packet", "USB packets"), one ? "was" : "were",
                                one ? "its" : "their", one ? "was" : "were"));
    }
    if (notTransfer_ > 0) {
      const bool one = notTransfer_ == 1;
      out.push_back(fmt::format("{} {} (e.g. IRP information records) and {} skipped.",
                                countedText(notTransfer_, "USB packet", "USB packets"),
                                one ? "wasn't a data transfer" : "weren't data transfers", one ? "was" : "were"));
    }
    if (nonUSB_ > 0) {
      out.push_back(fmt::format("{} on non-USB link types {} skipped.", countedText(nonUSB_, "packet", "packets"),
                                nonUSB_ == 1 ? "was" : "were"));
    }
    if (darwin_ > 0) {
      out.emplace_back(
          "USB Darwin (macOS XHC) packets were decoded from the published header layout; the decoder hasn't been "
          "checked against a capture from current macOS.");
    }
    return out;
  }

  std::vector<std::string> pairingNotes() const {
    std::vector<std::string> out;
    if (withoutCompletion_ > 0) {
      const bool one = withoutCompletion_ == 1;
      out.push_back(fmt::format("{} {} no completion in the file; {} shown as pending.",
                                countedText(withoutCompletion_, "transfer", "transfers"), one ? "has" : "have",
                                one ? "it is" : "they are"));
    }
    if (withoutSubmit_ > 0) {
      out.push_back(fmt::format(
          "{} had no matching submit (the capture probably started mid-transfer); {} duration is unavailable.",
          countedText(withoutSubmit_, "completion", "completions"), withoutSubmit_ == 1 ? "its" : "their"));
    }
    return out;
  }

  std::int64_t packets() const { return packets_; }
  std::int64_t skipped() const { return skipped_; }

 private:
  PendingTransfer next() {
    ++sequence_;
    // Every transfer, finished or open, becomes one event.
    if (sequence_ > limit_) fail(CaptureFileError::tooManyTransfers(sequence_, limit_));
    PendingTransfer t;
    t.sequence = sequence_;
    return t;
  }

  // A transfer is finished: it becomes its event at once, and its pieces go.
  void finished(PendingTransfer&& t) {
    if (!t.submit && !t.completion) return;
    if (!t.completion) ++withoutCompletion_;
    if (!t.submit) ++withoutSubmit_;
    for (const std::optional<Fragment>* side : {&t.submit, &t.completion}) {
      const std::optional<std::int64_t>& time = *side ? (*side)->timestamp : std::nullopt;
      if (time && (!earliest_ || *time < *earliest_)) earliest_ = time;
    }
    SortedEvent& entry = events_.emplace_back();
    entry.time = t.completion && t.completion->timestamp ? t.completion->timestamp
                 : t.submit                             ? t.submit->timestamp
                                                        : std::nullopt;
    entry.sequence = t.sequence;
    entry.event = std::make_shared<TransferEvent>(eventOf(t, origin_, texts_));
  }

  void add(Fragment&& fragment) {
    auto open = open_.find(fragment.key);
    if (fragment.isCompletion) {
      const bool final = fragment.isFinal;
      if (open == open_.end()) {
        PendingTransfer t = next();
        if (final) {
          PendingTransfer::merge(t.completion, std::move(fragment), false);
          finished(std::move(t));
        } else {
          std::string key = fragment.key;
          PendingTransfer::merge(t.completion, std::move(fragment), false);
          open_.emplace(std::move(key), std::move(t));
        }
        return;
      }
      PendingTransfer::merge(open->second.completion, std::move(fragment), false);
      if (final) {
        finished(std::move(open->second));
        open_.erase(open);
      }
      return;
    }
    if (open == open_.end()) {
      PendingTransfer t = next();
      std::string key = fragment.key;
      PendingTransfer::merge(t.submit, std::move(fragment), true);
      open_.emplace(std::move(key), std::move(t));
      return;
    }
    if (fragment.startsTransfer) {
      // Its completion never arrived.
      finished(std::move(open->second));
      open->second = next();
    }
    PendingTransfer::merge(open->second.submit, std::move(fragment), true);
  }

  std::int64_t limit_;
  SharedText origin_;
  // One shared copy of each device's texts and each status text.
  TextInterner texts_;
  std::unordered_map<std::string, PendingTransfer> open_;
  std::vector<SortedEvent> events_;
  std::optional<std::int64_t> earliest_;
  std::int64_t withoutCompletion_ = 0;
  std::int64_t withoutSubmit_ = 0;
  std::int64_t sequence_ = 0;
  std::int64_t packets_ = 0;
  std::int64_t skipped_ = 0;
  std::int64_t nonUSB_ = 0;
  std::int64_t tooShort_ = 0;
  std::int64_t notTransfer_ = 0;
  std::int64_t snapLength_ = 0;
  std::int64_t darwin_ = 0;
};

// Seconds from `earliest` to `time`, both nanoseconds since the epoch.
double secondsBetween(std::int64_t earliest, std::int64_t time) {
  const __int128 difference = static_cast<__int128>(time) - earliest;
  const auto whole = static_cast<std::int64_t>(difference / nanosecondsInSecond);
  const auto part = static_cast<std::int64_t>(difference % nanosecondsInSecond);
  return static_cast<double>(whole) + static_cast<double>(part) / 1e9;
}

Date wallClockOf(std::int64_t time) {
  return Date{secondsBetween(static_cast<std::int64_t>(Date::referenceDateUnixSeconds) * nanosecondsInSecond, time)};
}

TransferEvent eventOf(PendingTransfer& t, const SharedText& origin, TextInterner& texts) {
  std::optional<Fragment>& s = t.submit;
  std::optional<Fragment>& c = t.completion;
  const std::optional<std::int64_t> submitTime = s ? s->timestamp : std::nullopt;
  const std::optional<std::int64_t> completionTime = c ? c->timestamp : std::nullopt;
  const std::optional<std::int64_t> time = completionTime ? completionTime : submitTime;

  // The timestamp waits for the earliest time of the file.
  TransferEvent e;
  if (time) e.wallClock = wallClockOf(*time);
  Fragment& identity = c ? *c : *s;
  e.deviceKey = texts.intern(identity.deviceKey);
  e.deviceLabel = texts.intern(identity.deviceLabel);

  const std::optional<TransferType> type = s && s->transferType ? s->transferType : c ? c->transferType : std::nullopt;
  e.transferType = Observed<TransferType>::from(type);
  if (type == TransferType::control) e.setup = s && s->setup ? s->setup : c ? c->setup : std::nullopt;
  const std::optional<std::uint8_t> endpoint = s && s->endpoint ? s->endpoint : c ? c->endpoint : std::nullopt;
  e.endpointAddress = Observed<std::uint8_t>::from(endpoint);
  if (e.setup) {
    e.direction = e.setup->direction();
  } else {
    e.direction = endpoint && (*endpoint & 0x80) != 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
  }
  const bool in = e.direction == TransferDirection::deviceToHost;

  if (e.setup) {
    e.requestedLength = std::int64_t{e.setup->wLength};
  } else {
    e.requestedLength = Observed<std::int64_t>::from(s ? s->requested : std::nullopt);
  }
  if (!c) {
    e.actualLength = Observed<std::int64_t>::unavailable();
  } else if (c->actual) {
    e.actualLength = *c->actual;
  } else if (c->actualFromCompletionData && in) {
    e.actualLength = c->dataOriginal;
  } else if (e.setup && e.setup->wLength == 0) {
    e.actualLength = std::int64_t{0};
  }

  std::optional<Fragment>& dataSide = in ? c : s;
  if (dataSide && dataSide->data) {
    const auto count = static_cast<std::int64_t>(dataSide->data->size());
    e.payload = PayloadState::captured(std::move(*dataSide->data), std::max(count, dataSide->dataOriginal));
  } else if (dataSide) {
    const std::int64_t* expected = in ? e.actualLength.get() : e.requestedLength.get();
    e.payload = expected != nullptr && *expected == 0 ? PayloadState::captured({}, 0) : PayloadState::unavailable();
  }

  if (!c) {
    e.status = CompletionStatus::pending;
  } else {
    e.status = Observed<CompletionStatus>::from(c->status);
    e.statusCode = c->statusCode;
    if (c->statusText) e.statusText = texts.intern(*c->statusText);
  }
  if (submitTime && completionTime && *completionTime >= *submitTime) {
    e.duration = secondsBetween(*submitTime, *completionTime);
  }
  e.interfaceNumber = Observed<std::int64_t>::unavailable();
  e.source = CaptureSourceKind::captureFile;
  e.origin = origin;
  return e;
}

}  // namespace

CaptureFileImport CaptureFileReader::read(ByteSpan bytes, std::string_view origin) { return read(bytes, origin, {}); }

namespace {

// The read around one container walk: `walk(visit, progress)` runs it.
template <class Walk>
CaptureFileImport readWith(const Walk& walk, std::string_view origin, const CaptureFileReader::Options& options) {
  Pairing pairing(options.maxTransfers, validUTF8(origin));
  ContainerParser::Progress walkProgress;
  if (options.progress) walkProgress = [&](double fraction) { options.progress(fraction * walkShare); };
  CaptureContainer container = walk([&](const PacketView& packet) { pairing.decode(packet); }, walkProgress);
  failIfStopped(options.stop);

  AfterWalkSteps steps(options.progress, options.stop, pairing.afterWalkSteps());
  pairing.closeOpen(steps);
  if (pairing.empty()) {
    for (std::uint32_t linkType : container.linkTypes) {
      if (!USBLinkType::isDecoded(linkType)) {
        fail(CaptureFileError::unsupportedLinkType(linkType, ContainerParser::linkTypeName(linkType)));
      }
    }
    fail(CaptureFileError::empty());
  }

  CaptureFileImport out;
  out.events = pairing.takeEvents(steps);
  out.linkTypes = std::move(container.linkTypes);
  out.format = std::move(container.format);
  out.packetCount = pairing.packets();
  out.skippedPackets = pairing.skipped();
  out.droppedByCapture = container.dropped;
  out.notes = std::move(container.notes);
  for (std::string& note : pairing.notes()) out.notes.push_back(std::move(note));
  for (std::string& note : pairing.pairingNotes()) out.notes.push_back(std::move(note));
  out.comments = std::move(container.comments);
  failIfStopped(options.stop);
  if (options.progress) options.progress(1.0);
  return out;
}

}  // namespace

CaptureFileImport CaptureFileReader::read(ByteSpan bytes, std::string_view origin, const Options& options) {
  return readWith(
      [&](const ContainerParser::PacketVisitor& visit, const ContainerParser::Progress& progress) {
        return ContainerParser::walk(bytes, visit, progress, options.stop);
      },
      origin, options);
}

CaptureFileImport CaptureFileReader::read(CaptureByteSource& source, std::string_view origin, const Options& options) {
  return readWith(
      [&](const ContainerParser::PacketVisitor& visit, const ContainerParser::Progress& progress) {
        return ContainerParser::walk(source, visit, progress, options.stop, options.bufferBytes);
      },
      origin, options);
}

}  // namespace pollwick
