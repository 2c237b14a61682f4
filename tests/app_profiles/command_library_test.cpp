// The profile editor's commands, features and decoders without Qt: the
// table's order, the library's actions, the command list file, the
// comparison lines, what the command editor's Done makes of its text fields,
// and the decoder and feature fields typed as text.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/app_profiles/command_library.hpp"
#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/core/json_impl.hpp"
#include "scoped_environment.hpp"

namespace pollwick::command_library_test {

using namespace command_library;
using Level = ConsoleEntry::Level;

const Date now = Date::fromUnixSeconds(1'797'460'000);

DeviceProfile profile() {
  DeviceProfile p = profile_texts::emptyProfile(UUID::random(), now);
  p.name = "LED Board";
  p.vendorID = 0x04A4;
  p.productID = 0x005B;
  return p;
}

CommandDefinition command(const DeviceProfile& p, std::string name, CommandCategory category = CommandCategory::led,
                          Bytes payload = {}) {
  CommandDefinition c = newCommand(p, UUID::random());
  c.name = std::move(name);
  c.category = category;
  c.payload = std::move(payload);
  return c;
}

CommandDefinition control(const DeviceProfile& p, SetupPacket setup, Bytes payload) {
  CommandDefinition c = command(p, "Control", CommandCategory::other, std::move(payload));
  c.transport = CommandTransport::control(setup);
  return c;
}

// ---- The table and the library's actions ----

TEST(CommandLibrary, RowsSortByCategoryTitleThenNameStablyAndLeaveTheDraftAlone) {
  DeviceProfile p = profile();
  p.commands = {command(p, "b", CommandCategory::led), command(p, "Z", CommandCategory::button),
                command(p, "a", CommandCategory::led), command(p, "a", CommandCategory::led),
                command(p, "x", CommandCategory::illumination), command(p, "y", CommandCategory::status)};
  const std::vector<CommandDefinition> stored = p.commands;
  const auto rows = commandRowOrder(p.commands);
  std::vector<const CommandDefinition*> expected = {&p.commands[1], &p.commands[2], &p.commands[3],
                                                    &p.commands[0], &p.commands[4], &p.commands[5]};
  EXPECT_EQ(rows, expected);  // Button, LED a a b, Sensor Illumination, Status
  EXPECT_EQ(p.commands, stored);
}

TEST(CommandLibrary, ChecksCountConfirmedRecordsOverAll) {
  DeviceProfile p = profile();
  CommandDefinition c = command(p, "c");
  EXPECT_EQ(checksText(c), "0/0");
  for (const auto outcome : {VerificationRecord::Outcome::confirmed, VerificationRecord::Outcome::failed,
                             VerificationRecord::Outcome::confirmed}) {
    c.records.push_back({.id = UUID::random(), .date = now, .outcome = outcome});
  }
  EXPECT_EQ(checksText(c), "2/3");
  EXPECT_FALSE(safetyIsDangerous(SafetyClass::stateChanging));
  EXPECT_TRUE(safetyIsDangerous(SafetyClass::persistentWrite));
  EXPECT_TRUE(safetyIsDangerous(SafetyClass::firmware));
}

TEST(CommandLibrary, AddSaveDuplicateDeleteAndExportKeepTheStoredOrder) {
  DeviceProfile p = profile();
  p.commands = {command(p, "One"), command(p, "Two"), command(p, "Three")};
  const CommandDefinition fresh = newCommand(p, UUID::random());
  EXPECT_EQ(fresh.name, "New Command");
  EXPECT_EQ(fresh.vendorID, 0x04A4);
  EXPECT_EQ(fresh.transport, CommandTransport::hidOutputReport(0));
  EXPECT_EQ(fresh.timeoutMs, 1000);
  EXPECT_EQ(fresh.safety, SafetyClass::indicator);
  saveCommand(p, fresh);
  ASSERT_EQ(p.commands.size(), 4u);
  EXPECT_EQ(p.commands.back().id, fresh.id);

  CommandDefinition edited = p.commands[1];
  edited.name = "Two edited";
  saveCommand(p, edited);
  EXPECT_EQ(p.commands[1].name, "Two edited");
  EXPECT_EQ(p.commands.size(), 4u);

  p.commands[2].verification = VerificationStatus::documented;
  p.commands[2].sourceReference = "SDK 4.2";
  p.commands[2].lastVerified = now;
  p.commands[2].records.push_back({.id = UUID::random(), .date = now});
  const std::set<UUID> selection = {p.commands[2].id, p.commands[0].id};
  duplicateSelected(p, selection);
  ASSERT_EQ(p.commands.size(), 6u);
  EXPECT_EQ(p.commands[4].name, "One copy");
  EXPECT_EQ(p.commands[5].name, "Three copy");
  EXPECT_EQ(p.commands[5].verification, VerificationStatus::observed);
  EXPECT_EQ(p.commands[5].sourceReference, "SDK 4.2");
  EXPECT_FALSE(p.commands[5].lastVerified);
  EXPECT_TRUE(p.commands[5].records.empty());
  EXPECT_EQ(p.commands[5].history, std::vector<std::string>{"Duplicated from Three; verification starts over."});
  EXPECT_NE(p.commands[5].id, p.commands[2].id);

  // Export goes by the stored order, whatever the selection's.
  const auto chosen = chosenCommands(p, {p.commands[2].id, p.commands[0].id});
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].name, "One");
  EXPECT_EQ(chosenCommands(p, {}).size(), 6u);

  deleteSelected(p, selection);
  ASSERT_EQ(p.commands.size(), 4u);
  EXPECT_EQ(p.commands[0].name, "Two edited");
  EXPECT_EQ(p.commands[2].name, "One copy");
}

// ---- Comparison ----

TEST(CommandCompare, DifferenceLinesListEveryDifferingOffset) {
  struct Case {
    Bytes a, b;
    std::string text;
  };
  Bytes longA(257, 0x00);
  Bytes longB = longA;
  longB[256] = 0xFF;
  const Case cases[] = {
      {{0x01, 0x02}, {0x01, 0x02}, "None"},
      {{}, {}, "None"},
      {{0x01, 0x02}, {0x01, 0x03, 0x04}, "0x01: 02 \u2192 03\n0x02: \u2014 \u2192 04"},
      {{0x01, 0x02, 0x03}, {0x01, 0x02}, "0x02: 03 \u2192 \u2014"},
      {longA, longB, "0x100: 00 \u2192 FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(byteDifferenceText(c.a, c.b), c.text) << c.text;
  EXPECT_EQ(byteDifferenceLine({0x01}, {0x01}, 0), std::nullopt);
}

// ---- The command list file ----

TEST(CommandListFile, ExportIsAPrettySortedArrayThatReadsBack) {
  DeviceProfile p = profile();
  EXPECT_EQ(json::parse(encodeCommandList({})), json::Value::array());
  CommandDefinition c = command(p, "Red/Green", CommandCategory::led, {0x01, 0xAB});
  c.lastVerified = Date::fromUnixSeconds(1'797'460'000.5);
  const std::string text = encodeCommandList({c});
  EXPECT_NE(text.find("Red\\/Green"), std::string::npos);
  EXPECT_NE(text.find(c.id.text()), std::string::npos);
  EXPECT_NE(text.find("\n  {"), std::string::npos);
  EXPECT_LT(text.find("\"category\""), text.find("\"id\""));
  const auto read = decodeCommandList(text);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].payload, c.payload);
  EXPECT_EQ((*read)[0].name, "Red/Green");
  EXPECT_EQ(exportFileName(p), "LED Board-commands.json");
}

TEST(CommandListFile, ImportLowersVerifiedSkipsOtherDevicesAndKnownIds) {
  DeviceProfile source = profile();
  CommandDefinition withReference = command(source, "Ref");
  withReference.verification = VerificationStatus::verified;
  withReference.sourceReference = "SDK 4.2";
  withReference.lastVerified = now;
  CommandDefinition withoutReference = command(source, "NoRef");
  withoutReference.verification = VerificationStatus::verified;
  withoutReference.sourceReference = " \n\t";
  CommandDefinition documented = command(source, "Doc");
  documented.verification = VerificationStatus::documented;
  documented.sourceReference = "p. 4";
  CommandDefinition other = command(source, "Other");
  other.productID = 0x1234;
  const std::string file = encodeCommandList({withReference, withoutReference, documented, other, documented});

  DeviceProfile target = profile();
  const auto lines = importCommandList(target, file, now);
  EXPECT_EQ(lines, (std::vector<ConsoleLine>{{Level::warning, "Skipped Other: it's for another VID:PID."}}));
  ASSERT_EQ(target.commands.size(), 3u);
  EXPECT_EQ(target.commands[0].verification, VerificationStatus::documented);
  EXPECT_EQ(target.commands[0].lastVerified, now);
  ASSERT_EQ(target.commands[0].history.size(), 1u);
  EXPECT_TRUE(target.commands[0].history[0].ends_with("Imported; check on your device"));
  EXPECT_EQ(target.commands[1].verification, VerificationStatus::candidate);
  EXPECT_EQ(target.commands[2], documented);

  // Twice adds nothing; the VID:PID is the draft's as it stands.
  EXPECT_TRUE(importCommandList(target, file, now).size() == 1);
  EXPECT_EQ(target.commands.size(), 3u);
  DeviceProfile edited = profile();
  edited.productID = 0x1234;
  importCommandList(edited, file, now);
  ASSERT_EQ(edited.commands.size(), 1u);
  EXPECT_EQ(edited.commands[0].name, "Other");
}

TEST(CommandListFile, AnyDecodeErrorRefusesTheFileWholeAndTheDraftStays) {
  DeviceProfile p = profile();
  p.commands = {command(p, "Kept")};
  const std::string good = encodeCommandList({command(p, "New")});
  std::string badDate = encodeCommandList({[&] {
    CommandDefinition c = command(p, "Dated");
    c.lastVerified = now;
    return c;
  }()});
  badDate.replace(badDate.find("Z\""), 2, ".5Z\"");
  std::string badCase = good;
  badCase.replace(badCase.find("\"led\""), 5, "\"lamp\"");
  std::string outOfRange = good;
  outOfRange.replace(outOfRange.find("\"vendorID\": 1188"), 16, "\"vendorID\": 65536");
  ASSERT_NE(outOfRange, good);
  const Bytes profileFile = p.encoded();
  const std::string cases[] = {"", "{}", std::string(profileFile.begin(), profileFile.end()),
                               "[{}]", "[1]", badDate, badCase, outOfRange, good + "x"};
  for (const std::string& text : cases) {
    DeviceProfile draft = p;
    const auto lines = importCommandList(draft, text, now);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::error);
    // The sentence, then the reader's own reason.
    EXPECT_TRUE(lines[0].message.starts_with("The file isn't a Pollwick command list. The ")) << lines[0].message;
    EXPECT_EQ(draft.commands, p.commands);
  }
}

TEST(CommandListFile, AFileOverSixteenMebibytesIsRefusedBeforeReading) {
  testing::TemporaryXDGFolders folders;
  DeviceProfile p = profile();
  const std::string good = encodeCommandList({command(p, "New")});
  const auto write = [&](const std::filesystem::path& path, std::size_t size) {
    std::string text = good;
    text.resize(size, ' ');  // trailing white space is still a valid list
    std::ofstream(path, std::ios::binary) << text;
  };
  write(folders.root() / "fits.json", maximumListFileBytes);
  write(folders.root() / "over.json", maximumListFileBytes + 1);
  DeviceProfile draft = p;
  EXPECT_EQ(importCommandFile(draft, folders.root() / "over.json", now),
            (std::vector<ConsoleLine>{{Level::error, "The file isn't a Pollwick command list. Couldn't read “" +
                                                         (folders.root() / "over.json").string() +
                                                         "”: the file is larger than the limit of 16777216 bytes."}}));
  EXPECT_TRUE(draft.commands.empty());
  EXPECT_TRUE(importCommandFile(draft, folders.root() / "fits.json", now).empty());
  EXPECT_EQ(draft.commands.size(), 1u);
  EXPECT_EQ(importCommandFile(draft, folders.root() / "missing.json", now).size(), 1u);
}

// Each refusal keeps the sentence and says what the reader found.
TEST(CommandListFile, ARefusalSaysWhyTheFileIsNoList) {
  testing::TemporaryXDGFolders folders;
  const DeviceProfile p = profile();
  const std::string good = encodeCommandList({command(p, "New")});
  const std::filesystem::path fifo = folders.root() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folders.root() / "folder.json");
  std::ofstream(folders.root() / "truncated.json") << good.substr(0, good.size() - 1);
  std::ofstream(folders.root() / "latin1.json") << "[{\"name\": \"caf\xE9\"}]";
  std::ofstream(folders.root() / "object.json") << "{}";
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {"fifo.json", "Couldn't read “" + fifo.string() + "”: it isn't a regular file."},
      {"folder.json", "Couldn't read “" + (folders.root() / "folder.json").string() + "”: Is a directory."},
      {"truncated.json", "The data isn't valid JSON: parse error at line "},
      {"latin1.json", "The data isn't valid JSON: "},
      {"object.json", "The data has the wrong type: "},
  };
  for (const auto& c : cases) {
    DeviceProfile draft = p;
    const auto lines = importCommandFile(draft, folders.root() / c.file, now);
    ASSERT_EQ(lines.size(), 1u) << c.file;
    EXPECT_TRUE(lines[0].message.starts_with("The file isn't a Pollwick command list. " + c.reason))
        << lines[0].message;
    EXPECT_TRUE(draft.commands.empty());
  }
}

// ---- The command editor ----

struct Edited {
  CommandDefinition command;
  EditorFields fields;
  bool done = false;
};

// Opens the sheet on `c`, lets `edit` change it, presses Done.
template <class Edit>
Edited runEditor(const CommandDefinition& c, Edit&& edit) {
  Edited out{c, {}};
  loadTextFields(out.command, out.fields);
  edit(out.command, out.fields);
  out.done = applyTextFields(out.command, out.fields, c, now);
  return out;
}

const auto noEdit = [](CommandDefinition&, EditorFields&) {};

TEST(CommandEditor, ANewCommandAndAControlCommandComeBackUnchangedFromAnUneditedDone) {
  DeviceProfile p = profile();
  const CommandDefinition fresh = newCommand(p, UUID::random());
  const Edited a = runEditor(fresh, noEdit);
  EXPECT_TRUE(a.done);
  EXPECT_EQ(a.fields.transportKind, 0);
  EXPECT_FALSE(a.fields.hasExpectation);
  EXPECT_EQ(a.command, fresh);

  const CommandDefinition out = control(p, {0x21, 0x09, 0x0200, 0x0000, 2}, {0x01, 0x02});
  const Edited b = runEditor(out, noEdit);
  EXPECT_EQ(b.fields.setupText, "21 09 0200 0000");
  EXPECT_EQ(b.fields.payloadText, "01 02");
  EXPECT_EQ(b.command, out);

  // A stored IN request of 64 bytes keeps its length.
  const CommandDefinition in = control(p, {0xA1, 0x01, 0x0100, 0x0000, 64}, {});
  const Edited c = runEditor(in, noEdit);
  EXPECT_TRUE(c.done);
  EXPECT_EQ(c.command, in);

  // A new control IN request takes the initial length of 8.
  const Edited d = runEditor(fresh, [](CommandDefinition&, EditorFields& f) {
    f.transportKind = controlKind;
    f.setupText = "A1 01 0100 0000";
  });
  EXPECT_EQ(d.command.transport, CommandTransport::control({0xA1, 0x01, 0x0100, 0x0000, 8}));
}

TEST(CommandEditor, DoneReadsPayloadAndSetupOrStopsWithTheMessage) {
  DeviceProfile p = profile();
  const CommandDefinition fresh = newCommand(p, UUID::random());
  struct Case {
    const char* payload;
    const char* setup;
    std::optional<std::string_view> error;
    Bytes bytes;
  };
  const Case cases[] = {
      {"0x01, 0x02", "21 09 0200 0000", std::nullopt, {0x01, 0x02}},
      {"", "  21  09 0200   0000  ", std::nullopt, {}},
      {"1 2 3", "21 09 0200 0000", payloadError, {}},
      {"01", "21 09 0200", setupError, {0x01}},
      {"01", "0x21 09 0200 0000", setupError, {0x01}},
      {"01", "121 09 0200 0000", setupError, {0x01}},
      {"01", "21 09 10000 0000", setupError, {0x01}},
  };
  for (const Case& c : cases) {
    const Edited e = runEditor(fresh, [&](CommandDefinition&, EditorFields& f) {
      f.payloadText = c.payload;
      f.transportKind = controlKind;
      f.setupText = c.setup;
    });
    EXPECT_EQ(e.done, !c.error) << c.payload << " / " << c.setup;
    EXPECT_EQ(e.fields.statusError, c.error ? std::optional<std::string>(*c.error) : std::nullopt);
    EXPECT_EQ(e.command.payload, c.bytes);
    if (c.error) {
      EXPECT_EQ(e.command.transport, fresh.transport);
    }
  }
  const Edited tooLong = runEditor(fresh, [](CommandDefinition&, EditorFields& f) {
    f.payloadText = std::string(65'536 * 2, 'A');
    f.transportKind = controlKind;
    f.setupText = "21 09 0200 0000";
  });
  EXPECT_FALSE(tooLong.done);
  EXPECT_EQ(tooLong.fields.statusError, std::string(controlTooLong));
  EXPECT_EQ(tooLong.command.transport, fresh.transport);
  const Edited atLimit = runEditor(fresh, [](CommandDefinition&, EditorFields& f) {
    f.payloadText = std::string(65'535 * 2, 'A');
    f.transportKind = controlKind;
    f.setupText = "21 09 0200 0000";
  });
  EXPECT_TRUE(atLimit.done);
}

TEST(CommandEditor, ExpectationKeepsAStoredLengthAndTakesUnreadableTextAsEmpty) {
  DeviceProfile p = profile();
  CommandDefinition c = newCommand(p, UUID::random());
  c.expectedResponse = ResponseExpectation{.endpointAddress = 0x81, .length = 4, .pattern = {0x01}, .mask = {}, .timeoutMs = 1000};
  const Edited e = runEditor(c, [](CommandDefinition&, EditorFields& f) {
    EXPECT_TRUE(f.hasExpectation);
    EXPECT_EQ(f.expectEndpoint, "81");
    f.expectText = "zz";
    f.expectEndpoint = "0x82";
  });
  ASSERT_TRUE(e.done);
  ASSERT_TRUE(e.command.expectedResponse);
  EXPECT_EQ(e.command.expectedResponse->length, 4);
  EXPECT_TRUE(e.command.expectedResponse->pattern.empty());
  EXPECT_FALSE(e.command.expectedResponse->endpointAddress);
  const Edited off = runEditor(c, [](CommandDefinition&, EditorFields& f) { f.hasExpectation = false; });
  EXPECT_FALSE(off.command.expectedResponse);
}

TEST(CommandEditor, ChangedBytesOfADocumentedOrVerifiedCommandMakeItACandidateAgain) {
  DeviceProfile p = profile();
  CommandDefinition verified = command(p, "Lit", CommandCategory::led, {0x01});
  verified.verification = VerificationStatus::verified;
  verified.sourceReference = "SDK";
  verified.lastVerified = now;
  const auto payloadEdit = [](CommandDefinition&, EditorFields& f) { f.payloadText = "02"; };
  const Edited edited = runEditor(verified, payloadEdit);
  EXPECT_TRUE(edited.done);
  EXPECT_EQ(edited.command.verification, VerificationStatus::candidate);
  ASSERT_FALSE(edited.command.history.empty());
  EXPECT_TRUE(edited.command.history.back().ends_with("Transfer or payload changed; check it again"));

  const Edited unchanged = runEditor(verified, noEdit);
  EXPECT_EQ(unchanged.command, verified);
  const Edited endpoint = runEditor(verified, [](CommandDefinition& c, EditorFields&) { c.endpointAddress = 0x02; });
  EXPECT_EQ(endpoint.command.verification, VerificationStatus::candidate);
  const Edited renamed = runEditor(verified, [](CommandDefinition& c, EditorFields&) { c.name = "Lamp"; });
  EXPECT_EQ(renamed.command.verification, VerificationStatus::verified);

  // A new command documented in its first sheet stays documented.
  const CommandDefinition fresh = newCommand(p, UUID::random());
  const Edited documented = runEditor(fresh, [](CommandDefinition& c, EditorFields& f) {
    f.payloadText = "05";
    chooseStatus(c, f, VerificationStatus::documented, now);
    EXPECT_EQ(f.statusError, std::string("Documented commands need a source reference (SDK document, specification section)."));
    EXPECT_EQ(c.verification, VerificationStatus::observed);
    c.sourceReference = "SDK";
    chooseStatus(c, f, VerificationStatus::documented, now);
    EXPECT_FALSE(f.statusError);
  });
  EXPECT_EQ(documented.command.verification, VerificationStatus::documented);
  EXPECT_EQ(documented.command.history.size(), 1u);
}

TEST(CommandEditor, InterfaceAndOutEndpointFields) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> endpoint;
  };
  const Case cases[] = {{"0x02", 0x02}, {"02", 0x02}, {"0X02", std::nullopt}, {"", std::nullopt},
                        {"100", std::nullopt}, {"ff", 0xFF}, {"+2", 0x02}, {"0x0x02", 0x02}};
  for (const Case& c : cases) EXPECT_EQ(parseOutEndpoint(c.text), c.endpoint) << c.text;
  EXPECT_EQ(endpointText(0x02), "02");
  EXPECT_EQ(parseInterface("3"), 3);
  EXPECT_EQ(parseInterface("x"), std::nullopt);
  EXPECT_EQ(parseInterface(""), std::nullopt);
  EXPECT_EQ(interfaceText(std::nullopt), "");
  EXPECT_EQ(profile_texts::parseRevisions("0100, 0x0200, zz, 0300"), (std::vector<std::uint16_t>{0x0100, 0x0300}));
}

// ---- Decoders ----

TEST(DecodersTab, EndpointLengthAndValueListTexts) {
  struct EndpointCase {
    const char* text;
    std::optional<std::uint8_t> value;
  };
  const EndpointCase endpoints[] = {{"81", 0x81},          {"0081", 0x81},          {"5", 0x05},
                                    {"0x81", std::nullopt}, {"181", std::nullopt},   {"8 1", std::nullopt},
                                    {"", std::nullopt},     {"-0", 0x00},            {"-1", std::nullopt}};
  for (const EndpointCase& c : endpoints) EXPECT_EQ(parseDecoderEndpoint(c.text), c.value) << c.text;
  EXPECT_EQ(endpointText(0x05), "05");

  struct LengthCase {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const LengthCase lengths[] = {{"-1", -1}, {"+12", 12}, {"12 bytes", std::nullopt}, {"", std::nullopt},
                                {"99999999999999999999", std::nullopt}, {"-", std::nullopt}};
  for (const LengthCase& c : lengths) EXPECT_EQ(parseLength(c.text), c.value) << c.text;

  using Values = std::map<std::string, std::string>;
  struct ValueCase {
    const char* text;
    Values values;
  };
  const ValueCase lists[] = {
      {"0=Off, 1=On", {{"0", "Off"}, {"1", "On"}}},
      {"0 = Off", {{"0", " Off"}}},
      {"0=Off,0=Low", {{"0", "Off"}}},
      {"=Off", {}},
      {"0=", {}},
      {"Off", {}},
      {"0==x", {{"0", "=x"}}},
      {"=a=b", {{"a", "b"}}},
      {"", {}},
      {",,1=On,", {{"1", "On"}}},
  };
  for (const ValueCase& c : lists) EXPECT_EQ(parseValueList(c.text), c.values) << c.text;
  EXPECT_EQ(valueListText(parseValueList("10=Ten,2=Two")), "10=Ten,2=Two");
  EXPECT_EQ(valueListText({{"0", "Off"}, {"1", "On"}}), "0=Off,1=On");
}

TEST(DecodersTab, FieldsAreNumberedAfterTheCountAndRemovedByName) {
  ResponseDecoder d = newDecoder(UUID::random());
  EXPECT_EQ(d.name, "New Decoder");
  EXPECT_EQ(d.verification, VerificationStatus::candidate);
  addField(d);
  addField(d);
  EXPECT_EQ(d.fields[1].name, "field2");
  EXPECT_EQ(d.fields[1].offset, 1);
  removeField(d, "field1");
  addField(d);  // a second "field2"
  ASSERT_EQ(d.fields.size(), 2u);
  EXPECT_EQ(d.fields[1].name, "field2");
  removeField(d, "field2");
  EXPECT_TRUE(d.fields.empty());
}

// ---- Features ----

TEST(FeaturesTab, AddColorTakesTheTextAsTypedAndAddLevelOnlyDecimalIntegers) {
  DeviceProfile p = profile();
  ProfileFeature f = newFeature(ProfileFeature::Kind::led, UUID::random());
  EXPECT_EQ(f.minimumToggleIntervalMs, 200);
  EXPECT_FALSE(addColor(f, "Red", {}));
  p.commands = {command(p, "First"), command(p, "Second")};
  EXPECT_FALSE(addColor(f, "", p.commands));
  EXPECT_TRUE(addColor(f, " blue", p.commands));
  EXPECT_TRUE(addColor(f, "Green", p.commands));
  EXPECT_TRUE(addColor(f, "Blue", p.commands));
  f.colorCommands["Green"] = p.commands[1].id;
  EXPECT_TRUE(addColor(f, "Green", p.commands));
  EXPECT_EQ(f.colorCommands["Green"], p.commands[0].id);
  EXPECT_EQ(colorNames(f), (std::vector<std::string>{" blue", "Blue", "Green"}));

  struct Case {
    const char* text;
    std::optional<std::int64_t> level;
  };
  const Case cases[] = {{"007", 7}, {"+5", 5}, {"-3", -3}, {"10", 10}, {"2", 2},
                        {" 5", std::nullopt}, {"5.0", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    ProfileFeature g = f;
    EXPECT_EQ(addLevel(g, c.text, p.commands), c.level.has_value()) << c.text;
    if (c.level) {
      EXPECT_EQ(g.brightnessCommands.at(*c.level), p.commands[0].id);
    } else {
      EXPECT_EQ(g, f);
    }
  }
  EXPECT_FALSE(addLevel(f, "5", {}));
}

}  // namespace pollwick::command_library_test
