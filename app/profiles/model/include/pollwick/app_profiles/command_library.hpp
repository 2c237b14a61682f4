#pragma once

// The profile editor's commands, features and decoders, Qt-free: the command
// table's order and texts, the library's actions on a draft, the command
// list file, the comparison's byte lines, the command editor's text fields
// and what Done makes of them, and the decoder and feature fields that are
// typed as text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/console_entry.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::command_library {

// ---- The command table ----
// The draft's commands sorted by category title, then name (byte order,
// stable); the draft itself is not reordered.
std::vector<const CommandDefinition*> commandRowOrder(const std::vector<CommandDefinition>& commands);
// "2/3": confirmed records over all records.
std::string checksText(const CommandDefinition& command);
// Persistent Write and above show in red.
bool safetyIsDangerous(SafetyClass safety);
inline constexpr std::string_view helpLine =
    "Only Documented or Verified commands of a safe class can be sent. Candidate and Observed ones are kept for "
    "research.";

// ---- The library's actions ----
// "New Command": an LED indicator command on HID output report 0 for the
// draft's VID:PID, observed, timeout 1000 ms.
CommandDefinition newCommand(const DeviceProfile& draft, UUID id);
// Appends a fresh observed copy (" copy" after the name, no records, one
// history line) of every selected command, in stored order.
void duplicateSelected(DeviceProfile& draft, const std::set<UUID>& selection);
// Removes the selected commands, the others keep their order.
void deleteSelected(DeviceProfile& draft, const std::set<UUID>& selection);
// Replaces the first command with the same id, else appends it.
void saveCommand(DeviceProfile& draft, const CommandDefinition& command);
// The selected commands in stored order; every command when none is
// selected (what Export writes).
std::vector<CommandDefinition> chosenCommands(const DeviceProfile& draft, const std::set<UUID>& selection);

// ---- The command list file ----
inline constexpr std::string_view notACommandList = "The file isn't a Pollwick command list.";
inline constexpr std::string_view importNote = "Imported; check on your device";
// Files larger than this are refused before reading.
inline constexpr std::uint64_t maximumListFileBytes = 16ull << 20;
// "<name>-commands.json".
std::string exportFileName(const DeviceProfile& draft);
// The array, pretty, keys sorted, "\/", ISO 8601 dates. Throws when a text
// can't be written.
std::string encodeCommandList(const std::vector<CommandDefinition>& commands);
// The whole array or nothing.
std::optional<std::vector<CommandDefinition>> decodeCommandList(std::string_view text);

struct ConsoleLine {
  ConsoleEntry::Level level = ConsoleEntry::Level::info;
  std::string message;
  friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};
// Takes the decoded commands into the draft: other VID:PIDs skipped with a
// warning each, verified ones lowered, known ids skipped silently.
std::vector<ConsoleLine> importCommands(DeviceProfile& draft, std::vector<CommandDefinition> commands,
                                        Date now = Date::now());
// The same from file bytes; a file that doesn't decode changes nothing and
// gives the one error line: notACommandList and the reader's reason (the
// JSON error with its line and column, the key at fault).
std::vector<ConsoleLine> importCommandList(DeviceProfile& draft, std::string_view text, Date now = Date::now());
// The same from a file, refused whole when larger than maximumListFileBytes
// or unreadable (the error line then says so: not a regular file, too
// large with the limit, the system's reason).
std::vector<ConsoleLine> importCommandFile(DeviceProfile& draft, const std::filesystem::path& path,
                                           Date now = Date::now());

// ---- Comparison ----
// "0x01: 02 → 03", "—" for a missing byte; nothing for equal bytes.
std::optional<std::string> byteDifferenceLine(const Bytes& a, const Bytes& b, std::size_t offset);
// Every line joined by line feeds; "None" when there is none.
std::string byteDifferenceText(const Bytes& a, const Bytes& b);

// ---- The command editor ----
inline constexpr std::string_view payloadError = "Payload isn't valid hex.";
inline constexpr std::string_view setupError = "SETUP needs four hex values.";
inline constexpr std::string_view controlTooLong =
    "The payload is too long for a control transfer (at most 65535 bytes).";
inline constexpr std::string_view changedNote = "Transfer or payload changed; check it again";
inline constexpr int controlKind = 3;
// The six transfer types in the editor's order.
std::vector<std::string_view> transportKindTitles();

// The sheet's text state.
struct EditorFields {
  std::string payloadText;
  int transportKind = 0;
  int reportID = 0;
  std::string setupText;
  std::int64_t featureLength = 8;
  std::optional<std::string> statusError;
  std::string expectText;
  std::string maskText;
  std::string expectEndpoint;
  bool hasExpectation = false;
};
// The fields as the sheet opens on `command`. A device-to-host control
// request loads its wLength as the requested length, so an unchanged Done
// keeps it.
void loadTextFields(const CommandDefinition& command, EditorFields& fields);
// Done: payload, transfer and expectation into `command`; false with
// `statusError` set when the payload or SETUP doesn't read or a control
// transfer is too long. An expected length already there is kept. `opened`
// is the command as the sheet opened it: one opened Documented or Verified
// whose transfer, payload, OUT endpoint or interface changed goes back to
// Candidate.
bool applyTextFields(CommandDefinition& command, EditorFields& fields, const CommandDefinition& opened,
                     Date now = Date::now());
// A status choice: changeStatus at once; a refusal leaves the command and
// sets `statusError`.
void chooseStatus(CommandDefinition& command, EditorFields& fields, VerificationStatus status,
                  Date now = Date::now());

// Decimal integer: optional sign, digits only, 64-bit.
std::optional<std::int64_t> parseDecimal(std::string_view text);
std::string interfaceText(const std::optional<std::int64_t>& interfaceNumber);
std::optional<std::int64_t> parseInterface(std::string_view text);
std::string endpointText(const std::optional<std::uint8_t>& endpoint);
// Every lower-case "0x" removed, then at most FF in hexadecimal (an optional
// "+"), as profile_texts::hexFieldValue reads.
std::optional<std::uint8_t> parseOutEndpoint(std::string_view text);
// A record's second line: its observed effect and note joined by " — ";
// empty when both are.
std::string recordDetail(const VerificationRecord& record);

// ---- Decoders ----
ResponseDecoder newDecoder(UUID id);
// "field<n+1>" at offset n.
void addField(ResponseDecoder& decoder);
// Every field with that name.
void removeField(ResponseDecoder& decoder, std::string_view name);
// Hexadecimal at most FF ("+" allowed, "-" only for zero); anything else is
// any endpoint.
std::optional<std::uint8_t> parseDecoderEndpoint(std::string_view text);
std::string lengthText(const std::optional<std::int64_t>& length);
std::optional<std::int64_t> parseLength(std::string_view text);
// "0=Off,1=On", keys in byte order.
std::string valueListText(const std::map<std::string, std::string>& values);
std::map<std::string, std::string> parseValueList(std::string_view text);

// ---- Features ----
ProfileFeature newFeature(ProfileFeature::Kind kind, UUID id);
// Both act only with a text and a command; true when they changed the
// feature (the field is then cleared).
bool addColor(ProfileFeature& feature, std::string_view name, const std::vector<CommandDefinition>& commands);
bool addLevel(ProfileFeature& feature, std::string_view text, const std::vector<CommandDefinition>& commands);
// Colour names in byte order, levels numeric (what the maps' order already is).
std::vector<std::string> colorNames(const ProfileFeature& feature);

}  // namespace pollwick::command_library
