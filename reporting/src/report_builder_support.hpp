#pragma once

// Helpers shared by the report builders. Private to the reporting library.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pollwick/core/observed.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/reporting/report_builder.hpp"

namespace pollwick::report_builder_detail {

inline constexpr std::string_view unavailableText = "Unavailable";
inline constexpr std::string_view notSupportedText = "Not Supported";

// The value's text from `format`, or "Unavailable" / "Not Supported".
template <class T, class F>
std::string observedText(const Observed<T>& value, F&& format) {
  switch (value.kind()) {
    case Observed<T>::Case::value: return std::forward<F>(format)(value.value());
    case Observed<T>::Case::unavailable: return std::string(unavailableText);
    case Observed<T>::Case::notSupported: return std::string(notSupportedText);
  }
  return std::string(unavailableText);
}

// A text value as it is.
inline std::string observedText(const Observed<std::string>& value) {
  return observedText(value, [](const std::string& s) { return s; });
}

// The builder's own sentences, then the caller's.
inline std::vector<std::string> joinedLimitations(std::vector<std::string> own, std::vector<std::string> callers) {
  own.insert(own.end(), std::make_move_iterator(callers.begin()), std::make_move_iterator(callers.end()));
  return own;
}

// A table with an empty title and note.
inline ReportTable plainTable(std::string id, std::vector<std::string> columns,
                              std::vector<std::vector<std::string>> rows, std::string note = {}) {
  return ReportTable{std::move(id), {}, std::move(columns), std::move(rows), std::move(note)};
}

// The document with a fresh id, validated.
inline ReportDocument makeDocument(ReportKind kind, std::optional<std::string> title, ReportFrame& frame,
                                   std::vector<ReportDataSource> sources, ReportDeviceInfo device,
                                   std::vector<std::string> limitations, std::string summary,
                                   std::vector<ReportSection> sections) {
  return ReportDocument::make(UUID::random(), kind, std::move(title), frame.createdAt,
                              std::move(frame.pollwickVersion), std::move(sources), std::move(frame.conditions),
                              std::move(device), std::move(limitations), std::move(summary), std::move(sections));
}

}  // namespace pollwick::report_builder_detail
