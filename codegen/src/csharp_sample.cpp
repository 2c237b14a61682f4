// The C# sample: a .NET command-line program in one static class that opens
// the profiled device and sends the commands named on its command line, HID
// reports through HidSharp and transfers through LibUsbDotNet.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace csharp_sample_detail {

using emitter_text::add;
using emitter_text::addBlock;
using emitter_text::hex2;
using emitter_text::hex4;

// Where the .NET 8 SDK is downloaded.
constexpr std::string_view dotnetDownloadSite = "https://dotnet.microsoft.com/download/dotnet/8.0";

std::string joinLines(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

void lengthCheck(std::vector<std::string>& lines, const std::string& fn, std::size_t n) {
  if (n == 0) return;
  add(lines, 4, fmt::format("if (transferred != {})", n));
  add(lines, 8, fmt::format("throw new IOException(\"{}: short transfer (\" + transferred + \" of {})\");", fn, n));
}

void check(std::vector<std::string>& lines, const ResponseExpectation& expected, const std::string& fn) {
  const Bytes mask = SDKGenerator::fullMask(expected.pattern, expected.mask);
  add(lines, 4,
      fmt::format("if (!ResponseMatches(data, {}, {}, {}))", SDKGenerator::csharpByteArray(expected.pattern),
                  SDKGenerator::csharpByteArray(mask), expected.length ? *expected.length : -1));
  add(lines, 8, fmt::format("throw new IOException(\"{}: response does not match the expected pattern\");", fn));
}

constexpr std::string_view hidDevice =
    "var stream = hidStream ?? throw new InvalidOperationException(\"HID device is not open\");";
constexpr std::string_view usbDevice =
    "var usb = usbDevice ?? throw new InvalidOperationException(\"USB device is not open\");";

constexpr std::string_view responseMatches = R"cs(
    static bool ResponseMatches(byte[] data, byte[] pattern, byte[] mask, int length)
    {
        if (length >= 0 && data.Length != length)
            return false;
        if (data.Length < pattern.Length)
            return false;
        for (int i = 0; i < pattern.Length; i++)
        {
            if ((data[i] & mask[i]) != (pattern[i] & mask[i]))
                return false;
        }
        return true;
    }
)cs";

constexpr std::string_view openHID = R"cs(
    var hidDevice = DeviceList.Local.GetHidDeviceOrNull(VendorId, ProductId)
        ?? throw new IOException("HID device not found");
    hidStream = hidDevice.Open();
)cs";

constexpr std::string_view openUSB = R"cs(
    usbDevice = UsbDevice.OpenUsbDevice(new UsbDeviceFinder(VendorId, ProductId))
        ?? throw new IOException("USB device not found or not accessible (WinUSB / libusb driver installed?)");
    if (usbDevice is IUsbDevice wholeDevice)
    {
        wholeDevice.SetConfiguration(1);
        foreach (int number in Interfaces)
            wholeDevice.ClaimInterface(number);
    }
)cs";

constexpr std::string_view closeHID = R"cs(
    hidStream?.Dispose();
    hidStream = null;
)cs";

constexpr std::string_view closeUSB = R"cs(
    if (usbDevice is IUsbDevice wholeDevice)
    {
        foreach (int number in Interfaces)
            wholeDevice.ReleaseInterface(number);
    }
    usbDevice?.Close();
    usbDevice = null;
    UsbDevice.Exit();
)cs";

constexpr std::string_view mainProgram = R"cs(
    // Nothing is sent unless function names are given as arguments, e.g.: dotnet run -- SendExample
    static int Main(string[] args)
    {
        var unknown = args.Where(name => !Commands.Any(c => c.Name == name)).ToArray();
        if (unknown.Length > 0)
        {
            Console.Error.WriteLine("Unknown function: " + string.Join(", ", unknown));
            return 2;
        }
        OpenDevice();
        try
        {
            if (args.Length == 0)
            {
                Console.WriteLine("Available functions (pass a name to send it):");
                foreach (var command in Commands)
                    Console.WriteLine("  " + command.Name);
            }
            for (int index = 0; index < args.Length; index++)
            {
                if (index > 0)
                    Thread.Sleep(MinCommandIntervalMs);   // rate limit between commands
                Commands.First(c => c.Name == args[index]).Run();
            }
        }
        finally
        {
            CloseDevice();
        }
        return 0;
    }
)cs";

}  // namespace csharp_sample_detail

namespace cssd = csharp_sample_detail;

std::string SDKGenerator::csharpByteArray(ByteSpan bytes) {
  if (bytes.empty()) return "new byte[0]";
  return "new byte[] { " + byteList(bytes) + " }";
}

std::string SDKGenerator::csharpShortLiteral(std::uint16_t value) {
  return fmt::format("unchecked((short){})", cssd::hex4(value));
}

std::string SDKGenerator::csharpCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  // "Send" and the Pascal-case name: SendSetLedOn.
  const std::string method = "Send" + item.pascalName();
  const std::size_t n = command.payload.size();
  const std::string payload = "byte[] payload = " + csharpByteArray(command.payload) + ";";
  std::vector<std::string> lines{"// " + commentSafe(command.name), "static void " + method + "()", "{"};
  const auto& transport = command.transport.value;
  const auto& expected = command.expectedResponse;
  const auto* output = std::get_if<CommandTransport::HIDOutputReport>(&transport);
  const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport);
  if (output != nullptr || feature != nullptr) {
    const std::uint8_t id = output != nullptr ? output->reportID : feature->reportID;
    cssd::add(lines, 4, cssd::hidDevice);
    cssd::add(lines, 4, payload);
    cssd::add(lines, 4, "byte[] report = new byte[1 + payload.Length];");
    cssd::add(lines, 4, fmt::format("report[0] = {};   // report ID (0x00 = unnumbered reports)", cssd::hex2(id)));
    cssd::add(lines, 4, "Array.Copy(payload, 0, report, 1, payload.Length);");
    cssd::add(lines, 4, fmt::format("stream.WriteTimeout = {};", command.timeoutMs));
    cssd::add(lines, 4, feature != nullptr ? "stream.SetFeature(report);" : "stream.Write(report);");
    if (expected) {
      const int k = id != 0 ? 1 : 0;
      cssd::add(lines, 4, fmt::format("stream.ReadTimeout = {};", expected->timeoutMs));
      cssd::add(lines, 4,
               fmt::format("byte[] resp = new byte[{}];   // first byte: report ID", responseReadSize(*expected) + 1));
      cssd::add(lines, 4, "int got = stream.Read(resp);   // throws TimeoutException when nothing arrives");
      cssd::add(lines, 4, fmt::format("byte[] data = resp.Skip({0}).Take(Math.Max(got - {0}, 0)).ToArray();", k));
      cssd::check(lines, *expected, method);
    }
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    cssd::add(lines, 4, cssd::hidDevice);
    cssd::add(lines, 4, fmt::format("byte[] buf = new byte[{}];", get->length + 1));
    cssd::add(lines, 4, fmt::format("buf[0] = {};   // report ID", cssd::hex2(get->reportID)));
    cssd::add(lines, 4, "stream.GetFeature(buf);");
    if (expected) {
      cssd::add(lines, 4,
               fmt::format("byte[] data = buf.Skip({}).ToArray();   // numbered reports start with the report ID",
                           get->reportID != 0 ? 1 : 0));
      cssd::check(lines, *expected, method);
    }
  } else if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    const SetupPacket& setup = control->setup;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    const std::string setupLine =
        fmt::format("var setup = new UsbSetupPacket({}, {}, {}, {}, {});", cssd::hex2(setup.bmRequestType),
                    cssd::hex2(setup.bRequest), csharpShortLiteral(setup.wValue), csharpShortLiteral(setup.wIndex),
                    in ? static_cast<std::size_t>(setup.wLength) : n);
    cssd::add(lines, 4, cssd::usbDevice);
    if (in) {
      cssd::add(lines, 4, fmt::format("byte[] buf = new byte[{}];", setup.wLength < 1 ? 1 : setup.wLength));
      cssd::add(lines, 4, setupLine);
      cssd::add(lines, 4, fmt::format("if (!usb.ControlTransfer(ref setup, buf, {}, out int transferred))", setup.wLength));
      cssd::add(lines, 8, fmt::format("throw new IOException(\"{}: ControlTransfer failed\");", method));
      if (expected) {
        cssd::add(lines, 4, "byte[] data = buf.Take(transferred).ToArray();");
        cssd::check(lines, *expected, method);
      }
    } else {
      cssd::add(lines, 4, payload);
      cssd::add(lines, 4, setupLine);
      cssd::add(lines, 4, "if (!usb.ControlTransfer(ref setup, payload, payload.Length, out int transferred))");
      cssd::add(lines, 8, fmt::format("throw new IOException(\"{}: ControlTransfer failed\");", method));
      cssd::lengthCheck(lines, method, n);
      if (expected) {
        cssd::add(lines, 4,
                 "// An expected response is defined, but a control OUT transfer has no IN data stage: read it with a "
                 "separate transfer.");
      }
    }
  } else {
    cssd::add(lines, 4, cssd::usbDevice);
    cssd::add(lines, 4, payload);
    cssd::add(lines, 4,
             fmt::format("using var writer = usb.OpenEndpointWriter((WriteEndpointID){});",
                         cssd::hex2(command.endpointAddress.value_or(0))));
    cssd::add(lines, 4,
             fmt::format("ErrorCode ec = writer.Write(payload, {}, out int transferred);", command.timeoutMs));
    cssd::add(lines, 4, "if (ec != ErrorCode.None)");
    cssd::add(lines, 8, fmt::format("throw new IOException(\"{}: write failed: \" + ec);", method));
    cssd::lengthCheck(lines, method, n);
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        cssd::add(lines, 4,
                 fmt::format("using var reader = usb.OpenEndpointReader((ReadEndpointID){});",
                             cssd::hex2(*expected->endpointAddress)));
        cssd::add(lines, 4, fmt::format("byte[] resp = new byte[{}];", responseReadSize(*expected)));
        cssd::add(lines, 4, fmt::format("ec = reader.Read(resp, {}, out int got);", expected->timeoutMs));
        cssd::add(lines, 4, "if (ec != ErrorCode.None)");
        cssd::add(lines, 8, fmt::format("throw new IOException(\"{}: read failed: \" + ec);", method));
        cssd::add(lines, 4, "byte[] data = resp.Take(got).ToArray();");
        cssd::check(lines, *expected, method);
      } else {
        cssd::add(lines, 4,
                 "// An expected response is defined without an IN endpoint address: read the response endpoint "
                 "yourself.");
      }
    }
  }
  lines.emplace_back("}");
  return cssd::joinLines(lines);
}

EmitterOutput SDKGenerator::csharpSample(const CodegenContext& context) {
  const DeviceProfile& profile = context.profile;
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();

  std::vector<std::string> body;
  std::vector<std::string> interfaces;
  for (const std::int64_t i : context.claimedInterfaces()) interfaces.push_back(std::to_string(i));
  body.push_back(cssd::joinLines({
      "const int VendorId = " + cssd::hex4(profile.vendorID) + ";",
      "const int ProductId = " + cssd::hex4(profile.productID) + ";",
      "const int TimeoutMs = 1000;",
      fmt::format("const int MinCommandIntervalMs = {};", emitter_text::commandInterval(profile)),
      "static readonly int[] Interfaces = { " + emitter_text::joined(interfaces, ", ") + " };",
  }));
  if (hid) body.emplace_back("static HidStream? hidStream;");
  if (usb) body.emplace_back("static UsbDevice? usbDevice;");
  if (context.expectsResponses()) body.push_back(trimIndent(cssd::responseMatches));
  std::vector<std::string> open{"static void OpenDevice()", "{"};
  if (hid) cssd::addBlock(open, cssd::openHID);
  if (usb) cssd::addBlock(open, cssd::openUSB);
  open.emplace_back("}");
  body.push_back(cssd::joinLines(open));
  std::vector<std::string> close{"static void CloseDevice()", "{"};
  if (hid) cssd::addBlock(close, cssd::closeHID);
  if (usb) cssd::addBlock(close, cssd::closeUSB);
  close.emplace_back("}");
  body.push_back(cssd::joinLines(close));
  if (context.items.empty()) body.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) body.push_back(csharpCommandFunction(item));
  std::vector<std::string> table{"static readonly (string Name, Action Run)[] Commands =", "{"};
  for (const CodegenItem& item : context.items) {
    const std::string method = "Send" + item.pascalName();
    table.push_back(fmt::format("    (\"{0}\", {0}),", method));
  }
  table.emplace_back("};");
  body.push_back(cssd::joinLines(table));
  body.push_back(trimIndent(cssd::mainProgram));

  // The class body, every non-empty line indented four spaces.
  const std::string classText = "internal static class Program\n{\n" +
                                emitter_text::indentNonEmpty(emitter_text::joined(body, "\n\n"), 4) + "\n}";

  std::vector<std::string> usings{"using System;", "using System.IO;", "using System.Linq;", "using System.Threading;"};
  if (hid) usings.emplace_back("using HidSharp;");
  if (usb) {
    usings.emplace_back("using LibUsbDotNet;");
    usings.emplace_back("using LibUsbDotNet.Main;");
  }
  EmitterOutput output;
  output.text = emitter_text::joined({"#nullable enable", cssd::joinLines(usings), classText}, "\n\n") +
                "\n";

  output.libraries.push_back(fmt::format(".NET 8 SDK ({})", cssd::dotnetDownloadSite));
  if (hid) output.libraries.emplace_back("HidSharp (dotnet add package HidSharp)");
  if (usb) {
    output.libraries.emplace_back("LibUsbDotNet (dotnet add package LibUsbDotNet)");
    switch (context.platform) {
      case CodegenPlatform::macOS:
        output.libraries.emplace_back("libusb 1.0 (brew install libusb)");
        break;
      case CodegenPlatform::windows:
        output.libraries.emplace_back(
            "libusb-win32 / WinUSB driver for the device (LibUsbDotNet 2.2 uses libusb-1.0.dll)");
        break;
      case CodegenPlatform::linux:
        output.libraries.emplace_back("libusb-1.0-0 (apt install libusb-1.0-0)");
        break;
    }
  }
  output.notes.emplace_back("Run: dotnet run -- [function ...]");
  if (usb) {
    output.notes.emplace_back(
        "LibUsbDotNet: ControlTransfer has no timeout parameter, so the command timeout applies to endpoint transfers "
        "only. Check the API names against the LibUsbDotNet version you install.");
  }
  emitter_text::append(output.notes, libusbAccessNotes(context));
  emitter_text::append(output.notes, hidAccessNotes(context));
  if (hid) {
    output.notes.emplace_back(
        "HidSharp: the first byte of a Write/SetFeature buffer is the report ID; some devices need the buffer padded "
        "to GetMaxOutputReportLength() bytes. If Write throws, pad with zeros.");
  }
  return output;
}

}  // namespace pollwick
