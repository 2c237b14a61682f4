#include "pollwick/app_remote_host/remote_files.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::remote_host {

namespace {

constexpr std::string_view dot = " \u00B7 ";
constexpr std::string_view dash = " \u2014 ";
constexpr std::string_view captureStatusPrefix = "Capture Status \u2014 ";

struct KindWord {
  RemoteFileKind kind;
  std::string_view word;
};
constexpr std::array<KindWord, 7> kindWords{{
    {RemoteFileKind::capture, "capture"},
    {RemoteFileKind::profile, "profile"},
    {RemoteFileKind::discoverySession, "discovery"},
    {RemoteFileKind::directSession, "direct"},
    {RemoteFileKind::project, "project"},
    {RemoteFileKind::captureStatus, "status"},
    {RemoteFileKind::testResult, "result"},
}};

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Four upper- or lower-case hex digits; none for anything else ("????").
std::optional<std::uint16_t> hex16(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string damagedProjectText(std::size_t problems) {
  return fmt::format("The project is damaged on the computer ({}). Open it on the computer to repair it first.",
                     countedText(static_cast<std::int64_t>(problems), "problem", "problems"));
}

std::string unsafeProjectPathText(std::string_view path) {
  return "The project has an unsafe path: " + std::string(path) + ".";
}

std::string captureDownloadLine(std::string_view client, std::string_view capture) {
  return fmt::format("Remote Lab: {} downloads the capture {}.", client, capture);
}

std::string projectDownloadLine(std::string_view client, std::string_view project) {
  return fmt::format("Remote Lab: {} downloads the project {}.", client, project);
}

const std::array<RemoteFileKind, 7>& offeredFileKinds() {
  static const std::array<RemoteFileKind, 7> kinds = [] {
    std::array<RemoteFileKind, 7> out{};
    for (std::size_t i = 0; i < kindWords.size(); ++i) out[i] = kindWords[i].kind;
    return out;
  }();
  return kinds;
}

std::string_view fileIDWord(RemoteFileKind kind) {
  for (const KindWord& k : kindWords) {
    if (k.kind == kind) return k.word;
  }
  return {};
}

std::string fileID(RemoteFileKind kind, std::string_view key) {
  return std::string(fileIDWord(kind)) + ":" + std::string(key);
}

std::optional<FileIDParts> parseFileID(std::string_view id) {
  const std::size_t start = id.find_first_not_of(':');
  if (start == std::string_view::npos) return std::nullopt;
  id.remove_prefix(start);
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos || colon + 1 == id.size()) return std::nullopt;
  const std::string_view word = id.substr(0, colon);
  for (const KindWord& k : kindWords) {
    if (k.word == word) return FileIDParts{k.kind, std::string(id.substr(colon + 1))};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> registryIDFromKey(std::string_view key) {
  if (key.empty() || key.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

// ---- Catalogue entries ----

namespace {

// An entry's id, kind and name: what every kind's entry begins with.
RemoteFileEntry entryOf(RemoteFileKind kind, std::string_view key, std::string name) {
  RemoteFileEntry e;
  e.id = fileID(kind, key);
  e.kind = kind;
  e.name = std::move(name);
  return e;
}

}  // namespace

RemoteFileEntry captureEntry(const CaptureDocument& capture, bool payloadsShared) {
  RemoteFileEntry e = entryOf(RemoteFileKind::capture, capture.id.text(), capture.name);
  e.detail = countedText(static_cast<std::int64_t>(capture.events.size()), "transfer", "transfers") + std::string(dot) + std::string(title(capture.role));
  if (!payloadsShared) e.detail += std::string(dot) + "payload bytes withheld";
  e.modifiedAt = capture.createdAt;
  e.itemCount = static_cast<std::int64_t>(capture.events.size());
  return e;
}

RemoteFileEntry profileEntry(const DeviceProfile& profile) {
  RemoteFileEntry e = entryOf(RemoteFileKind::profile, profile.id.text(), profile.name);
  e.detail = profile.vidPidText() + std::string(dot) + countedText(static_cast<std::int64_t>(profile.commands.size()), "command", "commands");
  e.itemCount = static_cast<std::int64_t>(profile.commands.size());
  return e;
}

RemoteFileEntry discoveryEntry(const DiscoverySession& session) {
  RemoteFileEntry e = entryOf(RemoteFileKind::discoverySession, session.id.text(), session.name);
  e.detail = countedText(static_cast<std::int64_t>(session.captures.size()), "capture", "captures") + std::string(dot) +
             countedText(static_cast<std::int64_t>(session.events.size()), "observation", "observations");
  e.modifiedAt = session.modifiedAt;
  return e;
}

RemoteFileEntry directEntry(const DirectAnalysisSession& session) {
  RemoteFileEntry e = entryOf(RemoteFileKind::directSession, session.id.text(), session.name);
  e.detail = session.vidPidText() + std::string(dot) + countedText(static_cast<std::int64_t>(session.runs.size()), "run", "runs") + std::string(dot) +
             countedText(static_cast<std::int64_t>(session.observations.size()), "observation", "observations");
  e.modifiedAt = session.modifiedAt;
  return e;
}

RemoteFileEntry projectEntry(const ProjectListing& listing, bool payloadsShared) {
  RemoteFileEntry e = entryOf(RemoteFileKind::project, listing.url.filename().string(), listing.title);
  e.detail = countedText(listing.itemCount, "item", "items");
  e.modifiedAt = listing.modifiedAt;
  e.itemCount = listing.itemCount;
  e.unavailableReason = payloadsShared ? listing.problem : std::optional<std::string>(projectsNeedPayloadsText);
  return e;
}

RemoteFileEntry captureStatusEntry(const USBDevice& device, Date now) {
  RemoteFileEntry e = entryOf(RemoteFileKind::captureStatus, std::to_string(device.id), captureStatusTitle(device));
  e.detail = device.vidPidText();
  e.modifiedAt = now;
  return e;
}

RemoteFileEntry resultEntry(const TestRunResult& result) {
  RemoteFileEntry e = entryOf(RemoteFileKind::testResult, result.id.text(), result.sequenceName);
  e.detail = std::string(title(result.outcome)) + std::string(dot) + result.deviceLabel;
  e.modifiedAt = result.finishedAt;
  return e;
}

bool offersCaptureStatus(const USBDevice& device) {
  const auto* deviceClass = device.deviceClass.get();
  return !deviceClass || *deviceClass != 9;
}

// ---- Withholding ----

bool BiometricIdentities::contains(std::string_view captureKey) const {
  // The location after the last "@" never holds one; a serial number may.
  const std::size_t at = captureKey.rfind('@');
  const std::string_view identity = at == std::string_view::npos ? captureKey : captureKey.substr(0, at);
  if (marked.contains(std::string(identity))) return true;
  const std::string_view vidPid = identity.substr(0, identity.find('#'));
  if (vidPid.size() != 9 || vidPid[4] != ':') return false;
  const auto vendor = hex16(vidPid.substr(0, 4));
  const auto product = hex16(vidPid.substr(5, 4));
  return vendor && product && profiles.contains({*vendor, *product});
}

OutgoingCapture outgoingCapture(const CaptureDocument& capture, bool payloadsShared,
                                const BiometricIdentities& biometric) {
  OutgoingCapture out{capture, !payloadsShared};
  for (TransferPointer& event : out.document.events) {
    if (!event || !event->payload.capturedPayload()) continue;
    const bool isBiometric = biometric.contains(event->deviceKey.view());
    if (!isBiometric && payloadsShared) continue;
    TransferEvent changed = *event;
    changed.payload = PayloadState::withheld(isBiometric ? biometricReason : notSharedReason);
    event = std::make_shared<const TransferEvent>(std::move(changed));
    out.withheld = true;
  }
  if (!payloadsShared) out.document.notes.emplace_back(payloadsWithheldNotesLine);
  return out;
}

DirectAnalysisSession withholdSessionPayloads(DirectAnalysisSession session, std::string_view reason) {
  for (DirectProbeRun& run : session.runs) {
    for (ProbeStep& step : run.steps) {
      if (!step.bytes) continue;
      step.bytes.reset();
      step.withheldReason = std::string(reason);
    }
    for (TransferEvent& transfer : run.transfers) {
      if (transfer.payload.capturedPayload()) transfer.payload = PayloadState::withheld(reason);
    }
  }
  return session;
}

std::string maskResponseBytes(std::string_view message) {
  static constexpr std::string_view word = " response ";
  std::string out;
  std::size_t copied = 0;
  std::size_t at = message.find(word);
  while (at != std::string_view::npos) {
    // Two hex digits, then any number of " XX" groups.
    std::size_t end = at + word.size();
    const auto pairAt = [&](std::size_t i) {
      return i + 1 < message.size() && isUpperHex(message[i]) && isUpperHex(message[i + 1]);
    };
    if (!pairAt(end)) {
      at = message.find(word, at + 1);
      continue;
    }
    end += 2;
    while (end < message.size() && message[end] == ' ' && pairAt(end + 1)) end += 3;
    out.append(message.substr(copied, at - copied));
    out.append(" response withheld");
    copied = end;
    at = message.find(word, end);
  }
  out.append(message.substr(copied));
  return out;
}

TestResultFile withholdDeviceResponses(TestResultFile file) {
  for (CommandResult& result : file.result.results) result.response.reset();
  for (TestLogEntry& entry : file.result.log) entry.message = maskResponseBytes(entry.message);
  return file;
}

// ---- Capture status ----

std::string captureStatusFileName(const USBDevice& device) {
  std::string vidPid = device.vidPidText();
  for (char& c : vidPid) {
    if (c == ':') c = '-';
  }
  return "capture-status-" + vidPid + ".md";
}

std::string captureStatusTitle(const USBDevice& device) { return std::string(captureStatusPrefix) + device.displayName(); }

std::string captureStatusMarkdown(const USBDevice& device, const DeviceCaptureDiagnosis& diagnosis, Date now) {
  // Device and diagnosis texts keep to their line: a line break in a name
  // would start a heading or list item of its own.
  std::string out;
  const auto line = [&out](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  const auto v = [](std::string_view text) { return visibleText(text); };
  line("# " + v(captureStatusTitle(device)) + " (" + device.vidPidText() + ")");
  line("");
  line(fmt::format("Generated by Pollwick {} on {}.", appVersionText(), iso8601(now)));
  line("");
  line("- Condition: " + std::string(title(diagnosis.condition)));
  line("- Summary: " + v(diagnosis.summary));
  line("- Payload capture: " + v(diagnosis.payloadCapture));
  line("");
  line("## Status Ladder");
  line("");
  for (const CaptureStage& stage : diagnosis.stages) {
    line(fmt::format("- {}: {}{}{}", rawValue(stage.kind), title(stage.status), dash, v(stage.detail)));
  }
  line("");
  line("## Sources");
  for (const SourceDiagnosis& source : diagnosis.sources) {
    line("");
    line(fmt::format("### {} ({}, {})", v(source.title), title(source.condition), countedText(source.events, "event", "events")));
    line("");
    for (const CaptureCheck& check : source.checks) {
      line(fmt::format("- [{}] {}: {}", rawValue(check.state), v(check.title), v(check.detail)));
    }
    for (const std::string& action : source.actions) line("- Next: " + v(action));
  }
  line("");
  line("Only what this computer's capture sources observed. Not a physical USB bus capture.");
  return out;
}

}  // namespace pollwick::remote_host
