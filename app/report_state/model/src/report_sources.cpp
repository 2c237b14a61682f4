#include "pollwick/app_report_state/report_sources.hpp"

#include <fmt/format.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {
namespace {

struct ChoiceRow {
  ReportChoice value;
  std::string_view raw;
  std::string_view title;
  std::string_view source;  // empty: a platform text (below)
};

constexpr std::string_view captureSourceText = "From the live capture or a saved capture, for one device or all of them.";

constexpr auto choices = enumTable<ChoiceRow>({
    {ReportChoice::deviceAnalysis, "deviceAnalysis", "Device Analysis", ""},
    {ReportChoice::descriptor, "descriptor", "Descriptor",
     "From the bytes in Descriptor Analyzer, or descriptors read for a connected device."},
    {ReportChoice::communication, "communication", "Communication", captureSourceText},
    {ReportChoice::performance, "performance", "Performance", captureSourceText},
    {ReportChoice::diagnostic, "diagnostic", "Diagnostic",
     "From Capture Status: the live capture diagnostics of a connected device, with the evidence for each finding."},
    {ReportChoice::experiment, "experiment", "Experiment", "From a Command Discovery session and its analysis."},
    {ReportChoice::commandVerification, "commandVerification", "Command Verification",
     "From a device profile and its verification records."},
    {ReportChoice::testExecution, "testExecution", "Test Execution", ""},
});

}  // namespace

std::string_view rawValue(ReportChoice choice) { return choices.rawValue(choice); }
std::string_view title(ReportChoice choice) { return choices.title(choice); }

std::string_view sourceDescription(ReportChoice choice) {
  switch (choice) {
    case ReportChoice::deviceAnalysis:
      return PlatformTexts::text(PlatformTexts::Key::reportSourceDeviceAnalysis);
    case ReportChoice::testExecution:
      return PlatformTexts::text(PlatformTexts::Key::reportSourceTestExecution);
    default:
      return choices.row(choice).source;
  }
}

std::optional<ReportChoice> reportChoiceFromRaw(std::string_view raw) { return choices.fromRaw(raw); }
std::array<ReportChoice, 8> allReportChoices() { return choices.cases(); }

ReportKind reportKind(ReportChoice choice) {
  // The two lists differ in order: by name, never by position.
  const auto kind = reportKindFromRaw(rawValue(choice));
  if (!kind) std::terminate();  // the two enumerations name the same eight kinds
  return *kind;
}

std::string CaptureDeviceIdentity::vidPidText() const {
  if (!vendorID || !productID) return "VID:PID not in capture";
  return fmt::format("{:04X}:{:04X}", *vendorID, *productID);
}

}  // namespace pollwick
