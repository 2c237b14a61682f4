#pragma once

// What the Report Studio page does with the studio state: building the
// report and rendering its PDF, the page-size and kind changes, a request
// left by another page, and the texts the page shows for them. The page
// keeps nothing itself: everything lives in `Lab::reports`, so leaving the
// page keeps a build or a render running, and its result lands in the state.
//
// Main-thread only. The PDF is drawn on the state's `render` task, from a
// copy of the report and the page size taken when the render starts.

#include <optional>
#include <string>

#include "pollwick/app_reports/report_maker.hpp"

namespace pollwick::ReportStudio {

// Whether "Build Report" is on: no build runs and the chosen kind has a
// source to build from.
bool canBuild(const AppModel& model, const ReportStudioState& state, std::string_view generator);

// Builds the chosen kind's report: `building` on and the error cleared (the
// report and PDF shown stay until the result comes), then either the report
// and its PDF rendered, "Built <title> (<n> pages)." in the console and
// `building` off once the render has ended; or, on failure, no report, no
// PDF, the error's message under the button and `building` off. Nothing
// while a build runs.
void buildReport(AppModel& model, ReportStudioState& state, const ReportMaking& making);

// Renders `report` at `pageSize` into `pdf` on the state's task; a failed
// render clears `pdf` and says "The PDF couldn't be made.". Nothing without
// a report.
void renderPDF(AppModel& model, ReportStudioState& state);

// The "Page Size" picker: stores the size and, when it changed, renders the
// built report again (no new build).
void choosePageSize(AppModel& model, ReportStudioState& state, ReportPageSize size);

// The "Report Type" picker: stores the kind and discards the built report,
// its PDF and the error.
void chooseKind(ReportStudioState& state, ReportChoice choice);

// The page coming on screen: a waiting request is taken (once) and applied.
void applyPendingRequest(ReportStudioState& state);

// A failed build's message: a validation failure in the studio's words,
// any other failure's own description.
std::string buildErrorMessage(const std::exception_ptr& failure);

// "Built <title> (<n> pages)."
std::string builtLine(std::string_view title, int pages);
// The preview header's right side: "<n> pages · A4".
std::string pagesText(int pages, ReportPageSize size);

inline constexpr std::string_view pdfFailedText = "The PDF couldn't be made.";

}  // namespace pollwick::ReportStudio
