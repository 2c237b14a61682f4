#pragma once

// The error the Mac's data source and the file-transfer code hand back: one
// sentence for the user, shown as it is. It has no JSON form of its own;
// where its text reaches a client it travels in a payload's own text field.

#include <cstddef>
#include <string>
#include <utility>

#include "pollwick/core/failure.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

struct RemoteLabError {
  std::string text;

  RemoteLabError() = default;
  explicit RemoteLabError(std::string message) : text(std::move(message)) {}

  // The text unchanged (empty for an empty text).
  std::string message() const { return text; }
  friend bool operator==(const RemoteLabError&, const RemoteLabError&) = default;
};

using RemoteLabFailure = Failure<RemoteLabError>;

inline std::size_t hashValue(const RemoteLabError& error) {
  Hasher h;
  h.addText(error.text);
  return h.value();
}

}  // namespace pollwick

template <>
struct std::hash<pollwick::RemoteLabError> {
  std::size_t operator()(const pollwick::RemoteLabError& v) const { return pollwick::hashValue(v); }
};
