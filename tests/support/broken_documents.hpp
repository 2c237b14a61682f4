#pragma once

// One change to a good JSON document, for tables of documents a reader must
// refuse.

#include <string>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"

namespace pollwick::testing {

struct DocumentChange {
  const char* name;
  const char* pointer;      // JSON pointer of the member to change
  json::Value replacement;  // the member's new value (null: the member becomes null)
  bool remove = false;      // leave the member out instead
};

inline json::Value changed(const json::Value& good, const DocumentChange& change) {
  json::Value out = good;
  const json::Value::json_pointer pointer(change.pointer);
  if (change.remove) {
    out[pointer.parent_pointer()].erase(pointer.back());
  } else {
    out[pointer] = change.replacement;
  }
  return out;
}

}  // namespace pollwick::testing
