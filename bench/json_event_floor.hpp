#pragma once

// The floor under a JSON reader: nlohmann-json's event parser over a text
// with a handler that accepts every event and keeps nothing.

#include <cstddef>
#include <string>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"

namespace pollwick::bench {

struct IgnoringHandler {
  using Value = json::Value;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Value::number_integer_t) { return true; }
  bool number_unsigned(Value::number_unsigned_t) { return true; }
  bool number_float(Value::number_float_t, const Value::string_t&) { return true; }
  bool string(Value::string_t&) { return true; }
  bool binary(Value::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Value::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }
};

// True when the text is JSON.
inline bool parseAndIgnore(const char* begin, const char* end) {
  IgnoringHandler handler;
  return json::Value::sax_parse(begin, end, &handler);
}

}  // namespace pollwick::bench
