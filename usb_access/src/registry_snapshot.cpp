#include "pollwick/usb_access/registry_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

// Case names in the order of the variant's alternatives.
constexpr std::string_view kRegistryCaseString = "string";
constexpr std::string_view kRegistryCaseInteger = "integer";
constexpr std::string_view kRegistryCaseBool = "bool";
constexpr std::string_view kRegistryCaseData = "data";
constexpr std::string_view kRegistryCaseArray = "array";
constexpr std::string_view kRegistryCaseDictionary = "dictionary";
constexpr std::string_view kRegistryCaseOther = "other";

// Bytes shown in a data value's summary before the ellipsis.
constexpr std::size_t kSummaryDataBytes = 64;

std::int64_t integerOfNumber(const PropertyValue::Number& number) {
  constexpr auto maxInt = std::numeric_limits<std::int64_t>::max();
  constexpr auto minInt = std::numeric_limits<std::int64_t>::min();
  if (const auto* i = std::get_if<std::int64_t>(&number.value)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&number.value)) {
    return *u > static_cast<std::uint64_t>(maxInt) ? maxInt : static_cast<std::int64_t>(*u);
  }
  const double d = std::get<double>(number.value);
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; every double below it converts.
  if (d >= 9223372036854775808.0) return maxInt;
  if (d < -9223372036854775808.0) return minInt;
  return static_cast<std::int64_t>(d);  // truncates toward zero
}

std::vector<RegistryProperty> sortedProperties(const PropertyValue::Dictionary& table) {
  std::vector<const PropertyEntry*> order;
  order.reserve(table.size());
  for (const auto& entry : table) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  std::vector<RegistryProperty> out;
  out.reserve(order.size());
  for (const auto* entry : order) out.push_back({validUTF8(entry->key), RegistryValue::fromProperty(entry->value)});
  return out;
}

json::Value payloadObject(json::Value payload) {
  json::Value out = json::Value::object();
  out["_0"] = std::move(payload);
  return out;
}

void hashRegistryValueInto(Hasher& h, const RegistryValue& v);

void hashRegistryPropertyInto(Hasher& h, const RegistryProperty& p) {
  h.addText(p.key);
  hashRegistryValueInto(h, p.value);
}

void hashRegistryValueInto(Hasher& h, const RegistryValue& v) {
  h.add(v.value.index());
  std::visit(
      [&h](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, RegistryValue::String>) {
          h.addText(c.value);
        } else if constexpr (std::is_same_v<C, RegistryValue::Integer>) {
          h.addSigned(c.value);
        } else if constexpr (std::is_same_v<C, RegistryValue::Bool>) {
          h.add(c.value ? 1 : 0);
        } else if constexpr (std::is_same_v<C, RegistryValue::Data>) {
          h.add(c.value.size());
          for (std::uint8_t b : c.value) h.add(b);
        } else if constexpr (std::is_same_v<C, RegistryValue::Array>) {
          h.add(c.values.size());
          for (const auto& e : c.values) hashRegistryValueInto(h, e);
        } else if constexpr (std::is_same_v<C, RegistryValue::Dictionary>) {
          h.add(c.properties.size());
          for (const auto& p : c.properties) hashRegistryPropertyInto(h, p);
        } else {
          h.addText(c.description);
        }
      },
      v.value);
}

}  // namespace

bool operator==(const PropertyValue& a, const PropertyValue& b) { return a.value == b.value; }
bool operator==(const RegistryValue& a, const RegistryValue& b) { return a.value == b.value; }
bool operator==(const RegistryValue::Array& a, const RegistryValue::Array& b) { return a.values == b.values; }
bool operator==(const RegistryValue::Dictionary& a, const RegistryValue::Dictionary& b) {
  return a.properties == b.properties;
}

RegistryValue RegistryValue::text(std::string value) { return {String{std::move(value)}}; }
RegistryValue RegistryValue::integer(std::int64_t value) { return {Integer{value}}; }
RegistryValue RegistryValue::boolean(bool value) { return {Bool{value}}; }
RegistryValue RegistryValue::data(Bytes value) { return {Data{std::move(value)}}; }
RegistryValue RegistryValue::other(std::string description) { return {Other{std::move(description)}}; }
RegistryValue RegistryValue::array(std::vector<RegistryValue> values) { return {Array{std::move(values)}}; }
RegistryValue RegistryValue::dictionary(std::vector<RegistryProperty> properties) {
  return {Dictionary{std::move(properties)}};
}

RegistryValue RegistryValue::fromProperty(const PropertyValue& property) {
  return std::visit(
      [](const auto& v) -> RegistryValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return text(validUTF8(v));
        } else if constexpr (std::is_same_v<V, bool>) {
          return boolean(v);
        } else if constexpr (std::is_same_v<V, PropertyValue::Number>) {
          return integer(integerOfNumber(v));
        } else if constexpr (std::is_same_v<V, Bytes>) {
          return data(v);
        } else if constexpr (std::is_same_v<V, PropertyValue::Array>) {
          std::vector<RegistryValue> values;
          values.reserve(v.size());
          for (const auto& e : v) values.push_back(fromProperty(e));
          return array(std::move(values));
        } else if constexpr (std::is_same_v<V, PropertyValue::Dictionary>) {
          return dictionary(sortedProperties(v));
        } else if constexpr (std::is_same_v<V, Date>) {
          return other(iso8601(v));
        } else {
          return other(validUTF8(v.description));
        }
      },
      property.value);
}

std::vector<RegistryProperty> registryProperties(const PropertyValue::Dictionary& table) {
  return sortedProperties(table);
}

std::string_view RegistryValue::typeName() const {
  switch (value.index()) {
    case 0: return "String";
    case 1: return "Number";
    case 2: return "Boolean";
    case 3: return "Data";
    case 4: return "Array";
    case 5: return "Dictionary";
    default: return "Other";
  }
}

std::string RegistryValue::summary() const {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, String>) {
          return "\"" + c.value + "\"";
        } else if constexpr (std::is_same_v<C, Integer>) {
          if (c.value < 0) return fmt::format("{}", c.value);
          return fmt::format("{} (0x{:X})", c.value, c.value);
        } else if constexpr (std::is_same_v<C, Bool>) {
          return c.value ? "Yes" : "No";
        } else if constexpr (std::is_same_v<C, Data>) {
          std::string out = "<";
          const std::size_t shown = std::min(c.value.size(), kSummaryDataBytes);
          for (std::size_t i = 0; i < shown; ++i) out += fmt::format("{:02x}", c.value[i]);
          if (c.value.size() > kSummaryDataBytes) out += "…";
          out += fmt::format("> {} bytes", c.value.size());
          return out;
        } else if constexpr (std::is_same_v<C, Array>) {
          return countedText(static_cast<std::int64_t>(c.values.size()), "item", "items");
        } else if constexpr (std::is_same_v<C, Dictionary>) {
          return countedText(static_cast<std::int64_t>(c.properties.size()), "key", "keys");
        } else {
          return c.description;
        }
      },
      value);
}

std::optional<std::vector<RegistryProperty>> RegistryValue::children() const {
  if (const auto* d = std::get_if<Dictionary>(&value)) return d->properties;
  if (const auto* a = std::get_if<Array>(&value)) {
    std::vector<RegistryProperty> rows;
    rows.reserve(a->values.size());
    for (std::size_t i = 0; i < a->values.size(); ++i) rows.push_back({fmt::format("[{}]", i), a->values[i]});
    return rows;
  }
  return std::nullopt;
}

nlohmann::json RegistryValue::toJSON() const {
  json::Value out = json::Value::object();
  std::visit(
      [&out](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, String>) {
          out[std::string(kRegistryCaseString)] = payloadObject(validUTF8(c.value));
        } else if constexpr (std::is_same_v<C, Integer>) {
          out[std::string(kRegistryCaseInteger)] = payloadObject(c.value);
        } else if constexpr (std::is_same_v<C, Bool>) {
          out[std::string(kRegistryCaseBool)] = payloadObject(c.value);
        } else if constexpr (std::is_same_v<C, Data>) {
          out[std::string(kRegistryCaseData)] = payloadObject(c.value);
        } else if constexpr (std::is_same_v<C, Array>) {
          json::Value list = json::Value::array();
          for (const auto& e : c.values) list.push_back(e.toJSON());
          out[std::string(kRegistryCaseArray)] = payloadObject(std::move(list));
        } else if constexpr (std::is_same_v<C, Dictionary>) {
          json::Value list = json::Value::array();
          for (const auto& p : c.properties) list.push_back(p.toJSON());
          out[std::string(kRegistryCaseDictionary)] = payloadObject(std::move(list));
        } else {
          out[std::string(kRegistryCaseOther)] = payloadObject(validUTF8(c.description));
        }
      },
      value);
  return out;
}

RegistryValue RegistryValue::fromJSON(const json::In& in) {
  const auto [index, body] = in.singleKey({kRegistryCaseString, kRegistryCaseInteger, kRegistryCaseBool,
                                           kRegistryCaseData, kRegistryCaseArray, kRegistryCaseDictionary,
                                           kRegistryCaseOther});
  const json::In payload = body["_0"];
  switch (index) {
    case 0: return text(payload.string());
    case 1: return integer(payload.int64());
    case 2: return boolean(payload.boolean());
    case 3: return data(json::readBytes(payload));
    case 4: return array(json::readList(payload, &RegistryValue::fromJSON));
    case 5: return dictionary(json::readList(payload, &RegistryProperty::fromJSON));
    default: return other(payload.string());
  }
}

nlohmann::json RegistryProperty::toJSON() const {
  return json::Value{{"key", validUTF8(key)}, {"value", value.toJSON()}};
}

RegistryProperty RegistryProperty::fromJSON(const json::In& in) {
  return {in["key"].string(), RegistryValue::fromJSON(in["value"])};
}

nlohmann::json RegistryEntrySnapshot::toJSON(DateForm dateForm) const {
  json::Value list = json::Value::array();
  for (const auto& p : properties) list.push_back(p.toJSON());
  return json::Value{{"id", id},
                     {"className", validUTF8(className)},
                     {"name", validUTF8(name)},
                     {"path", validUTF8(path)},
                     {"properties", std::move(list)},
                     {"capturedAt", json::writeDate(capturedAt, dateForm)}};
}

RegistryEntrySnapshot RegistryEntrySnapshot::fromJSON(const json::In& in, DateForm dateForm) {
  RegistryEntrySnapshot s;
  s.id = in["id"].uint64();
  s.className = in["className"].string();
  s.name = in["name"].string();
  s.path = in["path"].string();
  s.properties = json::readList(in["properties"], &RegistryProperty::fromJSON);
  s.capturedAt = json::readDate(in["capturedAt"], dateForm);
  return s;
}

std::size_t hashValue(const RegistryValue& v) {
  Hasher h;
  hashRegistryValueInto(h, v);
  return h.value();
}

std::size_t hashValue(const RegistryProperty& p) {
  Hasher h;
  hashRegistryPropertyInto(h, p);
  return h.value();
}

std::size_t hashValue(const RegistryEntrySnapshot& s) {
  Hasher h;
  h.add(s.id);
  h.addText(s.className);
  h.addText(s.name);
  h.addText(s.path);
  h.add(s.properties.size());
  for (const auto& p : s.properties) hashRegistryPropertyInto(h, p);
  h.addDouble(s.capturedAt.sinceReferenceDate);
  return h.value();
}

}  // namespace pollwick
