#pragma once

// The result tabs of the command discovery workspace. The Lab keeps the one
// shown, so the type lives here: the views depend on the Lab, never the
// reverse.

#include <array>
#include <optional>
#include <string_view>

namespace pollwick {

enum class CommandDiscoveryTab { timeline, diff, candidates, patterns };

// The case names: "timeline", "diff", "candidates", "patterns".
std::string_view rawValue(CommandDiscoveryTab tab);
// The picker's items: "Timeline", "Diff", "Candidates", "Patterns".
std::string_view title(CommandDiscoveryTab tab);
std::optional<CommandDiscoveryTab> commandDiscoveryTabFromRaw(std::string_view raw);
// Every tab, in the workspace's order.
std::array<CommandDiscoveryTab, 4> allCommandDiscoveryTabs();

}  // namespace pollwick
