// The C# sample. Debian's C# compiler cannot read the C# 8 the samples use
// (nullable annotations, using declarations), so whole files are compared
// with golden copies and the edge cases of the methods are table rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen_test_profiles.hpp"
#include "golden_files.hpp"
#include "pollwick/codegen/sdk_generator.hpp"

namespace pollwick::csharp_sample_test {

using namespace codegen_test;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The HID interface alone, nothing to send.
DeviceProfile silentHIDProfile() {
  DeviceProfile profile = baseProfile("Silent keypad");
  profile.interfaces = {interface(0, 0x03)};
  return profile;
}

TEST(CSharpSample, WholeFilesMatchTheGoldenCopies) {
  const std::vector<std::pair<std::string, DeviceProfile>> profiles{{"hid_only", hidOnlyProfile()},
                                                                    {"pipes_only", pipesOnlyProfile()},
                                                                    {"mixed", mixedProfile()},
                                                                    {"no_commands", noCommandsProfile()},
                                                                    {"silent_hid", silentHIDProfile()}};
  for (const auto& [name, profile] : profiles) {
    compareWithGolden(name + ".cs.txt", generateFixed(profile, CodegenLanguage::csharp));
  }
}

TEST(CSharpSample, ClassBodyIsIndentedAndEmptyLinesStayEmpty) {
  const std::string text = generateFixed(mixedProfile(), CodegenLanguage::csharp).source;
  const std::size_t open = text.find("internal static class Program\n{\n");
  ASSERT_NE(open, std::string::npos);
  EXPECT_TRUE(contains(text, "\n    const int VendorId = 0x04A4;\n"));
  EXPECT_TRUE(contains(text, "\n    static void SendPing()\n    {\n        var stream = hidStream ?? "));
  EXPECT_FALSE(contains(text, " \n"));
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
}

TEST(CSharpSample, ArraysAndShortLiterals) {
  EXPECT_EQ(SDKGenerator::csharpByteArray(Bytes{}), "new byte[0]");
  EXPECT_EQ(SDKGenerator::csharpByteArray(Bytes{0x01, 0xA0}), "new byte[] { 0x01, 0xA0 }");
  EXPECT_EQ(SDKGenerator::csharpShortLiteral(0x8001), "unchecked((short)0x8001)");
  EXPECT_EQ(SDKGenerator::csharpShortLiteral(0), "unchecked((short)0x0000)");
}

TEST(CSharpSample, LibrariesAndNotesFollowThePlatform) {
  const GeneratedCode linux = generateFixed(pipesOnlyProfile(), CodegenLanguage::csharp, CodegenPlatform::linux);
  EXPECT_EQ(linux.libraries, (std::vector<std::string>{".NET 8 SDK (https://dotnet.microsoft.com/download/dotnet/8.0)",
                                                       "LibUsbDotNet (dotnet add package LibUsbDotNet)",
                                                       "libusb-1.0-0 (apt install libusb-1.0-0)"}));
  ASSERT_EQ(linux.notes.size(), 3U);
  EXPECT_EQ(linux.notes[0], "Run: dotnet run -- [function ...]");
  EXPECT_TRUE(contains(linux.notes[1], "LibUsbDotNet: ControlTransfer has no timeout parameter"));
  EXPECT_TRUE(contains(linux.notes[2], "Linux: add a udev rule"));
  const GeneratedCode windows = generateFixed(mixedProfile(), CodegenLanguage::csharp, CodegenPlatform::windows);
  EXPECT_EQ(windows.libraries,
            (std::vector<std::string>{".NET 8 SDK (https://dotnet.microsoft.com/download/dotnet/8.0)",
                                      "HidSharp (dotnet add package HidSharp)",
                                      "LibUsbDotNet (dotnet add package LibUsbDotNet)",
                                      "libusb-win32 / WinUSB driver for the device (LibUsbDotNet 2.2 uses "
                                      "libusb-1.0.dll)"}));
  EXPECT_TRUE(contains(windows.notes.back(), "HidSharp: the first byte of a Write/SetFeature buffer"));
  const GeneratedCode mac = generateFixed(hidOnlyProfile(), CodegenLanguage::csharp, CodegenPlatform::macOS);
  EXPECT_EQ(mac.libraries.size(), 2U);
  EXPECT_FALSE(contains(mac.source, "LibUsbDotNet"));
  EXPECT_FALSE(contains(mac.source, "usbDevice"));
}

CodegenItem itemOf(CommandDefinition command) { return {std::move(command), {"set", "led", "on"}}; }

TEST(CSharpSample, CommandMethodEdgeCases) {
  const std::vector<FunctionCase> cases{
      {"control OUT without payload", makeCommand("Out", CommandTransport::control({0x40, 0x02, 0x8001, 0, 0})),
       {"static void SendSetLedOn()\n{", "byte[] payload = new byte[0];",
        "new UsbSetupPacket(0x40, 0x02, unchecked((short)0x8001), unchecked((short)0x0000), 0);",
        "throw new IOException(\"SendSetLedOn: ControlTransfer failed\");"},
       {"transferred != "}},
      {"control IN of 0 bytes", makeCommand("In", CommandTransport::control({0xC0, 0x01, 0, 0, 0})),
       {"byte[] buf = new byte[1];", "UsbSetupPacket(0xC0, 0x01, unchecked((short)0x0000), unchecked((short)0x0000), 0)",
        "usb.ControlTransfer(ref setup, buf, 0, out int transferred)"},
       {"data"}},
      {"output report 3 with a response of 8",
       respondingWith(makeCommand("O", CommandTransport::hidOutputReport(3), {0x01}), expectation({0x01, 0x02}, {}, 8)),
       {"report[0] = 0x03;", "stream.Write(report);", "byte[] resp = new byte[9];   // first byte: report ID",
        "resp.Skip(1).Take(Math.Max(got - 1, 0))",
        "if (!ResponseMatches(data, new byte[] { 0x01, 0x02 }, new byte[] { 0xFF, 0xFF }, 8))"},
       {"SetFeature"}},
      {"output report 0 with a response",
       respondingWith(makeCommand("O", CommandTransport::hidOutputReport(0), {0x01}), expectation({0x01})),
       {"report[0] = 0x00;", "byte[] resp = new byte[65];", "resp.Skip(0).Take(Math.Max(got - 0, 0))",
        "new byte[] { 0xFF }, -1))"},
       {}},
      {"get-feature of 4 bytes from report 1", makeCommand("G", CommandTransport::hidGetFeatureReport(1, 4)),
       {"byte[] buf = new byte[5];", "buf[0] = 0x01;   // report ID", "    stream.GetFeature(buf);\n}"},
       {"data"}},
      {"get-feature with a response", respondingWith(makeCommand("G", CommandTransport::hidGetFeatureReport(0, 4)),
                                                    expectation({0x01})),
       {"byte[] data = buf.Skip(0).ToArray();"}, {}},
      {"bulk with a response on 0x82",
       respondingWith(pipe(CommandTransport::bulkOut(), {0x01, 0x02}, 0x02), expectation({0x01}, {}, std::nullopt, 0x82, 250)),
       {"usb.OpenEndpointWriter((WriteEndpointID)0x02);", "if (transferred != 2)",
        "usb.OpenEndpointReader((ReadEndpointID)0x82);", "byte[] resp = new byte[64];",
        "ec = reader.Read(resp, 250, out int got);"},
       {}},
      {"interrupt with an empty payload", pipe(CommandTransport::interruptOut(), {}, 0x01),
       {"byte[] payload = new byte[0];", "(WriteEndpointID)0x01"}, {"transferred != "}},
      {"response named on an OUT endpoint",
       respondingWith(pipe(CommandTransport::bulkOut(), {0x01}, 0x02), expectation({0x01}, {}, std::nullopt, 0x02)),
       {"// An expected response is defined without an IN endpoint address"}, {"OpenEndpointReader"}},
  };
  for (const FunctionCase& c : cases) {
    const std::string text = SDKGenerator::csharpCommandFunction(itemOf(c.command));
    for (const std::string& part : c.present) EXPECT_TRUE(contains(text, part)) << c.what << ": " << part << "\n" << text;
    for (const std::string& part : c.absent) EXPECT_FALSE(contains(text, part)) << c.what << ": " << part << "\n" << text;
  }
}

// ---- The Windows WinUSB template ----

GeneratedCode winUSB(const DeviceProfile& profile) {
  return SDKGenerator::generate(profile, SDKTarget::csharpWinUSB, std::nullopt, std::nullopt, "Pollwick 1.0",
                                [] { return fixedDay(); });
}

TEST(WinUSBTemplate, WholeFilesMatchTheGoldenCopies) {
  DeviceProfile biometric = pipesOnlyProfile();
  biometric.safety.isBiometricDevice = true;
  const std::vector<std::pair<std::string, DeviceProfile>> profiles{{"hid_only", hidOnlyProfile()},
                                                                    {"pipes_only", pipesOnlyProfile()},
                                                                    {"mixed", mixedProfile()},
                                                                    {"no_commands", noCommandsProfile()},
                                                                    {"biometric", biometric}};
  for (const auto& [name, profile] : profiles) compareWithGolden(name + ".winusb.txt", winUSB(profile));
}

TEST(WinUSBTemplate, OutputListsAndLayout) {
  const GeneratedCode code = winUSB(mixedProfile());
  EXPECT_EQ(code.fileName, "Program.cs");
  EXPECT_EQ(code.platform, CodegenPlatform::windows);
  EXPECT_EQ(code.libraries, (std::vector<std::string>{
                                ".NET 8 SDK (Windows); WinUSB driver for vendor interfaces (no NuGet packages)"}));
  ASSERT_EQ(code.notes.size(), 3U);
  EXPECT_TRUE(contains(code.notes[0], "With Guid.Empty the sample refuses to open WinUSB and says why."));
  EXPECT_TRUE(contains(code.notes[2], "HidD_SetFeature, HidD_GetFeature."));
  EXPECT_TRUE(contains(code.source, "\nstatic class Program\n{\n    const ushort VendorId = 0x04A4;\n"));
  EXPECT_TRUE(contains(code.source, "\n    static readonly Guid DeviceInterfaceGuid = Guid.Empty;\n"));
  EXPECT_FALSE(contains(code.source, " \n"));
  // The template's refusals.
  for (const std::string refusal :
       {"\"DeviceInterfaceGuid is not set. Bind WinUSB to the device and put its DeviceInterfaceGUID in this file.\"",
        "\"No WinUSB device with this VID/PID and interface GUID is attached.\"",
        "\"HID interface not found or not writable (Windows blocks writes to keyboards and mice).\"",
        "\"Payload (\" + payload.Length + \" bytes) is longer than the report (\" + (length - 1) + \" bytes).\""}) {
    EXPECT_TRUE(contains(code.source, refusal)) << refusal;
  }
  const GeneratedCode none = winUSB(noCommandsProfile());
  EXPECT_TRUE(contains(none.source, "    // No sendable commands in this profile yet.\n"));
  EXPECT_TRUE(contains(none.source, "Functions =\n    {\n    };\n"));
  EXPECT_FALSE(contains(none.source, "ResponseMatches"));
}

TEST(WinUSBTemplate, CommandMethodEdgeCases) {
  CommandDefinition documented = makeCommand("Doc", CommandTransport::bulkOut(), {}, VerificationStatus::documented);
  documented.endpointAddress = 0x02;
  documented.timeoutMs = 0;
  CommandDefinition slow = pipe(CommandTransport::interruptOut(), {0x01}, 0x01);
  slow.timeoutMs = 120000;
  const std::vector<FunctionCase> cases{
      {"empty payload, documented, timeout 0", documented,
       {"// Doc \u2014 Documented (from its source; not verified on hardware by Pollwick)\nstatic void SendSetLedOn()\n{",
        "byte[] data = new byte[0];", "SetTimeout(h, 0x02, 1);",
        "throw new InvalidOperationException($\"SendSetLedOn: short transfer ({sent} of {data.Length})\");"},
       {}},
      {"timeout 120000", slow, {"SetTimeout(h, 0x01, 120000);", "// Pipe \u2014 Verified\n"}, {"from its source"}},
      {"control OUT of 3 bytes", makeCommand("Out", CommandTransport::control({0x40, 0x02, 0x8001, 0, 1}), {1, 2, 3}),
       {"Value = 0x8001, Index = 0x0000, Length = 3 };", "byte[] data = new byte[] { 0x01, 0x02, 0x03 };",
        "out uint sent, IntPtr.Zero)) throw Win32(\"WinUsb_ControlTransfer\");"},
       {"response"}},
      {"control IN of 0 bytes", makeCommand("In", CommandTransport::control({0xC0, 0x01, 0, 0, 0})),
       {"Length = 0 };", "var data = new byte[1];", "byte[] response = data[..(int)received];",
        "Console.WriteLine(BitConverter.ToString(response));"},
       {}},
      {"bulk with a 4-byte pattern on 0x82",
       respondingWith(pipe(CommandTransport::bulkOut(), {0x01}, 0x02), expectation({1, 2, 3, 4}, {}, std::nullopt, 0x82, 0)),
       {"SetTimeout(h, 0x82, 1);", "var buffer = new byte[64];", "WinUsb_ReadPipe(h, 0x82, buffer",
        "if (!ResponseMatches(response, new byte[] { 0x01, 0x02, 0x03, 0x04 }, new byte[] { 0xFF, 0xFF, 0xFF, 0xFF }, -1))",
        "throw new InvalidOperationException(\"SendSetLedOn: response does not match the expected pattern\");"},
       {}},
      {"bulk with length 2 and a 4-byte pattern",
       respondingWith(pipe(CommandTransport::bulkOut(), {0x01}, 0x02), expectation({1, 2, 3, 4}, {0x0F}, 2, 0x82)),
       {"var buffer = new byte[4];", "new byte[] { 0x0F, 0xFF, 0xFF, 0xFF }, 2))"}, {}},
      {"HID output with a response",
       respondingWith(makeCommand("O", CommandTransport::hidOutputReport(0), {0x01}), expectation({0x01})),
       {"byte[] report = Report(0x00, new byte[] { 0x01 }, hidCaps.OutputReportByteLength);",
        "if (!HidD_SetOutputReport(h, report, report.Length)) throw Win32(\"HidD_SetOutputReport\");",
        "// An expected response is defined: read the input report"},
       {"ResponseMatches"}},
      {"feature report 3", makeCommand("F", CommandTransport::hidFeatureReport(3), {}),
       {"Report(0x03, new byte[0], hidCaps.FeatureReportByteLength);", "HidD_SetFeature(h, report"}, {}},
      {"get-feature of report 3", makeCommand("G", CommandTransport::hidGetFeatureReport(3, 8)),
       {"var buffer = new byte[hidCaps.FeatureReportByteLength];", "buffer[0] = 0x03;",
        "byte[] response = buffer[1..];", "Console.WriteLine(BitConverter.ToString(response));"},
       {}},
  };
  for (const FunctionCase& c : cases) {
    const std::string text = SDKGenerator::winUSBCommandFunction(itemOf(c.command));
    for (const std::string& part : c.present) EXPECT_TRUE(contains(text, part)) << c.what << ": " << part << "\n" << text;
    for (const std::string& part : c.absent) EXPECT_FALSE(contains(text, part)) << c.what << ": " << part << "\n" << text;
  }
}

}  // namespace pollwick::csharp_sample_test
