// The generator's model, selection, header and entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_profiles.hpp"
#include "pollwick/codegen/sdk_generator.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick::sdk_generator_test {

using namespace codegen_test;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(CodegenTables, TitlesPlatformsAndFileNames) {
  std::vector<std::string> languageTitles;
  for (const CodegenLanguage l : allCodegenLanguages()) languageTitles.emplace_back(title(l));
  EXPECT_EQ(languageTitles, (std::vector<std::string>{"Swift", "Objective-C", "C", "C++", "Python", "Rust", "C#"}));
  EXPECT_EQ(fileExtension(CodegenLanguage::objectiveC), "m");
  EXPECT_EQ(sampleFileName(CodegenLanguage::csharp), "Program.cs");
  EXPECT_EQ(title(CodegenPlatform::windows), "Windows");
  EXPECT_EQ(rawValue(CodegenPlatform::macOS), "macOS");
  EXPECT_EQ(title(SDKTarget::cLibusb), "C \u2014 libusb");
  EXPECT_EQ(platforms(SDKTarget::cLibusb).front(), CodegenPlatform::linux);
  EXPECT_TRUE(platforms(SDKTarget::swiftIPadOSDriverKit).empty());
  EXPECT_TRUE(isTemplate(SDKTarget::csharpWinUSB));
  EXPECT_EQ(fileName(SDKTarget::swiftIPadOSDriverKit), "PollwickDriverClient.swift");
  EXPECT_EQ(sdkTargetFromRaw("pythonPyUSB"), SDKTarget::pythonPyUSB);
  EXPECT_EQ(allSDKTargets().size(), 7u);
}

TEST(CommentSafe, RemovesEverythingThatEndsACommentOrEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a */ b", "a * / b"},
      {"/*/", "/ * /"},
      {"*/*", "* / *"},
      {"???", "? ? ?"},
      {"a\\b", "a/b"},
      {"line\nbreak\r\n\ttab", "line break tab"},
      {"zero\u200Bwidth\u2028sep", "zero width sep"},
      {"   spaced    out  ", "spaced out"},
      {"", "unnamed"},
      {" \n\t ", "unnamed"},
      {"\xFF", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(SDKGenerator::commentSafe(c.in), c.out) << c.in;

  EXPECT_EQ(SDKGenerator::commentSafe(std::string(200, 'x')), std::string(160, 'x') + "...");
  // Characters are user-perceived: an e with a combining accent counts once.
  std::string accented;
  for (int i = 0; i < 170; ++i) accented += "e\u0301";
  const std::string cut = SDKGenerator::commentSafe(accented);
  EXPECT_EQ(graphemeCount(cut), 163u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

TEST(IdentifierWords, AsciiRunsLowerCasedAndBounded) {
  EXPECT_EQ(SDKGenerator::identifierWords("Set LED-On (v2)"), (std::vector<std::string>{"set", "led", "on", "v2"}));
  EXPECT_TRUE(SDKGenerator::identifierWords("\u00E9\u00E8 !!").empty());
  EXPECT_EQ(SDKGenerator::identifierWords("a b c d e f g h i j k l").size(), 8u);
  EXPECT_EQ(SDKGenerator::identifierWords(std::string(30, 'Q')).front(), std::string(24, 'q'));
  CodegenItem item{{}, {"set", "led", "on"}};
  EXPECT_EQ(item.pascalName(), "SetLedOn");
}

TEST(Helpers, ByteListMaskTrimAndReadSize) {
  EXPECT_EQ(SDKGenerator::byteList(Bytes{0x01, 0xA0}), "0x01, 0xA0");
  EXPECT_EQ(SDKGenerator::byteList(Bytes{}), "");
  EXPECT_EQ(SDKGenerator::fullMask(Bytes{1, 2, 3}, Bytes{0x0F}), (Bytes{0x0F, 0xFF, 0xFF}));
  EXPECT_EQ(SDKGenerator::fullMask(Bytes{1}, Bytes{0x0F, 0xF0}), (Bytes{0x0F}));
  EXPECT_EQ(SDKGenerator::trimIndent("\n    a\n      b\n\n  \n    c\n\n"), "a\n  b\n\n\nc");
  EXPECT_EQ(SDKGenerator::trimIndent("\n\n"), "");
  EXPECT_EQ(SDKGenerator::trimIndent("   \n  "), "   \n  ");
  EXPECT_EQ(SDKGenerator::responseReadSize(expectation({})), 64);
  EXPECT_EQ(SDKGenerator::responseReadSize(expectation(Bytes(70, 1))), 70);
  EXPECT_EQ(SDKGenerator::responseReadSize(expectation({1, 2, 3}, {}, 2)), 3);
  EXPECT_EQ(SDKGenerator::responseReadSize(expectation({}, {}, 0)), 1);
}

TEST(Selection, ReasonsInOrder) {
  DeviceProfile profile = baseProfile("p");
  profile.commands = {
      makeCommand("Flash", CommandTransport::bulkOut(), {1}, VerificationStatus::verified, SafetyClass::firmware),
      makeCommand("Watch", CommandTransport::hidOutputReport(0), {}, VerificationStatus::observed),
      makeCommand("Both", CommandTransport::bulkOut(), {}, VerificationStatus::candidate, SafetyClass::power),
      makeCommand("No endpoint", CommandTransport::bulkOut(), {1}),
      makeCommand("In endpoint", CommandTransport::interruptOut(), {1}),
      makeCommand("Long", CommandTransport::hidOutputReport(0), Bytes(5000, 0)),
      makeCommand("Feature", CommandTransport::hidGetFeatureReport(1, 5000)),
      makeCommand("Big reply", CommandTransport::hidOutputReport(0), {1}),
      makeCommand("Observed without endpoint", CommandTransport::bulkOut(), {1}, VerificationStatus::observed),
  };
  profile.commands[4].endpointAddress = 0x81;
  profile.commands[7].expectedResponse = expectation({}, {}, 65537);
  const CommandSelection selection = SDKGenerator::selectCommands(profile);
  EXPECT_TRUE(selection.items.empty());
  const std::vector<ExcludedCommand> expected{
      {"Flash", "Safety class Firmware is not allowed in operation tests."},
      {"Watch", "Verification status is Observed; only Documented or Verified commands are generated."},
      {"Both",
       "Verification status is Candidate; only Documented or Verified commands are generated. Safety class Power is "
       "not allowed in operation tests."},
      {"No endpoint", "The command has no OUT endpoint address."},
      {"In endpoint", "The endpoint address is an IN endpoint; an OUT endpoint is needed."},
      {"Long", "The payload is longer than the sample generator supports."},
      {"Feature", "The feature report length is not usable."},
      {"Big reply", "The expected response is longer than the sample generator supports."},
      {"Observed without endpoint",
       "Verification status is Observed; only Documented or Verified commands are generated."},
  };
  EXPECT_EQ(selection.excluded, expected);

  // 65,536 bytes is still generated.
  profile.commands = {profile.commands[7]};
  profile.commands[0].expectedResponse = expectation({}, {}, 65536);
  EXPECT_EQ(SDKGenerator::selectCommands(profile).items.size(), 1u);
}

TEST(Selection, WordsAreUniqueKeys) {
  DeviceProfile profile = baseProfile("p");
  for (const char* name : {"Set LED", "Set LED", "Set LED", "Set LED 2", "\u00E9\u00E9", "!"}) {
    profile.commands.push_back(makeCommand(name, CommandTransport::hidOutputReport(0)));
  }
  const CommandSelection selection = SDKGenerator::selectCommands(profile);
  std::vector<std::vector<std::string>> words;
  for (const CodegenItem& item : selection.items) words.push_back(item.words);
  EXPECT_EQ(words, (std::vector<std::vector<std::string>>{{"set", "led"},
                                                          {"set", "led", "2"},
                                                          {"set", "led", "3"},
                                                          {"set", "led", "2", "2"},
                                                          {"command"},
                                                          {"command", "2"}}));
}

TEST(ContextPaths, HIDAndUSBPathsAndClaimedInterfaces) {
  CodegenContext hid{hidOnlyProfile(), SDKGenerator::selectCommands(hidOnlyProfile()).items, CodegenPlatform::linux};
  EXPECT_TRUE(hid.needsHIDPath());
  EXPECT_FALSE(hid.needsUSBPath());
  EXPECT_TRUE(hid.claimedInterfaces().empty());

  const DeviceProfile pipes = pipesOnlyProfile();
  CodegenContext usb{pipes, SDKGenerator::selectCommands(pipes).items, CodegenPlatform::linux};
  EXPECT_FALSE(usb.needsHIDPath());
  EXPECT_TRUE(usb.needsUSBPath());
  // Bulk on 1, interrupt without interface (0), control on 2; the control
  // request without interface adds nothing.
  EXPECT_EQ(usb.claimedInterfaces(), (std::vector<std::int64_t>{0, 1, 2}));

  // Without items the interfaces decide, and exactly one path holds.
  DeviceProfile empty = noCommandsProfile();
  CodegenContext none{empty, {}, CodegenPlatform::linux};
  EXPECT_FALSE(none.needsHIDPath());
  EXPECT_TRUE(none.needsUSBPath());
  none.profile.interfaces = {interface(0, 0x03), interface(1, 0x03)};
  EXPECT_TRUE(none.needsHIDPath());
  EXPECT_FALSE(none.needsUSBPath());
  none.profile.interfaces.clear();
  EXPECT_FALSE(none.allInterfacesHID());
  EXPECT_TRUE(none.needsUSBPath());
}

TEST(Header, LinesForItemsAndExclusions) {
  DeviceProfile profile = mixedProfile();
  profile.name = "Lamp */ \"x\"";
  profile.safety.isBiometricDevice = true;
  profile.commands[0].verification = VerificationStatus::documented;
  profile.commands[1].sourceReference = "  \n ";
  const GeneratedCode code = generateFixed(profile, CodegenLanguage::python);
  const std::vector<std::string> all = lines(code.source);
  // The interpreter line comes first, where the kernel looks for it; the header follows.
  EXPECT_EQ(all[0], "#!/usr/bin/env python3");
  const std::vector<std::string> header(all.begin() + 1, all.begin() + 12);
  EXPECT_EQ(header, (std::vector<std::string>{
                        "# Generated by Pollwick 1.0 from profile \"Lamp * / \"x\"\" (VID:PID 04A4:005B, profile "
                        "revision 3).",
                        "# Date: 2026-12-16",
                        "# Sample code: not compiled or run by Pollwick. Check it on your hardware.",
                        "# BIOMETRIC DEVICE: this code must not read or store biometric data. Only the included "
                        "indicator/status commands are provided.",
                        "# Commands included (only Documented or Verified, safety class allowed in operation tests):",
                        "#   - Ping: verification Documented \u2014 UNVERIFIED on hardware: taken from the source, its "
                        "effect wasn't confirmed by Pollwick, source: vendor manual p. 12",
                        "#   - Get Version: verification Verified, source: (none recorded)",
                        "#   - Query: verification Verified, source: vendor manual p. 12",
                        "# Commands excluded (listed by name only; their bytes are not part of this file):",
                        "#   - Flash Firmware: Safety class Firmware is not allowed in operation tests.",
                        "#   - Mystery: Verification status is Observed; only Documented or Verified commands are "
                        "generated.",
                    }));
  EXPECT_EQ(all[12], "");
  EXPECT_EQ(all[13], "import sys");
  EXPECT_EQ(code.source.find("#!", 1), std::string::npos);
  EXPECT_EQ(code.notes.front(),
            "Biometric device: the code must not read or store biometric data. Only the included indicator/status "
            "commands are provided.");
  EXPECT_EQ(code.includedCommands,
            (std::vector<UUID>{profile.commands[0].id, profile.commands[1].id, profile.commands[2].id}));
  EXPECT_EQ(code.excludedCommands.size(), 2u);

  const GeneratedCode none = generateFixed(noCommandsProfile(), CodegenLanguage::c);
  const std::vector<std::string> noneLines = lines(none.source);
  EXPECT_EQ(noneLines[3], "// Commands included (only Documented or Verified, safety class allowed in operation tests):");
  EXPECT_EQ(noneLines[4], "//   (none)");
  EXPECT_EQ(noneLines[6], "//   (none)");
}

TEST(LanguageEntry, ProfileTextNeverEndsACommentOrStartsATrigraph) {
  DeviceProfile profile = mixedProfile();
  profile.name = "a*/b/*c??d\\e\nf";
  for (CommandDefinition& command : profile.commands) {
    command.name = "x*/y /*z ??? w\\\r\n" + command.name;
    command.sourceReference = "*/*/?" "?/";
  }
  for (const CodegenLanguage language : allCodegenLanguages()) {
    for (const CodegenPlatform platform : allCodegenPlatforms()) {
      const GeneratedCode code =
          SDKGenerator::generate(profile, language, platform, "gen */ ??", [] { return fixedDay(); });
      for (const std::string bad : {"*/", "/*", "??", "\r"}) {
        // C# has no trigraphs, and its samples use the null-coalescing "??".
        if (bad == "??" && language == CodegenLanguage::csharp) continue;
        EXPECT_EQ(code.source.find(bad), std::string::npos) << title(language) << " " << bad;
      }
      const bool written = !SDKGenerator::availability(language, platform).has_value();
      EXPECT_EQ(code.includedCommands.size(), written ? 3u : 0u) << title(language) << " " << title(platform);
    }
  }
}

TEST(LanguageEntry, RefusedPairsAndAvailability) {
  const GeneratedCode objc = generateFixed(mixedProfile(), CodegenLanguage::objectiveC, CodegenPlatform::linux);
  const std::string message =
      "Objective-C samples use IOKit and IOUSBHost, which exist only on macOS. Choose C, C++, Python, Rust or C# for "
      "Linux.";
  EXPECT_EQ(objc.source, "// Not generated: " + message + "\n");
  EXPECT_EQ(objc.notes, std::vector<std::string>{message});
  EXPECT_EQ(objc.fileName, "main.m");
  EXPECT_TRUE(objc.includedCommands.empty());
  EXPECT_EQ(objc.excludedCommands.size(), 2u);
  EXPECT_EQ(SDKGenerator::availability(CodegenLanguage::swift, CodegenPlatform::windows),
            "Swift samples use IOKit and IOUSBHost, which exist only on macOS. Choose C, C++, Python, Rust or C# for "
            "Windows.");
  for (const CodegenPlatform p : allCodegenPlatforms()) {
    EXPECT_FALSE(SDKGenerator::availability(CodegenLanguage::python, p).has_value());
  }
}

TEST(TargetEntry, PlatformsCommandIDsAndErrors) {
  const DeviceProfile profile = mixedProfile();
  const auto today = [] { return fixedDay(); };
  const GeneratedCode c = SDKGenerator::generate(profile, SDKTarget::cLibusb, std::nullopt, std::nullopt, "P", today);
  EXPECT_EQ(c.platform, CodegenPlatform::linux);
  EXPECT_EQ(c.fileName, "device_sample.c");
  EXPECT_EQ(c.source, SDKGenerator::generate(profile, CodegenLanguage::c, CodegenPlatform::linux, "P", today).source);

  const auto refusal = [&](SDKTarget target, std::optional<CodegenPlatform> platform,
                           std::optional<std::vector<UUID>> ids) -> std::optional<CodegenError> {
    try {
      SDKGenerator::generate(profile, target, platform, ids, "P", today);
    } catch (const CodegenFailure& failure) {
      return failure.error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(refusal(SDKTarget::cLibusb, CodegenPlatform::windows, std::nullopt)->message(),
            "C \u2014 libusb isn't generated for Windows. Supported: Linux, macOS.");
  EXPECT_EQ(refusal(SDKTarget::csharpWinUSB, CodegenPlatform::linux, std::nullopt),
            CodegenError::platformNotSupported("The WinUSB template is for Windows only."));

  const UUID missing = UUID::random();
  const auto unknown = refusal(SDKTarget::pythonPyUSB, std::nullopt, std::vector<UUID>{profile.commands[0].id, missing});
  EXPECT_EQ(unknown, CodegenError::unknownCommand(missing));
  EXPECT_EQ(unknown->message(), "Command " + missing.text() + " isn't in the profile.");

  // An explicit choice with an excluded command is refused as a whole.
  const auto excluded = refusal(SDKTarget::pythonPyUSB, std::nullopt,
                                std::vector<UUID>{profile.commands[0].id, profile.commands[3].id});
  EXPECT_EQ(excluded->message(), "Not generated: Flash Firmware: Safety class Firmware is not allowed in operation tests.");

  // The driver-extension client refuses a chosen HID command by name.
  const auto hid = refusal(SDKTarget::swiftIPadOSDriverKit, std::nullopt, std::vector<UUID>{profile.commands[0].id});
  ASSERT_TRUE(hid.has_value());
  ASSERT_EQ(hid->lines.size(), 1u);
  EXPECT_EQ(hid->lines[0].rfind("Ping: HID interfaces belong", 0), 0u);

  // Chosen ids give exactly those commands, in the order of the ids.
  const GeneratedCode chosen = SDKGenerator::generate(
      profile, SDKTarget::pythonPyUSB, CodegenPlatform::windows,
      std::vector<UUID>{profile.commands[2].id, profile.commands[0].id}, "P", today);
  EXPECT_EQ(chosen.includedCommands, (std::vector<UUID>{profile.commands[2].id, profile.commands[0].id}));
  EXPECT_TRUE(chosen.excludedCommands.empty());
  EXPECT_EQ(chosen.platform, CodegenPlatform::windows);

  EXPECT_NE(CodegenError::notGeneratable({"a"}), CodegenError::notGeneratable({"b"}));
  EXPECT_EQ(std::hash<CodegenError>{}(CodegenError::unknownCommand(missing)),
            std::hash<CodegenError>{}(CodegenError::unknownCommand(missing)));
}

TEST(TargetEntry, DriverExtensionRules) {
  const struct {
    CommandDefinition command;
    std::optional<std::string> problem;
  } cases[] = {
      {makeCommand("hid", CommandTransport::hidFeatureReport(1), {1}),
       "HID interfaces belong to iPadOS's own HID driver; a DriverKit extension can't take them, so HID reports "
       "aren't available on iPadOS."},
      {makeCommand("empty write", CommandTransport::bulkOut()), "The extension's Write takes a payload of 1\u20134096 bytes."},
      {makeCommand("write", CommandTransport::interruptOut(), {1}), std::nullopt},
      {makeCommand("vendor", CommandTransport::control({0xC0, 6, 0, 0, 8})),
       "The Pollwick DriverKit extension sends only standard device-to-host GET_STATUS, GET_DESCRIPTOR, "
       "GET_CONFIGURATION and GET_INTERFACE requests (ControlGet); host-to-device, class and vendor control requests "
       "aren't passed through."},
      {makeCommand("zero length", CommandTransport::control({0x80, 6, 0x0100, 0, 0})),
       "ControlGet needs a wLength of 1\u20134096."},
      {makeCommand("descriptor", CommandTransport::control({0x80, 6, 0x0100, 0, 18})), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SDKGenerator::targetProblem(SDKTarget::swiftIPadOSDriverKit, c.command), c.problem) << c.command.name;
    EXPECT_FALSE(SDKGenerator::targetProblem(SDKTarget::cLibusb, c.command).has_value());
  }

  // On the all-commands path the leftovers move to the end of the excluded
  // list.
  DeviceProfile profile = mixedProfile();
  const GeneratedCode code = SDKGenerator::generateTemplate(
      profile, SDKTarget::swiftIPadOSDriverKit, CodegenPlatform::macOS, "P",
      [](const CodegenContext& context) {
        EmitterOutput out;
        for (const CodegenItem& item : context.items) out.text += item.command.name + "\n";
        return out;
      },
      [] { return fixedDay(); });
  EXPECT_EQ(code.fileName, "PollwickDriverClient.swift");
  EXPECT_EQ(code.language, CodegenLanguage::swift);
  ASSERT_EQ(code.excludedCommands.size(), 4u);
  EXPECT_EQ(code.excludedCommands[2].name, "Ping");
  EXPECT_EQ(code.excludedCommands[3].name, "Get Version");
  EXPECT_TRUE(code.includedCommands == std::vector<UUID>{profile.commands[2].id});
  EXPECT_NE(code.source.find("\n\nQuery\n"), std::string::npos);
}

}  // namespace pollwick::sdk_generator_test
