#include "pollwick/app_profiles/command_library.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_lists.hpp"

namespace pollwick::command_library {

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrTab(text.back())) text.remove_suffix(1);
  return text;
}

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

// Hexadecimal digits only (no sign, no prefix), at most `maximum`.
std::optional<std::uint32_t> plainHex(std::string_view text, std::uint32_t maximum) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = Hex::digitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > maximum) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint8_t> narrowed(std::optional<std::uint32_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint8_t> hex8(std::string_view text) {
  const auto value = profile_texts::readHex16(text);
  if (!value || *value > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

bool documentedOrVerified(VerificationStatus status) {
  return status == VerificationStatus::documented || status == VerificationStatus::verified;
}

}  // namespace

// ---- The command table ----

std::vector<const CommandDefinition*> commandRowOrder(const std::vector<CommandDefinition>& commands) {
  // Each category's place among the titles, found once, so the sort compares
  // a small number before it compares names.
  const std::span<const CommandCategory> cases = allCommandCategories();
  std::vector<CommandCategory> byTitle(cases.begin(), cases.end());
  std::stable_sort(byTitle.begin(), byTitle.end(),
                   [](CommandCategory a, CommandCategory b) { return sectionTitle(a) < sectionTitle(b); });
  std::array<int, 256> rank{};
  for (std::size_t i = 0; i < byTitle.size(); ++i) {
    const auto title = sectionTitle(byTitle[i]);
    // Categories sharing a title share a place.
    rank[static_cast<std::uint8_t>(byTitle[i])] =
        i > 0 && sectionTitle(byTitle[i - 1]) == title ? rank[static_cast<std::uint8_t>(byTitle[i - 1])]
                                                       : static_cast<int>(i);
  }
  struct Key {
    int rank;
    std::string_view name;
    const CommandDefinition* command;
  };
  std::vector<Key> keys;
  keys.reserve(commands.size());
  for (const CommandDefinition& c : commands) keys.push_back({rank[static_cast<std::uint8_t>(c.category)], c.name, &c});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.name < b.name;
  });
  std::vector<const CommandDefinition*> rows;
  rows.reserve(keys.size());
  for (const Key& k : keys) rows.push_back(k.command);
  return rows;
}

std::string checksText(const CommandDefinition& command) {
  const auto confirmed = std::count_if(command.records.begin(), command.records.end(), [](const VerificationRecord& r) {
    return r.outcome == VerificationRecord::Outcome::confirmed;
  });
  return fmt::format("{}/{}", confirmed, command.records.size());
}

bool safetyIsDangerous(SafetyClass safety) { return static_cast<int>(safety) > static_cast<int>(SafetyClass::stateChanging); }

// ---- The library's actions ----

CommandDefinition newCommand(const DeviceProfile& draft, UUID id) {
  CommandDefinition c;
  c.id = id;
  c.name = "New Command";
  c.category = CommandCategory::led;
  c.vendorID = draft.vendorID;
  c.productID = draft.productID;
  c.transport = CommandTransport::hidOutputReport(0);
  c.timeoutMs = 1000;
  c.safety = SafetyClass::indicator;
  c.verification = VerificationStatus::observed;
  return c;
}

void duplicateSelected(DeviceProfile& draft, const std::set<UUID>& selection) {
  const std::vector<CommandDefinition> sources = draft.commands;
  for (const CommandDefinition& source : sources) {
    if (!selection.contains(source.id)) continue;
    CommandDefinition copy = source;
    copy.id = UUID::random();
    copy.name = source.name + " copy";
    copy.verification = VerificationStatus::observed;
    copy.lastVerified.reset();
    copy.records.clear();
    copy.history = {"Duplicated from " + source.name + "; verification starts over."};
    draft.commands.push_back(std::move(copy));
  }
}

void deleteSelected(DeviceProfile& draft, const std::set<UUID>& selection) {
  std::erase_if(draft.commands, [&](const CommandDefinition& c) { return selection.contains(c.id); });
}

void saveCommand(DeviceProfile& draft, const CommandDefinition& command) {
  const auto found = std::find_if(draft.commands.begin(), draft.commands.end(),
                                  [&](const CommandDefinition& c) { return c.id == command.id; });
  if (found != draft.commands.end()) {
    *found = command;
  } else {
    draft.commands.push_back(command);
  }
}

std::vector<CommandDefinition> chosenCommands(const DeviceProfile& draft, const std::set<UUID>& selection) {
  if (selection.empty()) return draft.commands;
  std::vector<CommandDefinition> out;
  for (const CommandDefinition& c : draft.commands) {
    if (selection.contains(c.id)) out.push_back(c);
  }
  return out;
}

// ---- The command list file ----

std::string exportFileName(const DeviceProfile& draft) { return draft.name + "-commands.json"; }

std::string encodeCommandList(const std::vector<CommandDefinition>& commands) {
  json::Value array = json::Value::array();
  for (const CommandDefinition& c : commands) array.push_back(c.toJSON(DateForm::iso8601));
  return json::write(array, {.pretty = true, .escapeSlashes = true});
}

namespace {

// The whole array; throws the reader's error (its sentence says why).
std::vector<CommandDefinition> readCommandList(std::string_view text) {
  const json::Tree tree = json::parseTree(text);
  const json::In in(tree);
  if (!in.isArray()) in.typeMismatch("an array");
  return json::readList(in, [](const json::In& v) { return CommandDefinition::fromJSON(v, DateForm::iso8601); });
}

// The one error line: the sentence, then the reader's own.
std::vector<ConsoleLine> notACommandListLine(std::string_view reason) {
  return {{ConsoleEntry::Level::error, fmt::format("{} {}", notACommandList, reason)}};
}

}  // namespace

std::optional<std::vector<CommandDefinition>> decodeCommandList(std::string_view text) {
  try {
    return readCommandList(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<ConsoleLine> importCommands(DeviceProfile& draft, std::vector<CommandDefinition> commands, Date now) {
  std::vector<ConsoleLine> lines;
  std::set<UUID> known;
  for (const CommandDefinition& c : draft.commands) known.insert(c.id);
  draft.commands.reserve(draft.commands.size() + commands.size());
  for (CommandDefinition& command : commands) {
    if (command.vendorID != draft.vendorID || command.productID != draft.productID) {
      lines.push_back({ConsoleEntry::Level::warning, "Skipped " + command.name + ": it's for another VID:PID."});
      continue;
    }
    if (command.verification == VerificationStatus::verified) {
      // Neither documented with a reference nor candidate can be refused.
      command.changeStatus(isBlank(command.sourceReference) ? VerificationStatus::candidate : VerificationStatus::documented,
                           importNote, now);
    }
    // Known ids, including those appended from this file, are skipped.
    if (!known.insert(command.id).second) continue;
    draft.commands.push_back(std::move(command));
  }
  return lines;
}

std::vector<ConsoleLine> importCommandList(DeviceProfile& draft, std::string_view text, Date now) {
  std::vector<CommandDefinition> commands;
  try {
    commands = readCommandList(text);
  } catch (const std::exception& failure) {
    return notACommandListLine(failure.what());
  }
  return importCommands(draft, std::move(commands), now);
}

std::vector<ConsoleLine> importCommandFile(DeviceProfile& draft, const std::filesystem::path& path, Date now) {
  Bytes bytes;
  try {
    bytes = readFileLimited(path, maximumListFileBytes);
  } catch (const std::exception& failure) {
    return notACommandListLine(failure.what());
  }
  return importCommandList(draft, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), now);
}

// ---- Comparison ----

std::optional<std::string> byteDifferenceLine(const Bytes& a, const Bytes& b, std::size_t offset) {
  const bool hasA = offset < a.size();
  const bool hasB = offset < b.size();
  if (hasA && hasB && a[offset] == b[offset]) return std::nullopt;
  if (!hasA && !hasB) return std::nullopt;
  const auto byteText = [](bool has, const Bytes& bytes, std::size_t i) {
    return has ? fmt::format("{:02X}", bytes[i]) : std::string("\u2014");
  };
  return fmt::format("0x{:02X}: {} \u2192 {}", offset, byteText(hasA, a, offset), byteText(hasB, b, offset));
}

std::string byteDifferenceText(const Bytes& a, const Bytes& b) {
  std::string out;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto line = byteDifferenceLine(a, b, i)) {
      if (!out.empty()) out += '\n';
      out += *line;
    }
  }
  return out.empty() ? std::string("None") : out;
}

// ---- The command editor ----

std::vector<std::string_view> transportKindTitles() {
  return {"HID Output Report", "HID Feature Report (set)", "HID Feature Report (get)",
          "Control Transfer",  "Interrupt OUT",            "Bulk OUT"};
}

void loadTextFields(const CommandDefinition& command, EditorFields& fields) {
  fields.payloadText = Hex::string(command.payload, " ");
  const CommandTransport& t = command.transport;
  if (const auto* p = std::get_if<CommandTransport::HIDOutputReport>(&t.value)) {
    fields.transportKind = 0;
    fields.reportID = p->reportID;
  } else if (const auto* p = std::get_if<CommandTransport::HIDFeatureReport>(&t.value)) {
    fields.transportKind = 1;
    fields.reportID = p->reportID;
  } else if (const auto* p = std::get_if<CommandTransport::HIDGetFeatureReport>(&t.value)) {
    fields.transportKind = 2;
    fields.reportID = p->reportID;
    fields.featureLength = p->length;
  } else if (const auto* p = std::get_if<CommandTransport::Control>(&t.value)) {
    fields.transportKind = controlKind;
    const SetupPacket& s = p->setup;
    fields.setupText = fmt::format("{:02X} {:02X} {:04X} {:04X}", s.bmRequestType, s.bRequest, s.wValue, s.wIndex);
    // The stored requested length, so Done without edits keeps it.
    if (s.bmRequestType & 0x80) fields.featureLength = s.wLength;
  } else if (std::holds_alternative<CommandTransport::InterruptOut>(t.value)) {
    fields.transportKind = 4;
  } else {
    fields.transportKind = 5;
  }
  if (const auto& e = command.expectedResponse) {
    fields.hasExpectation = true;
    fields.expectText = Hex::string(e->pattern, " ");
    fields.maskText = Hex::string(e->mask, " ");
    fields.expectEndpoint = endpointText(e->endpointAddress);
  }
}

bool applyTextFields(CommandDefinition& command, EditorFields& fields, const CommandDefinition& opened, Date now) {
  const auto payload = Hex::parse(fields.payloadText);
  if (!payload) {
    fields.statusError = std::string(payloadError);
    return false;
  }
  command.payload = *payload;
  const auto reportID = static_cast<std::uint8_t>(std::clamp(fields.reportID, 0, 255));
  switch (fields.transportKind) {
    case 0: command.transport = CommandTransport::hidOutputReport(reportID); break;
    case 1: command.transport = CommandTransport::hidFeatureReport(reportID); break;
    case 2: command.transport = CommandTransport::hidGetFeatureReport(reportID, fields.featureLength); break;
    case controlKind: {
      std::vector<std::string_view> pieces;
      std::string_view rest = fields.setupText;
      while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
      }
      std::optional<std::uint32_t> values[4];
      if (pieces.size() == 4) {
        values[0] = plainHex(pieces[0], 0xFF);
        values[1] = plainHex(pieces[1], 0xFF);
        values[2] = plainHex(pieces[2], 0xFFFF);
        values[3] = plainHex(pieces[3], 0xFFFF);
      }
      if (pieces.size() != 4 || !values[0] || !values[1] || !values[2] || !values[3]) {
        fields.statusError = std::string(setupError);
        return false;
      }
      const bool deviceToHost = (*values[0] & 0x80) != 0;
      const std::uint64_t length = deviceToHost ? std::max<std::uint64_t>(command.payload.size(),
                                                                          static_cast<std::uint64_t>(std::max<std::int64_t>(fields.featureLength, 0)))
                                                : command.payload.size();
      // wLength is 16 bits.
      if (length > 0xFFFF) {
        fields.statusError = std::string(controlTooLong);
        return false;
      }
      command.transport = CommandTransport::control(SetupPacket{
          .bmRequestType = static_cast<std::uint8_t>(*values[0]),
          .bRequest = static_cast<std::uint8_t>(*values[1]),
          .wValue = static_cast<std::uint16_t>(*values[2]),
          .wIndex = static_cast<std::uint16_t>(*values[3]),
          .wLength = static_cast<std::uint16_t>(length),
      });
      break;
    }
    case 4: command.transport = CommandTransport::interruptOut(); break;
    default: command.transport = CommandTransport::bulkOut(); break;
  }
  if (!fields.hasExpectation) {
    command.expectedResponse.reset();
  } else {
    ResponseExpectation e;
    e.endpointAddress = narrowed(plainHex(fields.expectEndpoint, 0xFF));
    // The editor has no length field; a length already there stays.
    if (command.expectedResponse) e.length = command.expectedResponse->length;
    e.pattern = Hex::parse(fields.expectText).value_or(Bytes{});
    e.mask = Hex::parse(fields.maskText).value_or(Bytes{});
    e.timeoutMs = command.timeoutMs;
    command.expectedResponse = std::move(e);
  }
  // Documented and verified describe the bytes they were checked with; other
  // bytes are a candidate again.
  if (documentedOrVerified(opened.verification) && documentedOrVerified(command.verification) &&
      (command.transport != opened.transport || command.payload != opened.payload ||
       command.endpointAddress != opened.endpointAddress || command.interfaceNumber != opened.interfaceNumber)) {
    command.changeStatus(VerificationStatus::candidate, changedNote, now);
  }
  return true;
}

void chooseStatus(CommandDefinition& command, EditorFields& fields, VerificationStatus status, Date now) {
  try {
    command.changeStatus(status, "", now);
    fields.statusError.reset();
  } catch (const Failure<CommandDefinition::StatusChangeError>& refused) {
    fields.statusError = refused.error.description();
  }
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string signedText = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::string interfaceText(const std::optional<std::int64_t>& interfaceNumber) {
  return interfaceNumber ? std::to_string(*interfaceNumber) : std::string();
}

std::optional<std::int64_t> parseInterface(std::string_view text) { return parseDecimal(text); }

std::string endpointText(const std::optional<std::uint8_t>& endpoint) {
  return endpoint ? fmt::format("{:02X}", *endpoint) : std::string();
}

std::optional<std::uint8_t> parseOutEndpoint(std::string_view text) {
  // Read as the profile's hexadecimal fields are, within 8 bits.
  const auto value = profile_texts::hexFieldValue(text);
  if (!value || *value > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::string recordDetail(const VerificationRecord& record) {
  std::string out = record.observedEffect;
  if (!record.note.empty()) {
    if (!out.empty()) out += " \u2014 ";
    out += record.note;
  }
  return out;
}

// ---- Decoders ----

ResponseDecoder newDecoder(UUID id) {
  ResponseDecoder d;
  d.id = id;
  d.name = "New Decoder";
  d.direction = TransferDirection::deviceToHost;
  d.verification = VerificationStatus::candidate;
  return d;
}

void addField(ResponseDecoder& decoder) {
  const auto n = static_cast<std::int64_t>(decoder.fields.size());
  ResponseDecoder::Field field;
  field.name = fmt::format("field{}", n + 1);
  field.offset = n;
  field.size = 1;
  field.encoding = ResponseDecoder::Field::Encoding::uintLE;
  field.bit = 0;
  field.bitWidth = 1;
  decoder.fields.push_back(std::move(field));
}

void removeField(ResponseDecoder& decoder, std::string_view name) {
  std::erase_if(decoder.fields, [&](const ResponseDecoder::Field& f) { return f.name == name; });
}

std::optional<std::uint8_t> parseDecoderEndpoint(std::string_view text) { return hex8(text); }

std::string lengthText(const std::optional<std::int64_t>& length) {
  return length ? std::to_string(*length) : std::string();
}

std::optional<std::int64_t> parseLength(std::string_view text) { return parseDecimal(text); }

std::string valueListText(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, name] : values) {
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    out += name;
  }
  return out;
}

std::map<std::string, std::string> parseValueList(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!piece.empty() && piece.front() == '=') piece.remove_prefix(1);
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos || equals + 1 == piece.size()) continue;
    const std::string_view key = trimmed(piece.substr(0, equals));
    values.emplace(std::string(key), std::string(piece.substr(equals + 1)));  // the first occurrence wins
  }
  return values;
}

// ---- Features ----

ProfileFeature newFeature(ProfileFeature::Kind kind, UUID id) {
  ProfileFeature f;
  f.id = id;
  f.kind = kind;
  f.name = std::string(title(kind));
  f.minimumToggleIntervalMs = 200;
  return f;
}

bool addColor(ProfileFeature& feature, std::string_view name, const std::vector<CommandDefinition>& commands) {
  if (name.empty() || commands.empty()) return false;
  feature.colorCommands[std::string(name)] = commands.front().id;
  return true;
}

bool addLevel(ProfileFeature& feature, std::string_view text, const std::vector<CommandDefinition>& commands) {
  const auto level = parseDecimal(text);
  if (!level || commands.empty()) return false;
  feature.brightnessCommands[*level] = commands.front().id;
  return true;
}

std::vector<std::string> colorNames(const ProfileFeature& feature) {
  std::vector<std::string> names;
  for (const auto& [name, id] : feature.colorCommands) names.push_back(name);
  return names;
}

}  // namespace pollwick::command_library
