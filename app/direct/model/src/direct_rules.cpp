#include "pollwick/app_direct/direct_rules.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::direct_pane {

using PlatformTexts::Key;

std::string_view emptyMessage() { return PlatformTexts::text(Key::directEmptyMessage); }
std::string_view checkNextTitle() { return PlatformTexts::text(Key::directCheckNextTitle); }

std::string trashMessage(std::string_view sessionName) {
  return fmt::format("{}: its runs and LED observations are removed. Command Discovery sessions it fed are kept.",
                     sessionName);
}

ToolbarState toolbarState(const ToolbarInputs& in) {
  ToolbarState out;
  out.showsStart = !in.running;
  out.startEnabled = !in.running && in.hasSession && in.deviceConnected;
  out.optionsEnabled = !in.running;
  out.sendEnabled = in.hasSession && in.hasRuns;
  out.exportEnabled = in.hasSession && in.hasRuns;
  out.saveEnabled = in.hasSession;
  return out;
}

std::string markdownFileName(const DirectAnalysisSession& session) {
  std::string vidPid = session.vidPidText();
  std::replace(vidPid.begin(), vidPid.end(), ':', '-');
  return "direct-analysis-" + vidPid + ".md";
}

std::string sessionFileName() { return "direct-analysis." + std::string(DirectAnalysisSession::fileExtension); }

ConsoleLine saveLine(std::string_view sessionName, const std::optional<std::string>& failure) {
  if (failure) return ConsoleLine{true, fmt::format("Couldn't save {}: {}", sessionName, *failure)};
  return ConsoleLine{false, fmt::format("Saved {}.", sessionName)};
}

std::vector<SidebarSession> sidebarSessions(const std::vector<DirectAnalysisSession>& sessions) {
  std::vector<SidebarSession> out;
  out.reserve(sessions.size());
  for (const DirectAnalysisSession& s : sessions) {
    out.push_back(SidebarSession{
        s.id, s.name,
        fmt::format("{} · {} · {}", s.vidPidText(), countedText(static_cast<std::int64_t>(s.runs.size()), "run", "runs"),
                    countedText(static_cast<std::int64_t>(s.observations.size()), "observation", "observations"))});
  }
  return out;
}

HeaderState headerState(const DirectAnalysisSession& session, bool connected) {
  HeaderState out;
  out.symbol = connected ? "cable.connector" : "cable.connector.slash";
  out.symbolTone = connected ? Tone::green : Tone::secondary;
  out.title = session.deviceName;
  out.subtitle = session.vidPidText() + " · " + (connected ? "Connected" : "Not connected");
  out.biometric = session.isBiometricDevice;
  if (const DirectProbeRun* last = session.lastRun()) out.lastRun = last->startedAt;
  return out;
}

std::string lastRunText(std::string_view date) { return fmt::format("Last run {}", date); }

std::vector<LadderCell> ladderCells(const std::vector<StageResult>& stages) {
  std::vector<LadderCell> out;
  out.reserve(stages.size());
  for (const StageResult& r : stages) {
    LadderCell cell{"circle.dotted", Tone::secondary, std::string(title(r.stage)), r.detail};
    const bool inverted = r.stage == DirectStage::vendorProtocolUnknown;
    if (r.state == StageState::yes) {
      cell.symbol = inverted ? "questionmark.circle.fill" : "checkmark.circle.fill";
      cell.tone = inverted ? Tone::orange : Tone::green;
    } else if (r.state == StageState::no) {
      cell.symbol = inverted ? "checkmark.circle.fill" : "xmark.circle";
      cell.tone = inverted ? Tone::green : Tone::secondary;
    }
    out.push_back(std::move(cell));
  }
  return out;
}

Tone outcomeTone(ProbeStepOutcome outcome) {
  if (answered(outcome)) return Tone::primary;
  switch (outcome) {
    case ProbeStepOutcome::timeout:
    case ProbeStepOutcome::stall:
      return Tone::orange;
    default:
      return Tone::red;
  }
}

std::vector<StepRow> stepRows(const DirectProbeRun& run) {
  std::vector<StepRow> out;
  out.reserve(run.steps.size());
  for (const ProbeStep& s : run.steps) {
    StepRow row;
    row.id = s.id;
    row.step = s.name;
    row.method = std::string(title(s.kind));
    row.result = std::string(title(s.outcome));
    row.resultTone = outcomeTone(s.outcome);
    row.bytes = s.kind == ProbeStepKind::osCache ? fmt::format("{}", s.received)
                                                 : fmt::format("{} / {}", s.received, s.requested);
    // The status code stays in the documents; a person reads what it means.
    if (s.ioReturn != 0) row.status = s.reason.empty() ? std::string(USBAccessError::meaning(s.ioReturn)) : s.reason;
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<InterfaceBlock> interfaceBlocks(const DirectProbeRun& run) {
  std::vector<InterfaceBlock> out;
  for (const InterfaceAccess& i : run.interfaces) {
    InterfaceBlock block;
    block.title = fmt::format("Interface {}", i.number);
    if (i.interfaceClass) block.title += fmt::format(" · Class 0x{:02X}", *i.interfaceClass);
    block.opened = i.opened;
    block.reason = i.reason;
    if (!i.owners.empty()) {
      block.owners = PlatformTexts::fill(Key::directKernelDriverOwners, fmt::format("{}", fmt::join(i.owners, ", ")));
    }
    if (!i.pipes.empty()) {
      std::vector<std::string> pipes;
      for (const ProbePipe& p : i.pipes) {
        pipes.push_back(fmt::format("0x{:02X} {} {}", p.address, title(p.type), p.maxPacketSize));
      }
      block.pipes = fmt::format("{}", fmt::join(pipes, " · "));
    }
    out.push_back(std::move(block));
  }
  return out;
}

namespace {

bool stageIs(const DirectProbeRun& run, DirectStage stage, StageState state) {
  const std::optional<StageResult> result = run.stageResult(stage);
  return result && result->state == state;
}

}  // namespace

std::vector<std::string> unknownSentences(const DirectProbeRun& run) {
  std::vector<std::string> out;
  if (!stageIs(run, DirectStage::inDataReceived, StageState::yes)) {
    out.emplace_back("No IN data was received, so the response format of the device is unknown.");
  }
  out.emplace_back("The vendor protocol (commands on Bulk OUT and their responses) can't be learned from standard "
                   "requests.");
  out.emplace_back(DiscoveryReport::ledDataInsufficientMessage);
  for (std::string& limitation : DirectProbe::standardLimitations()) out.push_back(std::move(limitation));
  return out;
}

std::vector<std::string> checkNextSentences(const DirectProbeRun& run) {
  std::vector<std::string> out;
  out.emplace_back("Unplug and reconnect the device while this session is open, and record whether the LED changes "
                   "on connection (LED Observation → cause: USB Power / Connection).");
  out.emplace_back("Run the analysis several times and compare: a device that answers the same way each time is "
                   "behaving consistently.");
  if (stageIs(run, DirectStage::interfaceAccessible, StageState::no)) {
    out.emplace_back(PlatformTexts::text(Key::directQuitOtherAppsAdvice));
  }
  if (stageIs(run, DirectStage::inDataReceived, StageState::no)) {
    out.emplace_back("Try a longer read timeout in Probe Options. A silent IN pipe usually means the device waits for "
                     "a command.");
  }
  out.emplace_back("Add documented commands with their source (manual, SDK) to Device Profiles; only documented or "
                   "verified commands can be sent from Device Control Studio.");
  return out;
}

}  // namespace pollwick::direct_pane
