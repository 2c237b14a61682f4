#pragma once

// The tabs of the direct-analysis workspace. The Lab keeps the one shown, so
// the type lives here: the views depend on the Lab, never the reverse.

#include <array>
#include <optional>
#include <string_view>

namespace pollwick {

enum class DirectAnalysisTab { activity, results, led, commands };

// The case names: "activity", "results", "led", "commands".
std::string_view rawValue(DirectAnalysisTab tab);
// The picker's items: "Activity", "Results", "LED Observation",
// "Command Information".
std::string_view title(DirectAnalysisTab tab);
std::optional<DirectAnalysisTab> directAnalysisTabFromRaw(std::string_view raw);
// Every tab, in the picker's order.
std::array<DirectAnalysisTab, 4> allDirectAnalysisTabs();

}  // namespace pollwick
