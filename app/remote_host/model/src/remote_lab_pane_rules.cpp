#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"

#include <fmt/format.h>

#include <cmath>

#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::remote_host {

ServerStatus serverStatus(const RemoteLabServerState& state) {
  using Kind = RemoteLabServerState::Kind;
  switch (state.kind) {
    case Kind::running: return {StatusTint::green, fmt::format("On, listening on port {}", state.port)};
    case Kind::failed: return {StatusTint::red, "Failed: " + state.message};
    case Kind::starting: return {StatusTint::yellow, "Starting\u2026"};
    case Kind::stopped: break;
  }
  return {StatusTint::secondary, "Off"};
}

std::vector<AddressLine> addressLines(const std::vector<AddressEntry>& addresses, const RemoteLabServerState& state) {
  std::vector<AddressLine> lines;
  lines.reserve(addresses.size());
  for (const AddressEntry& entry : addresses) {
    AddressLine line{entry.address, "(" + entry.interface + ")"};
    if (state.isRunning()) {
      const bool ipv6 = line.address.find(':') != std::string::npos;
      line.address = ipv6 ? fmt::format("[{}]:{}", line.address, state.port)
                          : fmt::format("{}:{}", line.address, state.port);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string codeDisplay(std::string_view code) {
  if (code.size() <= 3) return std::string(code);
  return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

std::string codeAccessibleName(std::string_view code) {
  std::string name = "Pairing code";
  for (const char c : code) {
    name += ' ';
    name += c;
  }
  return name;
}

Countdown countdown(double remainingSeconds) {
  // NaN counts as nothing left, as a negative value does.
  const double remaining = remainingSeconds > 0 ? remainingSeconds : 0;
  const double whole = std::ceil(remaining);
  if (whole < 1) return {"Expired", true};
  // A code lives two minutes; anything beyond a day is a clock gone wrong.
  const auto s = static_cast<long long>(std::fmin(whole, 86'400.0));
  return {fmt::format("Expires in {}:{:02d}", s / 60, s % 60), false};
}

std::string droppedEventsText(std::uint64_t dropped) {
  if (dropped == 0) return {};
  return fmt::format("{} not delivered (the iPad fell behind)", countedText(static_cast<std::int64_t>(dropped), "event", "events"));
}

std::string removePairingQuestion(std::string_view name) {
  return fmt::format("Remove the pairing with {}?", name);
}

std::string pairedDetailText(std::string_view fingerprint, std::string_view when) {
  return fmt::format("Key {} \u00b7 paired {}", KeyFingerprint::display(fingerprint), when);
}

std::string connectedDetailText(std::string_view address, std::string_view time) {
  return fmt::format("{} \u00b7 connected at {}", address, time);
}

// The English entry of the localisable count: one entry reads in the singular.
std::string auditCountText(std::size_t count) {
  return countedText(static_cast<std::int64_t>(count), "entry", "entries");
}

AuditCells auditCells(const AuditEntry& entry) {
  AuditCells cells;
  cells.client = entry.client;
  cells.request = entry.request;
  cells.permission = entry.granted ? std::string(permissionTitle(*entry.granted)) : std::string(noPermissionText);
  cells.result = std::string(auditResultTitle(entry.result));
  switch (entry.result) {
    case AuditResult::allowed: cells.resultTint = AuditTint::green; break;
    case AuditResult::refused: cells.resultTint = AuditTint::orange; break;
    case AuditResult::failed: cells.resultTint = AuditTint::red; break;
    case AuditResult::info: cells.resultTint = AuditTint::secondary; break;
  }
  cells.detail = entry.detail;
  return cells;
}

std::string_view auditColumnTitle(AuditColumn column) {
  switch (column) {
    case AuditColumn::time: return "Time";
    case AuditColumn::client: return "iPad";
    case AuditColumn::request: return "Request";
    case AuditColumn::permission: return "Permission";
    case AuditColumn::result: return "Result";
    case AuditColumn::detail: break;
  }
  return "Detail";
}

ColumnWidth auditColumnWidth(AuditColumn column) {
  switch (column) {
    case AuditColumn::time: return {120, 150};
    case AuditColumn::client: return {80, 120};
    case AuditColumn::request: return {140, 220};
    case AuditColumn::permission: return {90, 150};
    case AuditColumn::result: return {60, 70};
    case AuditColumn::detail: break;
  }
  return {0, 0};
}

}  // namespace pollwick::remote_host
