#pragma once

// What the two JSON readers (json_reader.cpp, and nlohmann's parser under
// `parseWithNlohmann` in json.cpp) share: the checks of the whole text and
// the key paths their errors name.

#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/json.hpp"

namespace pollwick::json::internal {

// What makes text unfit to read before any value is built: nesting deeper
// than maxParseDepth (hostile documents must not exhaust the stack) and NUL
// bytes (nlohmann's parser takes one as the end of the text and would ignore
// whatever follows). Strings are skipped so brackets inside them don't count;
// a NUL is refused wherever it stands.
std::optional<std::string> textProblem(std::string_view text);

// Adds a member name to a key path ("a" + "b" gives "a.b").
void appendKey(std::string& path, std::string_view key);

// The key path of `target`, a value inside `root`.
std::string pathTo(const Value& root, const Value& target);

}  // namespace pollwick::json::internal
