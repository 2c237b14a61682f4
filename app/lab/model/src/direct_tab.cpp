#include "pollwick/app_lab/direct_tab.hpp"

#include "pollwick/core/enum_table.hpp"

namespace pollwick {
namespace {

constexpr auto directTabs = enumTable<DirectAnalysisTab>({
    {DirectAnalysisTab::activity, "activity", "Activity"},
    {DirectAnalysisTab::results, "results", "Results"},
    {DirectAnalysisTab::led, "led", "LED Observation"},
    {DirectAnalysisTab::commands, "commands", "Command Information"},
});

}  // namespace

std::string_view rawValue(DirectAnalysisTab tab) { return directTabs.rawValue(tab); }
std::string_view title(DirectAnalysisTab tab) { return directTabs.title(tab); }
std::optional<DirectAnalysisTab> directAnalysisTabFromRaw(std::string_view raw) { return directTabs.fromRaw(raw); }
std::array<DirectAnalysisTab, 4> allDirectAnalysisTabs() { return directTabs.cases(); }

}  // namespace pollwick
