#pragma once

// The Markdown and HTML forms of a report document, and the list of sections
// every renderer shows. Pure functions of their arguments, callable from any
// thread; none of them fails. They rely on the document's validation: every
// table has a column and rows as wide as its columns.

#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/markup_escaping.hpp"
#include "pollwick/core/report_document.hpp"

namespace pollwick::ReportRenderer {

// The sections every renderer shows, in order: "Summary" (only when the
// summary is not empty), the five information sections, then the document's
// own sections unchanged.
std::vector<ReportSection> reportSections(const ReportDocument& document);

// "Report Information", "Device", "Data Sources" (the table "data_sources"),
// "Measurement Conditions" and "Analysis Limitations".
std::vector<ReportSection> informationSections(const ReportDocument& document);

// The whole document as Markdown (report.md).
std::string markdown(const ReportDocument& document);

// One block as Markdown, ending in a line feed.
std::string markdownBlock(const ReportBlock& block);

// Outside text for Markdown and for HTML and SVG (core's one rule, shared
// with the discovery export).
using Markup::escapeHTML;
using Markup::escapeMarkdown;

// The whole document as one standalone HTML page (report.html): inline style
// sheet, charts as inline SVG.
std::string html(const ReportDocument& document);

// One block as HTML mark-up, ending in a line feed.
std::string htmlBlock(const ReportBlock& block);

}  // namespace pollwick::ReportRenderer
