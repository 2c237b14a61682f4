#pragma once

// One label-and-value row of a detail page (the device pages, the transfer
// detail), Qt-free, and the two words that stand for a fact the system did
// not report. ui_kit's FactGrid draws a list of them.

#include <string>
#include <string_view>

namespace pollwick::device_texts {

inline constexpr std::string_view unavailableText = "Unavailable";
inline constexpr std::string_view notSupportedText = "Not Supported";

// "Unavailable" or "Not Supported": drawn in the secondary colour.
inline bool isMissingText(std::string_view text) { return text == unavailableText || text == notSupportedText; }

struct Fact {
  std::string label;
  std::string value;  // shown as it is
  std::string note;   // empty: none
  friend bool operator==(const Fact&, const Fact&) = default;
};

}  // namespace pollwick::device_texts
