#include "pollwick/discovery_decoders/class_decoding.hpp"

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"

namespace pollwick {

namespace class_decoding_detail {

constexpr auto kinds = enumTable<ClassDecoding::Kind>({
    {ClassDecoding::Kind::cdc, "cdc", "CDC"},
    {ClassDecoding::Kind::serialConverter, "serialConverter", "Serial Converter"},
    {ClassDecoding::Kind::dfu, "dfu", "DFU"},
    {ClassDecoding::Kind::vendorProtocol, "vendorProtocol", "Vendor Protocol"},
});

constexpr auto locations = enumTable<ClassDecoding::Location>({
    {ClassDecoding::Location::setup, "setup", "Setup"},
    {ClassDecoding::Location::payload, "payload", "Payload"},
});

constexpr std::string_view classRequestsAsCDCKey = "classRequestsAsCDC";
constexpr std::string_view classRequestsAsDFUKey = "classRequestsAsDFU";

ClassDecoding::Field setupRow(std::string name, std::string value, std::string meaning, std::int64_t offset,
                              std::int64_t size) {
  return {std::move(name), std::move(value), std::move(meaning), ClassDecoding::Location::setup,
          ByteRange{offset, offset + size}};
}

}  // namespace class_decoding_detail

std::string_view rawValue(ClassDecoding::Kind kind) { return class_decoding_detail::kinds.rawValue(kind); }

std::optional<ClassDecoding::Kind> classDecodingKindFromRaw(std::string_view raw) {
  return class_decoding_detail::kinds.fromRaw(raw);
}

std::string_view rawValue(ClassDecoding::Location location) {
  return class_decoding_detail::locations.rawValue(location);
}

std::optional<ClassDecoding::Location> classDecodingLocationFromRaw(std::string_view raw) {
  return class_decoding_detail::locations.fromRaw(raw);
}

std::string ClassDecoding::Basis::text() const {
  struct Sentence {
    std::string operator()(const Descriptors& d) const {
      return "Interface class from descriptors in this capture (" + d.interface + ")";
    }
    std::string operator()(const Assumed& a) const {
      return "Assumed by you: " + a.assumption + ". The capture has no descriptors for this interface.";
    }
    std::string operator()(const VendorDocument& v) const { return v.document; }
    std::string operator()(const Undocumented&) const {
      return "Vendor request (undocumented here). Pollwick doesn't guess its meaning.";
    }
  };
  return std::visit(Sentence{}, value);
}

std::string ClassDecoding::Field::id() const {
  return fmt::format("{}:{}:{}", rawValue(location), range.lowerBound, name);
}

std::string ClassDecoding::id() const { return fmt::format("{}|{}", title, eventID); }

std::vector<ClassDecoding::Field> ClassDecoding::setupFields(std::string_view bRequestMeaning,
                                                             std::string_view wValueText,
                                                             std::string_view wValueMeaning,
                                                             std::string_view wIndexText,
                                                             std::string_view wIndexMeaning,
                                                             const SetupPacket& setup) {
  using class_decoding_detail::setupRow;
  const std::string_view direction = (setup.bmRequestType & 0x80) != 0 ? "Device-to-host" : "Host-to-device";
  std::vector<Field> rows;
  rows.reserve(5);
  rows.push_back(setupRow("bmRequestType", fmt::format("0x{:02X}", setup.bmRequestType),
                          fmt::format("{}, {}, {}", direction, setup.requestTypeName(), setup.recipientName()), 0, 1));
  rows.push_back(setupRow("bRequest", fmt::format("0x{:02X}", setup.bRequest), std::string(bRequestMeaning), 1, 1));
  rows.push_back(setupRow("wValue",
                          wValueText.empty() ? fmt::format("0x{:04X}", setup.wValue) : std::string(wValueText),
                          std::string(wValueMeaning), 2, 2));
  rows.push_back(setupRow("wIndex",
                          wIndexText.empty() ? fmt::format("0x{:04X}", setup.wIndex) : std::string(wIndexText),
                          std::string(wIndexMeaning), 4, 2));
  rows.push_back(setupRow("wLength", fmt::format("{}", setup.wLength),
                          fmt::format("{} bytes in the data stage", setup.wLength), 6, 2));
  return rows;
}

void DecodingAssumptions::write(json::Writer& w) const {
  namespace d = class_decoding_detail;
  w.beginObject();
  w.key(d::classRequestsAsCDCKey);
  w.boolean(classRequestsAsCDC);
  w.key(d::classRequestsAsDFUKey);
  w.boolean(classRequestsAsDFU);
  w.endObject();
}

nlohmann::json DecodingAssumptions::toJSON() const {
  json::ValueBuilder builder;
  write(builder);
  return builder.take();
}

DecodingAssumptions DecodingAssumptions::fromJSON(const json::In& in) {
  namespace d = class_decoding_detail;
  DecodingAssumptions a;
  a.classRequestsAsCDC = in[d::classRequestsAsCDCKey].boolean();
  a.classRequestsAsDFU = in[d::classRequestsAsDFUKey].boolean();
  return a;
}

std::size_t hashValue(const ClassDecoding::Basis& b) {
  struct Payload {
    std::string_view operator()(const ClassDecoding::Basis::Descriptors& d) const { return d.interface; }
    std::string_view operator()(const ClassDecoding::Basis::Assumed& a) const { return a.assumption; }
    std::string_view operator()(const ClassDecoding::Basis::VendorDocument& v) const { return v.document; }
    std::string_view operator()(const ClassDecoding::Basis::Undocumented&) const { return {}; }
  };
  Hasher h;
  h.add(b.value.index());
  h.addText(std::visit(Payload{}, b.value));
  return h.value();
}

std::size_t hashValue(const ClassDecoding::Field& f) {
  Hasher h;
  h.addText(f.name);
  h.addText(f.value);
  h.addText(f.meaning);
  h.addText(rawValue(f.location));
  h.addSigned(f.range.lowerBound);
  h.addSigned(f.range.upperBound);
  return h.value();
}

std::size_t hashValue(const ClassDecoding& d) {
  Hasher h;
  h.add(d.eventID);
  h.addText(rawValue(d.proto));
  h.addText(d.title);
  h.addText(d.summary);
  h.add(d.fields.size());
  for (const auto& f : d.fields) h.add(hashValue(f));
  h.add(hashValue(d.basis));
  h.addText(d.reference);
  h.add(d.issues.size());
  for (const auto& issue : d.issues) h.addText(issue);
  return h.value();
}

std::size_t hashValue(const DecodingAssumptions& a) {
  Hasher h;
  h.add(a.classRequestsAsCDC);
  h.add(a.classRequestsAsDFU);
  return h.value();
}

}  // namespace pollwick
