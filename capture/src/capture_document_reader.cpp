// Reading a capture document without building its JSON tree: nlohmann-json's
// event parser hands over one token at a time, and the reader below fills the
// document as the tokens come. It keeps the rules of the strict codec
// (json::parse and json::In): the same types and ranges, required keys and
// null rules, exact enumeration texts, a key given twice refused, a NUL byte
// refused, nesting limited, and errors with the key path and the codec's
// texts.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "capture_document_keys.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/observed_json.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "transfer_event_keys.hpp"

namespace pollwick {
namespace capture_document_reading {
namespace {

using json::JSONError;
using ErrorKind = JSONError::Kind;
namespace dk = capture_document_keys;
namespace tk = transfer_keys;

// Lengths a record may carry: 0 to 2^32 - 1.
constexpr std::int64_t lengthLimit = std::int64_t{1} << 32;

enum class Token : std::uint8_t { null, boolean, signedInteger, unsignedInteger, fraction, string, object, array };

// One value as the parser hands it over; containers carry only their token.
struct Item {
  Token token = Token::null;
  std::int64_t signedValue = 0;
  std::uint64_t unsignedValue = 0;
  double fraction = 0;
  const std::string* text = nullptr;

  bool isContainer() const { return token == Token::object || token == Token::array; }
};

std::string_view tokenName(Token t) {
  switch (t) {
    case Token::null: return "null";
    case Token::boolean: return "a boolean";
    case Token::signedInteger:
    case Token::unsignedInteger: return "an integer";
    case Token::fraction: return "a number with a fraction";
    case Token::string: return "a string";
    case Token::object: return "an object";
    case Token::array: return "an array";
  }
  return "an unknown value";
}

// What is being read at each level.
enum class Frame : std::uint8_t {
  document, sources, devices, events, event, setup, payload, captured, bytes, withheld, markers, marker, notes,
  skipObject, skipArray,
};

// The keys of each record in byte order (a key's position is its field
// number), and its required keys in the order the record's tree reader takes
// them, which decides the missing key reported first.
constexpr std::array<std::string_view, 13> documentKeys{
    dk::createdAt, dk::devices, dk::droppedCount, dk::events, dk::format, dk::formatVersion, dk::generator,
    dk::id,        dk::markers, dk::name,         dk::notes,  dk::role,   dk::sources};
constexpr std::array<std::string_view, 13> documentRequired{
    dk::format,    dk::formatVersion, dk::id,     dk::name,    dk::role,         dk::createdAt, dk::generator,
    dk::sources,   dk::devices,       dk::events, dk::markers, dk::droppedCount, dk::notes};
enum DocumentField { dCreatedAt, dDevices, dDroppedCount, dEvents, dFormat, dFormatVersion, dGenerator, dID,
                     dMarkers, dName, dNotes, dRole, dSources };

constexpr std::array<std::string_view, 21> eventKeys{
    tk::actualLength, tk::deviceKey,  tk::deviceLabel,     tk::direction, tk::duration,   tk::endpointAddress,
    tk::id,           tk::interfaceNumber, tk::origin,     tk::payload,   tk::reportID,   tk::requestedLength,
    tk::setup,        tk::source,     tk::status,          tk::statusCode, tk::statusText, tk::timestamp,
    tk::transferType, tk::wallClock, tk::wallClockNanoseconds};
constexpr std::array<std::string_view, 15> eventRequired{
    tk::id,              tk::timestamp,    tk::deviceKey, tk::deviceLabel, tk::interfaceNumber,
    tk::endpointAddress, tk::direction,    tk::transferType, tk::requestedLength, tk::actualLength,
    tk::payload,         tk::status,       tk::duration,  tk::source,      tk::origin};
enum EventField { eActualLength, eDeviceKey, eDeviceLabel, eDirection, eDuration, eEndpointAddress, eID,
                  eInterfaceNumber, eOrigin, ePayload, eReportID, eRequestedLength, eSetup, eSource, eStatus,
                  eStatusCode, eStatusText, eTimestamp, eTransferType, eWallClock, eWallClockNanoseconds };

constexpr std::array<std::string_view, 5> setupKeys{tk::bRequest, tk::bmRequestType, tk::wIndex, tk::wLength,
                                                    tk::wValue};
constexpr std::array<std::string_view, 5> setupRequired{tk::bmRequestType, tk::bRequest, tk::wValue, tk::wIndex,
                                                        tk::wLength};
enum SetupField { sBRequest, sBmRequestType, sWIndex, sWLength, sWValue };

// The payload's case keys, in byte order.
constexpr std::array<std::string_view, 3> payloadKeys{tk::captured, tk::unavailable, tk::withheld};
enum PayloadField { pCaptured, pUnavailable, pWithheld };

constexpr std::array<std::string_view, 2> capturedKeys{tk::bytes, tk::originalLength};
enum CapturedField { cBytes, cOriginalLength };

constexpr std::array<std::string_view, 1> withheldKeys{tk::reason};

constexpr std::array<std::string_view, 4> markerKeys{tk::id, tk::label, tk::note, tk::timestamp};
constexpr std::array<std::string_view, 4> markerRequired{tk::id, tk::timestamp, tk::label, tk::note};
enum MarkerField { mID, mLabel, mNote, mTimestamp };

template <std::size_t N>
constexpr bool ascending(const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(keys[i - 1] < keys[i])) return false;
  }
  return true;
}
static_assert(ascending(documentKeys) && ascending(eventKeys) && ascending(setupKeys) && ascending(payloadKeys) &&
              ascending(capturedKeys) && ascending(markerKeys));

std::span<const std::string_view> keysOf(Frame frame) {
  switch (frame) {
    case Frame::document: return documentKeys;
    case Frame::event: return eventKeys;
    case Frame::setup: return setupKeys;
    case Frame::payload: return payloadKeys;
    case Frame::captured: return capturedKeys;
    case Frame::withheld: return withheldKeys;
    case Frame::marker: return markerKeys;
    default: return {};
  }
}

// The field number of `key`, or -1.
int fieldOf(std::span<const std::string_view> keys, std::string_view key) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), key);
  return it != keys.end() && *it == key ? static_cast<int>(it - keys.begin()) : -1;
}

// The same, trying first the few fields after `previous`: documents written
// by this program list keys in byte order, some optional ones left out.
int fieldAfter(std::span<const std::string_view> keys, int previous, std::string_view key) {
  const auto count = static_cast<int>(keys.size());
  for (int f = previous + 1; f < count && f <= previous + 3; ++f) {
    if (keys[static_cast<std::size_t>(f)] == key) return f;
  }
  return fieldOf(keys, key);
}

bool lengthOutOfRange(const Observed<std::int64_t>& length) {
  const auto* n = length.get();
  return n != nullptr && (*n < 0 || *n >= lengthLimit);
}

bool needsLengthRepair(const TransferEvent& e) {
  if (lengthOutOfRange(e.requestedLength) || lengthOutOfRange(e.actualLength)) return true;
  const auto* c = e.payload.capturedPayload();
  return c != nullptr && (c->originalLength < static_cast<std::int64_t>(c->bytes.size()) ||
                          c->originalLength >= lengthLimit);
}

class Reader {
 public:
  using Value = json::Value;

  explicit Reader(std::int64_t transferLimit) : transferLimit_(static_cast<std::size_t>(std::max<std::int64_t>(transferLimit, 0))) {}

  // The parser's events.
  bool null() { return scalar(Item{Token::null}); }
  bool boolean(bool /*value*/) { return scalar(Item{Token::boolean}); }
  bool number_integer(Value::number_integer_t value) {
    Item item{Token::signedInteger};
    item.signedValue = value;
    return scalar(item);
  }
  bool number_unsigned(Value::number_unsigned_t value) {
    Item item{Token::unsignedInteger};
    item.unsignedValue = value;
    return scalar(item);
  }
  bool number_float(Value::number_float_t value, const Value::string_t& /*token*/) {
    Item item{Token::fraction};
    item.fraction = value;
    return scalar(item);
  }
  bool string(Value::string_t& value) {
    Item item{Token::string};
    item.text = &value;
    return scalar(item);
  }
  bool binary(Value::binary_t& /*value*/) {
    pollwick::fail(JSONError{ErrorKind::syntax, "", "it holds binary data"});
  }
  bool start_object(std::size_t /*count*/) {
    onValue(Item{Token::object});
    return true;
  }
  bool start_array(std::size_t /*count*/) {
    onValue(Item{Token::array});
    return true;
  }
  bool key(Value::string_t& key) {
    onKey(key);
    return true;
  }
  bool end_object() {
    close();
    return true;
  }
  bool end_array() {
    close();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
    pollwick::fail(JSONError{ErrorKind::syntax, "", json::exceptionDetail(e)});
  }

  // The document once the whole text is read, checked past its shape.
  CaptureDocument finish() {
    if (document_.format != CaptureDocument::formatTag) fail(CaptureFileError::notACapture());
    if (document_.formatVersion > CaptureDocument::currentFormatVersion) {
      fail(CaptureFileError::newerFormat(document_.formatVersion));
    }
    if (timestampProblem_) fail(CaptureFileError::malformed(*timestampProblem_));
    return std::move(document_);
  }

 private:
  struct Level {
    Frame frame = Frame::document;
    bool object = true;
    int field = -1;          // objects: the field of the current key, -1 for a key the record doesn't know
    std::uint32_t seen = 0;  // objects: the fields given so far
    std::size_t index = 0;   // arrays: the element being read
    std::string key;         // objects: the current key
    std::unordered_set<std::string> otherKeys;  // objects: the keys given that are no field
  };

  // MARK: Structure

  bool scalar(const Item& item) {
    onValue(item);
    done();
    return true;
  }

  // A value has been read whole: arrays move to their next element.
  void done() {
    if (depth_ > 0 && !levels_[depth_ - 1].object) ++levels_[depth_ - 1].index;
  }

  Level& top() { return levels_[depth_ - 1]; }

  void push(Frame frame, bool object) {
    if (depth_ + 1 > json::maxParseDepth) {
      pollwick::fail(JSONError{ErrorKind::syntax, "",
                               fmt::format("it is nested more than {} deep", countedText(json::maxParseDepth, "level", "levels"))});
    }
    if (levels_.size() == depth_) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.frame = frame;
    level.object = object;
    level.field = -1;
    level.seen = 0;
    level.index = 0;
    level.key.clear();
    if (!level.otherKeys.empty()) level.otherKeys.clear();
  }

  // A value whose content nobody reads: still parsed strictly, keys included.
  void skip(const Item& item) {
    if (item.isContainer()) push(item.token == Token::object ? Frame::skipObject : Frame::skipArray,
                                 item.token == Token::object);
  }

  void onKey(const std::string& key) {
    Level& level = top();
    level.key.assign(key);
    if (level.frame == Frame::devices) {
      const auto [slot, inserted] = document_.devices.try_emplace(key);
      if (!inserted) duplicateKey();
      deviceSlot_ = slot;
      return;
    }
    const int field = fieldAfter(keysOf(level.frame), level.field, key);
    level.field = field;
    if (field >= 0) {
      const std::uint32_t bit = std::uint32_t{1} << field;
      if ((level.seen & bit) != 0) duplicateKey();
      level.seen |= bit;
    } else if (!level.otherKeys.insert(key).second) {
      duplicateKey();
    }
  }

  void onValue(const Item& item) {
    if (depth_ == 0) {
      if (item.token != Token::object) typeMismatch("an object", item);
      push(Frame::document, true);
      return;
    }
    switch (top().frame) {
      case Frame::document: documentValue(item); return;
      case Frame::sources: document_.sources.push_back(enumValue(item, &captureSourceKindFromRaw)); return;
      case Frame::devices:
        required(item);
        deviceSlot_->second = text(item);
        return;
      case Frame::events: eventElement(item); return;
      case Frame::event: eventValue(item); return;
      case Frame::setup: setupValue(item); return;
      case Frame::payload: payloadValue(item); return;
      case Frame::captured: capturedValue(item); return;
      case Frame::bytes: bytes_.push_back(unsignedInRange<std::uint8_t>(item)); return;
      case Frame::withheld:
        if (top().field < 0) return skip(item);
        required(item);
        reason_ = text(item);
        return;
      case Frame::markers:
        if (item.token != Token::object) typeMismatch("an object", item);
        marker_ = CaptureMarker{};
        push(Frame::marker, true);
        return;
      case Frame::marker: markerValue(item); return;
      case Frame::notes: document_.notes.push_back(text(item)); return;
      case Frame::skipObject:
      case Frame::skipArray: skip(item); return;
    }
  }

  void close() {
    Level& level = top();
    switch (level.frame) {
      case Frame::document: requireKeys(documentRequired); break;
      case Frame::event: finishEvent(); break;
      case Frame::setup:
        requireKeys(setupRequired);
        event_.setup = setup_;
        break;
      case Frame::payload: finishPayload(); break;
      case Frame::captured: requireKeys(capturedKeys); break;
      case Frame::bytes: captured_.bytes.assign(bytes_.begin(), bytes_.end()); break;
      case Frame::withheld: requireKeys(withheldKeys); break;
      case Frame::marker:
        requireKeys(markerRequired);
        document_.markers.push_back(std::move(marker_));
        break;
      default: break;
    }
    --depth_;
    done();
  }

  // MARK: Records

  void documentValue(const Item& item) {
    switch (top().field) {
      case dCreatedAt: document_.createdAt = isoDate(requiredItem(item)); return;
      case dDevices: open(item, Frame::devices); return;
      case dDroppedCount: document_.droppedCount = signedInRange<std::int64_t>(requiredItem(item)); return;
      case dEvents: open(item, Frame::events); return;
      case dFormat: document_.format = text(requiredItem(item)); return;
      case dFormatVersion: document_.formatVersion = signedInRange<std::int64_t>(requiredItem(item)); return;
      case dGenerator: document_.generator = text(requiredItem(item)); return;
      case dID: document_.id = uuid(requiredItem(item)); return;
      case dMarkers: open(item, Frame::markers); return;
      case dName: document_.name = text(requiredItem(item)); return;
      case dNotes: open(item, Frame::notes); return;
      case dRole: document_.role = enumValue(requiredItem(item), &captureRoleFromRaw); return;
      case dSources: open(item, Frame::sources); return;
      default: skip(item); return;
    }
  }

  // A required member holding an array or an object, read as `frame`.
  void open(const Item& item, Frame frame) {
    required(item);
    const bool object = frame == Frame::devices;
    if (item.token != (object ? Token::object : Token::array)) typeMismatch(object ? "an object" : "an array", item);
    push(frame, object);
  }

  void eventElement(const Item& item) {
    if (top().index >= transferLimit_) {
      fail(CaptureFileError::malformed(
          fmt::format("it holds more than {}, the most a capture may hold", countedText(transferLimit_, "transfer", "transfers"))));
    }
    if (item.token != Token::object) typeMismatch("an object", item);
    event_ = TransferEvent{};
    wallClockNanoseconds_ = 0;
    push(Frame::event, true);
  }

  void eventValue(const Item& item) {
    TransferEvent& e = event_;
    switch (top().field) {
      case eActualLength: e.actualLength = observed<std::int64_t>(item, &Reader::signedInRange<std::int64_t>); return;
      case eDeviceKey: e.deviceKey = sharedText(requiredItem(item)); return;
      case eDeviceLabel: e.deviceLabel = sharedText(requiredItem(item)); return;
      case eDirection: e.direction = enumValue(requiredItem(item), &transferDirectionFromRaw); return;
      case eDuration: e.duration = observed<double>(item, &Reader::number); return;
      case eEndpointAddress:
        e.endpointAddress = observed<std::uint8_t>(item, &Reader::unsignedInRange<std::uint8_t>);
        return;
      case eID: e.id = unsignedInRange<std::uint64_t>(requiredItem(item)); return;
      case eInterfaceNumber:
        e.interfaceNumber = observed<std::int64_t>(item, &Reader::signedInRange<std::int64_t>);
        return;
      case eOrigin: e.origin = sharedText(requiredItem(item)); return;
      case ePayload:
        required(item);
        if (item.token != Token::object) typeMismatch("an object", item);
        push(Frame::payload, true);
        return;
      case eReportID:
        if (item.token == Token::null) {
          e.reportID.reset();
        } else {
          e.reportID = unsignedInRange<std::uint8_t>(item);
        }
        return;
      case eRequestedLength:
        e.requestedLength = observed<std::int64_t>(item, &Reader::signedInRange<std::int64_t>);
        return;
      case eSetup:
        if (item.token == Token::null) {
          e.setup.reset();
          return;
        }
        if (item.token != Token::object) typeMismatch("an object", item);
        setup_ = SetupPacket{};
        push(Frame::setup, true);
        return;
      case eSource: e.source = enumValue(requiredItem(item), &captureSourceKindFromRaw); return;
      case eStatus:
        e.status = observed<CompletionStatus>(
            item, [](Reader& r, const Item& i) { return r.enumValue(i, &completionStatusFromRaw); });
        return;
      case eStatusCode:
        if (item.token == Token::null) {
          e.statusCode.reset();
        } else {
          e.statusCode = signedInRange<std::int64_t>(item);
        }
        return;
      case eStatusText:
        if (item.token == Token::null) {
          e.statusText.reset();
        } else {
          e.statusText = sharedText(item);
        }
        return;
      case eTimestamp: e.timestamp = number(requiredItem(item)); return;
      case eTransferType:
        e.transferType =
            observed<TransferType>(item, [](Reader& r, const Item& i) { return r.enumValue(i, &transferTypeFromRaw); });
        return;
      case eWallClock:
        if (item.token == Token::null) {
          e.wallClock.reset();
        } else {
          e.wallClock = isoDate(item);
        }
        return;
      case eWallClockNanoseconds:
        if (item.token == Token::null) {
          wallClockNanoseconds_ = 0;
        } else {
          wallClockNanoseconds_ = nanoseconds(item);
        }
        return;
      default: skip(item); return;
    }
  }

  void finishEvent() {
    requireKeys(eventRequired);
    if (event_.wallClock && wallClockNanoseconds_ != 0) {
      event_.wallClock = withNanoseconds(*event_.wallClock, wallClockNanoseconds_);
    }
    if (needsLengthRepair(event_)) event_ = event_.normalizedLengths();
    if (!timestampProblem_ && !(std::fabs(event_.timestamp) <= CaptureDocument::maxTimestamp)) {
      timestampProblem_ = fmt::format("the transfer at “{}” has a timestamp beyond ±{}", path(depth_ - 1),
                                      countedText(static_cast<std::int64_t>(CaptureDocument::maxTimestamp), "second", "seconds"));
    }
    document_.events.push_back(std::make_shared<const TransferEvent>(std::move(event_)));
  }

  void setupValue(const Item& item) {
    switch (top().field) {
      case sBRequest: setup_.bRequest = unsignedInRange<std::uint8_t>(requiredItem(item)); return;
      case sBmRequestType: setup_.bmRequestType = unsignedInRange<std::uint8_t>(requiredItem(item)); return;
      case sWIndex: setup_.wIndex = unsignedInRange<std::uint16_t>(requiredItem(item)); return;
      case sWLength: setup_.wLength = unsignedInRange<std::uint16_t>(requiredItem(item)); return;
      case sWValue: setup_.wValue = unsignedInRange<std::uint16_t>(requiredItem(item)); return;
      default: skip(item); return;
    }
  }

  void payloadValue(const Item& item) {
    const int field = top().field;
    if (field < 0) return skip(item);
    // The case's data: an object, also for `unavailable`, whose contents
    // nobody reads.
    if (item.token != Token::object) typeMismatch("an object", item);
    switch (field) {
      case pCaptured:
        captured_ = CapturedPayload{};
        push(Frame::captured, true);
        return;
      case pWithheld:
        reason_.clear();
        push(Frame::withheld, true);
        return;
      default: push(Frame::skipObject, true); return;
    }
  }

  void finishPayload() {
    const std::uint32_t cases = top().seen;
    if (std::popcount(cases) != 1) {
      failAt(path(depth_ - 1), ErrorKind::typeMismatch, "Invalid number of keys found, expected one");
    }
    if ((cases & (1u << pCaptured)) != 0) {
      event_.payload = PayloadState{std::move(captured_)};
    } else if ((cases & (1u << pWithheld)) != 0) {
      event_.payload = PayloadState::withheld(reason_);
    } else {
      event_.payload = PayloadState::unavailable();
    }
  }

  void capturedValue(const Item& item) {
    switch (top().field) {
      case cBytes:
        required(item);
        if (item.token != Token::array) typeMismatch(tk::expectedByteArray, item);
        bytes_.clear();
        push(Frame::bytes, false);
        return;
      case cOriginalLength: captured_.originalLength = signedInRange<std::int64_t>(requiredItem(item)); return;
      default: skip(item); return;
    }
  }

  void markerValue(const Item& item) {
    switch (top().field) {
      case mID: marker_.id = uuid(requiredItem(item)); return;
      case mLabel: marker_.label = text(requiredItem(item)); return;
      case mNote: marker_.note = text(requiredItem(item)); return;
      case mTimestamp: marker_.timestamp = number(requiredItem(item)); return;
      default: skip(item); return;
    }
  }

  // MARK: Values

  // A member that must not be null.
  void required(const Item& item) const {
    if (item.token == Token::null) fail(ErrorKind::valueNotFound, "a value is required");
  }
  const Item& requiredItem(const Item& item) const {
    required(item);
    return item;
  }

  // `unavailable`, `notSupported`, or a value `read` reads.
  template <class T, class Read>
  Observed<T> observed(const Item& item, Read read) {
    required(item);
    if (item.token == Token::string) {
      if (*item.text == json::unavailableText) return Observed<T>::unavailable();
      if (*item.text == json::notSupportedText) return Observed<T>::notSupported();
    }
    return Observed<T>(std::invoke(read, *this, item));
  }

  const std::string& text(const Item& item) const {
    if (item.token != Token::string) typeMismatch("a string", item);
    return *item.text;
  }

  // A text that many transfers repeat: one shared copy per document.
  SharedText sharedText(const Item& item) { return texts_.intern(text(item)); }

  double number(const Item& item) const {
    switch (item.token) {
      case Token::fraction: return item.fraction;
      case Token::signedInteger: return static_cast<double>(item.signedValue);
      case Token::unsignedInteger: return static_cast<double>(item.unsignedValue);
      default: typeMismatch("a number", item);
    }
  }

  // An integer token beyond 64 bits arrives as a number with a fraction; it
  // is out of every integer range rather than a fraction.
  static bool beyond64Bits(const Item& item) {
    return item.token == Token::fraction && (item.fraction >= 0x1p64 || item.fraction <= -0x1p63);
  }

  template <class T>
  T signedInRange(const Item& item) const {
    constexpr std::int64_t min = std::numeric_limits<T>::min();
    constexpr std::int64_t max = std::numeric_limits<T>::max();
    if (item.token == Token::signedInteger) {
      if (item.signedValue >= min && item.signedValue <= max) return static_cast<T>(item.signedValue);
      outOfRange(fmt::to_string(item.signedValue), min, max);
    }
    if (item.token == Token::unsignedInteger) {
      if (item.unsignedValue <= static_cast<std::uint64_t>(max)) return static_cast<T>(item.unsignedValue);
      outOfRange(fmt::to_string(item.unsignedValue), min, max);
    }
    if (beyond64Bits(item)) outOfRange("a number beyond 64 bits", min, max);
    typeMismatch("an integer", item);
  }

  // The part of a second beside a wall-clock date: any other number is
  // refused saying what it must be, whatever its form.
  std::int64_t nanoseconds(const Item& item) const {
    if (item.token == Token::signedInteger && item.signedValue >= 0 &&
        item.signedValue <= tk::mostWallClockNanoseconds) {
      return item.signedValue;
    }
    if (item.token == Token::unsignedInteger && item.unsignedValue <= tk::mostWallClockNanoseconds) {
      return static_cast<std::int64_t>(item.unsignedValue);
    }
    if (item.token == Token::signedInteger || item.token == Token::unsignedInteger || item.token == Token::fraction) {
      fail(ErrorKind::dataCorrupted, std::string(tk::wallClockNanosecondsRange));
    }
    typeMismatch("an integer", item);
  }

  template <class T>
  T unsignedInRange(const Item& item) const {
    constexpr std::uint64_t max = std::numeric_limits<T>::max();
    if (item.token == Token::unsignedInteger) {
      if (item.unsignedValue <= max) return static_cast<T>(item.unsignedValue);
      outOfRange(fmt::to_string(item.unsignedValue), 0, max);
    }
    if (item.token == Token::signedInteger) {
      if (item.signedValue >= 0 && static_cast<std::uint64_t>(item.signedValue) <= max) {
        return static_cast<T>(item.signedValue);
      }
      outOfRange(fmt::to_string(item.signedValue), 0, max);
    }
    if (beyond64Bits(item)) outOfRange("a number beyond 64 bits", 0, max);
    typeMismatch("an integer", item);
  }

  template <class E>
  E enumValue(const Item& item, std::optional<E> (*fromRaw)(std::string_view)) const {
    const std::string& raw = text(item);
    if (const auto value = fromRaw(raw)) return *value;
    fail(ErrorKind::dataCorrupted, fmt::format("“{}” is not one of the allowed values", raw));
  }

  Date isoDate(const Item& item) const {
    if (const auto date = parseISO8601(text(item))) return *date;
    fail(ErrorKind::dataCorrupted, "Expected date string to be ISO8601-formatted");
  }

  UUID uuid(const Item& item) const {
    if (const auto id = UUID::parse(text(item))) return *id;
    fail(ErrorKind::dataCorrupted, "Attempted to decode UUID from invalid UUID string");
  }

  // MARK: Errors

  // The key path through the first `levels` levels, each at its current key
  // or element.
  std::string path(std::size_t levels) const {
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) {
      const Level& level = levels_[i];
      if (level.object) {
        if (!out.empty()) out.push_back('.');
        out += level.key;  // the parser passes only valid UTF-8
      } else {
        out += fmt::format("[{}]", level.index);
      }
    }
    return out;
  }

  [[noreturn]] static void failAt(std::string where, ErrorKind kind, std::string detail) {
    pollwick::fail(JSONError{kind, std::move(where), std::move(detail)});
  }
  // Fails at the value being read.
  [[noreturn]] void fail(ErrorKind kind, std::string detail) const { failAt(path(depth_), kind, std::move(detail)); }
  [[noreturn]] static void fail(CaptureFileError error) { pollwick::fail(std::move(error)); }

  [[noreturn]] void typeMismatch(std::string_view expected, const Item& item) const {
    fail(ErrorKind::typeMismatch, fmt::format("expected {}, found {}", expected, tokenName(item.token)));
  }
  template <class Min, class Max>
  [[noreturn]] void outOfRange(std::string_view found, Min min, Max max) const {
    fail(ErrorKind::typeMismatch, fmt::format("{} does not fit in {} to {}", found, min, max));
  }

  void duplicateKey() const { fail(ErrorKind::dataCorrupted, "the key appears more than once"); }

  // The object being closed lacks none of `keys`, taken in order.
  template <std::size_t N>
  void requireKeys(const std::array<std::string_view, N>& keys) const {
    const Level& level = levels_[depth_ - 1];
    const auto known = keysOf(level.frame);
    for (const std::string_view key : keys) {
      if ((level.seen & (std::uint32_t{1} << fieldOf(known, key))) == 0) {
        failAt(path(depth_ - 1), ErrorKind::keyNotFound, std::string(key));
      }
    }
  }

  std::size_t transferLimit_;
  std::vector<Level> levels_;
  std::size_t depth_ = 0;  // levels_ in use; those above keep their room

  CaptureDocument document_;
  TransferEvent event_;
  std::int64_t wallClockNanoseconds_ = 0;  // of event_'s wall-clock date
  TextInterner texts_;
  SetupPacket setup_;
  CapturedPayload captured_;
  Bytes bytes_;  // the captured bytes being read, copied out once whole
  std::string reason_;
  CaptureMarker marker_;
  std::map<std::string, std::string>::iterator deviceSlot_;
  std::optional<std::string> timestampProblem_;
};

// A file's bytes as the parser takes them, one character at a time from a
// reused buffer that is filled with read(2) as the parser reaches its end, so
// the file is never all in memory. A NUL byte fails as soon as its piece is
// read, before the parser sees it (it would take it for the end of the text).
class FileCharacters {
 public:
  explicit FileCharacters(LimitedFileReader& file) : file_(file), buffer_(new char[bufferSize]) {}

  // An input iterator over the characters; the default one is the end.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    explicit Iterator(FileCharacters* source) : source_(source) {}

    const char& operator*() const { return source_->buffer_[source_->position_]; }
    Iterator& operator++() {
      ++source_->position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    // Only the end is ever compared with: equal once the file is read.
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.atEnd() == b.atEnd(); }

   private:
    bool atEnd() const { return source_ == nullptr || source_->exhausted(); }
    FileCharacters* source_ = nullptr;
  };

  Iterator begin() { return Iterator(this); }
  static Iterator end() { return Iterator(); }

 private:
  static constexpr std::size_t bufferSize = std::size_t{1} << 20;

  // True at the end of the file; else the buffer holds the next character.
  bool exhausted() {
    if (position_ < size_) return false;
    offset_ += size_;
    position_ = 0;
    size_ = file_.read(reinterpret_cast<std::uint8_t*>(buffer_.get()), bufferSize);
    if (const void* nul = std::memchr(buffer_.get(), 0, size_)) {
      pollwick::fail(json::JSONError{json::JSONError::Kind::syntax, "",
                                     fmt::format("it holds a NUL byte at offset {}",
                                                 offset_ + static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                                                    buffer_.get()))});
    }
    return size_ == 0;
  }

  LimitedFileReader& file_;
  std::unique_ptr<char[]> buffer_;  // not zeroed: only what was read is looked at
  std::size_t position_ = 0;
  std::size_t size_ = 0;
  std::size_t offset_ = 0;  // of the buffer's first byte in the file
};

// The document the parser's events give, from `first` to `last`.
template <class Iterator>
CaptureDocument parseDocument(Iterator first, Iterator last, std::int64_t transferLimit) {
  Reader reader(transferLimit);
  try {
    if (!json::Value::sax_parse(std::move(first), std::move(last), &reader)) {
      pollwick::fail(JSONError{ErrorKind::syntax, "", "the text could not be read"});
    }
  } catch (const nlohmann::json::exception& e) {
    pollwick::fail(JSONError{ErrorKind::syntax, "", json::exceptionDetail(e)});
  }
  return reader.finish();
}

}  // namespace
}  // namespace capture_document_reading

CaptureDocument CaptureDocument::decode(std::string_view text, std::int64_t transferLimit) {
  using json::JSONError;
  using ErrorKind = JSONError::Kind;
  // The parser would take a NUL byte for the end of the text and ignore
  // whatever follows.
  if (const void* nul = std::memchr(text.data(), 0, text.size())) {
    pollwick::fail(JSONError{ErrorKind::syntax, "",
                             fmt::format("it holds a NUL byte at offset {}",
                                         static_cast<const char*>(nul) - text.data())});
  }
  return capture_document_reading::parseDocument(text.data(), text.data() + text.size(), transferLimit);
}

CaptureDocument CaptureDocument::load(const std::filesystem::path& path, std::int64_t transferLimit) {
  LimitedFileReader file(path, std::numeric_limits<std::uint64_t>::max());
  capture_document_reading::FileCharacters characters(file);
  return capture_document_reading::parseDocument(characters.begin(), capture_document_reading::FileCharacters::end(),
                                                 transferLimit);
}

}  // namespace pollwick
