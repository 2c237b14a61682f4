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

}  // namespace pollwick::csharp_sample_test
