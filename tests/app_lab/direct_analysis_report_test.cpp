// The direct-analysis report: goldens (no runs, a last run without
// observations, hostile names and notes), read back by a GitHub-flavoured
// Markdown parser, and its counts under a German locale.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comma_locale.hpp"
#include "external_tools.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/direct_analysis_report.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "test_paths.hpp"
#include "text_files.hpp"

namespace pollwick::direct_analysis_report_test {
namespace fs = std::filesystem;

const Date created = Date::fromUnixSeconds(1'797'460'000);  // 2026-12-16 22:26:40 UTC

Date after(double seconds) { return Date{created.sinceReferenceDate + seconds}; }

std::string golden(const std::string& name) {
  std::string text = testing::fileText(testing::sourceDir() / "tests" / "app_lab" / "golden" / name);
  const std::string version = "{version}";
  if (const auto at = text.find(version); at != std::string::npos) text.replace(at, version.size(), appVersionText());
  return text;
}

DirectAnalysisSession session(std::string deviceName, std::string name) {
  return DirectAnalysisSession::make(*UUID::parse("11111111-2222-4333-8444-555555555555"), std::move(name), 0x1209,
                                     0x0001, std::move(deviceName), false, created);
}

ProbeStep step(std::string name, ProbeStepOutcome outcome, std::int32_t ioReturn, std::int64_t received) {
  ProbeStep s;
  s.name = std::move(name);
  s.outcome = outcome;
  s.ioReturn = ioReturn;
  s.received = received;
  return s;
}

InterfaceAccess interface(std::int64_t number, bool opened, std::string reason) {
  InterfaceAccess a;
  a.number = number;
  a.opened = opened;
  a.reason = std::move(reason);
  return a;
}

std::vector<StageResult> stages(std::string lastDetail) {
  return {{DirectStage::deviceDetected, StageState::yes, "1209:0001 is in sysfs."},
          {DirectStage::interfaceAccessible, StageState::yes, "Opened interface 0."},
          {DirectStage::standardRequestsAvailable, StageState::yes, "5 of 7 standard requests answered."},
          {DirectStage::inDataReceived, StageState::yes, "2 reads: 1 with data, 1 timed out."},
          {DirectStage::vendorProtocolUnknown, StageState::yes,
           "No documented or verified vendor command for 1209:0001 in Device Profiles."},
          {DirectStage::ledCommandCandidate, StageState::no, "No LED command candidate."},
          {DirectStage::ledCommandVerified, StageState::notTested, std::move(lastDetail)}};
}

// Two runs; the last one's steps have every outcome.
DirectAnalysisSession withRuns() {
  DirectAnalysisSession s = session("Widget", "Widget — Direct Analysis 1");
  s.runs.emplace_back(UUID::random(), after(60), DirectProbeOptions{}, ProbeDeviceIdentity{});
  DirectProbeRun last(UUID::random(), after(3600), {}, {});
  last.steps = {step("Cached configuration descriptor", ProbeStepOutcome::data, 0, 34),
                step("GET_DESCRIPTOR Device", ProbeStepOutcome::data, 0, 18),
                step("GET_DESCRIPTOR Device Qualifier", ProbeStepOutcome::stall, IOReturn::pipeStalled, 0),
                step("GET_STATUS Interface 1", ProbeStepOutcome::denied, IOReturn::exclusiveAccess, 0),
                step("GET_INTERFACE 0", ProbeStepOutcome::zeroLength, 0, 0),
                step("GET_DESCRIPTOR BOS", ProbeStepOutcome::notSupported, IOReturn::unsupported, 0),
                step("GET_STATUS Endpoint 0x81", ProbeStepOutcome::error, IOReturn::noDevice, 0),
                step("Bulk IN 0x81 read 1/2", ProbeStepOutcome::data, 0, 4096),
                step("Bulk IN 0x81 read 2/2", ProbeStepOutcome::timeout, IOReturn::timeout, 0)};
  last.interfaces = {interface(0, true, "Opened by Pollwick (exclusive while the probe runs)."),
                     interface(1, false, "Owned by usbhid. Linux doesn't let another client claim it.")};
  s.runs.push_back(last);
  return s;
}

// Outside text that would make links, a heading, table cells and new lines.
DirectAnalysisSession hostile() {
  DirectAnalysisSession s = session("a|b [x](javascript:alert(1))", "*Session* <b>");
  DirectProbeRun run(UUID::random(), after(5), {}, {});
  run.steps = {step("GET_DESCRIPTOR Device", ProbeStepOutcome::stall, IOReturn::pipeStalled, 0)};
  run.interfaces = {interface(0, false, "Owned by a|b\n# c.")};
  s.runs.push_back(run);
  s.observations = {
      LEDObservation{UUID::random(), after(1), LEDState::on, ObservationCause::afterHostCommand, ""},
      LEDObservation{UUID::random(), after(3661), LEDState::blinking, ObservationCause::deviceAutomatic,
                     "[link](http://x) | ![i](y)\r\n# not a heading"}};
  return s;
}

TEST(DirectAnalysisReport, Goldens) {
  const std::vector<StageResult> none;
  EXPECT_EQ(directAnalysisMarkdown(session("Widget", "Widget — Direct Analysis 1"), none, "en_US", "UTC"),
            golden("no_runs.md"));
  EXPECT_EQ(directAnalysisMarkdown(withRuns(), stages("No documented or verified LED command."), "en_US", "UTC"),
            golden("last_run.md"));
  EXPECT_EQ(directAnalysisMarkdown(hostile(), stages("[x](javascript:alert(1)), <i>Blink</i>"), "en_US", "UTC"),
            golden("hostile.md"));
}

// cmark-gfm with the table extension shows the outside text literally: no
// link, no heading, no extra cell.
TEST(DirectAnalysisReport, ReadByAGitHubFlavouredMarkdownParser) {
  const auto cmark = testing::findProgram("cmark-gfm");
  if (!cmark) {
    POLLWICK_SKIP_FOR_WANT("cmark-gfm is not installed");
  }
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  testing::writeFileText(folder.path() / "report.md",
                         directAnalysisMarkdown(hostile(), stages("[x](javascript:alert(1)), <i>Blink</i>"), "en_US",
                                                "UTC"));
  const auto [html, status] =
      testing::runCommand(cmark->string() + " -e table " + testing::shellQuoted((folder.path() / "report.md").string()));
  ASSERT_EQ(status, 0);
  EXPECT_NE(html.find("<h1>Direct Device Analysis — a|b [x](javascript:alert(1)) (1209:0001)</h1>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<li>Session: *Session* &lt;b&gt;</li>"), std::string::npos) << html;
  EXPECT_NE(html.find("<li>Interface 0: not opened — Owned by a|b # c.</li>"), std::string::npos) << html;
  EXPECT_NE(html.find("<strong>LED Command Verified</strong>: Not Tested — [x](javascript:alert(1)), "
                      "&lt;i&gt;Blink&lt;/i&gt;</li>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("Device's Own Behaviour — [link](http://x) | ![i](y)  # not a heading</li>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<a "), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // One table: its head and one row of four cells.
  EXPECT_NE(html.find("<tr>\n<td>GET_DESCRIPTOR Device</td>\n<td>STALL</td>\n<td>0xE000404F</td>\n<td>0</td>\n</tr>"),
            std::string::npos)
      << html;
  std::size_t headings = 0;
  for (auto at = html.find("<h"); at != std::string::npos; at = html.find("<h", at + 1)) {
    headings += html.compare(at, 3, "<hr") != 0 && html.compare(at, 5, "<head") != 0;
  }
  EXPECT_EQ(headings, 6u);  // the title, Status, Last Run, Interfaces, LED Observations, Limitations
}

// Dates follow the locale given; counts never do, whatever the process's.
TEST(DirectAnalysisReport, CountsStayPlainUnderAGermanLocale) {
  testing::CommaLocale german;
  const std::vector<StageResult> ladder = stages("No documented or verified LED command.");
  const std::string english = directAnalysisMarkdown(withRuns(), ladder, "en_US", "UTC");
  EXPECT_EQ(english, golden("last_run.md"));
  const std::string report = directAnalysisMarkdown(withRuns(), ladder, "de_DE", "UTC");
  EXPECT_NE(report.find("## Last Run (16.12.26, 23:26)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("| Bulk IN 0x81 read 1/2 | Data Received | 0x00000000 | 4096 |\n"), std::string::npos);
  EXPECT_NE(report.find("- Runs: 2\n"), std::string::npos);
  const auto heading = [](const std::string& text) {
    const auto at = text.find("## Last Run (");
    return text.substr(0, at) + text.substr(text.find('\n', at));
  };
  EXPECT_EQ(heading(report), heading(english));
}

}  // namespace pollwick::direct_analysis_report_test
