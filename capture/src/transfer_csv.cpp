#include "pollwick/capture/transfer_csv.hpp"

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"

namespace pollwick::TransferCSV {

namespace {

constexpr std::string_view csvUnavailable = "unavailable";
constexpr std::string_view csvNotSupported = "not_supported";

template <class T, class Format>
std::string observedField(const Observed<T>& value, Format&& format) {
  switch (value.kind()) {
    case Observed<T>::Case::value: return format(value.value());
    case Observed<T>::Case::unavailable: return std::string(csvUnavailable);
    case Observed<T>::Case::notSupported: return std::string(csvNotSupported);
  }
  return std::string(csvUnavailable);
}

std::string signedField(const Observed<std::int64_t>& value) {
  return observedField(value, [](std::int64_t v) { return fmt::to_string(v); });
}

std::string payloadField(const PayloadState& payload) {
  if (const auto* c = payload.capturedPayload()) {
    std::string text = Hex::string(c->bytes, "");
    if (static_cast<std::int64_t>(c->bytes.size()) < c->originalLength) {
      text += fmt::format("…({} bytes)", c->originalLength);
    }
    return text;
  }
  return payload.isWithheld() ? "withheld" : "unavailable";
}

void appendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += field;
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

bool startsLikeAFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r': return true;
    default: return false;
  }
}

void appendLine(std::string& out, const TransferEvent& e) {
  const auto name = [](auto v) { return std::string(rawValue(v)); };
  std::string device = startsLikeAFormula(e.deviceLabel) ? "'" + e.deviceLabel.str() : e.deviceLabel.str();
  std::string setup;
  if (e.setup) {
    const auto bytes = e.setup->bytes();
    setup = Hex::string(bytes, "");
  }
  const std::string fields[] = {
      fmt::to_string(e.id),
      fmt::format("{:.6f}", e.timestamp),
      std::move(device),
      signedField(e.interfaceNumber),
      e.endpointText(),
      std::string(pollwick::label(e.direction)),
      observedField(e.transferType, name),
      std::move(setup),
      signedField(e.requestedLength),
      signedField(e.actualLength),
      observedField(e.status, name),
      e.statusCode ? fmt::to_string(*e.statusCode) : std::string(),
      observedField(e.duration, [](double seconds) { return fmt::format("{:.3f}", seconds * 1000); }),
      name(e.source),
      payloadField(e.payload),
  };
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out.push_back(',');
    first = false;
    appendField(out, field);
  }
  out.push_back('\n');
}

std::string make(std::span<const TransferEvent> events) {
  std::string out(header);
  for (const TransferEvent& e : events) appendLine(out, e);
  return out;
}

std::string make(std::span<const TransferPointer> events) {
  std::string out(header);
  for (const TransferPointer& e : events) {
    if (e) appendLine(out, *e);
  }
  return out;
}

}  // namespace pollwick::TransferCSV
