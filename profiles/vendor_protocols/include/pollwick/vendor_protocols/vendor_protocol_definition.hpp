#pragma once

// A vendor protocol definition: a user-written document ("pollwick.protocol",
// version 1) that says how each message of a device's private protocol is
// recognised among captured transfers, how its payload is cut into named
// fields, and which message answers which.
//
// Reading checks only the document's shape, tag and version, so a
// half-finished definition still loads; `validate` judges everything else and
// reports findings instead of failing. The records are plain values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// A number as the user wrote it: a JSON integer, or decimal or "0x" text.
// Text that is no number keeps `value` 0 and the text (trimmed) in
// `invalidText`; validation reports it.
struct DefinitionNumber {
  std::int64_t value = 0;
  std::optional<std::string> invalidText;

  DefinitionNumber() = default;
  DefinitionNumber(std::int64_t v) : value(v) {}  // NOLINT(google-explicit-constructor)
  DefinitionNumber(std::int64_t v, std::optional<std::string> invalid) : value(v), invalidText(std::move(invalid)) {}

  // Read by the number text rule (`numberFromText`); never fails.
  static DefinitionNumber fromText(std::string_view text);

  // `value` in decimal.
  std::string description() const;
  // `value` as "0x%02X" (at least two upper-case digits; a negative value
  // shows its 64-bit pattern).
  std::string hexText() const;

  friend bool operator==(const DefinitionNumber&, const DefinitionNumber&) = default;
};

std::size_t hashValue(const DefinitionNumber& n);

// The number text rule: spaces and tabs trimmed from both ends (line breaks
// kept), then, lower-cased, "0x" and a signed base-16 integer or a signed
// base-10 integer, within 64 bits. "129", " 0x81 ", "0X81" and "+129" give
// 129; "81h", "0x", "1 29" and "" give nothing.
std::optional<std::int64_t> numberFromText(std::string_view text);
// The same without trimming (keys of an enum field's value names).
std::optional<std::int64_t> numberFromUntrimmedText(std::string_view text);
// The text the number rule reads: `text` without spaces and tabs at its ends.
std::string_view trimmedNumberText(std::string_view text);

// Hex byte text, the form of match prefixes and masks: lower-cased, every "0x"
// removed, then spaces, commas, colons, hyphens, line feeds and tabs removed;
// what remains must be at most 8192 hex digits in pairs. "AA 55", "aa55",
// "0xAA,0x55" and "AA:55" give AA 55; "" gives no bytes; "A" and "GG" give
// nothing.
std::optional<Bytes> bytesFromHexText(std::string_view text);

// Fixed limits of definitions.
namespace VendorProtocolLimits {
inline constexpr std::int64_t maxFileBytes = 1048576;
inline constexpr std::int64_t maxMessages = 256;
inline constexpr std::int64_t maxFieldsPerMessage = 128;
inline constexpr std::int64_t maxFieldsTotal = 4096;
inline constexpr std::int64_t maxPairs = 128;
inline constexpr std::int64_t maxPrefixBytes = 64;
inline constexpr std::int64_t maxOffset = 65535;
inline constexpr std::int64_t maxNumberBytes = 8;
inline constexpr std::int64_t maxDataBytes = 4096;
inline constexpr std::int64_t maxMessageLength = 1048576;
inline constexpr std::int64_t maxNameLength = 128;
inline constexpr std::int64_t maxTextLength = 4096;
inline constexpr std::int64_t maxNames = 256;
inline constexpr std::int64_t maxDelayMs = 600000;
}  // namespace VendorProtocolLimits

// One finding of the validation.
struct VendorProtocolIssue {
  enum class Severity { error, warning };

  Severity severity = Severity::error;
  std::string path;     // "messages[0].fields[2].length"
  std::string message;  // one sentence with its full stop

  // The severity's raw value, the path and the message joined.
  std::string id() const;

  friend bool operator==(const VendorProtocolIssue&, const VendorProtocolIssue&) = default;
};

// "error" / "warning".
std::string_view rawValue(VendorProtocolIssue::Severity severity);
std::optional<VendorProtocolIssue::Severity> vendorIssueSeverityFromRaw(std::string_view raw);

std::size_t hashValue(const VendorProtocolIssue& issue);

// The errors of reading a definition and of building an engine from one.
struct VendorProtocolError {
  // The document has more bytes than a definition may.
  struct TooLarge {
    std::int64_t size = 0;
    bool operator==(const TooLarge&) const = default;
  };
  // The header or the document doesn't decode; `text` says where and why.
  struct InvalidJSON {
    std::string text;
    bool operator==(const InvalidJSON&) const = default;
  };
  // The format tag is missing or another, or the version is missing or below 1.
  struct NotAProtocol {
    bool operator==(const NotAProtocol&) const = default;
  };
  // The version is newer than this program reads.
  struct NewerFormat {
    std::int64_t version = 0;
    bool operator==(const NewerFormat&) const = default;
  };
  // The definition has errors; every issue of its validation, warnings too.
  struct Invalid {
    std::vector<VendorProtocolIssue> issues;
    bool operator==(const Invalid&) const = default;
  };

  enum class Kind { tooLarge, invalidJSON, notAProtocol, newerFormat, invalid };
  using Case = std::variant<TooLarge, InvalidJSON, NotAProtocol, NewerFormat, Invalid>;

  Case value;

  static VendorProtocolError tooLarge(std::int64_t size) { return {TooLarge{size}}; }
  static VendorProtocolError invalidJSON(std::string text) { return {InvalidJSON{std::move(text)}}; }
  static VendorProtocolError notAProtocol() { return {NotAProtocol{}}; }
  static VendorProtocolError newerFormat(std::int64_t version) { return {NewerFormat{version}}; }
  static VendorProtocolError invalid(std::vector<VendorProtocolIssue> issues) { return {Invalid{std::move(issues)}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&value);
  }

  // The sentence shown to the user, e.g. "The definition has 1 errors.".
  std::string message() const;

  bool operator==(const VendorProtocolError&) const = default;
};

using VendorProtocolFailure = Failure<VendorProtocolError>;

std::size_t hashValue(const VendorProtocolError& e);

struct VendorProtocolDefinition {
  static constexpr std::string_view formatTag = "pollwick.protocol";
  static constexpr std::int64_t currentVersion = 1;
  static constexpr std::string_view fileExtension = "pollwickprotocol";

  // The device a definition is meant for.
  struct DeviceMatch {
    std::optional<DefinitionNumber> vendorID;
    std::optional<DefinitionNumber> productID;
    friend bool operator==(const DeviceMatch&, const DeviceMatch&) = default;
  };

  // Criteria on a control transfer's setup packet; absent numbers accept any.
  struct SetupMatch {
    std::optional<DefinitionNumber> bmRequestType;
    std::optional<DefinitionNumber> bRequest;
    std::optional<DefinitionNumber> wValue;
    std::optional<DefinitionNumber> wIndex;
    friend bool operator==(const SetupMatch&, const SetupMatch&) = default;
  };

  // What a transfer must be to be a message; an absent criterion accepts
  // anything.
  struct Match {
    std::optional<DefinitionNumber> endpoint;  // with the IN bit 0x80
    std::optional<TransferDirection> direction;
    std::optional<TransferType> transferType;
    std::optional<std::string> prefix;  // hex byte text
    std::optional<std::string> mask;    // hex byte text, as long as the prefix
    std::optional<std::int64_t> minLength;
    std::optional<std::int64_t> maxLength;
    std::optional<SetupMatch> setup;
    friend bool operator==(const Match&, const Match&) = default;
  };

  enum class FieldType { uint, int_, bytes, ascii, utf8, enum_, flags };
  enum class Endianness { little, big };

  // A run of bits inside a number field; bit 0 is the least significant.
  struct BitRange {
    std::int64_t start = 0;
    std::int64_t count = 0;
    friend bool operator==(const BitRange&, const BitRange&) = default;
  };

  // One named value inside a message's payload.
  struct Field {
    std::string name;
    std::int64_t offset = 0;
    std::optional<std::int64_t> length;
    std::optional<BitRange> bits;
    FieldType type = FieldType::uint;
    std::optional<Endianness> endian;
    std::optional<double> scale;
    std::optional<std::string> unit;
    std::optional<std::map<std::string, std::string>> values;  // enum: number text to name
    std::optional<std::map<std::string, std::string>> flags;   // flags: decimal bit number to name
    std::optional<std::string> description;
    friend bool operator==(const Field&, const Field&) = default;
  };

  struct Message {
    std::string id;  // what pairs refer to
    std::string name;
    std::optional<std::string> description;
    Match match;
    std::vector<Field> fields;
    friend bool operator==(const Message&, const Message&) = default;
  };

  // A request message and the message that answers it.
  struct Pairing {
    std::string request;
    std::string response;
    std::optional<std::int64_t> maxDelayMs;
    friend bool operator==(const Pairing&, const Pairing&) = default;
  };

  // The two members a reader looks at before anything else.
  struct Header {
    std::optional<std::string> format;
    std::optional<std::int64_t> formatVersion;
    friend bool operator==(const Header&, const Header&) = default;
  };

  std::string format = std::string(formatTag);
  std::int64_t formatVersion = currentVersion;
  UUID id;
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> source;
  std::optional<DeviceMatch> device;
  std::vector<Message> messages;  // tried in this order
  std::optional<std::vector<Pairing>> pairs;

  // A definition in the current format.
  static VendorProtocolDefinition make(UUID id, std::string name, std::string version,
                                       std::optional<std::string> description, std::optional<std::string> source,
                                       std::optional<DeviceMatch> device, std::vector<Message> messages,
                                       std::optional<std::vector<Pairing>> pairs);
  // The starting point of a new definition, with a new random id.
  static VendorProtocolDefinition makeTemplate();

  // The document: pretty printed, keys sorted, slashes not escaped. Throws
  // json::JSONFailure only for a `scale` that is not finite.
  std::string encoded() const;
  // Reads a document (size limit, header, then the whole). Throws
  // VendorProtocolFailure: tooLarge, invalidJSON, notAProtocol or newerFormat.
  // The definition is not validated.
  static VendorProtocolDefinition decode(std::string_view bytes);
  static VendorProtocolDefinition decode(ByteSpan bytes);

  // Every finding, in the order the checks find them; never fails.
  std::vector<VendorProtocolIssue> validate() const;
  // True when no finding is an error.
  bool isValid() const;

  friend bool operator==(const VendorProtocolDefinition&, const VendorProtocolDefinition&) = default;
};

// Raw values: "uint", "int", "bytes", "ascii", "utf8", "enum", "flags";
// "little", "big".
std::string_view rawValue(VendorProtocolDefinition::FieldType type);
std::optional<VendorProtocolDefinition::FieldType> fieldTypeFromRaw(std::string_view raw);
// Every field type, in declaration order.
std::span<const VendorProtocolDefinition::FieldType> allFieldTypes();
// True for uint, int, enum and flags (1 to 8 bytes holding one integer).
bool isNumber(VendorProtocolDefinition::FieldType type);
std::string_view rawValue(VendorProtocolDefinition::Endianness endian);
std::optional<VendorProtocolDefinition::Endianness> endiannessFromRaw(std::string_view raw);

std::size_t hashValue(const VendorProtocolDefinition::DeviceMatch& d);
std::size_t hashValue(const VendorProtocolDefinition::SetupMatch& s);
std::size_t hashValue(const VendorProtocolDefinition::Match& m);
std::size_t hashValue(const VendorProtocolDefinition::BitRange& b);
std::size_t hashValue(const VendorProtocolDefinition::Field& f);
std::size_t hashValue(const VendorProtocolDefinition::Message& m);
std::size_t hashValue(const VendorProtocolDefinition::Pairing& p);
std::size_t hashValue(const VendorProtocolDefinition::Header& h);
std::size_t hashValue(const VendorProtocolDefinition& d);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DefinitionNumber> {
  std::size_t operator()(const pollwick::DefinitionNumber& n) const { return pollwick::hashValue(n); }
};
template <>
struct std::hash<pollwick::VendorProtocolIssue> {
  std::size_t operator()(const pollwick::VendorProtocolIssue& i) const { return pollwick::hashValue(i); }
};
template <>
struct std::hash<pollwick::VendorProtocolError> {
  std::size_t operator()(const pollwick::VendorProtocolError& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::VendorProtocolDefinition> {
  std::size_t operator()(const pollwick::VendorProtocolDefinition& d) const { return pollwick::hashValue(d); }
};
