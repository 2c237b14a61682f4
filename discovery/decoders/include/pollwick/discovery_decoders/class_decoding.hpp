#pragma once

// The one record every class or vendor request decoder returns
// (`ClassDecoding`: title, summary, rows, the basis the meanings rest on,
// the reference document and the issues found), and the user's two
// assumptions for interfaces whose descriptors a capture does not hold
// (`DecodingAssumptions`). A meaning is attached only where it can be
// justified; the basis says how. Pure values, callable from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick {

struct ClassDecoding {
  // Which family of decoder produced a decoding.
  enum class Kind { cdc, serialConverter, dfu, vendorProtocol };

  // Where a row's bytes lie: the 8-byte setup stage, or the data stage (or
  // the notification bytes).
  enum class Location { setup, payload };

  // Why the meanings can be trusted.
  struct Basis {
    // The interface class that the capture's own descriptors declare.
    struct Descriptors {
      std::string interface;  // "interface 0 class 0xFE subclass 0x01 protocol 0x02"
      friend bool operator==(const Descriptors&, const Descriptors&) = default;
    };
    // An assumption the user made for an interface without captured
    // descriptors.
    struct Assumed {
      std::string assumption;
      friend bool operator==(const Assumed&, const Assumed&) = default;
    };
    // A vendor's document about a known converter chip.
    struct VendorDocument {
      std::string document;
      friend bool operator==(const VendorDocument&, const VendorDocument&) = default;
    };
    // A vendor request nothing documents here.
    struct Undocumented {
      friend bool operator==(const Undocumented&, const Undocumented&) = default;
    };

    std::variant<Descriptors, Assumed, VendorDocument, Undocumented> value{Undocumented{}};

    static Basis descriptors(std::string interface) { return {Descriptors{std::move(interface)}}; }
    static Basis assumed(std::string assumption) { return {Assumed{std::move(assumption)}}; }
    static Basis vendorDocument(std::string document) { return {VendorDocument{std::move(document)}}; }
    static Basis undocumented() { return {Undocumented{}}; }

    // The sentence shown to the user.
    std::string text() const;

    friend bool operator==(const Basis&, const Basis&) = default;
  };

  // One row.
  struct Field {
    std::string name;     // as the standard spells it ("bmRequestType")
    std::string value;    // the raw value as text
    std::string meaning;  // may be empty
    Location location = Location::setup;
    ByteRange range;      // half-open byte offsets within the location

    // "setup:0:bmRequestType": location, lower bound, name.
    std::string id() const;

    friend bool operator==(const Field&, const Field&) = default;
  };

  std::uint64_t eventID = 0;  // the decoded transfer's id
  Kind proto = Kind::cdc;
  std::string title;    // names the request or notification
  std::string summary;  // one sentence on what the transfer does
  std::vector<Field> fields;
  Basis basis;
  std::string reference;  // the document the meanings rest on
  std::vector<std::string> issues;

  // The title, "|", the event ID in decimal.
  std::string id() const;

  // The five setup rows every control-transfer decoding starts with
  // (bmRequestType, bRequest, wValue, wIndex, wLength). An empty value text
  // stands for the word in hexadecimal.
  static std::vector<Field> setupFields(std::string_view bRequestMeaning, std::string_view wValueText,
                                        std::string_view wValueMeaning, std::string_view wIndexText,
                                        std::string_view wIndexMeaning, const SetupPacket& setup);

  friend bool operator==(const ClassDecoding&, const ClassDecoding&) = default;
};

// "cdc", "serialConverter", "dfu", "vendorProtocol".
std::string_view rawValue(ClassDecoding::Kind kind);
std::optional<ClassDecoding::Kind> classDecodingKindFromRaw(std::string_view raw);
// "setup", "payload".
std::string_view rawValue(ClassDecoding::Location location);
std::optional<ClassDecoding::Location> classDecodingLocationFromRaw(std::string_view raw);

// The user's assumptions for interfaces the capture has no descriptors for.
// They only widen decoding there; they never override a class that captured
// descriptors declare. Both start off: nothing is assumed until the user
// says so.
struct DecodingAssumptions {
  // Class requests, and 0xA1 interrupt IN data, are CDC (PSTN) traffic.
  bool classRequestsAsCDC = false;
  // Class requests 0 to 6 are DFU 1.1 requests.
  bool classRequestsAsDFU = false;

  // {"classRequestsAsCDC": bool, "classRequestsAsDFU": bool}; both keys are
  // required on reading (JSONFailure otherwise).
  void write(json::Writer& writer) const;
  nlohmann::json toJSON() const;
  static DecodingAssumptions fromJSON(const json::In& in);

  friend bool operator==(const DecodingAssumptions&, const DecodingAssumptions&) = default;
};

std::size_t hashValue(const ClassDecoding::Basis& b);
std::size_t hashValue(const ClassDecoding::Field& f);
std::size_t hashValue(const ClassDecoding& d);
std::size_t hashValue(const DecodingAssumptions& a);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ClassDecoding> {
  std::size_t operator()(const pollwick::ClassDecoding& d) const { return pollwick::hashValue(d); }
};
template <>
struct std::hash<pollwick::ClassDecoding::Field> {
  std::size_t operator()(const pollwick::ClassDecoding::Field& f) const { return pollwick::hashValue(f); }
};
template <>
struct std::hash<pollwick::ClassDecoding::Basis> {
  std::size_t operator()(const pollwick::ClassDecoding::Basis& b) const { return pollwick::hashValue(b); }
};
template <>
struct std::hash<pollwick::DecodingAssumptions> {
  std::size_t operator()(const pollwick::DecodingAssumptions& a) const { return pollwick::hashValue(a); }
};
