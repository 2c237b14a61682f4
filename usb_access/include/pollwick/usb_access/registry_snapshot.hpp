#pragma once

// A frozen, self-contained copy of one device-registry entry and all of its
// properties, for browsing as a tree, searching and exporting as JSON; and
// the conversion of one property value, as a platform source hands it out,
// into a `RegistryValue`.
//
// Values nest (arrays and dictionaries hold values). Nesting comes from the
// registry or from a JSON document, whose reader limits its depth.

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

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {

struct PropertyEntry;

// A property value as a platform source (sysfs, udev, the simulated bus)
// hands it out: a property-list object.
struct PropertyValue {
  // A number object that is not a boolean.
  struct Number {
    std::variant<std::int64_t, std::uint64_t, double> value;
    friend bool operator==(const Number&, const Number&) = default;
  };
  // Any other object, by its standard textual description.
  struct Other {
    std::string description;
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Array = std::vector<PropertyValue>;
  // Keys in the source's order.
  using Dictionary = std::vector<PropertyEntry>;

  std::variant<std::string, bool, Number, Bytes, Array, Dictionary, Date, Other> value;

  friend bool operator==(const PropertyValue&, const PropertyValue&);
};

// One key of a dictionary property value.
struct PropertyEntry {
  std::string key;
  PropertyValue value;

  friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};

struct RegistryProperty;

struct RegistryValue {
  struct String {
    std::string value;
    friend bool operator==(const String&, const String&) = default;
  };
  struct Integer {
    std::int64_t value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Data {
    Bytes value;
    friend bool operator==(const Data&, const Data&) = default;
  };
  struct Array {
    std::vector<RegistryValue> values;
    friend bool operator==(const Array&, const Array&);
  };
  struct Dictionary {
    std::vector<RegistryProperty> properties;
    friend bool operator==(const Dictionary&, const Dictionary&);
  };
  struct Other {
    std::string description;
    friend bool operator==(const Other&, const Other&) = default;
  };

  std::variant<String, Integer, Bool, Data, Array, Dictionary, Other> value;

  static RegistryValue text(std::string value);
  static RegistryValue integer(std::int64_t value);
  static RegistryValue boolean(bool value);
  static RegistryValue data(Bytes value);
  static RegistryValue array(std::vector<RegistryValue> values);
  static RegistryValue dictionary(std::vector<RegistryProperty> properties);
  static RegistryValue other(std::string description);

  // Strings become `string`, booleans `bool`, other numbers `integer` (the
  // fraction dropped, out-of-range values clamped), data `data`, arrays
  // `array` element by element, dictionaries `dictionary` with their keys
  // sorted by byte order, dates and anything else `other` with their
  // description (a date as ISO-8601 text). Text is made valid UTF-8.
  static RegistryValue fromProperty(const PropertyValue& property);

  // "String", "Number", "Boolean", "Data", "Array", "Dictionary", "Other".
  std::string_view typeName() const;
  // The one-line text shown beside the key in the tree.
  std::string summary() const;
  // The rows below this value: a dictionary's properties, or an array's
  // elements keyed "[0]", "[1]", ...; an empty list for an empty container;
  // nothing for every other value (a leaf).
  std::optional<std::vector<RegistryProperty>> children() const;

  // {"<case>": {"_0": payload}}. Reading fails unless exactly one case key
  // is present.
  nlohmann::json toJSON() const;
  static RegistryValue fromJSON(const json::In& in);

  friend bool operator==(const RegistryValue&, const RegistryValue&);
};

struct RegistryProperty {
  std::string key;
  RegistryValue value;

  nlohmann::json toJSON() const;
  static RegistryProperty fromJSON(const json::In& in);

  friend bool operator==(const RegistryProperty&, const RegistryProperty&) = default;
};

struct RegistryEntrySnapshot {
  std::uint64_t id = 0;  // registry entry ID
  std::string className;
  std::string name;
  std::string path;  // in the service plane
  std::vector<RegistryProperty> properties;  // sorted by key
  Date capturedAt;

  // Dates in the form of the document carrying the snapshot.
  nlohmann::json toJSON(DateForm dateForm = DateForm::iso8601) const;
  static RegistryEntrySnapshot fromJSON(const json::In& in, DateForm dateForm = DateForm::iso8601);

  friend bool operator==(const RegistryEntrySnapshot&, const RegistryEntrySnapshot&) = default;
};

// Properties sorted by key in byte order (a stable sort: equal keys keep
// their order), each value converted with RegistryValue::fromProperty: the
// property table of a snapshot.
std::vector<RegistryProperty> registryProperties(const PropertyValue::Dictionary& table);

std::size_t hashValue(const RegistryValue& v);
std::size_t hashValue(const RegistryProperty& p);
std::size_t hashValue(const RegistryEntrySnapshot& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::RegistryValue> {
  std::size_t operator()(const pollwick::RegistryValue& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::RegistryProperty> {
  std::size_t operator()(const pollwick::RegistryProperty& p) const { return pollwick::hashValue(p); }
};
template <>
struct std::hash<pollwick::RegistryEntrySnapshot> {
  std::size_t operator()(const pollwick::RegistryEntrySnapshot& s) const { return pollwick::hashValue(s); }
};
