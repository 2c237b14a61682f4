#pragma once

// The model every USB descriptor decoder produces: a tree of decoded
// descriptors (`ParsedDescriptor`) with their fields (`DescriptorField`), the
// bit runs inside a field (`BitField`) and findings about the bytes
// (`DescriptorIssue`); `DescriptorAnalysis` is the result of analysing one
// buffer, and `DescriptorBuilder` is the working record a decoder fills.
//
// Descriptor trees can be built from hostile bytes and can be very deep.
// Nothing here recurses over the tree: walking, copying, comparing, hashing,
// JSON encoding and decoding, and destruction all use explicit stacks.
//
// Decoders are free functions in the namespace `pollwick::DescriptorParser`;
// each decoder header adds its own functions to that namespace. Every decoder
// takes (reader over the whole buffer, descriptor offset, available length,
// extra arguments) and returns one ParsedDescriptor with no children.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_text.hpp"

namespace pollwick {

// A half-open range of buffer offsets [lowerBound, upperBound).
struct ByteRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;

  bool contains(std::int64_t offset) const { return offset >= lowerBound && offset < upperBound; }
  bool isEmpty() const { return upperBound <= lowerBound; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One named run of bits inside a decoded field.
struct BitField {
  DescriptorText name;     // "Remote Wakeup"
  std::int64_t lowBit = 0; // bit 0 = least significant bit of the field's value
  std::int64_t width = 1;  // at least 1
  std::uint64_t value = 0; // shifted down so that lowBit becomes bit 0
  DescriptorText meaning;
  bool isReserved = false;
  std::optional<std::string> violation;  // how the bits break the rules, when they do

  // "5" for a one-bit run at bit 5, "4…0" for five bits from bit 0.
  std::string bitsLabel() const;

  // The run [lowBit, lowBit + width) of `fieldValue`, shifted down. Widths of
  // 64 or more take every bit from lowBit up; lowBit outside 0..63 gives 0.
  static std::uint64_t extract(std::uint64_t fieldValue, std::int64_t lowBit, std::int64_t width);
  // A value written in base 2 with no prefix and no leading zeros ("0" for 0).
  static std::string binaryText(std::uint64_t value);

  nlohmann::json toJSON() const;
  static BitField fromJSON(const json::In& in);

  friend bool operator==(const BitField&, const BitField&) = default;
};

// The bit runs of a field, in order: an immutable list that every copy
// shares, so copying a field never copies its runs. Reads like a
// `const std::vector<BitField>`.
class BitRuns {
 public:
  using value_type = BitField;
  using const_iterator = const BitField*;
  using iterator = const_iterator;
  using size_type = std::size_t;

  BitRuns() = default;
  BitRuns(std::vector<BitField> runs);            // NOLINT(google-explicit-constructor)
  BitRuns(std::initializer_list<BitField> runs);  // NOLINT(google-explicit-constructor)

  const BitField* begin() const noexcept { return runs_.get(); }
  const BitField* end() const noexcept { return runs_.get() + size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const BitField& operator[](std::size_t i) const noexcept { return runs_[i]; }
  const BitField& front() const noexcept { return runs_[0]; }
  const BitField& back() const noexcept { return runs_[size_ - 1]; }
  // A copy of the runs as a list of their own.
  std::vector<BitField> vector() const { return {begin(), end()}; }
  operator std::vector<BitField>() const { return vector(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const BitRuns& a, const BitRuns& b);
  friend bool operator==(const BitRuns& a, const std::vector<BitField>& b);

 private:
  std::shared_ptr<const BitField[]> runs_;
  std::size_t size_ = 0;
};

// One decoded field.
struct DescriptorField {
  DescriptorText name;                   // "bLength", "idVendor", ...
  std::int64_t offset = 0;               // offset in the whole buffer
  std::int64_t size = 0;                 // in bytes
  std::optional<std::uint64_t> rawValue; // little-endian value; absent when missing or not a number
  DescriptorText display;                // as shown in a table cell
  DescriptorText meaning;                // explanatory sentence, may be empty
  DescriptorText dataType;               // "UInt8", "UInt16 LE", "UInt32 LE", "BCD", "bytes", "UUID", "UTF-16LE"
  BitRuns bits;                          // bit runs of a bitmap field

  // "2:bcdUSB".
  std::string id() const;
  // [offset, offset + size); the upper bound saturates instead of overflowing.
  ByteRange byteRange() const;
  // rawValue absent and the data type is none of "bytes", "UTF-16LE", "UUID".
  bool isMissing() const;

  nlohmann::json toJSON() const;
  static DescriptorField fromJSON(const json::In& in);

  friend bool operator==(const DescriptorField&, const DescriptorField&) = default;
};

// Ordered: info < warning < error.
enum class IssueSeverity { info, warning, error };
// "info", "warning", "error".
std::string_view rawValue(IssueSeverity severity);
std::optional<IssueSeverity> issueSeverityFromRaw(std::string_view raw);

// One finding about the bytes.
struct DescriptorIssue {
  IssueSeverity severity = IssueSeverity::info;
  std::string message;      // one or more whole sentences
  std::int64_t offset = 0;  // buffer offset of the first byte concerned
  std::int64_t length = 0;  // number of bytes concerned
  DescriptorText reference; // "USB 2.0 §9.6.1"

  ByteRange byteRange() const;

  nlohmann::json toJSON() const;
  static DescriptorIssue fromJSON(const json::In& in);

  friend bool operator==(const DescriptorIssue&, const DescriptorIssue&) = default;
};

// What a decoded descriptor is. Written in JSON as the case name.
enum class DescriptorKind {
  device,
  deviceQualifier,
  configuration,
  otherSpeedConfiguration,
  interface,
  endpoint,
  string,
  stringLanguages,
  interfaceAssociation,
  hid,
  hidReport,
  bos,
  deviceCapability,
  superSpeedEndpointCompanion,
  superSpeedPlusIsochEndpointCompanion,
  classSpecificInterface,
  classSpecificEndpoint,
  vendorSpecific,
  unknown,
};
// The case name ("deviceQualifier").
std::string_view rawValue(DescriptorKind kind);
// Exact, case-sensitive match of a case name.
std::optional<DescriptorKind> descriptorKindFromRaw(std::string_view raw);
// All 19 cases in declaration order.
const std::vector<DescriptorKind>& allDescriptorKinds();

// One decoded descriptor, with the descriptors nested under it.
//
// Copying, comparing, hashing and destroying a ParsedDescriptor never recurse
// over `children`, so trees of any depth are safe.
struct ParsedDescriptor {
  DescriptorKind kind = DescriptorKind::unknown;
  DescriptorText name;     // "Device Descriptor"
  DescriptorText summary;  // one line for lists and trees
  std::int64_t offset = 0;
  std::int64_t length = 0;  // buffer bytes the descriptor was decoded from
  std::vector<DescriptorField> fields;
  std::vector<DescriptorIssue> issues;
  std::vector<ParsedDescriptor> children;
  DescriptorText reference;  // section that defines the descriptor

  ParsedDescriptor() = default;
  ParsedDescriptor(const ParsedDescriptor& other);
  ParsedDescriptor(ParsedDescriptor&& other) noexcept = default;
  ParsedDescriptor& operator=(const ParsedDescriptor& other);
  ParsedDescriptor& operator=(ParsedDescriptor&& other) noexcept;
  ~ParsedDescriptor() {
    if (!children.empty()) destroyChildren();
  }

  // "9-interface"; an item of a report descriptor "4-hidReport-item". Unique
  // within one analysis.
  std::string id() const;
  // [offset, offset + length).
  ByteRange byteRange() const;
  // From offset up to the largest end of this descriptor and every descriptor
  // below it.
  ByteRange coveredRange() const;
  // `children`, or nothing (nullptr) when there are none.
  const std::vector<ParsedDescriptor>* outlineChildren() const;
  // Own issues, then each child's subtree issues in child order (pre-order).
  std::vector<DescriptorIssue> subtreeIssues() const;
  // The first field named exactly `name`; nullptr when there is none. The
  // pointer lives as long as this descriptor is unchanged.
  const DescriptorField* field(std::string_view name) const;
  // The raw value of the first field named `name`; nothing when there is no
  // such field or it has no raw value.
  std::optional<std::uint64_t> fieldValue(std::string_view name) const;

  nlohmann::json toJSON() const;
  static ParsedDescriptor fromJSON(const json::In& in);

  friend bool operator==(const ParsedDescriptor& a, const ParsedDescriptor& b);

 private:
  // Destroys the subtree below this descriptor without recursion.
  void destroyChildren() noexcept;
};

// Where a buffer offset lies in a decoded tree: the innermost descriptor
// covering it and the first of its fields covering it (nullptr when none
// does). The pointers refer into the analysis that answered.
struct FieldLocation {
  const ParsedDescriptor* descriptor = nullptr;
  const DescriptorField* field = nullptr;
};

// The result of analysing one buffer.
struct DescriptorAnalysis {
  Bytes bytes;                               // the whole buffer; every offset indexes it
  std::vector<ParsedDescriptor> descriptors; // top-level descriptors in buffer order
  std::vector<DescriptorIssue> issues;       // findings about the buffer as a whole

  // Every descriptor of the tree in pre-order. The pointers refer into this
  // analysis and live as long as it is unchanged.
  std::vector<const ParsedDescriptor*> allDescriptors() const;
  // The analysis's own issues, then each top-level descriptor's subtree issues.
  std::vector<DescriptorIssue> allIssues() const;
  // Which descriptor and field a byte belongs to (innermost descriptor wins);
  // nothing when no descriptor covers the offset.
  std::optional<FieldLocation> fieldAt(std::int64_t offset) const;

  nlohmann::json toJSON() const;
  static DescriptorAnalysis fromJSON(const json::In& in);

  friend bool operator==(const DescriptorAnalysis&, const DescriptorAnalysis&) = default;
};

// How a numeric field's value is shown.
enum class FieldDisplay {
  decimal,  // "18"
  hex,      // Hex::prefixed with two digits per byte: "0x02", "0x0409"
};

// A text made from a field's value (a display or a meaning).
using ValueText = std::function<DescriptorText(std::uint64_t)>;
// A text made from a field's bytes.
using BytesText = std::function<DescriptorText(const Bytes&)>;

// The working record of one decoder while it decodes one descriptor. Positions
// `r` passed to the helpers are relative to the descriptor's first byte;
// every offset they store is the buffer offset (offset + r).
//
// Conventions the helpers apply:
// - A field at r with size s is present when r + s <= length and the reader
//   has s bytes at offset + r.
// - A present numeric field gets its little-endian raw value, display and
//   meaning; a missing one is still appended at its offset and size with no
//   raw value, display "Missing", meaning "Not present in the data.", its
//   usual data type and no bits, and raises nothing.
// - Issues carry `reference` unless another is given.
struct DescriptorBuilder {
  ByteReader reader;         // over the whole buffer
  std::int64_t offset = 0;   // buffer offset of the descriptor
  std::int64_t length = 0;   // available bytes: bLength, or fewer when the buffer ends first
  DescriptorText reference;  // "USB 2.0 §9.6.1"
  std::vector<DescriptorField> fields;
  std::vector<DescriptorIssue> issues;

  static constexpr std::string_view missingDisplay = "Missing";
  static constexpr std::string_view missingMeaning = "Not present in the data.";

  DescriptorBuilder(ByteReader reader, std::int64_t offset, std::int64_t length, DescriptorText reference);

  // Appends "bLength" and "bDescriptorType" and checks bLength against the
  // defined length (fixed-length descriptors) or the minimum. Call first.
  void addHeader(std::int64_t definedLength, bool variableLength, std::optional<std::int64_t> minimumLength);

  // True when the s bytes at r are present (convention above).
  bool isPresent(std::int64_t r, std::int64_t size) const;
  // The little-endian value of the size (1 to 8) bytes at r when present.
  std::optional<std::uint64_t> read(std::int64_t r, std::int64_t size) const;
  // Buffer offset of relative position r (saturating).
  std::int64_t at(std::int64_t r) const;

  // Appends a numeric field of `size` bytes (1 to 8) at r; gives its value
  // when present. `display` and `meaning` are called only for a present
  // value.
  std::optional<std::uint64_t> addField(DescriptorText name, std::int64_t r, std::int64_t size,
                                        DescriptorText dataType, const ValueText& display,
                                        const ValueText& meaning);
  // The same with the data type from the size ("UInt8", "UInt16 LE",
  // "UInt32 LE"; other sizes "UInt<bits> LE") and a standard display.
  std::optional<std::uint64_t> addField(DescriptorText name, std::int64_t r, std::int64_t size,
                                        FieldDisplay display, const ValueText& meaning);
  // The same with a fixed meaning (may be empty).
  std::optional<std::uint64_t> addField(DescriptorText name, std::int64_t r, std::int64_t size,
                                        FieldDisplay display, DescriptorText meaning);
  // Appends a numeric field in the missing form.
  void addMissing(DescriptorText name, std::int64_t r, std::int64_t size, DescriptorText dataType);

  // Appends a field that is not a number (rawValue absent): the `size` bytes
  // at r, shown through `display`; when the bytes are not present the display
  // is `displayWhenMissing` and the meaning stays. Gives the bytes when
  // present.
  std::optional<Bytes> addBytes(DescriptorText name, std::int64_t r, std::int64_t size, DescriptorText dataType,
                                const BytesText& display, DescriptorText meaning,
                                DescriptorText displayWhenMissing = DescriptorText::fixed(missingDisplay));
  // The common raw-bytes field: data type "bytes", display the bytes as "%02X"
  // separated by single spaces.
  std::optional<Bytes> addRawBytes(DescriptorText name, std::int64_t r, std::int64_t size, DescriptorText meaning);

  // Appends a field that is not a number (rawValue absent) of `size` bytes at
  // r (a negative size counts as 0), showing through `display` the bytes of
  // it that the buffer holds, which may be fewer than `size` when the buffer
  // ends first; "Missing" when it holds none of them. The meaning stays
  // either way. Gives the bytes shown.
  Bytes addSlice(DescriptorText name, std::int64_t r, std::int64_t size, DescriptorText dataType,
                 const BytesText& display, DescriptorText meaning);
  // The bytes from r to the end of the available length as a "bytes" field
  // shown as "%02X" separated by single spaces (addSlice).
  Bytes addRemainingBytes(DescriptorText name, std::int64_t r, DescriptorText meaning);
  // The number of available bytes from r on; never less than 0.
  std::int64_t remaining(std::int64_t r) const;

  // Gives the last appended field its bit runs and raises, for each run with a
  // violation in run order, the warning "<field> bits <bitsLabel>: <violation>"
  // at the field's offset and size. Does nothing when no field was appended
  // or the last one is missing.
  void attachBits(BitRuns bits);

  // Raises an issue at relative position r with `length` bytes, carrying
  // `reference` unless another one is given.
  void raise(IssueSeverity severity, std::string message, std::int64_t r, std::int64_t length,
             std::optional<DescriptorText> otherReference = std::nullopt);

  // The class/subclass/protocol triple at r, r + 1, r + 2: prefix + "Class"
  // (hex, meaning the class name + "."), prefix + "SubClass" and prefix +
  // "Protocol" (hex, fixed meanings). Gives the class byte when present.
  std::optional<std::uint8_t> addClassTriple(std::string_view prefix, std::int64_t r);
  // A one-byte string index (decimal display, "No string." for 0 or
  // "String descriptor index <n>."). Gives the index when present.
  std::optional<std::uint8_t> addStringIndex(DescriptorText name, std::int64_t r);

  // The finished descriptor: this builder's offset, length, fields, issues
  // and reference, with the given kind, name and summary and no children.
  ParsedDescriptor finish(DescriptorKind kind, DescriptorText name, DescriptorText summary);

  // Standard value texts.
  static DescriptorText decimalText(std::uint64_t value);
  // The meaning of a string index: "No string." for 0, otherwise
  // "String descriptor index <n>.".
  static DescriptorText stringIndexMeaning(std::uint64_t index);
  // Hex::prefixed with `digits` digits.
  static ValueText hexText(int digits);
  // "UInt8", "UInt16 LE", "UInt32 LE", "UInt<bits> LE" for other sizes.
  static DescriptorText dataTypeForSize(std::int64_t size);
};

}  // namespace pollwick

// Hashes over all stored fields; the descriptor hash walks the tree with an
// explicit stack.
template <>
struct std::hash<pollwick::BitField> {
  std::size_t operator()(const pollwick::BitField& v) const noexcept;
};
template <>
struct std::hash<pollwick::DescriptorField> {
  std::size_t operator()(const pollwick::DescriptorField& v) const noexcept;
};
template <>
struct std::hash<pollwick::DescriptorIssue> {
  std::size_t operator()(const pollwick::DescriptorIssue& v) const noexcept;
};
template <>
struct std::hash<pollwick::ParsedDescriptor> {
  std::size_t operator()(const pollwick::ParsedDescriptor& v) const noexcept;
};
template <>
struct std::hash<pollwick::DescriptorAnalysis> {
  std::size_t operator()(const pollwick::DescriptorAnalysis& v) const noexcept;
};
