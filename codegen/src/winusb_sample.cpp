// The Windows WinUSB template: a single-file .NET 8 console program that
// sends a profile's commands through Win32 alone (WinUSB for vendor
// interfaces, the HID API for reports), declared through platform invoke.
// The user binds WinUSB and fills in the interface GUID before it can open
// a vendor interface; until then it refuses and says why.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace winusb_sample_detail {

using emitter_text::add;
using emitter_text::hex2;
using emitter_text::hex4;

std::string joinLines(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

constexpr std::string_view opening = R"cs(
    // TEMPLATE — Windows, WinUSB and Win32 HID through P/Invoke (winusb.dll, setupapi.dll, hid.dll, kernel32.dll).
    // REQUIRES before it can run:
    //   1. Vendor (non-HID) interfaces: the WinUSB driver bound to the device or interface (by an INF file or
    //      Microsoft OS 2.0 descriptors in the device), and that interface's DeviceInterfaceGUID set below.
    //   2. HID interfaces use Windows' own HID driver; no extra driver is needed. Windows doesn't allow writes to
    //      keyboards and mice.
    // Build: dotnet new console --framework net8.0, replace Program.cs with this file, then dotnet run -- <function names>.
    #nullable enable
    using System;
    using System.ComponentModel;
    using System.Runtime.InteropServices;
    using System.Threading;
    using Microsoft.Win32.SafeHandles;
)cs";

constexpr std::string_view win32Block = R"cs(
    // --- Win32 declarations (documented APIs only) ---
    const uint DIGCF_PRESENT = 0x02;
    const uint DIGCF_DEVICEINTERFACE = 0x10;
    const uint GENERIC_READ = 0x80000000;
    const uint GENERIC_WRITE = 0x40000000;
    const uint FILE_SHARE_READ = 0x1;
    const uint FILE_SHARE_WRITE = 0x2;
    const uint OPEN_EXISTING = 3;
    const uint FILE_ATTRIBUTE_NORMAL = 0x80;
    const uint FILE_FLAG_OVERLAPPED = 0x40000000;
    const uint PIPE_TRANSFER_TIMEOUT = 0x03;
    const int HIDP_STATUS_SUCCESS = 0x00110000;

    [StructLayout(LayoutKind.Sequential)]
    struct SP_DEVICE_INTERFACE_DATA
    {
        public int cbSize;
        public Guid InterfaceClassGuid;
        public int Flags;
        public IntPtr Reserved;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    struct WINUSB_SETUP_PACKET
    {
        public byte RequestType;
        public byte Request;
        public ushort Value;
        public ushort Index;
        public ushort Length;
    }

    [StructLayout(LayoutKind.Sequential)]
    struct HIDD_ATTRIBUTES
    {
        public int Size;
        public ushort VendorID;
        public ushort ProductID;
        public ushort VersionNumber;
    }

    [StructLayout(LayoutKind.Sequential)]
    struct HIDP_CAPS
    {
        public ushort Usage;
        public ushort UsagePage;
        public ushort InputReportByteLength;
        public ushort OutputReportByteLength;
        public ushort FeatureReportByteLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 17)]
        public ushort[] Reserved;
        public ushort NumberLinkCollectionNodes;
        public ushort NumberInputButtonCaps;
        public ushort NumberInputValueCaps;
        public ushort NumberInputDataIndices;
        public ushort NumberOutputButtonCaps;
        public ushort NumberOutputValueCaps;
        public ushort NumberOutputDataIndices;
        public ushort NumberFeatureButtonCaps;
        public ushort NumberFeatureValueCaps;
        public ushort NumberFeatureDataIndices;
    }

    [DllImport("setupapi.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern IntPtr SetupDiGetClassDevs(ref Guid classGuid, IntPtr enumerator, IntPtr hwndParent, uint flags);
    [DllImport("setupapi.dll", SetLastError = true)]
    static extern bool SetupDiEnumDeviceInterfaces(IntPtr deviceInfoSet, IntPtr deviceInfoData, ref Guid interfaceClassGuid,
        uint memberIndex, ref SP_DEVICE_INTERFACE_DATA deviceInterfaceData);
    [DllImport("setupapi.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern bool SetupDiGetDeviceInterfaceDetail(IntPtr deviceInfoSet, ref SP_DEVICE_INTERFACE_DATA deviceInterfaceData,
        IntPtr deviceInterfaceDetailData, int deviceInterfaceDetailDataSize, out int requiredSize, IntPtr deviceInfoData);
    [DllImport("setupapi.dll", SetLastError = true)]
    static extern bool SetupDiDestroyDeviceInfoList(IntPtr deviceInfoSet);
    [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern SafeFileHandle CreateFile(string fileName, uint desiredAccess, uint shareMode, IntPtr securityAttributes,
        uint creationDisposition, uint flagsAndAttributes, IntPtr templateFile);
    [DllImport("winusb.dll", SetLastError = true)]
    static extern bool WinUsb_Initialize(SafeFileHandle deviceHandle, out IntPtr interfaceHandle);
    [DllImport("winusb.dll", SetLastError = true)]
    static extern bool WinUsb_Free(IntPtr interfaceHandle);
    [DllImport("winusb.dll", SetLastError = true)]
    static extern bool WinUsb_SetPipePolicy(IntPtr interfaceHandle, byte pipeId, uint policyType, uint valueLength, ref uint value);
    [DllImport("winusb.dll", SetLastError = true)]
    static extern bool WinUsb_ControlTransfer(IntPtr interfaceHandle, WINUSB_SETUP_PACKET setupPacket, byte[] buffer,
        uint bufferLength, out uint lengthTransferred, IntPtr overlapped);
    [DllImport("winusb.dll", SetLastError = true)]
    static extern bool WinUsb_WritePipe(IntPtr interfaceHandle, byte pipeId, byte[] buffer, uint bufferLength,
        out uint lengthTransferred, IntPtr overlapped);
    [DllImport("winusb.dll", SetLastError = true)]
    static extern bool WinUsb_ReadPipe(IntPtr interfaceHandle, byte pipeId, byte[] buffer, uint bufferLength,
        out uint lengthTransferred, IntPtr overlapped);
    [DllImport("hid.dll")]
    static extern void HidD_GetHidGuid(out Guid hidGuid);
    [DllImport("hid.dll", SetLastError = true)]
    static extern bool HidD_GetAttributes(SafeFileHandle hidDeviceObject, ref HIDD_ATTRIBUTES attributes);
    [DllImport("hid.dll", SetLastError = true)]
    static extern bool HidD_GetPreparsedData(SafeFileHandle hidDeviceObject, out IntPtr preparsedData);
    [DllImport("hid.dll", SetLastError = true)]
    static extern bool HidD_FreePreparsedData(IntPtr preparsedData);
    [DllImport("hid.dll")]
    static extern int HidP_GetCaps(IntPtr preparsedData, out HIDP_CAPS capabilities);
    [DllImport("hid.dll", SetLastError = true)]
    static extern bool HidD_SetOutputReport(SafeFileHandle hidDeviceObject, byte[] reportBuffer, int reportBufferLength);
    [DllImport("hid.dll", SetLastError = true)]
    static extern bool HidD_SetFeature(SafeFileHandle hidDeviceObject, byte[] reportBuffer, int reportBufferLength);
    [DllImport("hid.dll", SetLastError = true)]
    static extern bool HidD_GetFeature(SafeFileHandle hidDeviceObject, byte[] reportBuffer, int reportBufferLength);

    // The last Win32 error, with the name of the call that failed.
    static Exception Win32(string what) =>
        new Win32Exception(Marshal.GetLastWin32Error(), what + " failed");

    // Device-interface paths of present devices of the GUID with this VID and PID.
    static System.Collections.Generic.List<string> DevicePaths(Guid guid)
    {
        var paths = new System.Collections.Generic.List<string>();
        string match = $"vid_{VendorId:x4}&pid_{ProductId:x4}";
        IntPtr set = SetupDiGetClassDevs(ref guid, IntPtr.Zero, IntPtr.Zero, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == new IntPtr(-1)) throw Win32("SetupDiGetClassDevs");
        try
        {
            var data = new SP_DEVICE_INTERFACE_DATA { cbSize = Marshal.SizeOf<SP_DEVICE_INTERFACE_DATA>() };
            for (uint index = 0; SetupDiEnumDeviceInterfaces(set, IntPtr.Zero, ref guid, index, ref data); index++)
            {
                SetupDiGetDeviceInterfaceDetail(set, ref data, IntPtr.Zero, 0, out int size, IntPtr.Zero);
                IntPtr detail = Marshal.AllocHGlobal(size);
                try
                {
                    // cbSize of SP_DEVICE_INTERFACE_DETAIL_DATA: 8 on 64-bit Windows, 6 on 32-bit.
                    Marshal.WriteInt32(detail, IntPtr.Size == 8 ? 8 : 6);
                    if (!SetupDiGetDeviceInterfaceDetail(set, ref data, detail, size, out _, IntPtr.Zero))
                        throw Win32("SetupDiGetDeviceInterfaceDetail");
                    string path = Marshal.PtrToStringUni(detail + 4) ?? "";
                    if (path.ToLowerInvariant().Contains(match)) paths.Add(path);
                }
                finally
                {
                    Marshal.FreeHGlobal(detail);
                }
            }
        }
        finally
        {
            SetupDiDestroyDeviceInfoList(set);
        }
        return paths;
    }

    // Opened on first use, kept for the run, closed by CloseDevice.
    static SafeFileHandle? winUsbFile;
    static IntPtr winUsbHandle = IntPtr.Zero;
    static SafeFileHandle? hidHandle;
    static HIDP_CAPS hidCaps;

    static SafeFileHandle Hid() => hidHandle ??= OpenHid();

    static IntPtr OpenWinUsb()
    {
        if (winUsbHandle != IntPtr.Zero) return winUsbHandle;
        if (DeviceInterfaceGuid == Guid.Empty)
            throw new InvalidOperationException("DeviceInterfaceGuid is not set. Bind WinUSB to the device and put its DeviceInterfaceGUID in this file.");
        var paths = DevicePaths(DeviceInterfaceGuid);
        if (paths.Count == 0)
            throw new InvalidOperationException("No WinUSB device with this VID/PID and interface GUID is attached.");
        var file = CreateFile(paths[0], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, IntPtr.Zero,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, IntPtr.Zero);
        if (file.IsInvalid) throw Win32("CreateFile");
        winUsbFile = file;
        if (!WinUsb_Initialize(file, out winUsbHandle)) throw Win32("WinUsb_Initialize");
        return winUsbHandle;
    }

    // The pipe's transfer timeout in milliseconds.
    static void SetTimeout(IntPtr h, byte pipe, uint ms)
    {
        if (!WinUsb_SetPipePolicy(h, pipe, PIPE_TRANSFER_TIMEOUT, 4, ref ms)) throw Win32("WinUsb_SetPipePolicy");
    }

    static SafeFileHandle OpenHid()
    {
        HidD_GetHidGuid(out Guid hidGuid);
        foreach (string path in DevicePaths(hidGuid))
        {
            var handle = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, IntPtr.Zero,
                OPEN_EXISTING, 0, IntPtr.Zero);
            if (handle.IsInvalid) continue;
            var attributes = new HIDD_ATTRIBUTES { Size = Marshal.SizeOf<HIDD_ATTRIBUTES>() };
            if (HidD_GetAttributes(handle, ref attributes) && attributes.VendorID == VendorId &&
                attributes.ProductID == ProductId && HidD_GetPreparsedData(handle, out IntPtr preparsed))
            {
                bool read = HidP_GetCaps(preparsed, out hidCaps) == HIDP_STATUS_SUCCESS;
                HidD_FreePreparsedData(preparsed);
                if (read) return handle;
            }
            handle.Dispose();
        }
        throw new InvalidOperationException("HID interface not found or not writable (Windows blocks writes to keyboards and mice).");
    }

    // A report of the length Windows expects: the report ID, the payload, zeros.
    static byte[] Report(byte reportId, byte[] payload, int length)
    {
        if (payload.Length + 1 > length)
            throw new InvalidOperationException("Payload (" + payload.Length + " bytes) is longer than the report (" + (length - 1) + " bytes).");
        var report = new byte[length];
        report[0] = reportId;
        Array.Copy(payload, 0, report, 1, payload.Length);
        return report;
    }

    static void CloseDevice()
    {
        if (winUsbHandle != IntPtr.Zero) WinUsb_Free(winUsbHandle);
        winUsbHandle = IntPtr.Zero;
        winUsbFile?.Dispose();
        winUsbFile = null;
        hidHandle?.Dispose();
        hidHandle = null;
    }
)cs";

constexpr std::string_view responseMatches = R"cs(
    static bool ResponseMatches(byte[] data, byte[] pattern, byte[] mask, int length)
    {
        if (length >= 0 && data.Length != length) return false;
        if (data.Length < pattern.Length) return false;
        for (int i = 0; i < pattern.Length; i++)
        {
            if ((data[i] & mask[i]) != (pattern[i] & mask[i])) return false;
        }
        return true;
    }
)cs";

constexpr std::string_view mainProgram = R"cs(
    static int Main(string[] args)
    {
        try
        {
            if (args.Length == 0)
            {
                Console.WriteLine("Available functions (pass a name to send it):");
                foreach (var function in Functions) Console.WriteLine("  " + function.Name);
                return 0;
            }
            for (int index = 0; index < args.Length; index++)
            {
                if (index > 0) Thread.Sleep(MinCommandIntervalMs);
                var function = Array.Find(Functions, f => f.Name == args[index]);
                if (function.Run == null)
                {
                    Console.WriteLine("Unknown function: " + args[index]);
                    return 2;
                }
                function.Run();
            }
            return 0;
        }
        catch (Exception e)
        {
            Console.WriteLine("Failed: " + e.Message);
            return 3;
        }
        finally
        {
            CloseDevice();
        }
    }
)cs";

std::int64_t atLeastOne(std::int64_t ms) { return ms < 1 ? 1 : ms; }

}  // namespace winusb_sample_detail

namespace wsd = winusb_sample_detail;

std::vector<std::string> SDKGenerator::winUSBResponseCheck(std::optional<std::int64_t> length, ByteSpan pattern,
                                                           ByteSpan mask, std::string_view variable,
                                                           std::string_view function) {
  return {
      fmt::format("    if (!ResponseMatches({}, new byte[] {{ {} }}, new byte[] {{ {} }}, {}))", variable,
                  byteList(pattern), byteList(fullMask(pattern, mask)), length ? *length : -1),
      fmt::format("        throw new InvalidOperationException(\"{}: response does not match the expected pattern\");",
                  function),
  };
}

std::string SDKGenerator::winUSBCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  const std::string method = "Send" + item.pascalName();
  const std::string data = csharpByteArray(command.payload);
  const std::int64_t timeout = wsd::atLeastOne(command.timeoutMs);
  std::string heading = "// " + commentSafe(command.name) + " \u2014 " + std::string(title(command.verification));
  if (command.verification == VerificationStatus::documented) {
    heading += " (from its source; not verified on hardware by Pollwick)";
  }
  std::vector<std::string> lines{heading, "static void " + method + "()", "{"};
  const auto& expected = command.expectedResponse;
  const auto check = [&](std::string_view variable) {
    emitter_text::append(lines, winUSBResponseCheck(expected->length, expected->pattern, expected->mask, variable, method));
  };
  const auto& transport = command.transport.value;
  const auto* output = std::get_if<CommandTransport::HIDOutputReport>(&transport);
  const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport);
  if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    const SetupPacket& setup = control->setup;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    wsd::add(lines, 4, "IntPtr h = OpenWinUsb();");
    wsd::add(lines, 4, fmt::format("SetTimeout(h, 0x00, {});", timeout));
    wsd::add(lines, 4,
             fmt::format("var setup = new WINUSB_SETUP_PACKET {{ RequestType = {}, Request = {}, Value = {}, Index = "
                         "{}, Length = {} }};",
                         wsd::hex2(setup.bmRequestType), wsd::hex2(setup.bRequest), wsd::hex4(setup.wValue),
                         wsd::hex4(setup.wIndex), in ? static_cast<std::size_t>(setup.wLength) : command.payload.size()));
    if (in) {
      wsd::add(lines, 4, fmt::format("var data = new byte[{}];", setup.wLength < 1 ? 1 : setup.wLength));
      wsd::add(lines, 4,
               "if (!WinUsb_ControlTransfer(h, setup, data, (uint)data.Length, out uint received, IntPtr.Zero)) throw "
               "Win32(\"WinUsb_ControlTransfer\");");
      wsd::add(lines, 4, "byte[] response = data[..(int)received];");
      if (expected) {
        check("response");
      } else {
        wsd::add(lines, 4, "Console.WriteLine(BitConverter.ToString(response));");
      }
    } else {
      wsd::add(lines, 4, "byte[] data = " + data + ";");
      wsd::add(lines, 4,
               "if (!WinUsb_ControlTransfer(h, setup, data, (uint)data.Length, out uint sent, IntPtr.Zero)) throw "
               "Win32(\"WinUsb_ControlTransfer\");");
    }
  } else if (output != nullptr || feature != nullptr) {
    const std::uint8_t id = output != nullptr ? output->reportID : feature->reportID;
    const std::string_view call = output != nullptr ? "HidD_SetOutputReport" : "HidD_SetFeature";
    wsd::add(lines, 4, "SafeFileHandle h = Hid();");
    wsd::add(lines, 4,
             fmt::format("byte[] report = Report({}, {}, hidCaps.{});", wsd::hex2(id), data,
                         output != nullptr ? "OutputReportByteLength" : "FeatureReportByteLength"));
    wsd::add(lines, 4, fmt::format("if (!{0}(h, report, report.Length)) throw Win32(\"{0}\");", call));
    if (expected) {
      wsd::add(lines, 4,
               "// An expected response is defined: read the input report (ReadFile on the HID handle) and compare it.");
    }
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    wsd::add(lines, 4, "SafeFileHandle h = Hid();");
    wsd::add(lines, 4, "var buffer = new byte[hidCaps.FeatureReportByteLength];");
    wsd::add(lines, 4, fmt::format("buffer[0] = {};", wsd::hex2(get->reportID)));
    wsd::add(lines, 4, "if (!HidD_GetFeature(h, buffer, buffer.Length)) throw Win32(\"HidD_GetFeature\");");
    wsd::add(lines, 4, "byte[] response = buffer[1..];");
    if (expected) {
      check("response");
    } else {
      wsd::add(lines, 4, "Console.WriteLine(BitConverter.ToString(response));");
    }
  } else {
    const std::string endpoint = wsd::hex2(command.endpointAddress.value_or(0));
    wsd::add(lines, 4, "IntPtr h = OpenWinUsb();");
    wsd::add(lines, 4, fmt::format("SetTimeout(h, {}, {});", endpoint, timeout));
    wsd::add(lines, 4, "byte[] data = " + data + ";");
    wsd::add(lines, 4,
             fmt::format("if (!WinUsb_WritePipe(h, {}, data, (uint)data.Length, out uint sent, IntPtr.Zero)) throw "
                         "Win32(\"WinUsb_WritePipe\");",
                         endpoint));
    wsd::add(lines, 4,
             fmt::format("if (sent != data.Length) throw new InvalidOperationException($\"{}: short transfer ({{sent}} "
                         "of {{data.Length}})\");",
                         method));
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        const std::string in = wsd::hex2(*expected->endpointAddress);
        wsd::add(lines, 4, fmt::format("SetTimeout(h, {}, {});", in, wsd::atLeastOne(expected->timeoutMs)));
        wsd::add(lines, 4, fmt::format("var buffer = new byte[{}];", responseReadSize(*expected)));
        wsd::add(lines, 4,
                 fmt::format("if (!WinUsb_ReadPipe(h, {}, buffer, (uint)buffer.Length, out uint received, "
                             "IntPtr.Zero)) throw Win32(\"WinUsb_ReadPipe\");",
                             in));
        wsd::add(lines, 4, "byte[] response = buffer[..(int)received];");
        check("response");
      } else {
        wsd::add(lines, 4,
                 "// An expected response is defined without an IN endpoint address: read the response endpoint "
                 "yourself.");
      }
    }
  }
  lines.emplace_back("}");
  return wsd::joinLines(lines);
}

EmitterOutput SDKGenerator::winUSBSample(const CodegenContext& context) {
  const DeviceProfile& profile = context.profile;
  std::vector<std::string> inner;
  inner.push_back(wsd::joinLines({
      "const ushort VendorId = " + wsd::hex4(profile.vendorID) + ";",
      "const ushort ProductId = " + wsd::hex4(profile.productID) + ";",
      fmt::format("const int MinCommandIntervalMs = {};", emitter_text::commandInterval(profile)),
      "// Set this to the DeviceInterfaceGUID of the WinUSB interface (from the INF or the device's MS OS 2.0 "
      "descriptor).",
      "static readonly Guid DeviceInterfaceGuid = Guid.Empty;",
  }));
  inner.push_back(trimIndent(wsd::win32Block));
  if (context.expectsResponses()) inner.push_back(trimIndent(wsd::responseMatches));
  if (context.items.empty()) inner.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) inner.push_back(winUSBCommandFunction(item));
  std::vector<std::string> table{"static readonly (string Name, Action Run)[] Functions =", "{"};
  for (const CodegenItem& item : context.items) {
    table.push_back(fmt::format("    (\"{0}\", {0}),", "Send" + item.pascalName()));
  }
  table.emplace_back("};");
  inner.push_back(wsd::joinLines(table));
  inner.push_back(trimIndent(wsd::mainProgram));

  EmitterOutput output;
  output.text = trimIndent(wsd::opening) + "\n\nstatic class Program\n{\n" +
                emitter_text::indentNonEmpty(emitter_text::joined(inner, "\n\n"), 4) + "\n}\n";
  output.libraries.emplace_back(".NET 8 SDK (Windows); WinUSB driver for vendor interfaces (no NuGet packages)");
  output.notes.emplace_back(
      "Template: fill in DeviceInterfaceGuid for vendor interfaces. With Guid.Empty the sample refuses to open WinUSB "
      "and says why.");
  output.notes.emplace_back(
      "WinUSB opens the device interface the GUID names; for a composite device that is one function (interface). "
      "Commands for another interface need that interface's GUID or WinUsb_GetAssociatedInterface.");
  output.notes.emplace_back(
      "Only Win32 functions documented by Microsoft are used: SetupDiGetClassDevs, SetupDiEnumDeviceInterfaces, "
      "SetupDiGetDeviceInterfaceDetail, CreateFile, WinUsb_Initialize, WinUsb_SetPipePolicy, WinUsb_ControlTransfer, "
      "WinUsb_WritePipe, WinUsb_ReadPipe, HidD_GetHidGuid, HidD_GetAttributes, HidD_GetPreparsedData, HidP_GetCaps, "
      "HidD_SetOutputReport, HidD_SetFeature, HidD_GetFeature.");
  return output;
}

}  // namespace pollwick
