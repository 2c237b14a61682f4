// The Swift and Objective-C macOS samples and the iPadOS driver-extension
// client. No Swift or Objective-C toolchain with IOKit exists on Linux, so the
// whole files are compared with golden copies read line by line (set
// POLLWICK_WRITE_GOLDEN=1 to rewrite them after a deliberate change), and the
// edge cases of each command function are rows of tables.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codegen_test_profiles.hpp"
#include "pollwick/codegen/sdk_generator.hpp"
#include "golden_files.hpp"
#include "sample_runs.hpp"
#include "test_paths.hpp"

namespace pollwick::macos_samples_test {

using namespace codegen_test;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Empty payloads and patterns, report ID 0 and numbered get-feature reads
// with responses, control requests without data, a pipe without interface.
DeviceProfile edgeProfile() {
  DeviceProfile profile = baseProfile("Edges");
  profile.interfaces = {interface(0, 0x03), interface(3, 0xFF)};
  profile.commands.push_back(makeCommand("Empty Output", CommandTransport::hidOutputReport(0)));
  profile.commands.push_back(makeCommand("Empty Feature", CommandTransport::hidFeatureReport(4)));
  CommandDefinition get = makeCommand("Read Numbered", CommandTransport::hidGetFeatureReport(3, 16));
  get.expectedResponse = expectation({}, {}, 4);
  profile.commands.push_back(get);
  profile.commands.push_back(makeCommand("Read Plain", CommandTransport::hidGetFeatureReport(0, 2)));
  profile.commands.push_back(makeCommand("Zero In", CommandTransport::control({0xC0, 0x01, 0, 0, 0})));
  profile.commands.push_back(makeCommand("Zero Out", CommandTransport::control({0x40, 0x02, 0, 0, 0})));
  CommandDefinition pipe = makeCommand("Empty Pipe", CommandTransport::interruptOut());
  pipe.endpointAddress = 0x03;
  pipe.expectedResponse = expectation({0x01}, {}, std::nullopt, 0x01);
  profile.commands.push_back(pipe);
  return profile;
}

// Commands get fixed ids so the driver-extension client's text is stable.
DeviceProfile withFixedIDs(DeviceProfile profile) {
  int n = 1;
  for (CommandDefinition& command : profile.commands) {
    command.id = *UUID::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n++));
  }
  return profile;
}

// A fingerprint reader: a standard GET_DESCRIPTOR read with a response, a
// documented LED write with a 0 ms timeout, a vendor IN control request and
// an observed command that is left out.
DeviceProfile biometricProfile() {
  DeviceProfile profile = baseProfile("Fingerprint reader");
  profile.safety.isBiometricDevice = true;
  profile.safety.minimumCommandIntervalMs = -5;
  profile.interfaces = {interface(0, 0xFF)};
  CommandDefinition descriptor =
      makeCommand("Get Device Descriptor", CommandTransport::control({0x80, 0x06, 0x0100, 0x0000, 18}), {},
                  VerificationStatus::verified, SafetyClass::readOnly);
  descriptor.expectedResponse = expectation({0x12, 0x01}, {}, 18);
  profile.commands.push_back(descriptor);
  CommandDefinition led = makeCommand("LED Green", CommandTransport::bulkOut(), {0x4C, 0x01},
                                      VerificationStatus::documented);
  led.endpointAddress = 0x01;
  led.timeoutMs = 0;
  led.expectedResponse = expectation({}, {}, std::nullopt, 0x81, 60000);
  profile.commands.push_back(led);
  profile.commands.push_back(
      makeCommand("Sensor Status", CommandTransport::control({0xC0, 0x20, 0x0000, 0x0000, 0}), {}));
  profile.commands.push_back(makeCommand("Capture Image", CommandTransport::bulkOut(), {0x10},
                                         VerificationStatus::observed, SafetyClass::readOnly));
  return profile;
}

struct NamedProfile {
  std::string name;
  DeviceProfile profile;
};

std::vector<NamedProfile> goldenProfiles() {
  return {{"hid_only", withFixedIDs(hidOnlyProfile())},
          {"pipes_only", withFixedIDs(pipesOnlyProfile())},
          {"mixed", withFixedIDs(mixedProfile())},
          {"no_commands", withFixedIDs(noCommandsProfile())},
          {"biometric", withFixedIDs(biometricProfile())}};
}

TEST(MacOSSamples, WholeFilesMatchTheGoldenCopies) {
  for (const NamedProfile& p : goldenProfiles()) {
    const auto today = [] { return fixedDay(); };
    compareWithGolden(p.name + ".swift.txt", SDKGenerator::generate(p.profile, CodegenLanguage::swift,
                                                                      CodegenPlatform::macOS, "Pollwick 1.0", today));
    compareWithGolden(p.name + ".m.txt", SDKGenerator::generate(p.profile, CodegenLanguage::objectiveC,
                                                                CodegenPlatform::macOS, "Pollwick 1.0", today));
    compareWithGolden(p.name + ".driverkit.txt",
                      SDKGenerator::generate(p.profile, SDKTarget::swiftIPadOSDriverKit, CodegenPlatform::windows,
                                             std::nullopt, "Pollwick 1.0", today));
  }
}

TEST(MacOSSamples, TheSwiftTargetIsTheSwiftLanguageSample) {
  const DeviceProfile profile = withFixedIDs(mixedProfile());
  const auto today = [] { return fixedDay(); };
  EXPECT_EQ(SDKGenerator::generate(profile, SDKTarget::swiftMacOS, std::nullopt, std::nullopt, "P", today),
            SDKGenerator::generate(profile, CodegenLanguage::swift, CodegenPlatform::macOS, "P", today));
}

CodegenItem itemOf(CommandDefinition command, std::vector<std::string> words = {"x"}) {
  return {std::move(command), std::move(words)};
}

CommandDefinition withTimeout(CommandDefinition command, std::int64_t ms) {
  command.timeoutMs = ms;
  return command;
}

CommandDefinition withResponse(CommandDefinition command, ResponseExpectation expected) {
  command.expectedResponse = std::move(expected);
  return command;
}

CommandDefinition bulk(Bytes payload, std::uint8_t endpoint = 0x02) {
  CommandDefinition command = makeCommand("Bulk", CommandTransport::bulkOut(), std::move(payload));
  command.endpointAddress = endpoint;
  return command;
}

void checkCases(const std::vector<FunctionCase>& cases, std::string (*emit)(const CodegenItem&)) {
  for (const FunctionCase& c : cases) {
    const std::string text = emit(itemOf(c.command)) + "\n";
    for (const std::string& line : c.present) {
      EXPECT_TRUE(contains(text, line)) << c.what << "\n" << line << "\n" << text;
    }
    for (const std::string& line : c.absent) {
      EXPECT_FALSE(contains(text, line)) << c.what << "\n" << line << "\n" << text;
    }
  }
}

TEST(SwiftSample, CommandFunctionEdgeCases) {
  const std::vector<FunctionCase> cases = {
      {"timeout 0 gives the smallest IOUSBHost timeout, the HID comment keeps 0",
       withTimeout(bulk({0x01}), 0), {"completionTimeout: 0.001)\n"}, {}},
      {"timeout 1500", withTimeout(bulk({0x01}), 1500), {"completionTimeout: 1.500)\n"}, {}},
      {"HID comment shows the unchanged value", withTimeout(makeCommand("R", CommandTransport::hidOutputReport(0)), 0),
       {"(0 ms requested).\n"}, {}},
      {"report ID 0 sends the payload alone", makeCommand("R", CommandTransport::hidOutputReport(0), {0x01}),
       {"    let report = payload   // report ID 0: payload only\n",
        "IOHIDDeviceSetReport(device, kIOHIDReportTypeOutput, CFIndex(0), report, report.count)\n"},
       {"+ payload"}},
      {"report ID 5 goes first", makeCommand("R", CommandTransport::hidFeatureReport(5), {0x01}),
       {"    let report: [UInt8] = [0x05] + payload   // report ID first\n",
        "IOHIDDeviceSetReport(device, kIOHIDReportTypeFeature, CFIndex(5), report, report.count)\n"},
       {}},
      {"empty HID payload still declares it", makeCommand("R", CommandTransport::hidOutputReport(0)),
       {"    let payload: [UInt8] = []\n"}, {}},
      {"numbered feature read asks for one byte more and drops it",
       makeCommand("G", CommandTransport::hidGetFeatureReport(5, 8)),
       {"    var length = CFIndex(9)\n", "CFIndex(5), &buffer, &length)\n", ".dropFirst(1))", "print(\"\\(response.count) bytes: "},
       {"responseMatches"}},
      {"unnumbered feature read drops nothing", makeCommand("G", CommandTransport::hidGetFeatureReport(0, 8)),
       {".dropFirst(0))"}, {}},
      {"control IN with wLength 0 allocates one byte and prints nothing",
       makeCommand("C", CommandTransport::control({0xC0, 0x01, 0x0000, 0x0000, 0})),
       {"    let data = NSMutableData(length: 1)!\n", "wIndex: 0x0000, wLength: 0)\n",
        "    let response = Array((data as Data).prefix(transferred))\n}\n"},
       {"print("}},
      {"control OUT with an empty payload sends nil",
       makeCommand("C", CommandTransport::control({0x40, 0x09, 0x0100, 0x0002, 7})),
       {"wIndex: 0x0002, wLength: 0)\n", "data: nil, bytesTransferred"}, {"let payload"}},
      {"control OUT with a response only comments",
       withResponse(makeCommand("C", CommandTransport::control({0x40, 0x09, 0, 0, 1}), {0x01}), expectation({0x01})),
       {"wLength: 1)\n", "no IN data stage: read it with a separate request.\n"}, {"guard responseMatches"}},
      {"empty pattern leaves the length test",
       withResponse(bulk({0x01}), expectation({}, {}, 3, 0x81)),
       {"pattern: [], mask: [], length: 3) else {\n", "NSMutableData(length: 3)!\n"}, {}},
      {"no length reads 64 and tests nil",
       withResponse(bulk({0x01}), expectation({0xA0, 0x00}, {0xF0}, std::nullopt, 0x81, 250)),
       {"let inPipe = try interface.copyPipe(withAddress: 0x81)\n", "NSMutableData(length: 64)!\n",
        "bytesTransferred: &received, completionTimeout: 0.250)\n",
        "pattern: [0xA0, 0x00], mask: [0xF0, 0xFF], length: nil) else {\n",
        "        throw SampleError(description: \"sendX: response does not match the expected pattern\")\n"},
       {}},
      {"a pattern longer than 64 bytes sets the read size",
       withResponse(bulk({0x01}), expectation(Bytes(70, 0x11), {}, std::nullopt, 0x81)),
       {"NSMutableData(length: 70)!\n"}, {}},
      {"missing response endpoint", withResponse(bulk({0x01}), expectation({0x01})),
       {"    // An expected response is defined without an IN endpoint address: read the response endpoint yourself.\n"},
       {"inPipe"}},
      {"OUT response endpoint", withResponse(bulk({0x01}), expectation({0x01}, {}, std::nullopt, 0x01)),
       {"read the response endpoint yourself.\n"}, {"inPipe"}},
      {"empty pipe payload has no count check", bulk({}),
       {"    let payload: [UInt8] = []\n"}, {"short transfer"}},
      {"pipe payload count check", bulk({0x01, 0x02}),
       {"guard transferred == payload.count else { throw SampleError(description: \"sendX: short transfer "
        "(\\(transferred) of \\(payload.count))\") }\n",
        "guard let interface = usbInterfaces[0] else"},
       {}},
  };
  checkCases(cases, &SDKGenerator::swiftCommandFunction);
}

TEST(SwiftSample, ProgramSectionsFollowThePaths) {
  // All HID: no IOUSBHost anywhere; the HID note ends the notes.
  const GeneratedCode hid = generateFixed(hidOnlyProfile(), CodegenLanguage::swift, CodegenPlatform::macOS);
  EXPECT_FALSE(contains(hid.source, "IOUSBHost"));
  EXPECT_TRUE(contains(hid.source, "func hexStatus(_ r: Int32) -> String"));
  EXPECT_EQ(hid.libraries, std::vector<std::string>{"macOS SDK frameworks (Xcode command line tools): Foundation, IOKit (HID)"});
  EXPECT_TRUE(hid.notes.back().starts_with("IOKit HID: for numbered reports"));

  // No commands on a vendor interface: IOUSBHost only, an empty table, no
  // interface to claim, hexStatus still present.
  DeviceProfile none = noCommandsProfile();
  none.safety.minimumCommandIntervalMs = -5;
  const GeneratedCode empty = generateFixed(none, CodegenLanguage::swift, CodegenPlatform::macOS);
  for (const std::string part :
       {"\n// No sendable commands in this profile yet.\n", "let interfaceNumbers: [Int] = []\n",
        "let functions: [(name: String, run: () throws -> Void)] = [\n]\n", "let minimumCommandIntervalMs = 0\n",
        "func hexStatus("}) {
    EXPECT_TRUE(contains(empty.source, part)) << part;
  }
  EXPECT_FALSE(contains(empty.source, "IOKit.hid"));
  EXPECT_FALSE(contains(empty.source, "responseMatches"));

  // Two items named alike keep their order in the table.
  DeviceProfile twice = pipesOnlyProfile();
  const GeneratedCode pipes = generateFixed(twice, CodegenLanguage::swift, CodegenPlatform::macOS);
  EXPECT_TRUE(contains(pipes.source, "    (\"sendSetLed\", sendSetLed),\n    (\"sendSetLed2\", sendSetLed2),\n"));
  EXPECT_TRUE(contains(pipes.source, "let interfaceNumbers: [Int] = [0, 1, 2]\n"));
}

TEST(ObjCSample, CommandFunctionEdgeCases) {
  const std::vector<FunctionCase> cases = {
      {"timeout 0", withTimeout(bulk({0x01}), 0), {"completionTimeout:0.001 error:&error]) {\n"}, {}},
      {"timeout 2000", withTimeout(bulk({0x01}), 2000), {"completionTimeout:2.000 error:&error]) {\n"}, {}},
      {"empty payload, report ID 0", makeCommand("R", CommandTransport::hidOutputReport(0)),
       {"    const uint8_t *report = (const uint8_t *)\"\";\n", "    CFIndex reportLength = 0;\n"}, {"uint8_t payload"}},
      {"report ID 5 with a payload", makeCommand("R", CommandTransport::hidOutputReport(5), {0x01, 0x02}),
       {"    static const uint8_t payload[] = { 0x01, 0x02 };\n", "    uint8_t report[3];\n",
        "    report[0] = 0x05;   // numbered report: the report ID comes first\n",
        "    memcpy(report + 1, payload, 2);\n", "    CFIndex reportLength = 3;\n",
        "IOHIDDeviceSetReport(g_hid, kIOHIDReportTypeOutput, 5, report, reportLength);\n"},
       {}},
      {"report ID 5 without a payload copies nothing", makeCommand("R", CommandTransport::hidFeatureReport(5)),
       {"    uint8_t report[1];\n", "    CFIndex reportLength = 1;\n"}, {"memcpy"}},
      {"get-feature 3 of 16 with a response",
       withResponse(makeCommand("G", CommandTransport::hidGetFeatureReport(3, 16)), expectation({0x01})),
       {"    uint8_t buffer[17] = { 0 };\n", "    if (length < 1) return NO;\n",
        "        if (!responseMatches(buffer + 1, (NSUInteger)(length - 1), expect_pattern, expect_mask, 1, -1)) {\n"},
       {}},
      {"get-feature without a response reads silently", makeCommand("G", CommandTransport::hidGetFeatureReport(0, 4)),
       {"    uint8_t buffer[5] = { 0 };\n"}, {"printf(\"", "length <"}},
      {"empty pattern and length 4",
       withResponse(makeCommand("C", CommandTransport::control({0xC0, 0x01, 0, 0, 4})), expectation({}, {}, 4)),
       {"        static const uint8_t expect_pattern[1] = { 0x00 };   // empty\n",
        "        static const uint8_t expect_mask[1] = { 0x00 };   // empty\n",
        "        if (!responseMatches((const uint8_t *)data.bytes, transferred, expect_pattern, expect_mask, 0, 4)) {\n"},
       {}},
      {"control IN wLength 0", makeCommand("C", CommandTransport::control({0x80, 0x00, 0, 0, 0})),
       {"[NSMutableData dataWithLength:1];\n", "IOUSBDeviceRequest request = { 0x80, 0x00, 0x0000, 0x0000, 0 };\n"},
       {}},
      {"control OUT with an empty payload", makeCommand("C", CommandTransport::control({0x21, 0x09, 0x0200, 0, 8})),
       {"IOUSBDeviceRequest request = { 0x21, 0x09, 0x0200, 0x0000, 0 };\n", "data:nil bytesTransferred"},
       {"payload"}},
      {"empty pipe payload sends an empty data object", bulk({}),
       {"[NSMutableData dataWithBytes:\"\" length:0];\n"}, {"static const uint8_t payload"}},
      {"bulk with a response on 0x81",
       withResponse(bulk({0x01}), expectation({0xA0}, {0x0F}, std::nullopt, 0x81, 0)),
       {"[iface copyPipeWithAddress:0x81 error:&error];\n", "[NSMutableData dataWithLength:64];\n",
        "completionTimeout:0.001 error:&error]) {\n",
        "        static const uint8_t expect_mask[] = { 0x0F };\n",
        "(const uint8_t *)inData.bytes, received, expect_pattern, expect_mask, 1, -1)) {\n",
        "            fprintf(stderr, \"sendX: response does not match the expected pattern\\n\");\n"},
       {"transferred ==", "transferred !="}},
      {"response without an IN endpoint", withResponse(bulk({0x01}), expectation({0x01})),
       {"read the response endpoint yourself.\n"}, {"inPipe"}},
  };
  checkCases(cases, &SDKGenerator::objcCommandFunction);
}

TEST(ObjCSample, ProgramSectionsAndNotes) {
  const GeneratedCode empty = generateFixed(noCommandsProfile(), CodegenLanguage::objectiveC, CodegenPlatform::macOS);
  for (const std::string part :
       {"#import <IOKit/IOKitLib.h>\n", "static const int INTERFACE_NUMBERS[] = { 0 };\n",
        "static const int INTERFACE_COUNT = 0;\n", "    { NULL, NULL }\n};\n",
        "// No sendable commands in this profile yet.\n"}) {
    EXPECT_TRUE(contains(empty.source, part)) << part;
  }
  const GeneratedCode mixed = generateFixed(mixedProfile(), CodegenLanguage::objectiveC, CodegenPlatform::macOS);
  EXPECT_EQ(mixed.notes.front(),
            "Build: clang -fobjc-arc main.m -framework Foundation -framework IOKit -framework IOUSBHost -framework "
            "IOKit -o device_sample");
  EXPECT_EQ(mixed.libraries,
            std::vector<std::string>{"macOS SDK frameworks (Xcode command line tools): Foundation, IOKit (HID), IOUSBHost"});
  const GeneratedCode hid = generateFixed(hidOnlyProfile(), CodegenLanguage::objectiveC, CodegenPlatform::macOS);
  EXPECT_EQ(hid.notes.size(), 2u);
  EXPECT_EQ(hid.notes.front(), "Build: clang -fobjc-arc main.m -framework Foundation -framework IOKit -o device_sample");
}

// clang checks the Objective-C files' syntax and types against declarations
// of the SDK names they use (objc_sdk_stubs/), with every warning an error.
TEST(ObjCSample, ClangAcceptsTheFiles) {
  POLLWICK_REQUIRE_TOOL(clang, testing::findProgram("clang"), "clang");
  testing::TemporaryFolder folder("pollwick-codegen-objc-");
  ASSERT_FALSE(folder.path().empty());
  std::vector<NamedProfile> profiles = goldenProfiles();
  profiles.push_back({"edges", edgeProfile()});
  for (const NamedProfile& p : profiles) {
    const fs::path source = folder.path() / (p.name + ".m");
    writeText(source, generateFixed(p.profile, CodegenLanguage::objectiveC, CodegenPlatform::macOS).source);
    const auto [out, status] = testing::runCommand(
        testing::shellQuoted(clang->string()) +
        " -x objective-c -fobjc-arc -fsyntax-only -fobjc-runtime=macosx-10.15 -Wall -Wextra -Werror -isystem " +
        testing::shellQuoted(testSource("objc_sdk_stubs").string()) + " " + testing::shellQuoted(source.string()) +
        " 2>&1");
    EXPECT_EQ(status, 0) << p.name << ":\n" << out;
  }
}

TEST(DriverKitClient, CommandFunctionEdgeCases) {
  CommandDefinition documented = withTimeout(bulk({0x01}), 0);
  documented.verification = VerificationStatus::documented;
  const CommandDefinition getDescriptor =
      makeCommand("D", CommandTransport::control({0x80, 0x06, 0x0100, 0x0000, 18}));
  const std::vector<FunctionCase> cases = {
      {"documented command, timeout 0 written as 1", documented,
       {"// Bulk \u2014 Documented (from its source; not verified on hardware by Pollwick)\n",
        "func sendX(_ driver: DriverConnection) throws {\n",
        "    try driver.write(PendingWrite(function: \"sendX\", commandID: \"" + documented.id.text() +
            "\", endpoint: 0x02, payload: [0x01]), timeoutMs: 1)\n"},
       {}},
      {"verified command, timeout 60000 written as 30000", withTimeout(bulk({0x01}), 60000),
       {"// Bulk \u2014 Verified\n", "timeoutMs: 30000)\n"}, {"not verified"}},
      {"no length, 3-byte pattern reads 64",
       withResponse(bulk({0x01}), expectation({1, 2, 3}, {}, std::nullopt, 0x81, 0)),
       {"    let response = try driver.read(endpoint: 0x81, length: 64, timeoutMs: 1)\n",
        "    guard responseMatches(response, pattern: [0x01, 0x02, 0x03], mask: [0xFF, 0xFF, 0xFF], length: nil) else {\n",
        "        throw DriverClientError(description: \"sendX: response does not match the expected pattern\")\n    }\n}"},
       {}},
      {"length 2, 3-byte pattern reads 3", withResponse(bulk({0x01}), expectation({1, 2, 3}, {}, 2, 0x81)),
       {"length: 3, timeoutMs: 500)\n", "length: 2) else {\n"}, {}},
      {"length 10000 reads 4096", withResponse(bulk({0x01}), expectation({1}, {}, 10000, 0x81, 90000)),
       {"length: 4096, timeoutMs: 30000)\n"}, {}},
      {"no response endpoint", withResponse(bulk({0x01}), expectation({1})),
       {"    // An expected response is defined without an IN endpoint address: read the response endpoint yourself.\n"},
       {"driver.read"}},
      {"OUT response endpoint", withResponse(bulk({0x01}), expectation({1}, {}, std::nullopt, 0x02)),
       {"read the response endpoint yourself.\n"}, {"driver.read"}},
      {"control GET without a response", getDescriptor,
       {"    let response = try driver.controlGet(bmRequestType: 0x80, bRequest: 0x06, wValue: 0x0100, wIndex: 0x0000, "
        "wLength: 18, timeoutMs: 1000)\n    _ = response\n}"},
       {}},
      {"control GET with a response of no length", withResponse(getDescriptor, expectation({0x12}, {0xF0})),
       {"pattern: [0x12], mask: [0xF0], length: nil) else {\n"}, {"_ = response"}},
  };
  checkCases(cases, &SDKGenerator::driverKitCommandFunction);
}

TEST(DriverKitClient, ProgramAndLists) {
  DeviceProfile none = noCommandsProfile();
  none.safety.minimumCommandIntervalMs = -5;
  const GeneratedCode empty =
      SDKGenerator::generate(none, SDKTarget::swiftIPadOSDriverKit, std::nullopt, std::nullopt, "P", [] {
        return fixedDay();
      });
  for (const std::string part :
       {"\n\n// MARK: Commands\n\n// No sendable commands in this profile yet.\n\n", "    [:]\n}\n",
        "let minimumCommandIntervalMs = 0\n", "        case getDescriptors = 0, listPipes = 1, read = 2, write = 3, "
        "abort = 4, close = 5, fetchReadData = 6, controlGet = 7\n",
        "        case selector = 0, status = 1, byteCount = 2, timestamp = 3, pipeAddress = 4\n",
        "    static let writeFlagGateApproved: UInt64 = 0x1\n", "    static let allPipes: UInt64 = 0xFF   //",
        "    static let allowedStandardGets: Set<UInt8> = [0x00, 0x06, 0x08, 0x0A]\n",
        "Abort and Close while a Write is in flight; payloads of 1\u20134096 bytes (interrupt OUT:\n// at most "
        "wMaxPacketSize); timeouts of 1 ms\u201330 s; bulk and interrupt pipes only.\n",
        "\n#if os(iOS) && !targetEnvironment(simulator)\n"}) {
    EXPECT_TRUE(contains(empty.source, part)) << part;
  }
  EXPECT_FALSE(contains(empty.source, "responseMatches"));
  EXPECT_TRUE(empty.source.ends_with("\n#endif\n"));
  EXPECT_EQ(empty.platform, CodegenPlatform::macOS);
  EXPECT_EQ(empty.libraries, std::vector<std::string>{"iPadOS SDK (IOKit user-client calls), the Pollwick DriverKit "
                                                      "extension, DriverKit entitlements"});
  ASSERT_EQ(empty.notes.size(), 6u);
  EXPECT_EQ(empty.notes[2],
            "The selectors, flags, struct layouts and async arguments are those of "
            "Drivers/PollwickUSBDriver/PollwickDriverProtocol.h (protocol version 1).");

  // HID commands are listed as left out; the biometric note comes first.
  const GeneratedCode bio =
      SDKGenerator::generate(withFixedIDs(biometricProfile()), SDKTarget::swiftIPadOSDriverKit, std::nullopt,
                             std::nullopt, "P", [] { return fixedDay(); });
  ASSERT_EQ(bio.notes.size(), 7u);
  EXPECT_TRUE(bio.notes.front().starts_with("Biometric device:"));
  EXPECT_TRUE(contains(bio.source, "        \"sendGetDeviceDescriptor\": sendGetDeviceDescriptor,\n"));
  const GeneratedCode hid = SDKGenerator::generate(hidOnlyProfile(), SDKTarget::swiftIPadOSDriverKit, std::nullopt,
                                                   std::nullopt, "P", [] { return fixedDay(); });
  EXPECT_TRUE(hid.includedCommands.empty());
  EXPECT_EQ(hid.excludedCommands.size(), 3u);
}

}  // namespace pollwick::macos_samples_test
