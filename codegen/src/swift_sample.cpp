// The Swift macOS sample: a command-line Swift program that opens the
// profiled device and sends the commands named on its command line, HID
// reports through the IOKit HID manager, control requests through
// IOUSBHostDevice and OUT pipe transfers through IOUSBHostInterface. Also the
// libraries and notes both macOS samples share.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace swift_sample_detail {

using emitter_text::add;
using emitter_text::append;
using emitter_text::camelFunctionName;
using emitter_text::hex2;
using emitter_text::hex4;
using emitter_text::seconds;

constexpr std::string_view openHID = R"text(
    func openHID() throws {
        let manager = IOHIDManagerCreate(kCFAllocatorDefault, IOOptionBits(kIOHIDOptionsTypeNone))
        let matching = [kIOHIDVendorIDKey: vendorID, kIOHIDProductIDKey: productID] as CFDictionary
        IOHIDManagerSetDeviceMatching(manager, matching)
        guard IOHIDManagerOpen(manager, IOOptionBits(kIOHIDOptionsTypeNone)) == kIOReturnSuccess else {
            throw SampleError(description: "IOHIDManagerOpen failed")
        }
        guard let devices = IOHIDManagerCopyDevices(manager) as? Set<IOHIDDevice>, let device = devices.first else {
            throw SampleError(description: "HID device not found")
        }
        let status = IOHIDDeviceOpen(device, IOOptionBits(kIOHIDOptionsTypeNone))
        guard status == kIOReturnSuccess else {
            throw SampleError(description: "IOHIDDeviceOpen failed: \(hexStatus(status))")
        }
        hidManager = manager
        hidDevice = device
    }
)text";

constexpr std::string_view openUSB = R"text(
    func openUSB() throws {
        // The device must not be owned by another driver, or the open fails.
        let matching = IOUSBHostDevice.__createMatchingDictionary(
            withVendorID: NSNumber(value: vendorID), productID: NSNumber(value: productID), bcdDevice: nil,
            deviceClass: nil, deviceSubclass: nil, deviceProtocol: nil, speed: nil, productIDArray: nil)
        let service = IOServiceGetMatchingService(kIOMainPortDefault, matching.takeUnretainedValue())   // the call consumes the dictionary
        guard service != IO_OBJECT_NULL else { throw SampleError(description: "USB device not found") }
        defer { IOObjectRelease(service) }
        usbDevice = try IOUSBHostDevice(__ioService: service, options: [], queue: nil, interestHandler: nil)
        for number in interfaceNumbers {
            let interfaceMatching = IOUSBHostInterface.__createMatchingDictionary(
                withVendorID: NSNumber(value: vendorID), productID: NSNumber(value: productID), bcdDevice: nil,
                interfaceNumber: NSNumber(value: number), configurationValue: nil, interfaceClass: nil,
                interfaceSubclass: nil, interfaceProtocol: nil, speed: nil, productIDArray: nil)
            let interfaceService = IOServiceGetMatchingService(kIOMainPortDefault, interfaceMatching.takeUnretainedValue())   // the call consumes the dictionary
            guard interfaceService != IO_OBJECT_NULL else {
                throw SampleError(description: "USB interface \(number) not found")
            }
            defer { IOObjectRelease(interfaceService) }
            usbInterfaces[number] = try IOUSBHostInterface(
                __ioService: interfaceService, options: [], queue: nil, interestHandler: nil)
        }
    }
)text";

constexpr std::string_view mainProgram = R"text(
    // Nothing is sent unless function names are given as arguments, e.g.: ./device_sample sendExample
    do {
        try openDevice()
    } catch {
        print("Cannot open the device: \(error)")
        closeDevice()
        exit(1)
    }
    let requested = Array(CommandLine.arguments.dropFirst())
    if requested.isEmpty {
        print("Available functions (pass a name to send it):")
        for entry in functions {
            print("  \(entry.name)")
        }
    }
    var chosen: [(name: String, run: () throws -> Void)] = []
    for name in requested {
        guard let entry = functions.first(where: { $0.name == name }) else {
            print("Unknown function: \(name)")
            closeDevice()
            exit(2)
        }
        chosen.append(entry)
    }
    for (index, entry) in chosen.enumerated() {
        if index > 0 {
            Thread.sleep(forTimeInterval: Double(minimumCommandIntervalMs) / 1000)   // rate limit between commands
        }
        do {
            try entry.run()
        } catch {
            print("\(entry.name) failed: \(error)")
            closeDevice()
            exit(3)
        }
    }
    closeDevice()
    exit(0)
)text";


std::string joinLines(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

}  // namespace swift_sample_detail

namespace ssd = swift_sample_detail;

std::vector<std::string> SDKGenerator::swiftResponseCheck(const ResponseExpectation& expectation,
                                                          std::string_view data, std::string_view function) {
  const std::string length = expectation.length ? std::to_string(*expectation.length) : std::string("nil");
  return {
      fmt::format("    guard responseMatches({}, pattern: [{}], mask: [{}], length: {}) else {{", data,
                  byteList(expectation.pattern), byteList(fullMask(expectation.pattern, expectation.mask)), length),
      fmt::format("        throw SampleError(description: \"{}: response does not match the expected pattern\")",
                  function),
      "    }",
  };
}

std::string SDKGenerator::swiftCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  const std::string fn = ssd::camelFunctionName(item);
  const auto& transport = command.transport.value;
  const auto& expected = command.expectedResponse;
  const std::string payload = fmt::format("let payload: [UInt8] = [{}]", byteList(command.payload));
  std::vector<std::string> lines{"// " + commentSafe(command.name), fmt::format("func {}() throws {{", fn)};
  constexpr std::string_view hidGuard =
      "guard let device = hidDevice else { throw SampleError(description: \"HID device is not open\") }";
  const auto* output = std::get_if<CommandTransport::HIDOutputReport>(&transport);
  const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport);
  if (output != nullptr || feature != nullptr) {
    const std::uint8_t id = output != nullptr ? output->reportID : feature->reportID;
    ssd::add(lines, 4, hidGuard);
    ssd::add(lines, 4, payload);
    ssd::add(lines, 4,
             id != 0 ? fmt::format("let report: [UInt8] = [{}] + payload   // report ID first", ssd::hex2(id))
                     : std::string("let report = payload   // report ID 0: payload only"));
    ssd::add(lines, 4, emitter_text::hidSetReportTimeoutComment(command.timeoutMs));
    ssd::add(lines, 4,
             fmt::format("let result = IOHIDDeviceSetReport(device, {}, CFIndex({}), report, report.count)",
                         output != nullptr ? "kIOHIDReportTypeOutput" : "kIOHIDReportTypeFeature", id));
    ssd::add(lines, 4,
             "guard result == kIOReturnSuccess else { throw SampleError(description: \"IOHIDDeviceSetReport failed: "
             "\\(hexStatus(result))\") }");
    if (expected) {
      ssd::add(lines, 4, emitter_text::inputReportComment);
    }
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    ssd::add(lines, 4, hidGuard);
    ssd::add(lines, 4, fmt::format("var length = CFIndex({})", get->length + 1));
    ssd::add(lines, 4, "var buffer = [UInt8](repeating: 0, count: Int(length))");
    ssd::add(lines, 4,
             fmt::format("let result = IOHIDDeviceGetReport(device, kIOHIDReportTypeFeature, CFIndex({}), &buffer, "
                         "&length)",
                         get->reportID));
    ssd::add(lines, 4,
             "guard result == kIOReturnSuccess else { throw SampleError(description: \"IOHIDDeviceGetReport failed: "
             "\\(hexStatus(result))\") }");
    ssd::add(lines, 4,
             fmt::format("let response = Array(buffer.prefix(Int(length)).dropFirst({}))   // numbered reports start "
                         "with the report ID",
                         get->reportID != 0 ? 1 : 0));
    if (expected) {
      ssd::append(lines, swiftResponseCheck(*expected, "response", fn));
    } else {
      ssd::add(lines, 4,
               "print(\"\\(response.count) bytes: \\(response.map { String(format: \"%02X\", $0) }.joined(separator: "
               "\" \"))\")");
    }
  } else if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    const SetupPacket& setup = control->setup;
    ssd::add(lines, 4,
             "guard let device = usbDevice else { throw SampleError(description: \"USB device is not open\") }");
    ssd::add(lines, 4,
             "// Uses -sendDeviceRequest:data:bytesTransferred:completionTimeout:error: (Swift import: __send).");
    const std::string fields = fmt::format("bmRequestType: {}, bRequest: {}, wValue: {}, wIndex: {}",
                                           ssd::hex2(setup.bmRequestType), ssd::hex2(setup.bRequest),
                                           ssd::hex4(setup.wValue), ssd::hex4(setup.wIndex));
    const std::string secs = ssd::seconds(command.timeoutMs);
    if ((setup.bmRequestType & 0x80) != 0) {
      ssd::add(lines, 4, fmt::format("let data = NSMutableData(length: {})!", setup.wLength == 0 ? 1 : setup.wLength));
      ssd::add(lines, 4, fmt::format("let request = IOUSBDeviceRequest({}, wLength: {})", fields, setup.wLength));
      ssd::add(lines, 4, "var transferred = 0");
      ssd::add(lines, 4,
               fmt::format("try device.__send(request, data: data, bytesTransferred: &transferred, "
                           "completionTimeout: {})",
                           secs));
      ssd::add(lines, 4, "let response = Array((data as Data).prefix(transferred))");
      if (expected) ssd::append(lines, swiftResponseCheck(*expected, "response", fn));
    } else {
      const bool hasPayload = !command.payload.empty();
      if (hasPayload) {
        ssd::add(lines, 4, payload);
        ssd::add(lines, 4, "let data = NSMutableData(bytes: payload, length: payload.count)");
      }
      ssd::add(lines, 4,
               fmt::format("let request = IOUSBDeviceRequest({}, wLength: {})", fields, command.payload.size()));
      ssd::add(lines, 4, "var transferred = 0");
      ssd::add(lines, 4,
               fmt::format("try device.__send(request, data: {}, bytesTransferred: &transferred, "
                           "completionTimeout: {})",
                           hasPayload ? "data" : "nil", secs));
      if (expected) {
        ssd::add(lines, 4, emitter_text::controlOutResponseComment);
      }
    }
  } else {
    const std::string iface = std::to_string(command.interfaceNumber.value_or(0));
    ssd::add(lines, 4,
             fmt::format("guard let interface = usbInterfaces[{0}] else {{ throw SampleError(description: \"USB "
                         "interface {0} is not open\") }}",
                         iface));
    ssd::add(lines, 4,
             fmt::format("let pipe = try interface.copyPipe(withAddress: {})",
                         ssd::hex2(command.endpointAddress.value_or(0))));
    ssd::add(lines, 4, payload);
    ssd::add(lines, 4, "let data = NSMutableData(bytes: payload, length: payload.count)");
    ssd::add(lines, 4, "var transferred = 0");
    ssd::add(lines, 4,
             fmt::format("try pipe.__sendIORequest(with: data, bytesTransferred: &transferred, completionTimeout: {})",
                         ssd::seconds(command.timeoutMs)));
    if (!command.payload.empty()) {
      ssd::add(lines, 4,
               fmt::format("guard transferred == payload.count else {{ throw SampleError(description: \"{}: short "
                           "transfer (\\(transferred) of \\(payload.count))\") }}",
                           fn));
    }
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        ssd::add(lines, 4,
                 fmt::format("let inPipe = try interface.copyPipe(withAddress: {})",
                             ssd::hex2(*expected->endpointAddress)));
        ssd::add(lines, 4, fmt::format("let inData = NSMutableData(length: {})!", responseReadSize(*expected)));
        ssd::add(lines, 4, "var received = 0");
        ssd::add(lines, 4,
                 fmt::format("try inPipe.__sendIORequest(with: inData, bytesTransferred: &received, "
                             "completionTimeout: {})",
                             ssd::seconds(expected->timeoutMs)));
        ssd::add(lines, 4, "let response = Array((inData as Data).prefix(received))");
        ssd::append(lines, swiftResponseCheck(*expected, "response", fn));
      } else {
        ssd::add(lines, 4, emitter_text::noInEndpointComment);
      }
    }
  }
  lines.emplace_back("}");
  return ssd::joinLines(lines);
}

std::vector<std::string> SDKGenerator::macOSSampleLibraries(const CodegenContext& context) {
  std::string entry = "macOS SDK frameworks (Xcode command line tools): Foundation";
  if (context.needsHIDPath()) entry += ", IOKit (HID)";
  if (context.needsUSBPath()) entry += ", IOUSBHost";
  return {entry};
}

std::vector<std::string> SDKGenerator::macOSSampleNotes(const CodegenContext& context, bool swift) {
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();
  std::vector<std::string> notes;
  if (swift) {
    notes.emplace_back(
        "Build: swiftc main.swift -o device_sample (or put main.swift in a Swift package / command line target).");
    notes.emplace_back(
        "Swift 6 language mode: the device handles are declared nonisolated(unsafe) because this is a "
        "single-threaded sample.");
  } else {
    std::string build = "Build: clang -fobjc-arc main.m -framework Foundation";
    if (hid) build += " -framework IOKit";
    if (usb) build += " -framework IOUSBHost -framework IOKit";
    build += " -o device_sample";
    notes.push_back(std::move(build));
  }
  if (usb) {
    notes.emplace_back(
        "IOUSBHost can only open a device or interface that no other driver or client owns. If open fails, check "
        "with `ioreg -p IOUSB -l` whether a system driver has claimed it.");
    notes.emplace_back(
        "In Swift the IOUSBHost methods that are refined for Swift appear with a double-underscore prefix (__send, "
        "__sendIORequest, __createMatchingDictionary), because the SDK ships no Swift overlay; check the names "
        "against your SDK headers.");
  }
  if (hid) {
    notes.emplace_back(
        "IOKit HID: for numbered reports the report buffer starts with the report ID; for report ID 0 it contains "
        "the payload only. Input access may require Input Monitoring permission.");
  }
  return notes;
}

EmitterOutput SDKGenerator::swiftSample(const CodegenContext& context) {
  const DeviceProfile& profile = context.profile;
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();
  std::vector<std::string> sections;
  std::vector<std::string> imports{"import Foundation"};
  if (hid) imports.emplace_back("import IOKit.hid");
  if (usb) {
    imports.emplace_back("import IOKit");
    imports.emplace_back("import IOUSBHost");
  }
  sections.push_back(ssd::joinLines(imports));
  sections.push_back(ssd::joinLines({
      "let vendorID = " + ssd::hex4(profile.vendorID),
      "let productID = " + ssd::hex4(profile.productID),
      "let timeoutMs = 1000",
      fmt::format("let minimumCommandIntervalMs = {}", emitter_text::commandInterval(profile)),
      "",
      "struct SampleError: Error, CustomStringConvertible { let description: String }",
  }));
  sections.emplace_back(
      "func hexStatus(_ r: Int32) -> String { String(format: \"0x%08X\", UInt32(bitPattern: r)) }");
  if (context.expectsResponses()) sections.push_back(trimIndent(emitter_text::swiftResponseMatches));
  if (hid) {
    sections.emplace_back(
        "nonisolated(unsafe) var hidManager: IOHIDManager?\nnonisolated(unsafe) var hidDevice: IOHIDDevice?");
  }
  if (usb) {
    std::vector<std::string> numbers;
    for (const std::int64_t i : context.claimedInterfaces()) numbers.push_back(std::to_string(i));
    sections.push_back(ssd::joinLines({
        "nonisolated(unsafe) var usbDevice: IOUSBHostDevice?",
        "nonisolated(unsafe) var usbInterfaces: [Int: IOUSBHostInterface] = [:]",
        "let interfaceNumbers: [Int] = [" + emitter_text::joined(numbers, ", ") + "]",
    }));
  }
  std::vector<std::string> opens;
  if (hid) opens.push_back(trimIndent(ssd::openHID));
  if (usb) opens.push_back(trimIndent(ssd::openUSB));
  sections.push_back(emitter_text::joined(opens, "\n\n"));
  std::vector<std::string> open{"func openDevice() throws {"};
  if (hid) ssd::add(open, 4, "try openHID()");
  if (usb) ssd::add(open, 4, "try openUSB()");
  open.emplace_back("}");
  sections.push_back(ssd::joinLines(open));
  std::vector<std::string> close{"func closeDevice() {"};
  if (hid) {
    ssd::add(close, 4, "if let device = hidDevice { IOHIDDeviceClose(device, IOOptionBits(kIOHIDOptionsTypeNone)) }");
    ssd::add(close, 4,
             "if let manager = hidManager { IOHIDManagerClose(manager, IOOptionBits(kIOHIDOptionsTypeNone)) }");
  }
  if (usb) {
    ssd::add(close, 4, "for interface in usbInterfaces.values { interface.destroy() }");
    ssd::add(close, 4, "usbDevice?.destroy()");
  }
  close.emplace_back("}");
  sections.push_back(ssd::joinLines(close));
  if (context.items.empty()) sections.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) sections.push_back(swiftCommandFunction(item));
  std::vector<std::string> table{"let functions: [(name: String, run: () throws -> Void)] = ["};
  for (const CodegenItem& item : context.items) {
    ssd::add(table, 4, fmt::format("(\"{0}\", {0}),", ssd::camelFunctionName(item)));
  }
  table.emplace_back("]");
  sections.push_back(ssd::joinLines(table));
  sections.push_back(trimIndent(ssd::mainProgram));

  EmitterOutput output;
  output.text = emitter_text::joined(sections, "\n\n") + "\n";
  output.libraries = macOSSampleLibraries(context);
  output.notes = macOSSampleNotes(context, true);
  return output;
}

}  // namespace pollwick
