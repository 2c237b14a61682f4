#include "pollwick/reporting/test_reports.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::TestReports {

namespace {

std::string upperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string profileText(const TestRunResult& result) {
  return fmt::format("{} (revision {})", result.profileName, result.profileRevision);
}

// The step's title; a command step, which names its command only through a
// profile the report is not given, shows the command's id.
std::string actionText(const TestStep& step) {
  if (const auto* command = std::get_if<TestStep::Command>(&step.kind)) {
    return "Send command " + command->commandID.text();
  }
  return step.title(nullptr);
}

}  // namespace

double runDuration(const TestRunResult& result) {
  const double seconds = result.log.empty() ? result.finishedAt.sinceReferenceDate - result.startedAt.sinceReferenceDate
                                            : result.log.back().time;
  // NaN and negative values (a wall clock set back) both become 0.
  return seconds > 0 ? seconds : 0.0;
}

std::string stopReasonText(const TestStopReason& reason) {
  std::string text(title(reason.code));
  if (reason.stepIndex) text += fmt::format(" (step {})", *reason.stepIndex + 1);
  if (!reason.detail.empty()) text += " \u2014 " + reason.detail;
  return text;
}

std::string textReport(const TestRunResult& result) {
  std::string out = "Pollwick test report\n";
  // Values and messages hold device and user text: each stays on its line.
  const auto line = [&out](std::string_view label, std::string_view value) {
    out.append(label).append(visibleText(value)).push_back('\n');
  };
  line("Sequence: ", result.sequenceName);
  line("Profile: ", profileText(result));
  line("Device: ", result.deviceLabel);
  line("Started: ", iso8601(result.startedAt));
  line("Duration: ", fmt::format("{:.3f} s", runDuration(result)));
  line("Outcome: ", title(result.outcome));
  line("Commands sent: ", fmt::format("{}", result.commandsSent));
  if (result.stopReason) line("Stop reason: ", stopReasonText(*result.stopReason));
  out.push_back('\n');
  for (const auto& entry : result.log) {
    out += fmt::format("{:9.3f}  ", entry.time);
    out += entry.stepIndex ? fmt::format("step {}  ", *entry.stepIndex + 1) : std::string(8, ' ');
    out += upperCase(rawValue(entry.level));
    out += "  ";
    out += visibleText(entry.message);
    out.push_back('\n');
  }
  return out;
}

std::vector<std::string> commandResultRow(std::size_t index, const CommandResult& result) {
  std::string check = "no expectation";
  if (result.responseMatched) check = *result.responseMatched ? "match" : "no match";
  std::string response;
  if (result.response) {
    const ByteSpan bytes(*result.response);
    response = Hex::string(bytes.first(std::min<std::size_t>(bytes.size(), 16)), " ");
  }
  return {fmt::format("{}", index + 1),
          result.commandName,
          iso8601(result.date),
          std::string(title(result.status)),
          result.statusCode ? fmt::format("0x{:X}", static_cast<std::uint64_t>(*result.statusCode)) : std::string(),
          result.duration ? fmt::format("{:.2f}", *result.duration * 1000) : std::string("not measured"),
          std::move(check),
          std::move(response)};
}

ReportDocument reportDocument(const TestRunResult& result, const TestSequence& sequence, ReportDeviceInfo device,
                              std::vector<ReportFact> measurementConditions, std::string pollwickVersion,
                              std::vector<std::string> limitations) {
  const double duration = runDuration(result);

  std::vector<ReportFact> run = {
      {"Sequence", sequence.name},
      {"Profile", profileText(result)},
      {"Device label", result.deviceLabel},
      {"Started", iso8601(result.startedAt)},
      {"Duration", fmt::format("{:.3f} s", duration)},
      {"Outcome", std::string(title(result.outcome))},
      {"Commands sent", fmt::format("{}", result.commandsSent)},
      {"Stop on error", sequence.stopOnError ? "Yes" : "No"},
  };
  if (result.stopReason) run.push_back({"Stop reason", stopReasonText(*result.stopReason)});

  std::vector<std::vector<std::string>> stepRows;
  stepRows.reserve(sequence.steps.size());
  for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
    const TestStep& step = sequence.steps[i];
    stepRows.push_back({fmt::format("{}", i + 1), actionText(step),
                        step.timeoutMs < 1 ? std::string("default") : fmt::format("{} ms", step.timeoutMs), step.note});
  }

  std::vector<std::vector<std::string>> resultRows;
  resultRows.reserve(result.results.size());
  ReportSeries durations{"Duration", {}, {}};
  for (std::size_t i = 0; i < result.results.size(); ++i) {
    const CommandResult& r = result.results[i];
    resultRows.push_back(commandResultRow(i, r));
    // A chart holds finite values only; a duration without one is left out.
    if (r.duration && std::isfinite(*r.duration * 1000)) {
      durations.x.push_back(static_cast<double>(i + 1));
      durations.y.push_back(*r.duration * 1000);
    }
  }
  std::vector<ReportBlock> resultBlocks;
  resultBlocks.push_back(ReportBlock::table({"command_results",
                                             {},
                                             {"#", "Command", "Time", "Status", "Status code", "Duration (ms)",
                                              "Response check", "Response (first 16 bytes)"},
                                             std::move(resultRows),
                                             {}}));
  if (durations.x.size() >= 2) {
    resultBlocks.push_back(ReportBlock::chart(
        {"command_durations", "Command duration", "Command number", "Duration (ms)", {std::move(durations)}}));
  }

  // std::map keeps the keys in byte order: "Step 10 …" before "Step 2 …".
  std::vector<std::vector<std::string>> confirmationRows;
  for (const auto& [key, answer] : result.confirmations) confirmationRows.push_back({key, answer ? "Yes" : "No"});

  std::vector<std::vector<std::string>> logRows;
  logRows.reserve(result.log.size());
  for (const auto& entry : result.log) {
    logRows.push_back({fmt::format("{:.3f}", entry.time),
                       entry.stepIndex ? fmt::format("{}", *entry.stepIndex + 1) : std::string(),
                       std::string(rawValue(entry.level)), entry.message});
  }

  std::vector<ReportSection> sections;
  sections.push_back({"Run", {ReportBlock::facts(std::move(run))}});
  sections.push_back({"Steps", {ReportBlock::table({"steps", {}, {"Step", "Action", "Timeout", "Note"},
                                                    std::move(stepRows), {}})}});
  sections.push_back({"Command Results", std::move(resultBlocks)});
  sections.push_back({"Confirmations", {ReportBlock::table({"confirmations", {}, {"Question", "Answer"},
                                                            std::move(confirmationRows), {}})}});
  sections.push_back({"Log", {ReportBlock::table({"log", {}, {"Time (s)", "Step", "Level", "Message"},
                                                  std::move(logRows), {}})}});

  std::vector<std::string> allLimitations = {
      "Results are what the executor reported for each command. Pollwick's runner doesn't observe the device "
      "directly.",
      "A command that timed out or was with the executor at an emergency stop may or may not have reached the "
      "device."};
  if (!result.confirmations.empty()) {
    allLimitations.emplace_back("Confirmations are the operator's answers; they weren't measured.");
  }
  allLimitations.insert(allLimitations.end(), std::make_move_iterator(limitations.begin()),
                        std::make_move_iterator(limitations.end()));

  ReportDataSource source{
      "Test run", sequence.name, std::nullopt,
      fmt::format("run {}, {}", result.id.text(),
                  countedText(static_cast<std::int64_t>(result.log.size()), "log entry", "log entries"))};
  std::string summary = fmt::format("{}. {} sent in {:.3f} s.", title(result.outcome), countedText(result.commandsSent, "command", "commands"),
                                    duration);
  return ReportDocument::make(UUID::random(), ReportKind::testExecution, "Test Execution \u2014 " + sequence.name,
                              result.finishedAt, std::move(pollwickVersion), {std::move(source)},
                              std::move(measurementConditions), std::move(device), std::move(allLimitations),
                              std::move(summary), std::move(sections));
}

}  // namespace pollwick::TestReports
