#include "pollwick/codegen/sdk_generator.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/codegen/dext_user_client_contract.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace sdk_generator_detail {

struct LanguageRow {
  CodegenLanguage value;
  std::string_view raw;
  std::string_view title;
  std::string_view extension;
  std::string_view fileName;
};

constexpr auto languages = enumTable<LanguageRow>({
    {CodegenLanguage::swift, "swift", "Swift", "swift", "main.swift"},
    {CodegenLanguage::objectiveC, "objectiveC", "Objective-C", "m", "main.m"},
    {CodegenLanguage::c, "c", "C", "c", "device_sample.c"},
    {CodegenLanguage::cpp, "cpp", "C++", "cpp", "device_sample.cpp"},
    {CodegenLanguage::python, "python", "Python", "py", "device_sample.py"},
    {CodegenLanguage::rust, "rust", "Rust", "rs", "main.rs"},
    {CodegenLanguage::csharp, "csharp", "C#", "cs", "Program.cs"},
});
constexpr auto languageCases = languages.cases();

constexpr auto platformTable = enumTable<CodegenPlatform>({
    {CodegenPlatform::macOS, "macOS", "macOS"},
    {CodegenPlatform::windows, "windows", "Windows"},
    {CodegenPlatform::linux, "linux", "Linux"},
});
constexpr auto platformCases = platformTable.cases();

constexpr CodegenPlatform onlyMacOS[] = {CodegenPlatform::macOS};
constexpr CodegenPlatform linuxAndMacOS[] = {CodegenPlatform::linux, CodegenPlatform::macOS};
constexpr CodegenPlatform everyPlatform[] = {CodegenPlatform::linux, CodegenPlatform::macOS, CodegenPlatform::windows};
constexpr CodegenPlatform onlyWindows[] = {CodegenPlatform::windows};

struct TargetRow {
  SDKTarget value;
  std::string_view raw;
  std::string_view title;
  CodegenLanguage language;
  std::span<const CodegenPlatform> platforms;
  bool isTemplate;
  std::string_view fileName;
};

constexpr auto targets = enumTable<TargetRow>({
    {SDKTarget::swiftMacOS, "swiftMacOS", "Swift \u2014 macOS (IOKit / IOUSBHost)", CodegenLanguage::swift, onlyMacOS,
     false, "main.swift"},
    {SDKTarget::swiftIPadOSDriverKit, "swiftIPadOSDriverKit", "Swift \u2014 iPadOS (Pollwick DriverKit user client)",
     CodegenLanguage::swift, {}, true, "PollwickDriverClient.swift"},
    {SDKTarget::cLibusb, "cLibusb", "C \u2014 libusb", CodegenLanguage::c, linuxAndMacOS, false, "device_sample.c"},
    {SDKTarget::cppLibusb, "cppLibusb", "C++ \u2014 libusb", CodegenLanguage::cpp, linuxAndMacOS, false,
     "device_sample.cpp"},
    {SDKTarget::pythonPyUSB, "pythonPyUSB", "Python \u2014 pyusb", CodegenLanguage::python, everyPlatform, false,
     "device_sample.py"},
    {SDKTarget::rustRusb, "rustRusb", "Rust \u2014 rusb", CodegenLanguage::rust, everyPlatform, false, "main.rs"},
    {SDKTarget::csharpWinUSB, "csharpWinUSB", "C# \u2014 Windows WinUSB (template)", CodegenLanguage::csharp,
     onlyWindows, true, "Program.cs"},
});
constexpr auto targetCases = targets.cases();

bool isHID(CommandTransport::Kind kind) {
  return kind == CommandTransport::Kind::hidOutputReport || kind == CommandTransport::Kind::hidFeatureReport ||
         kind == CommandTransport::Kind::hidGetFeatureReport;
}

bool isPipe(CommandTransport::Kind kind) {
  return kind == CommandTransport::Kind::interruptOut || kind == CommandTransport::Kind::bulkOut;
}

using emitter_text::joined;

// Replaces every `from` by `to`, left to right without overlaps; true when
// something changed.
bool replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  bool changed = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
    changed = true;
  }
  if (!changed) return false;
  out.append(text, start, std::string::npos);
  text = std::move(out);
  return true;
}

bool blanksToSpace(UChar32 c) {
  switch (u_charType(c)) {
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
      return true;
    default:
      return false;
  }
}

// The emitter of each language.
SDKGenerator::Emitter languageEmitter(CodegenLanguage language) {
  switch (language) {
    case CodegenLanguage::c:
      return [](const CodegenContext& context) { return SDKGenerator::cSample(context, false); };
    case CodegenLanguage::cpp:
      return [](const CodegenContext& context) { return SDKGenerator::cSample(context, true); };
    case CodegenLanguage::python:
      return [](const CodegenContext& context) { return SDKGenerator::pythonSample(context); };
    case CodegenLanguage::swift:
      return [](const CodegenContext& context) { return SDKGenerator::swiftSample(context); };
    case CodegenLanguage::objectiveC:
      return [](const CodegenContext& context) { return SDKGenerator::objcSample(context); };
    case CodegenLanguage::rust:
      return [](const CodegenContext& context) { return SDKGenerator::rustSample(context); };
    case CodegenLanguage::csharp:
      return [](const CodegenContext& context) { return SDKGenerator::csharpSample(context); };
  }
  return [](const CodegenContext& context) { return SDKGenerator::cSample(context, false); };
}

std::string_view commentPrefix(CodegenLanguage language) {
  return language == CodegenLanguage::python ? "#" : "//";
}

// A file that only says why it was not generated.
GeneratedCode notGeneratedFile(std::string_view fileName, CodegenLanguage language, CodegenPlatform platform,
                               const std::string& message, std::vector<ExcludedCommand> excluded) {
  GeneratedCode code;
  code.fileName = std::string(fileName);
  code.language = language;
  code.platform = platform;
  code.source = fmt::format("{} Not generated: {}\n", commentPrefix(language), SDKGenerator::commentSafe(message));
  code.notes = {message};
  code.excludedCommands = std::move(excluded);
  return code;
}

constexpr std::string_view biometricNote =
    "Biometric device: the code must not read or store biometric data. Only the included indicator/status commands "
    "are provided.";

// An interpreter line ("#!...") opening the emitter's text, with the empty
// line after it; the kernel reads it only as a file's first line.
std::string takeInterpreterLine(std::string& text) {
  if (!text.starts_with("#!")) return {};
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return std::exchange(text, std::string()) + '\n';
  std::string line = text.substr(0, end + 1);
  text.erase(0, text.compare(end + 1, 1, "\n") == 0 ? end + 2 : end + 1);
  return line;
}

// Interpreter line, header, blank line and emitter text; biometric note first.
GeneratedCode assemble(const CodegenContext& context, std::vector<ExcludedCommand> excluded, std::string_view fileName,
                       CodegenLanguage language, std::string_view generator, const SDKGenerator::Emitter& emitter,
                       const DateSource& today) {
  EmitterOutput output = emitter(context);
  GeneratedCode code;
  code.fileName = std::string(fileName);
  code.language = language;
  code.platform = context.platform;
  code.source = takeInterpreterLine(output.text);
  code.source += SDKGenerator::header(context, excluded, language, generator, today ? today() : Date::now());
  code.source += '\n';
  code.source += output.text;
  code.libraries = std::move(output.libraries);
  if (context.profile.safety.isBiometricDevice) code.notes.emplace_back(biometricNote);
  for (std::string& note : output.notes) code.notes.push_back(std::move(note));
  for (const CodegenItem& item : context.items) code.includedCommands.push_back(item.command.id);
  code.excludedCommands = std::move(excluded);
  return code;
}

}  // namespace sdk_generator_detail

namespace sgd = sdk_generator_detail;

// ---- Tables ----

std::string_view rawValue(CodegenLanguage language) { return sgd::languages.rawValue(language); }
std::string_view title(CodegenLanguage language) { return sgd::languages.title(language); }
std::string_view fileExtension(CodegenLanguage language) { return sgd::languages.row(language).extension; }
std::string_view sampleFileName(CodegenLanguage language) { return sgd::languages.row(language).fileName; }
std::optional<CodegenLanguage> codegenLanguageFromRaw(std::string_view raw) { return sgd::languages.fromRaw(raw); }
std::span<const CodegenLanguage> allCodegenLanguages() { return sgd::languageCases; }

std::string_view rawValue(CodegenPlatform platform) { return sgd::platformTable.rawValue(platform); }
std::string_view title(CodegenPlatform platform) { return sgd::platformTable.title(platform); }
std::optional<CodegenPlatform> codegenPlatformFromRaw(std::string_view raw) { return sgd::platformTable.fromRaw(raw); }
std::span<const CodegenPlatform> allCodegenPlatforms() { return sgd::platformCases; }

std::string_view rawValue(SDKTarget target) { return sgd::targets.rawValue(target); }
std::string_view title(SDKTarget target) { return sgd::targets.title(target); }
CodegenLanguage language(SDKTarget target) { return sgd::targets.row(target).language; }
std::span<const CodegenPlatform> platforms(SDKTarget target) { return sgd::targets.row(target).platforms; }
bool isTemplate(SDKTarget target) { return sgd::targets.row(target).isTemplate; }
std::string_view fileName(SDKTarget target) { return sgd::targets.row(target).fileName; }
std::optional<SDKTarget> sdkTargetFromRaw(std::string_view raw) { return sgd::targets.fromRaw(raw); }
std::span<const SDKTarget> allSDKTargets() { return sgd::targetCases; }

// ---- Model ----

std::string CodegenItem::pascalName() const {
  std::string out;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    const char first = word.front();
    out += (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
    out.append(word, 1, std::string::npos);
  }
  return out;
}

bool CodegenContext::usesHIDReports() const {
  return std::any_of(items.begin(), items.end(),
                     [](const CodegenItem& i) { return sgd::isHID(i.command.transport.kind()); });
}

bool CodegenContext::usesUSBTransfers() const {
  return std::any_of(items.begin(), items.end(),
                     [](const CodegenItem& i) { return !sgd::isHID(i.command.transport.kind()); });
}

bool CodegenContext::allInterfacesHID() const {
  return !profile.interfaces.empty() &&
         std::all_of(profile.interfaces.begin(), profile.interfaces.end(),
                     [](const InterfaceDefinition& i) { return i.interfaceClass == 0x03; });
}

bool CodegenContext::expectsResponses() const {
  return std::any_of(items.begin(), items.end(),
                     [](const CodegenItem& i) { return i.command.expectedResponse.has_value(); });
}

bool CodegenContext::needsHIDPath() const { return usesHIDReports() || (items.empty() && allInterfacesHID()); }

bool CodegenContext::needsUSBPath() const { return usesUSBTransfers() || (items.empty() && !allInterfacesHID()); }

std::vector<std::int64_t> CodegenContext::claimedInterfaces() const {
  std::set<std::int64_t> numbers;
  for (const CodegenItem& item : items) {
    const CommandTransport::Kind kind = item.command.transport.kind();
    if (kind == CommandTransport::Kind::control) {
      if (item.command.interfaceNumber) numbers.insert(*item.command.interfaceNumber);
    } else if (sgd::isPipe(kind)) {
      numbers.insert(item.command.interfaceNumber.value_or(0));
    }
  }
  return {numbers.begin(), numbers.end()};
}

std::string CodegenError::message() const {
  switch (kind) {
    case Kind::notGeneratable:
      return "Not generated: " + sgd::joined(lines, " ");
    case Kind::unknownCommand:
      return "Command " + command.text() + " isn't in the profile.";
    case Kind::platformNotSupported:
      return text;
  }
  return text;
}

bool operator==(const CodegenError& a, const CodegenError& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case CodegenError::Kind::notGeneratable:
      return a.lines == b.lines;
    case CodegenError::Kind::unknownCommand:
      return a.command == b.command;
    case CodegenError::Kind::platformNotSupported:
      return a.text == b.text;
  }
  return false;
}

std::size_t hashValue(const CodegenError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  switch (e.kind) {
    case CodegenError::Kind::notGeneratable:
      for (const std::string& line : e.lines) h.addText(line);
      break;
    case CodegenError::Kind::unknownCommand:
      h.addText(e.command.text());
      break;
    case CodegenError::Kind::platformNotSupported:
      h.addText(e.text);
      break;
  }
  return h.value();
}

// ---- Shared helpers ----

std::string SDKGenerator::commentSafe(std::string_view text, std::size_t maxLength) {
  const std::string valid = validUTF8(text);
  std::string out;
  out.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(valid.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c == '\\') {
      out += '/';
    } else if (c >= 0 && sgd::blanksToSpace(c)) {
      out += ' ';
    } else {
      out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  if (!out.empty()) {
    bool changed = true;
    while (changed) {
      changed = false;
      changed |= sgd::replaceAll(out, "*/", "* /");
      changed |= sgd::replaceAll(out, "/*", "/ *");
      changed |= sgd::replaceAll(out, "??", "? ?");
    }
  }
  std::string collapsed;
  collapsed.reserve(out.size());
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t begin = out.find_first_not_of(' ', pos);
    if (begin == std::string::npos) break;
    std::size_t end = out.find(' ', begin);
    if (end == std::string::npos) end = out.size();
    if (!collapsed.empty()) collapsed += ' ';
    collapsed.append(out, begin, end - begin);
    pos = end;
  }
  if (graphemeCount(collapsed) > maxLength) {
    collapsed = std::string(firstGraphemes(collapsed, maxLength)) + "...";
  }
  if (collapsed.empty()) return "unnamed";
  return collapsed;
}

std::vector<std::string> SDKGenerator::identifierWords(std::string_view name) {
  constexpr std::size_t maxWords = 8;
  constexpr std::size_t maxWordLength = 24;
  std::vector<std::string> words;
  std::string current;
  const auto finish = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (const char ch : name) {
    // Bytes of multi-byte sequences are never ASCII, so they end a word as
    // their scalar does.
    if (ch >= 'A' && ch <= 'Z') {
      current += static_cast<char>(ch - 'A' + 'a');
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      current += ch;
    } else {
      finish();
    }
  }
  finish();
  if (words.size() > maxWords) words.resize(maxWords);
  for (std::string& word : words) {
    if (word.size() > maxWordLength) word.resize(maxWordLength);
  }
  return words;
}

std::string SDKGenerator::byteList(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size() * 6);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("0x{:02X}", bytes[i]);
  }
  return out;
}

Bytes SDKGenerator::fullMask(ByteSpan pattern, ByteSpan mask) {
  Bytes out(pattern.size(), 0xFF);
  std::copy_n(mask.begin(), std::min(mask.size(), pattern.size()), out.begin());
  return out;
}

std::string SDKGenerator::trimIndent(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find('\n', start);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  std::optional<std::size_t> indent;
  for (const std::string_view line : lines) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    indent = indent ? std::min(*indent, first) : first;
  }
  const std::size_t cut = indent.value_or(0);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (lines[i].size() >= cut) out += lines[i].substr(cut);
  }
  // The newline set: LF, VT, FF, CR, NEL, LS, PS.
  const auto isNewlineAt = [&](std::size_t end, bool back) -> std::size_t {
    static constexpr std::string_view multi[] = {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    if (back) {
      const char c = out[end - 1];
      if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
      for (const std::string_view m : multi) {
        if (end >= m.size() && std::string_view(out).substr(end - m.size(), m.size()) == m) return m.size();
      }
    } else {
      const char c = out[end];
      if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
      for (const std::string_view m : multi) {
        if (std::string_view(out).substr(end, m.size()) == m) return m.size();
      }
    }
    return 0;
  };
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end) {
    const std::size_t n = isNewlineAt(begin, false);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t n = isNewlineAt(end, true);
    if (n == 0) break;
    end -= n;
  }
  return out.substr(begin, end - begin);
}

std::int64_t SDKGenerator::responseReadSize(const ResponseExpectation& expectation) {
  std::int64_t size = expectation.length.value_or(64);
  size = std::max<std::int64_t>(size, static_cast<std::int64_t>(expectation.pattern.size()));
  return std::max<std::int64_t>(size, 1);
}

bool SDKGenerator::sendsPayload(const CodegenItem& item) {
  const CommandTransport& transport = item.command.transport;
  if (transport.kind() == CommandTransport::Kind::hidGetFeatureReport) return false;
  if (const SetupPacket* setup = transport.setupPacket()) return (setup->bmRequestType & 0x80) == 0;
  return true;
}

// ---- Selection ----

std::optional<std::string> SDKGenerator::commandProblem(const CommandDefinition& command) {
  const CommandTransport& transport = command.transport;
  if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport.value)) {
    if (get->length < 1 || get->length > static_cast<std::int64_t>(maxPayloadLength)) {
      return "The feature report length is not usable.";
    }
  }
  if (sgd::isPipe(transport.kind())) {
    if (!command.endpointAddress) return "The command has no OUT endpoint address.";
    if ((*command.endpointAddress & 0x80) != 0) {
      return "The endpoint address is an IN endpoint; an OUT endpoint is needed.";
    }
  }
  if (command.payload.size() > maxPayloadLength) return "The payload is longer than the sample generator supports.";
  if (command.expectedResponse && responseReadSize(*command.expectedResponse) > maxResponseReadSize) {
    return "The expected response is longer than the sample generator supports.";
  }
  return std::nullopt;
}

CommandSelection SDKGenerator::selectCommands(const DeviceProfile& profile) {
  CommandSelection selection;
  std::unordered_set<std::string> taken;
  for (const CommandDefinition& command : profile.commands) {
    std::vector<std::string> reasons;
    if (!allowsSending(command.verification)) {
      reasons.push_back(fmt::format("Verification status is {}; only Documented or Verified commands are generated.",
                                    title(command.verification)));
    }
    if (!atMostStateChanging(command.safety)) {
      reasons.push_back(fmt::format("Safety class {} is not allowed in operation tests.", title(command.safety)));
    } else if (reasons.empty()) {
      if (std::optional<std::string> problem = commandProblem(command)) reasons.push_back(std::move(*problem));
    }
    if (!reasons.empty()) {
      selection.excluded.push_back({commentSafe(command.name), sgd::joined(reasons, " ")});
      continue;
    }
    std::vector<std::string> words = identifierWords(command.name);
    if (words.empty()) words = {"command"};
    const std::string base = sgd::joined(words, "_");
    std::string key = base;
    std::int64_t number = 1;
    while (taken.count(key) > 0) {
      ++number;
      key = base + "_" + std::to_string(number);
    }
    if (number > 1) words.push_back(std::to_string(number));
    taken.insert(key);
    selection.items.push_back({command, std::move(words)});
  }
  return selection;
}

std::optional<std::string> SDKGenerator::availability(CodegenLanguage language, CodegenPlatform platform) {
  const bool macOnly = language == CodegenLanguage::swift || language == CodegenLanguage::objectiveC;
  if (!macOnly || platform == CodegenPlatform::macOS) return std::nullopt;
  return fmt::format(
      "{} samples use IOKit and IOUSBHost, which exist only on macOS. Choose C, C++, Python, Rust or C# for {}.",
      title(language), title(platform));
}

std::optional<std::string> SDKGenerator::targetProblem(SDKTarget target, const CommandDefinition& command) {
  if (target != SDKTarget::swiftIPadOSDriverKit) return std::nullopt;
  const CommandTransport& transport = command.transport;
  const std::size_t limit = DextUserClientContract::maxPayloadLength;
  if (sgd::isHID(transport.kind())) {
    return "HID interfaces belong to iPadOS's own HID driver; a DriverKit extension can't take them, so HID reports "
           "aren't available on iPadOS.";
  }
  if (sgd::isPipe(transport.kind())) {
    if (command.payload.empty() || command.payload.size() > limit) {
      return fmt::format("The extension's Write takes a payload of 1\u2013{} bytes.", limit);
    }
    return std::nullopt;
  }
  const SetupPacket* setup = transport.setupPacket();
  if (setup == nullptr) return std::nullopt;
  if (!DextUserClientContract::isAllowedControlGet(*setup)) {
    return "The Pollwick DriverKit extension sends only standard device-to-host GET_STATUS, GET_DESCRIPTOR, "
           "GET_CONFIGURATION and GET_INTERFACE requests (ControlGet); host-to-device, class and vendor control "
           "requests aren't passed through.";
  }
  if (setup->wLength < 1 || setup->wLength > limit) {
    return fmt::format("ControlGet needs a wLength of 1\u2013{}.", limit);
  }
  return std::nullopt;
}

// ---- Header ----

std::string SDKGenerator::header(const CodegenContext& context, std::span<const ExcludedCommand> excluded,
                                 CodegenLanguage language, std::string_view generator, Date today) {
  const std::string_view prefix = sgd::commentPrefix(language);
  const DeviceProfile& profile = context.profile;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{} Generated by {} from profile \"{}\" (VID:PID {:04X}:{:04X}, profile revision {}).",
                              prefix, commentSafe(generator), commentSafe(profile.name), profile.vendorID,
                              profile.productID, profile.revision));
  lines.push_back(fmt::format("{} Date: {}", prefix, iso8601(today).substr(0, 10)));
  lines.push_back(fmt::format("{} Sample code: not compiled or run by Pollwick. Check it on your hardware.", prefix));
  if (profile.safety.isBiometricDevice) {
    lines.push_back(fmt::format("{} BIOMETRIC DEVICE: this code must not read or store biometric data. Only the "
                                "included indicator/status commands are provided.",
                                prefix));
  }
  lines.push_back(fmt::format(
      "{} Commands included (only Documented or Verified, safety class allowed in operation tests):", prefix));
  for (const CodegenItem& item : context.items) {
    const CommandDefinition& command = item.command;
    const std::string_view unverified =
        command.verification == VerificationStatus::documented
            ? " \u2014 UNVERIFIED on hardware: taken from the source, its effect wasn't confirmed by Pollwick"
            : "";
    const bool noSource = isBlankText(command.sourceReference);
    lines.push_back(fmt::format("{}   - {}: verification {}{}, source: {}", prefix, commentSafe(command.name),
                                title(command.verification), unverified,
                                noSource ? std::string("(none recorded)") : commentSafe(command.sourceReference)));
  }
  if (context.items.empty()) lines.push_back(fmt::format("{}   (none)", prefix));
  lines.push_back(
      fmt::format("{} Commands excluded (listed by name only; their bytes are not part of this file):", prefix));
  for (const ExcludedCommand& entry : excluded) {
    lines.push_back(fmt::format("{}   - {}: {}", prefix, entry.name, commentSafe(entry.reason)));
  }
  if (excluded.empty()) lines.push_back(fmt::format("{}   (none)", prefix));
  return sgd::joined(lines, "\n") + "\n";
}

// ---- Entries ----

GeneratedCode SDKGenerator::generate(const DeviceProfile& profile, CodegenLanguage language, CodegenPlatform platform,
                                     std::string_view generator, const DateSource& today) {
  CommandSelection selection = selectCommands(profile);
  const std::string_view file = sampleFileName(language);
  if (std::optional<std::string> refusal = availability(language, platform)) {
    return sgd::notGeneratedFile(file, language, platform, *refusal, std::move(selection.excluded));
  }
  const CodegenContext context{profile, std::move(selection.items), platform};
  return sgd::assemble(context, std::move(selection.excluded), file, language, generator,
                       sgd::languageEmitter(language), today);
}

GeneratedCode SDKGenerator::generateTemplate(const DeviceProfile& profile, SDKTarget target, CodegenPlatform platform,
                                             std::string_view generator, const Emitter& emitter,
                                             const DateSource& today) {
  CommandSelection selection = selectCommands(profile);
  std::vector<CodegenItem> kept;
  std::vector<ExcludedCommand> moved;
  for (CodegenItem& item : selection.items) {
    if (std::optional<std::string> problem = targetProblem(target, item.command)) {
      moved.push_back({commentSafe(item.command.name), std::move(*problem)});
    } else {
      kept.push_back(std::move(item));
    }
  }
  for (ExcludedCommand& entry : moved) selection.excluded.push_back(std::move(entry));
  const CodegenContext context{profile, std::move(kept), platform};
  return sgd::assemble(context, std::move(selection.excluded), fileName(target), language(target), generator, emitter,
                       today);
}

GeneratedCode SDKGenerator::generate(const DeviceProfile& profile, SDKTarget target,
                                     std::optional<CodegenPlatform> platform,
                                     std::optional<std::vector<UUID>> commandIDs, std::string_view generator,
                                     const DateSource& today) {
  DeviceProfile copy = profile;
  if (commandIDs) {
    std::vector<CommandDefinition> chosen;
    for (const UUID& id : *commandIDs) {
      std::optional<CommandDefinition> command = profile.command(id);
      if (!command) fail(CodegenError::unknownCommand(id));
      chosen.push_back(std::move(*command));
    }
    copy.commands = std::move(chosen);
    const CommandSelection selection = selectCommands(copy);
    std::vector<std::string> lines;
    std::set<std::string> excludedNames;
    for (const ExcludedCommand& entry : selection.excluded) {
      lines.push_back(entry.name + ": " + entry.reason);
      excludedNames.insert(entry.name);
    }
    if (target == SDKTarget::swiftIPadOSDriverKit) {
      for (const CommandDefinition& command : copy.commands) {
        const std::string name = commentSafe(command.name);
        if (excludedNames.count(name) > 0) continue;
        if (std::optional<std::string> problem = targetProblem(target, command)) {
          lines.push_back(name + ": " + *problem);
        }
      }
    }
    if (!lines.empty()) fail(CodegenError::notGeneratable(std::move(lines)));
  }

  if (target == SDKTarget::swiftIPadOSDriverKit) {
    // Any given platform is ignored: the client is for iPadOS only.
    return generateTemplate(
        copy, target, CodegenPlatform::macOS, generator,
        [](const CodegenContext& context) { return driverKitClientSample(context); }, today);
  }
  if (target == SDKTarget::csharpWinUSB) {
    if (platform && *platform != CodegenPlatform::windows) {
      fail(CodegenError::platformNotSupported("The WinUSB template is for Windows only."));
    }
    return generateTemplate(
        copy, target, CodegenPlatform::windows, generator,
        [](const CodegenContext& context) { return winUSBSample(context); }, today);
  }

  const std::span<const CodegenPlatform> supported = platforms(target);
  const CodegenPlatform used = platform.value_or(supported.front());
  if (std::find(supported.begin(), supported.end(), used) == supported.end()) {
    std::vector<std::string> names;
    for (const CodegenPlatform p : supported) names.emplace_back(title(p));
    fail(CodegenError::platformNotSupported(fmt::format("{} isn't generated for {}. Supported: {}.", title(target),
                                                        title(used), sgd::joined(names, ", "))));
  }
  return generate(copy, language(target), used, generator, today);
}

}  // namespace pollwick
