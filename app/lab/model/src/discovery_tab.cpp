#include "pollwick/app_lab/discovery_tab.hpp"

#include "pollwick/core/enum_table.hpp"

namespace pollwick {
namespace {

constexpr auto discoveryTabs = enumTable<CommandDiscoveryTab>({
    {CommandDiscoveryTab::timeline, "timeline", "Timeline"},
    {CommandDiscoveryTab::diff, "diff", "Diff"},
    {CommandDiscoveryTab::candidates, "candidates", "Candidates"},
    {CommandDiscoveryTab::patterns, "patterns", "Patterns"},
});

}  // namespace

std::string_view rawValue(CommandDiscoveryTab tab) { return discoveryTabs.rawValue(tab); }
std::string_view title(CommandDiscoveryTab tab) { return discoveryTabs.title(tab); }
std::optional<CommandDiscoveryTab> commandDiscoveryTabFromRaw(std::string_view raw) { return discoveryTabs.fromRaw(raw); }
std::array<CommandDiscoveryTab, 4> allCommandDiscoveryTabs() { return discoveryTabs.cases(); }

}  // namespace pollwick
