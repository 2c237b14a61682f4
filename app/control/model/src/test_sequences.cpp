#include "pollwick/app_control/test_sequences.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::sequences {

std::string runningText(std::string_view sequenceName) { return fmt::format("Running {}", sequenceName); }
std::string stepsText(std::size_t count) { return countedText(static_cast<std::int64_t>(count), "step", "steps"); }
std::string historyHeader(std::size_t count) {
  return "History (" + countedText(static_cast<std::int64_t>(count), "run", "runs") + ")";
}
std::string sentFailedText(std::int64_t sent, std::int64_t failed) {
  return fmt::format("{} sent, {} failed", sent, failed);
}

namespace {

std::string outcomeTitle(TestRunResult::Outcome outcome) { return std::string(title(outcome)); }

}  // namespace

Sidebar sidebar(const Lab& lab) {
  Sidebar out;
  for (const TestSequence& s : lab.sequences()) {
    const DeviceProfile* profile = lab.profile(s.profileID);
    out.sequences.push_back(SidebarRow{
        TestAutomationItem::sequence(s.id), s.name,
        fmt::format("{} \u00b7 {}", profile ? std::string_view(profile->name) : missingProfile, stepsText(s.steps.size())),
        false, std::nullopt});
  }
  const auto& runs = lab.runs();
  for (std::size_t i = 0; i < runs.size() && i < maximumResultRows; ++i) {
    const TestRunResult& r = runs[i].result;
    out.results.push_back(SidebarRow{TestAutomationItem::run(r.id),
                                     fmt::format("{} \u00b7 {}", r.sequenceName, outcomeTitle(r.outcome)), {},
                                     r.outcome != TestRunResult::Outcome::passed, r.startedAt});
  }
  const auto& entries = lab.testHistory().entries;
  if (!entries.empty()) out.historyTitle = historyHeader(entries.size());
  for (std::size_t shown = 0; shown < entries.size() && shown < maximumHistoryRows; ++shown) {
    const auto& e = entries[entries.size() - 1 - shown];
    std::string caption = fmt::format(" \u00b7 {}", sentFailedText(e.commandsSent, e.failedCommands));
    if (e.stopReason) caption += fmt::format(" \u00b7 {}", title(e.stopReason->code));
    out.history.push_back(SidebarRow{TestAutomationItem::history(e.id),
                                     fmt::format("{} \u00b7 {}", e.sequenceName, outcomeTitle(e.outcome)),
                                     std::move(caption), false, e.startedAt});
  }
  return out;
}

TopBar topBar(const AppModel& model) {
  const Lab& lab = model.lab();
  const auto& running = lab.runningSequence();
  if (running) {
    const auto& all = lab.sequences();
    const auto it = std::find_if(all.begin(), all.end(), [&](const TestSequence& s) { return s.id == *running; });
    if (it != all.end()) {
      const auto& device = lab.runDeviceID();
      return TopBar{true, runningText(it->name), device && !model.deviceWithRegistryID(*device).has_value()};
    }
  }
  return TopBar{false, std::string(noTestRunning), false};
}

Detail resolve(const Lab& lab, const std::optional<TestAutomationItem>& selection) {
  Detail out;
  if (!selection) return out;
  if (selection->kind == TestAutomationItem::Kind::sequence) {
    for (const TestSequence& s : lab.sequences()) {
      if (s.id == selection->id) {
        out.kind = Detail::Kind::sequence;
        out.sequence = &s;
        return out;
      }
    }
    return out;
  }
  for (const StoredTestRun& r : lab.runs()) {
    if (r.result.id == selection->id) {
      out.kind = Detail::Kind::run;
      out.run = &r;
      return out;
    }
  }
  for (const auto& e : lab.testHistory().entries) {
    if (e.id == selection->id) {
      out.kind = Detail::Kind::history;
      out.entry = &e;
      return out;
    }
  }
  return out;
}

bool canDelete(const Lab& lab, const std::optional<TestAutomationItem>& selection) {
  if (!selection) return false;
  switch (selection->kind) {
    case TestAutomationItem::Kind::sequence:
      return lab.runningSequence() != selection->id;
    case TestAutomationItem::Kind::run:
      return true;
    case TestAutomationItem::Kind::history:
      return false;
  }
  return false;
}

void deleteItem(Lab& lab, const TestAutomationItem& item) {
  switch (item.kind) {
    case TestAutomationItem::Kind::sequence:
      lab.deleteSequence(item.id);
      break;
    case TestAutomationItem::Kind::run:
      lab.deleteRun(item.id);
      break;
    case TestAutomationItem::Kind::history:
      break;
  }
}

void openTestExecutionReport(AppModel& model, const UUID& runID) {
  model.lab().reports.apply(ReportSourceRequest::testRun(runID));
  model.selection.set(WorkspaceSelection::of(WorkspaceSelection::Kind::reports));
}

std::vector<const DeviceProfile*> profileChoices(const Lab& lab) {
  std::vector<const DeviceProfile*> out;
  std::set<UUID> seen;
  auto add = [&](const DeviceProfile* p) {
    if (seen.insert(p->id).second) out.push_back(p);
  };
  for (const DeviceProfile& p : lab.profiles()) add(&p);
  for (const DeviceProfile* p : lab.extensionProfiles()) add(p);
  for (const DeviceProfile& p : lab.builtInProfiles()) add(&p);
  return out;
}

TestSequence newSequence(const UUID& profileID) {
  return TestSequence::make(UUID::random(), std::string(newSequenceName), profileID, {}, true, 600);
}

TestAutomationItem createSequence(Lab& lab, const UUID& profileID) {
  TestSequence s = newSequence(profileID);
  const UUID id = s.id;
  lab.saveSequence(std::move(s));
  return TestAutomationItem::sequence(id);
}

RunLogRow runLogRow(const TestLogEntry& entry) {
  std::string level(rawValue(entry.level));
  std::transform(level.begin(), level.end(), level.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
  return RunLogRow{fmt::format("{:8.3f}", entry.time), entry.stepIndex ? fmt::format("#{}", *entry.stepIndex + 1) : "",
                   std::move(level), entry.message};
}

std::string stopReasonText(const TestStopReason& reason) {
  std::string out(title(reason.code));
  if (reason.stepIndex) out += fmt::format(" \u00b7 step {}", *reason.stepIndex + 1);
  if (!reason.detail.empty()) out += fmt::format(" \u2014 {}", reason.detail);
  return out;
}

std::string historyStopReasonText(const TestStopReason& reason) {
  std::string out(title(reason.code));
  if (!reason.detail.empty()) out += fmt::format(" \u2014 {}", reason.detail);
  return out;
}

std::string durationText(const Date& started, const Date& finished) {
  return fmt::format("{:.3f} s", finished.sinceReferenceDate - started.sinceReferenceDate);
}

std::string durationText(const TestRunResult& result) {
  if (result.duration) return fmt::format("{:.3f} s", *result.duration);
  return durationText(result.startedAt, result.finishedAt);
}

std::string profileText(std::string_view name, std::int64_t revision) {
  return fmt::format("{} (rev {})", name, revision);
}

std::vector<device_texts::Fact> runFacts(const StoredTestRun& run, const DateText& date) {
  const TestRunResult& r = run.result;
  return {
      {std::string(sequenceLabel), r.sequenceName, {}},
      {std::string(profileLabel), profileText(r.profileName, r.profileRevision), {}},
      {std::string(deviceLabel), r.deviceLabel, {}},
      {std::string(startedLabel), date(r.startedAt), {}},
      {std::string(durationLabel), durationText(r), {}},
      {std::string(commandsSentLabel), fmt::format("{}", r.commandsSent), {}},
      {std::string(madeByLabel), run.generator, {}},
  };
}

std::vector<device_texts::Fact> historyFacts(const TestExecutionHistory::Entry& e, const DateText& date) {
  return {
      {std::string(sequenceLabel), e.sequenceName, {}},
      {std::string(profileLabel), profileText(e.profileName, e.profileRevision), {}},
      {std::string(deviceLabel), e.deviceLabel, {}},
      {std::string(startedLabel), date(e.startedAt), {}},
      {std::string(commandsSentLabel), fmt::format("{}", e.commandsSent), {}},
      {std::string(failedCommandsLabel), fmt::format("{}", e.failedCommands), {}},
  };
}

std::string resultFileName(const TestRunResult& result) {
  return safeFileBaseName(result.sequenceName) + "-result.json";
}
std::string reportFileName(const TestRunResult& result) {
  return safeFileBaseName(result.sequenceName) + "-report.txt";
}
std::string projectFileName(const TestRunResult& result) {
  return fmt::format("{}-{}.testresult.json", safeFileBaseName(result.sequenceName), result.id.text().substr(0, 8));
}
std::string projectDisplayName(const TestRunResult& result) {
  return fmt::format("{} \u2014 {}", result.sequenceName, title(result.outcome));
}

}  // namespace pollwick::sequences
