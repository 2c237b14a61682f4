#pragma once

// nlohmann/json for the .cpp files that build or take apart JSON values
// (public headers use <nlohmann/json_fwd.hpp>). Include this instead of
// <nlohmann/json.hpp>: nlohmann::json's members are compiled once, in core,
// rather than again in every file that uses them.

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;

#include <string>
#include <string_view>

namespace pollwick::json {
// The text of one of nlohmann-json's exceptions without its "[json.exception…]"
// prefix and final full stop, for JSONError details.
std::string exceptionDetail(const nlohmann::json::exception& e);

// `parse` done by nlohmann-json's own parser under the same checks: the same
// values, and errors of the same kinds, with nlohmann's texts for its own
// syntax errors. Several times slower than `parse`, which reads the text in
// one pass of its own; tests and a fuzz target check `parse` against it.
nlohmann::json parseWithNlohmann(std::string_view text);
}  // namespace pollwick::json
