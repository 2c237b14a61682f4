#pragma once

// The discovery report export without its widgets: the menu's texts, what
// the main thread gathers (the session, its latest report and shared
// pointers to its saved captures), the comparisons and the rendering that
// run on the Lab's worker once the file is chosen, the suggested file names
// and the console line written after the file was written.

#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/discovery_sessions/capture_diff.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick::discovery_pane {

namespace export_texts {
inline constexpr std::string_view menuTitle = "Export Report";
inline constexpr std::string_view policyPicker = "Payload Bytes";
inline constexpr std::string_view json = "JSON…";
inline constexpr std::string_view csv = "CSV…";
inline constexpr std::string_view markdown = "Markdown…";
inline constexpr std::string_view html = "HTML Report…";
}  // namespace export_texts

enum class ReportFormat { json, csv, markdown, html };

// "<name with each / written ->" followed by "-discovery.json",
// "-candidates.csv", "-discovery.md" or "-discovery.html".
std::string reportFileName(std::string_view sessionName, ReportFormat format);

// The policy as the menu, the report and the console name it: "No Payload
// Bytes (default)", "Host-to-Device Payloads Only", "All Payload Bytes".
std::string_view payloadPolicyTitle(PayloadExportPolicy policy);

// The texts the report prints, the policies named as above.
DiscoveryReportText reportText();

// "Exported the Command Discovery report (<title of the policy the
// document carries>)."
std::string exportedLine(PayloadExportPolicy effective);

// The baseline (the first baseline capture) against each experiment
// capture, in session order, for the captures whose transfers are held;
// none without the baseline's transfers.
std::vector<CaptureDiff> reportDifferences(const DiscoverySession& session, const Lab::CapturesByID& documents);

// What an export reads, gathered on the main thread: copies of the session
// and its report, shared pointers to the saved captures.
struct ReportExport {
  DiscoverySession session;
  DiscoveryReport report;
  Lab::CapturesByID documents;
  PayloadExportPolicy policy = PayloadExportPolicy::none;  // as requested
  std::string generator;                                   // "Pollwick <version>"

  // The policy the document will carry (a biometric session lowers `all`).
  PayloadExportPolicy effectivePolicy() const;
};

// Nothing without a current session or a report for it.
std::optional<ReportExport> gatherReportExport(const Lab& lab, PayloadExportPolicy policy);

// The comparisons, the document and its rendering; safe off the main
// thread. Throws what the JSON writer throws.
Bytes renderReport(const ReportExport& job, ReportFormat format);

}  // namespace pollwick::discovery_pane
