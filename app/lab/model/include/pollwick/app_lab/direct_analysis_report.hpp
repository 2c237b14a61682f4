#pragma once

// One direct-analysis session as a Markdown document for people to read: its
// identity, the stage results given, the steps and interfaces of its last
// run, the LED observations and the method's fixed limitations. Never a
// payload byte: a step gives its received byte count only.
//
// Text from devices and users (the device and session names, interface
// reasons, stage details, observation notes) is escaped so that it shows
// literally and stays in its line or table cell; the fixed texts are written
// as they are. Counts are plain decimal numbers whatever the locale. Pure:
// callable from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/probe_records/probe_records.hpp"

namespace pollwick {

// `locale` is an ICU locale name ("en_US", "de_DE"; empty: the default
// locale) for the dates: the last run's start as a short date and time, each
// observation's time of day with seconds. `timeZone` is an ICU zone id
// ("Europe/Berlin", "UTC"; empty: the system's zone).
std::string directAnalysisMarkdown(const DirectAnalysisSession& session, const std::vector<StageResult>& stages,
                                   std::string_view locale, std::string_view timeZone = {});

}  // namespace pollwick
