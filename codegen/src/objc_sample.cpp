// The Objective-C macOS sample: a command-line program compiled with ARC that
// opens the profiled device and sends the commands named on its command
// line through the same system services as the Swift sample. Errors go to
// standard error and every command function returns YES or NO.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace objc_sample_detail {

using emitter_text::add;
using emitter_text::append;
using emitter_text::camelFunctionName;
using emitter_text::hex2;
using emitter_text::hex4;
using emitter_text::seconds;

constexpr std::string_view responseMatches = R"text(
    // YES when resp matches pattern under mask (and the length, when expected_len >= 0).
    static BOOL responseMatches(const uint8_t *resp, NSUInteger n, const uint8_t *pattern, const uint8_t *mask,
                                NSUInteger plen, NSInteger expected_len) {
        if (expected_len >= 0 && (NSUInteger)expected_len != n) return NO;
        if (n < plen) return NO;
        for (NSUInteger i = 0; i < plen; i++) {
            if ((resp[i] & mask[i]) != (pattern[i] & mask[i])) return NO;
        }
        return YES;
    }
)text";

constexpr std::string_view openHID = R"text(
    static BOOL openHID(void) {
        g_manager = IOHIDManagerCreate(kCFAllocatorDefault, kIOHIDOptionsTypeNone);
        NSDictionary *matching = @{ @kIOHIDVendorIDKey: @(VENDOR_ID), @kIOHIDProductIDKey: @(PRODUCT_ID) };
        IOHIDManagerSetDeviceMatching(g_manager, (__bridge CFDictionaryRef)matching);
        if (IOHIDManagerOpen(g_manager, kIOHIDOptionsTypeNone) != kIOReturnSuccess) {
            fprintf(stderr, "IOHIDManagerOpen failed\n");
            return NO;
        }
        CFSetRef devices = IOHIDManagerCopyDevices(g_manager);
        if (!devices || CFSetGetCount(devices) == 0) {
            if (devices) CFRelease(devices);
            fprintf(stderr, "HID device not found\n");
            return NO;
        }
        CFIndex count = CFSetGetCount(devices);
        const void **values = calloc((size_t)count, sizeof *values);
        CFSetGetValues(devices, values);
        g_hid = (IOHIDDeviceRef)CFRetain(values[0]);
        free(values);
        CFRelease(devices);
        IOReturn status = IOHIDDeviceOpen(g_hid, kIOHIDOptionsTypeNone);
        if (status != kIOReturnSuccess) {
            fprintf(stderr, "IOHIDDeviceOpen failed: 0x%08X\n", status);
            return NO;
        }
        return YES;
    }
)text";

constexpr std::string_view openUSB = R"text(
    static BOOL openUSB(void) {
        // The device must not be owned by another driver, or the open fails.
        CFMutableDictionaryRef matching = [IOUSBHostDevice createMatchingDictionaryWithVendorID:@(VENDOR_ID)
            productID:@(PRODUCT_ID) bcdDevice:nil deviceClass:nil deviceSubclass:nil deviceProtocol:nil speed:nil
            productIDArray:nil];
        io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, matching);   // the call consumes the dictionary
        if (service == IO_OBJECT_NULL) {
            fprintf(stderr, "USB device not found\n");
            return NO;
        }
        NSError *error = nil;
        g_device = [[IOUSBHostDevice alloc] initWithIOService:service options:IOUSBHostObjectInitOptionsNone
            queue:nil error:&error interestHandler:nil];
        IOObjectRelease(service);
        if (!g_device) {
            fprintf(stderr, "Cannot open the USB device: %s\n", error.localizedDescription.UTF8String);
            return NO;
        }
        g_interfaces = [NSMutableDictionary dictionary];
        for (int i = 0; i < INTERFACE_COUNT; i++) {
            int number = INTERFACE_NUMBERS[i];
            CFMutableDictionaryRef interfaceMatching = [IOUSBHostInterface
                createMatchingDictionaryWithVendorID:@(VENDOR_ID) productID:@(PRODUCT_ID) bcdDevice:nil
                interfaceNumber:@(number) configurationValue:nil interfaceClass:nil interfaceSubclass:nil
                interfaceProtocol:nil speed:nil productIDArray:nil];
            io_service_t interfaceService = IOServiceGetMatchingService(kIOMainPortDefault, interfaceMatching);   // the call consumes the dictionary
            if (interfaceService == IO_OBJECT_NULL) {
                fprintf(stderr, "USB interface %d not found\n", number);
                return NO;
            }
            IOUSBHostInterface *interface = [[IOUSBHostInterface alloc] initWithIOService:interfaceService
                options:IOUSBHostObjectInitOptionsNone queue:nil error:&error interestHandler:nil];
            IOObjectRelease(interfaceService);
            if (!interface) {
                fprintf(stderr, "Cannot open interface %d: %s\n", number, error.localizedDescription.UTF8String);
                return NO;
            }
            g_interfaces[@(number)] = interface;
        }
        return YES;
    }
)text";

constexpr std::string_view mainProgram = R"text(
    // Nothing is sent unless function names are given as arguments, e.g.: ./device_sample sendExample
    static CommandFn findCommand(const char *name) {
        for (int i = 0; COMMANDS[i].name != NULL; i++) {
            if (strcmp(COMMANDS[i].name, name) == 0) return COMMANDS[i].fn;
        }
        return NULL;
    }

    int main(int argc, const char *argv[]) {
        @autoreleasepool {
            if (!openDevice()) {
                closeDevice();
                return 1;
            }
            if (argc < 2) {
                printf("Available functions (pass a name to send it):\n");
                for (int i = 0; COMMANDS[i].name != NULL; i++) printf("  %s\n", COMMANDS[i].name);
            }
            int status = 0;
            for (int a = 1; a < argc && status == 0; a++) {
                if (!findCommand(argv[a])) {
                    fprintf(stderr, "Unknown function: %s\n", argv[a]);
                    status = 2;
                }
            }
            for (int a = 1; a < argc && status == 0; a++) {
                if (a > 1) [NSThread sleepForTimeInterval:MIN_COMMAND_INTERVAL_MS / 1000.0];   // rate limit between commands
                if (!findCommand(argv[a])()) status = 3;
            }
            closeDevice();
            return status;
        }
    }
)text";


std::string joinLines(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

void failLine(std::vector<std::string>& lines, std::string_view call, std::string_view label) {
  add(lines, 4, fmt::format("if (!{}) {{", call));
  add(lines, 8,
      fmt::format("fprintf(stderr, \"{} failed: %s\\n\", error.localizedDescription.UTF8String); return NO;", label));
  add(lines, 4, "}");
}

}  // namespace objc_sample_detail

namespace osd = objc_sample_detail;

std::string SDKGenerator::objcByteArray(std::string_view name, ByteSpan bytes, std::string_view indent) {
  if (bytes.empty()) return fmt::format("{}static const uint8_t {}[1] = {{ 0x00 }};   // empty", indent, name);
  return fmt::format("{}static const uint8_t {}[] = {{ {} }};", indent, name, byteList(bytes));
}

std::vector<std::string> SDKGenerator::objcResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                         std::string_view count, std::string_view function) {
  const std::string length = expectation.length ? std::to_string(*expectation.length) : std::string("-1");
  return {
      "    {",
      objcByteArray("expect_pattern", expectation.pattern, "        "),
      objcByteArray("expect_mask", fullMask(expectation.pattern, expectation.mask), "        "),
      fmt::format("        if (!responseMatches({}, {}, expect_pattern, expect_mask, {}, {})) {{", data, count,
                  expectation.pattern.size(), length),
      fmt::format("            fprintf(stderr, \"{}: response does not match the expected pattern\\n\");", function),
      "            return NO;",
      "        }",
      "    }",
  };
}

std::string SDKGenerator::objcCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  const std::string fn = osd::camelFunctionName(item);
  const auto& transport = command.transport.value;
  const auto& expected = command.expectedResponse;
  const std::size_t n = command.payload.size();
  const bool hasPayload = n > 0;
  std::vector<std::string> lines{"// " + commentSafe(command.name), fmt::format("static BOOL {}(void) {{", fn)};
  const auto* output = std::get_if<CommandTransport::HIDOutputReport>(&transport);
  const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport);
  if (output != nullptr || feature != nullptr) {
    const std::uint8_t id = output != nullptr ? output->reportID : feature->reportID;
    if (hasPayload) lines.push_back(objcByteArray("payload", command.payload, "    "));
    std::size_t reportLength = n;
    if (id != 0) {
      osd::add(lines, 4, fmt::format("uint8_t report[{}];", n + 1));
      osd::add(lines, 4, fmt::format("report[0] = {};   // numbered report: the report ID comes first", osd::hex2(id)));
      if (hasPayload) osd::add(lines, 4, fmt::format("memcpy(report + 1, payload, {});", n));
      reportLength = n + 1;
    } else {
      osd::add(lines, 4, "// Report ID 0: the buffer is the payload only.");
      osd::add(lines, 4,
               hasPayload ? "const uint8_t *report = payload;" : "const uint8_t *report = (const uint8_t *)\"\";");
    }
    osd::add(lines, 4, fmt::format("CFIndex reportLength = {};", reportLength));
    osd::add(lines, 4, emitter_text::hidSetReportTimeoutComment(command.timeoutMs));
    osd::add(lines, 4,
             fmt::format("IOReturn result = IOHIDDeviceSetReport(g_hid, {}, {}, report, reportLength);",
                         output != nullptr ? "kIOHIDReportTypeOutput" : "kIOHIDReportTypeFeature", id));
    osd::add(lines, 4,
             "if (result != kIOReturnSuccess) { fprintf(stderr, \"IOHIDDeviceSetReport failed: 0x%08X\\n\", result); "
             "return NO; }");
    if (expected) {
      osd::add(lines, 4, emitter_text::inputReportComment);
    }
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    osd::add(lines, 4, fmt::format("uint8_t buffer[{}] = {{ 0 }};", get->length + 1));
    osd::add(lines, 4, "CFIndex length = sizeof buffer;");
    osd::add(lines, 4,
             fmt::format("IOReturn result = IOHIDDeviceGetReport(g_hid, kIOHIDReportTypeFeature, {}, buffer, &length);",
                         get->reportID));
    osd::add(lines, 4,
             "if (result != kIOReturnSuccess) { fprintf(stderr, \"IOHIDDeviceGetReport failed: 0x%08X\\n\", result); "
             "return NO; }");
    if (expected) {
      const int k = get->reportID != 0 ? 1 : 0;
      osd::add(lines, 4, "// Numbered reports start with the report ID.");
      osd::add(lines, 4, fmt::format("if (length < {}) return NO;", k));
      osd::append(lines, objcResponseCheck(*expected, fmt::format("buffer + {}", k),
                                           fmt::format("(NSUInteger)(length - {})", k), fn));
    }
  } else if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    const SetupPacket& setup = control->setup;
    osd::add(lines, 4, "NSError *error = nil;");
    osd::add(lines, 4, "NSUInteger transferred = 0;");
    osd::add(lines, 4, "// Uses -sendDeviceRequest:data:bytesTransferred:completionTimeout:error:");
    const std::string fields = fmt::format("{}, {}, {}, {}", osd::hex2(setup.bmRequestType), osd::hex2(setup.bRequest),
                                           osd::hex4(setup.wValue), osd::hex4(setup.wIndex));
    const std::string secs = osd::seconds(command.timeoutMs);
    const auto send = [&](std::string_view data) {
      osd::failLine(lines,
                    fmt::format("[g_device sendDeviceRequest:request data:{} bytesTransferred:&transferred "
                                "completionTimeout:{} error:&error]",
                                data, secs),
                    "sendDeviceRequest");
    };
    if ((setup.bmRequestType & 0x80) != 0) {
      osd::add(lines, 4,
               fmt::format("NSMutableData *data = [NSMutableData dataWithLength:{}];",
                           setup.wLength == 0 ? 1 : setup.wLength));
      osd::add(lines, 4, fmt::format("IOUSBDeviceRequest request = {{ {}, {} }};", fields, setup.wLength));
      send("data");
      if (expected) osd::append(lines, objcResponseCheck(*expected, "(const uint8_t *)data.bytes", "transferred", fn));
    } else {
      if (hasPayload) {
        lines.push_back(objcByteArray("payload", command.payload, "    "));
        osd::add(lines, 4, fmt::format("NSMutableData *data = [NSMutableData dataWithBytes:payload length:{}];", n));
      }
      osd::add(lines, 4, fmt::format("IOUSBDeviceRequest request = {{ {}, {} }};", fields, n));
      send(hasPayload ? "data" : "nil");
      if (expected) {
        osd::add(lines, 4, emitter_text::controlOutResponseComment);
      }
    }
  } else {
    const std::string iface = std::to_string(command.interfaceNumber.value_or(0));
    osd::add(lines, 4, "NSError *error = nil;");
    osd::add(lines, 4, fmt::format("IOUSBHostInterface *iface = g_interfaces[@{}];", iface));
    osd::add(lines, 4,
             fmt::format("if (!iface) {{ fprintf(stderr, \"USB interface {} is not open\\n\"); return NO; }}", iface));
    osd::add(lines, 4,
             fmt::format("IOUSBHostPipe *pipe = [iface copyPipeWithAddress:{} error:&error];",
                         osd::hex2(command.endpointAddress.value_or(0))));
    osd::add(lines, 4,
             "if (!pipe) { fprintf(stderr, \"copyPipeWithAddress failed: %s\\n\", "
             "error.localizedDescription.UTF8String); return NO; }");
    if (hasPayload) lines.push_back(objcByteArray("payload", command.payload, "    "));
    osd::add(lines, 4,
             fmt::format("NSMutableData *data = [NSMutableData dataWithBytes:{} length:{}];",
                         hasPayload ? "payload" : "\"\"", n));
    osd::add(lines, 4, "NSUInteger transferred = 0;");
    osd::failLine(lines,
                  fmt::format("[pipe sendIORequestWithData:data bytesTransferred:&transferred completionTimeout:{} "
                              "error:&error]",
                              osd::seconds(command.timeoutMs)),
                  "sendIORequest");
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        osd::add(lines, 4,
                 fmt::format("IOUSBHostPipe *inPipe = [iface copyPipeWithAddress:{} error:&error];",
                             osd::hex2(*expected->endpointAddress)));
        osd::add(lines, 4,
                 "if (!inPipe) { fprintf(stderr, \"copyPipeWithAddress (response) failed: %s\\n\", "
                 "error.localizedDescription.UTF8String); return NO; }");
        osd::add(lines, 4,
                 fmt::format("NSMutableData *inData = [NSMutableData dataWithLength:{}];",
                             responseReadSize(*expected)));
        osd::add(lines, 4, "NSUInteger received = 0;");
        osd::failLine(lines,
                      fmt::format("[inPipe sendIORequestWithData:inData bytesTransferred:&received "
                                  "completionTimeout:{} error:&error]",
                                  osd::seconds(expected->timeoutMs)),
                      "sendIORequest (response)");
        osd::append(lines, objcResponseCheck(*expected, "(const uint8_t *)inData.bytes", "received", fn));
      } else {
        osd::add(lines, 4, emitter_text::noInEndpointComment);
      }
    }
  }
  osd::add(lines, 4, "return YES;");
  lines.emplace_back("}");
  return osd::joinLines(lines);
}

EmitterOutput SDKGenerator::objcSample(const CodegenContext& context) {
  const DeviceProfile& profile = context.profile;
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();
  std::vector<std::string> sections;
  std::vector<std::string> imports{"#import <Foundation/Foundation.h>", "#import <IOKit/IOKitLib.h>"};
  if (hid) imports.emplace_back("#import <IOKit/hid/IOHIDLib.h>");
  if (usb) imports.emplace_back("#import <IOUSBHost/IOUSBHost.h>");
  sections.push_back(osd::joinLines(imports));
  sections.push_back(osd::joinLines({
      "#define VENDOR_ID " + osd::hex4(profile.vendorID),
      "#define PRODUCT_ID " + osd::hex4(profile.productID),
      "#define TIMEOUT_MS 1000",
      fmt::format("#define MIN_COMMAND_INTERVAL_MS {}", emitter_text::commandInterval(profile)),
  }));
  if (context.expectsResponses()) sections.push_back(trimIndent(osd::responseMatches));
  if (hid) sections.emplace_back("static IOHIDManagerRef g_manager = NULL;\nstatic IOHIDDeviceRef g_hid = NULL;");
  if (usb) {
    const std::vector<std::int64_t> claimed = context.claimedInterfaces();
    std::vector<std::string> numbers;
    for (const std::int64_t i : claimed) numbers.push_back(std::to_string(i));
    if (numbers.empty()) numbers.emplace_back("0");
    sections.push_back(osd::joinLines({
        "static IOUSBHostDevice *g_device = nil;",
        "static NSMutableDictionary<NSNumber *, IOUSBHostInterface *> *g_interfaces = nil;",
        "static const int INTERFACE_NUMBERS[] = { " + emitter_text::joined(numbers, ", ") + " };",
        fmt::format("static const int INTERFACE_COUNT = {};", claimed.size()),
    }));
  }
  std::vector<std::string> opens;
  if (hid) opens.push_back(trimIndent(osd::openHID));
  if (usb) opens.push_back(trimIndent(osd::openUSB));
  sections.push_back(emitter_text::joined(opens, "\n\n"));
  std::vector<std::string> open{"static BOOL openDevice(void) {"};
  if (hid) osd::add(open, 4, "if (!openHID()) return NO;");
  if (usb) osd::add(open, 4, "if (!openUSB()) return NO;");
  osd::add(open, 4, "return YES;");
  open.emplace_back("}");
  sections.push_back(osd::joinLines(open));
  std::vector<std::string> close{"static void closeDevice(void) {"};
  if (hid) {
    osd::add(close, 4,
             "if (g_hid) { IOHIDDeviceClose(g_hid, kIOHIDOptionsTypeNone); CFRelease(g_hid); g_hid = NULL; }");
    osd::add(close, 4,
             "if (g_manager) { IOHIDManagerClose(g_manager, kIOHIDOptionsTypeNone); CFRelease(g_manager); g_manager "
             "= NULL; }");
  }
  if (usb) {
    osd::add(close, 4, "for (IOUSBHostInterface *interface in g_interfaces.allValues) { [interface destroy]; }");
    osd::add(close, 4, "[g_device destroy];");
    osd::add(close, 4, "g_interfaces = nil;");
    osd::add(close, 4, "g_device = nil;");
  }
  close.emplace_back("}");
  sections.push_back(osd::joinLines(close));
  if (context.items.empty()) sections.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) sections.push_back(objcCommandFunction(item));
  std::vector<std::string> table{"typedef BOOL (*CommandFn)(void);",
                                 "static const struct { const char *name; CommandFn fn; } COMMANDS[] = {"};
  for (const CodegenItem& item : context.items) {
    osd::add(table, 4, fmt::format("{{ \"{0}\", {0} }},", osd::camelFunctionName(item)));
  }
  osd::add(table, 4, "{ NULL, NULL }");
  table.emplace_back("};");
  sections.push_back(osd::joinLines(table));
  sections.push_back(trimIndent(osd::mainProgram));

  EmitterOutput output;
  output.text = emitter_text::joined(sections, "\n\n") + "\n";
  output.libraries = macOSSampleLibraries(context);
  output.notes = macOSSampleNotes(context, false);
  return output;
}

}  // namespace pollwick
