#pragma once

// The sample generator: one device profile becomes one source file that
// talks to the device, in one of seven languages or for one of seven SDK
// targets. Pure text building: nothing is opened, written or compiled. Only
// documented or verified commands of safety class at most stateChanging
// become code; every other command is named in the file's header with the
// reason it was left out, and its bytes never appear.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

enum class CodegenLanguage { swift, objectiveC, c, cpp, python, rust, csharp };

std::string_view rawValue(CodegenLanguage language);
std::string_view title(CodegenLanguage language);  // "Swift", "Objective-C", "C", ...
std::string_view fileExtension(CodegenLanguage language);
// The file of the plain language sample: "main.swift", "device_sample.c", ...
std::string_view sampleFileName(CodegenLanguage language);
std::optional<CodegenLanguage> codegenLanguageFromRaw(std::string_view raw);
std::span<const CodegenLanguage> allCodegenLanguages();

enum class CodegenPlatform { macOS, windows, linux };

std::string_view rawValue(CodegenPlatform platform);  // "macOS", "windows", "linux"
std::string_view title(CodegenPlatform platform);     // "macOS", "Windows", "Linux"
std::optional<CodegenPlatform> codegenPlatformFromRaw(std::string_view raw);
std::span<const CodegenPlatform> allCodegenPlatforms();

enum class SDKTarget { swiftMacOS, swiftIPadOSDriverKit, cLibusb, cppLibusb, pythonPyUSB, rustRusb, csharpWinUSB };

std::string_view rawValue(SDKTarget target);
std::string_view title(SDKTarget target);  // "C — libusb", ...
CodegenLanguage language(SDKTarget target);
// The platforms it can be generated for; the first is the default. Empty for
// the driver-extension client, which ignores any platform.
std::span<const CodegenPlatform> platforms(SDKTarget target);
bool isTemplate(SDKTarget target);
std::string_view fileName(SDKTarget target);
std::optional<SDKTarget> sdkTargetFromRaw(std::string_view raw);
std::span<const SDKTarget> allSDKTargets();

// One command that becomes code, with the lower-case words every emitter
// builds its identifiers from (unique within one generation).
struct CodegenItem {
  CommandDefinition command;
  std::vector<std::string> words;

  // Each word with its first character upper-cased, joined: "SetLedOn".
  std::string pascalName() const;

  friend bool operator==(const CodegenItem&, const CodegenItem&) = default;
};

// What an emitter receives.
struct CodegenContext {
  DeviceProfile profile;
  std::vector<CodegenItem> items;  // in profile order
  CodegenPlatform platform = CodegenPlatform::macOS;

  // Some item sends an output, feature or get-feature report.
  bool usesHIDReports() const;
  // Some item uses a control, interrupt OUT or bulk OUT transfer.
  bool usesUSBTransfers() const;
  // The profile lists interfaces and every one has class 3 (HID).
  bool allInterfacesHID() const;
  // Some item's command has an expected response.
  bool expectsResponses() const;
  // With items, at least one of the two holds; without items exactly one,
  // chosen by the profile's interfaces.
  bool needsHIDPath() const;
  bool needsUSBPath() const;
  // Interfaces the program claims, distinct and ascending: a control command's
  // named interface, a pipe command's interface (0 when it names none).
  std::vector<std::int64_t> claimedInterfaces() const;
};

// A command left out, with its comment-safe name and the reason.
struct ExcludedCommand {
  std::string name;
  std::string reason;

  friend bool operator==(const ExcludedCommand&, const ExcludedCommand&) = default;
};

// One generated file.
struct GeneratedCode {
  std::string fileName;
  CodegenLanguage language = CodegenLanguage::c;
  CodegenPlatform platform = CodegenPlatform::linux;
  std::string source;
  std::vector<std::string> libraries;
  std::vector<std::string> notes;
  std::vector<UUID> includedCommands;
  std::vector<ExcludedCommand> excludedCommands;

  friend bool operator==(const GeneratedCode&, const GeneratedCode&) = default;
};

// The refusals of the target entry.
struct CodegenError {
  enum class Kind { notGeneratable, unknownCommand, platformNotSupported };

  Kind kind = Kind::notGeneratable;
  std::vector<std::string> lines;  // notGeneratable
  UUID command;                    // unknownCommand
  std::string text;                // platformNotSupported

  static CodegenError notGeneratable(std::vector<std::string> lines) {
    return {Kind::notGeneratable, std::move(lines), {}, {}};
  }
  static CodegenError unknownCommand(UUID id) { return {Kind::unknownCommand, {}, id, {}}; }
  static CodegenError platformNotSupported(std::string message) {
    return {Kind::platformNotSupported, {}, {}, std::move(message)};
  }

  // "Not generated: <lines joined with a space>" / "Command <UUID> isn't in
  // the profile." / the message itself.
  std::string message() const;
  std::string description() const { return message(); }

  friend bool operator==(const CodegenError& a, const CodegenError& b);
};

using CodegenFailure = Failure<CodegenError>;

std::size_t hashValue(const CodegenError& e);

// What every emitter returns: the program text without the common header,
// the libraries it needs and the notes shown beside it.
struct EmitterOutput {
  std::string text;
  std::vector<std::string> libraries;
  std::vector<std::string> notes;

  friend bool operator==(const EmitterOutput&, const EmitterOutput&) = default;
};

// The profile's commands split into those that become code and those left
// out.
struct CommandSelection {
  std::vector<CodegenItem> items;
  std::vector<ExcludedCommand> excluded;
};

// The calendar date the header prints; the production source is Date::now.
using DateSource = std::function<Date()>;

struct SDKGenerator {
  SDKGenerator() = delete;

  using Emitter = std::function<EmitterOutput(const CodegenContext&)>;

  // Every call site passes this to commentSafe.
  static constexpr std::size_t commentLength = 160;
  // Longest payload, and the feature-report length range, the samples carry.
  static constexpr std::size_t maxPayloadLength = 4096;
  // Largest response read size: the samples keep the response on the stack.
  static constexpr std::int64_t maxResponseReadSize = 65536;

  // The entry for SDK targets. No platform: the target's first. No ids:
  // every command. Throws CodegenFailure.
  static GeneratedCode generate(const DeviceProfile& profile, SDKTarget target,
                                std::optional<CodegenPlatform> platform = std::nullopt,
                                std::optional<std::vector<UUID>> commandIDs = std::nullopt,
                                std::string_view generator = "Pollwick", const DateSource& today = Date::now);
  // A plain language sample; never throws. A refused pair gives a file that
  // only says why.
  static GeneratedCode generate(const DeviceProfile& profile, CodegenLanguage language, CodegenPlatform platform,
                                std::string_view generator = "Pollwick", const DateSource& today = Date::now);
  // A template target's file: the target check moves items with a problem
  // to the end of the excluded list before `emitter` runs.
  static GeneratedCode generateTemplate(const DeviceProfile& profile, SDKTarget target, CodegenPlatform platform,
                                        std::string_view generator, const Emitter& emitter,
                                        const DateSource& today = Date::now);

  // Nothing when the pair is allowed; otherwise the message.
  static std::optional<std::string> availability(CodegenLanguage language, CodegenPlatform platform);

  static CommandSelection selectCommands(const DeviceProfile& profile);
  // The first rule the command breaks, as its sentence; nothing when none.
  static std::optional<std::string> commandProblem(const CommandDefinition& command);
  // What the target refuses (only the driver-extension client has rules).
  static std::optional<std::string> targetProblem(SDKTarget target, const CommandDefinition& command);
  // The comment header, ending with a line feed.
  static std::string header(const CodegenContext& context, std::span<const ExcludedCommand> excluded,
                            CodegenLanguage language, std::string_view generator, Date today);

  // Profile text made safe inside a comment or string literal of any of the
  // languages: no line breaks, controls or backslashes, no "*/", "/*" or
  // "??", spaces collapsed, at most `maxLength` user-perceived characters
  // (then "..."), never empty ("unnamed").
  static std::string commentSafe(std::string_view text, std::size_t maxLength = commentLength);
  // The ASCII letter-and-digit runs of a name, lower-cased: at most 8 words
  // of at most 24 characters.
  static std::vector<std::string> identifierWords(std::string_view name);
  // "0x01, 0xA0"; empty for no bytes.
  static std::string byteList(ByteSpan bytes);
  // The mask cut or padded with 0xFF to the pattern's length.
  static Bytes fullMask(ByteSpan pattern, ByteSpan mask);
  // The common indentation removed from a multi-line text, and line breaks
  // from both ends.
  static std::string trimIndent(std::string_view text);
  // The bytes read for an expected response: its length, else 64; at least
  // the pattern's length and at least 1.
  static std::int64_t responseReadSize(const ResponseExpectation& expectation);
  // The command's transport carries its payload to the device: all but a
  // feature-report read and a device-to-host control request.
  static bool sendsPayload(const CodegenItem& item);

  // C and C++ (`cpp` true) libusb/hidapi sample.
  static EmitterOutput cSample(const CodegenContext& context, bool cpp);
  static std::vector<std::string> cCommandFunction(const CodegenItem& item);
  static std::vector<std::string> cResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                 std::string_view count, std::string_view function);
  static std::string cByteArray(std::string_view name, ByteSpan bytes);

  // Python pyusb/hidapi sample.
  static EmitterOutput pythonSample(const CodegenContext& context);
  static std::string pythonCommandFunction(const CodegenItem& item);
  static std::vector<std::string> pythonResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                      std::string_view function);
  // Rust rusb/hidapi sample.
  static EmitterOutput rustSample(const CodegenContext& context);
  static std::string rustCommandFunction(const CodegenItem& item);
  static std::vector<std::string> rustResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                    std::string_view function);
  // C# LibUsbDotNet/HidSharp sample.
  static EmitterOutput csharpSample(const CodegenContext& context);
  static std::string csharpCommandFunction(const CodegenItem& item);
  // "new byte[0]", or "new byte[] { 0x01, 0xA0 }".
  static std::string csharpByteArray(ByteSpan bytes);
  // "unchecked((short)0x8001)": fits the signed setup-packet fields.
  static std::string csharpShortLiteral(std::uint16_t value);
  // Windows WinUSB and Win32 HID template (P/Invoke, no packages).
  static EmitterOutput winUSBSample(const CodegenContext& context);
  static std::string winUSBCommandFunction(const CodegenItem& item);
  static std::vector<std::string> winUSBResponseCheck(std::optional<std::int64_t> length, ByteSpan pattern,
                                                      ByteSpan mask, std::string_view variable,
                                                      std::string_view function);
  // Swift macOS sample (IOKit HID and IOUSBHost).
  static EmitterOutput swiftSample(const CodegenContext& context);
  static std::string swiftCommandFunction(const CodegenItem& item);
  static std::vector<std::string> swiftResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                     std::string_view function);
  // Objective-C macOS sample over the same services.
  static EmitterOutput objcSample(const CodegenContext& context);
  static std::string objcCommandFunction(const CodegenItem& item);
  static std::vector<std::string> objcResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                    std::string_view count, std::string_view function);
  // One `static const uint8_t` declaration; an empty array holds one 0x00.
  static std::string objcByteArray(std::string_view name, ByteSpan bytes, std::string_view indent);
  // The one library line and the notes of both macOS samples (`swift`
  // chooses the build notes).
  static std::vector<std::string> macOSSampleLibraries(const CodegenContext& context);
  static std::vector<std::string> macOSSampleNotes(const CodegenContext& context, bool swift);

  // Swift client of the iPadOS driver extension.
  static EmitterOutput driverKitClientSample(const CodegenContext& context);
  static std::string driverKitCommandFunction(const CodegenItem& item);
  static std::vector<std::string> driverKitResponseCheck(std::optional<std::int64_t> length, ByteSpan pattern,
                                                         ByteSpan mask, std::string_view variable,
                                                         std::string_view function);

  // At most one note each, chosen by the platform.
  static std::vector<std::string> libusbAccessNotes(const CodegenContext& context);
  static std::vector<std::string> hidAccessNotes(const CodegenContext& context);
};

}  // namespace pollwick

template <>
struct std::hash<pollwick::CodegenError> {
  std::size_t operator()(const pollwick::CodegenError& e) const { return pollwick::hashValue(e); }
};
