// The C and C++ sample: a command-line program that opens the profiled device
// and sends the commands named on its command line, HID reports through
// hidapi and transfers through libusb 1.0. The two flavours differ only in
// the feature-test block, the sleep includes and the body of sleep_ms.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace c_sample_detail {

using emitter_text::add;
using emitter_text::functionName;
using emitter_text::hex2;
using emitter_text::hex4;

void append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

std::string section(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

// The minimum command interval, 0 when below 1.
std::int64_t interval(const DeviceProfile& profile) {
  return profile.safety.minimumCommandIntervalMs < 1 ? 0 : profile.safety.minimumCommandIntervalMs;
}

void hidReportBody(std::vector<std::string>& lines, const CodegenItem& item, std::uint8_t reportID, bool feature) {
  const CommandDefinition& command = item.command;
  const std::string fn = functionName(item);
  const std::size_t n = command.payload.size();
  const std::string_view hidfn = feature ? "hid_send_feature_report" : "hid_write";
  add(lines, 4, fmt::format("uint8_t report[{}];", n + 1));
  add(lines, 4, fmt::format("report[0] = {};   // report ID (0x00 = unnumbered reports)", hex2(reportID)));
  if (n > 0) add(lines, 4, fmt::format("memcpy(report + 1, payload, {});", n));
  add(lines, 4, fmt::format("int written = {}(g_hid, report, {});", hidfn, n + 1));
  add(lines, 4,
      fmt::format("if (written < 0) {{ fprintf(stderr, \"{} failed: %ls\\n\", hid_error(g_hid)); return -1; }}", hidfn));
  if (const auto& expected = command.expectedResponse) {
    add(lines, 4, fmt::format("uint8_t resp[{}];", SDKGenerator::responseReadSize(*expected)));
    add(lines, 4, fmt::format("int got = hid_read_timeout(g_hid, resp, sizeof resp, {});", expected->timeoutMs));
    add(lines, 4,
        fmt::format("if (got <= 0) {{ fprintf(stderr, \"{}: no response (timeout or error)\\n\"); return -1; }}", fn));
    append(lines, SDKGenerator::cResponseCheck(*expected, "resp", "got", fn));
  }
}

void hidGetFeatureBody(std::vector<std::string>& lines, const CodegenItem& item,
                       const CommandTransport::HIDGetFeatureReport& get) {
  const CommandDefinition& command = item.command;
  const int k = get.reportID != 0 ? 1 : 0;
  add(lines, 4, fmt::format("uint8_t buf[{}];", get.length + 1));
  add(lines, 4, "memset(buf, 0, sizeof buf);");
  add(lines, 4, fmt::format("buf[0] = {};   // report ID", hex2(get.reportID)));
  add(lines, 4, "int got = hid_get_feature_report(g_hid, buf, sizeof buf);");
  add(lines, 4,
      "if (got < 0) { fprintf(stderr, \"hid_get_feature_report failed: %ls\\n\", hid_error(g_hid)); return -1; }");
  if (const auto& expected = command.expectedResponse) {
    add(lines, 4, "// With a numbered report the first returned byte is the report ID.");
    add(lines, 4, fmt::format("if (got < {}) return -1;", k));
    append(lines, SDKGenerator::cResponseCheck(*expected, fmt::format("buf + {}", k), fmt::format("got - {}", k),
                                               functionName(item)));
  }
}

void controlBody(std::vector<std::string>& lines, const CodegenItem& item, const SetupPacket& setup) {
  const CommandDefinition& command = item.command;
  const std::string fn = functionName(item);
  const std::string setupText = fmt::format("{}, {}, {}, {}", hex2(setup.bmRequestType), hex2(setup.bRequest),
                                            hex4(setup.wValue), hex4(setup.wIndex));
  const std::string failure =
      "if (r < 0) { fprintf(stderr, \"libusb_control_transfer: %s\\n\", libusb_error_name(r)); return -1; }";
  if ((setup.bmRequestType & 0x80) != 0) {
    add(lines, 4, fmt::format("uint8_t buf[{}];", setup.wLength == 0 ? 1 : setup.wLength));
    add(lines, 4, fmt::format("int r = libusb_control_transfer(g_usb, {}, buf, {}, {});", setupText, setup.wLength,
                              command.timeoutMs));
    add(lines, 4, failure);
    if (command.expectedResponse) append(lines, SDKGenerator::cResponseCheck(*command.expectedResponse, "buf", "r", fn));
    return;
  }
  const std::size_t n = command.payload.size();
  add(lines, 4, "// The data stage length is the payload length; setup.wLength is not used.");
  add(lines, 4, fmt::format("int r = libusb_control_transfer(g_usb, {}, {}, {}, {});", setupText,
                            n > 0 ? "(unsigned char *)payload" : "NULL", n, command.timeoutMs));
  add(lines, 4, failure);
  if (n > 0) {
    add(lines, 4,
        fmt::format("if (r != {1}) {{ fprintf(stderr, \"{0}: short transfer (%d of {1})\\n\", r); return -1; }}", fn, n));
  }
  if (command.expectedResponse) {
    add(lines, 4,
        "// An expected response is defined, but a control OUT transfer has no IN data stage: read it with a "
        "separate transfer.");
  }
}

void pipeBody(std::vector<std::string>& lines, const CodegenItem& item, std::string_view kind) {
  const CommandDefinition& command = item.command;
  const std::string fn = functionName(item);
  const std::size_t n = command.payload.size();
  add(lines, 4, "int transferred = 0;");
  add(lines, 4, fmt::format("int r = libusb_{}_transfer(g_usb, {}, {}, {}, &transferred, {});", kind,
                            hex2(command.endpointAddress.value_or(0)), n > 0 ? "(unsigned char *)payload" : "NULL", n,
                            command.timeoutMs));
  add(lines, 4,
      fmt::format("if (r != 0) {{ fprintf(stderr, \"libusb_{}_transfer: %s\\n\", libusb_error_name(r)); return -1; }}",
                  kind));
  if (n > 0) {
    add(lines, 4,
        fmt::format(
            "if (transferred != {1}) {{ fprintf(stderr, \"{0}: short transfer (%d of {1})\\n\", transferred); return -1; }}",
            fn, n));
  }
  const auto& expected = command.expectedResponse;
  if (!expected) return;
  if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
    add(lines, 4, fmt::format("uint8_t resp[{}];", SDKGenerator::responseReadSize(*expected)));
    add(lines, 4, "int got = 0;");
    add(lines, 4, fmt::format("r = libusb_{}_transfer(g_usb, {}, resp, sizeof resp, &got, {});", kind,
                              hex2(*expected->endpointAddress), expected->timeoutMs));
    add(lines, 4,
        fmt::format("if (r != 0) {{ fprintf(stderr, \"libusb_{}_transfer (response): %s\\n\", libusb_error_name(r)); "
                    "return -1; }}",
                    kind));
    append(lines, SDKGenerator::cResponseCheck(*expected, "resp", "got", fn));
  } else {
    add(lines, 4,
        "// An expected response is defined without an IN endpoint address: read the response endpoint yourself.");
  }
}

std::vector<std::string> openAndClose(const CodegenContext& context, bool hid, bool usb) {
  const std::vector<std::int64_t> interfaces = context.claimedInterfaces();
  std::vector<std::string> lines;
  lines.emplace_back("static int open_device(void) {");
  if (hid) {
    add(lines, 4, "if (hid_init() != 0) { fprintf(stderr, \"hid_init failed\\n\"); return -1; }");
    add(lines, 4, "g_hid = hid_open(VENDOR_ID, PRODUCT_ID, NULL);");
    add(lines, 4, "if (!g_hid) { fprintf(stderr, \"HID device not found or not accessible\\n\"); return -1; }");
  }
  if (usb) {
    add(lines, 4, "int r = libusb_init(&g_ctx);");
    add(lines, 4, "if (r < 0) { fprintf(stderr, \"libusb_init: %s\\n\", libusb_error_name(r)); return -1; }");
    add(lines, 4, "g_usb = libusb_open_device_with_vid_pid(g_ctx, VENDOR_ID, PRODUCT_ID);");
    add(lines, 4, "if (!g_usb) { fprintf(stderr, \"USB device not found or not accessible\\n\"); return -1; }");
    add(lines, 4, "// Linux: let libusb detach the kernel driver while the interfaces are claimed (no effect elsewhere).");
    add(lines, 4, "libusb_set_auto_detach_kernel_driver(g_usb, 1);");
    for (const std::int64_t i : interfaces) {
      add(lines, 4, fmt::format("r = libusb_claim_interface(g_usb, {});", i));
      add(lines, 4,
          fmt::format("if (r < 0) {{ fprintf(stderr, \"libusb_claim_interface({}): %s\\n\", libusb_error_name(r)); "
                      "return -1; }}",
                      i));
    }
  }
  add(lines, 4, "return 0;");
  lines.emplace_back("}");
  lines.emplace_back("");
  lines.emplace_back("static void close_device(void) {");
  if (hid) {
    add(lines, 4, "if (g_hid) { hid_close(g_hid); g_hid = NULL; }");
    add(lines, 4, "hid_exit();");
  }
  if (usb) {
    for (const std::int64_t i : interfaces) add(lines, 4, fmt::format("if (g_usb) libusb_release_interface(g_usb, {});", i));
    add(lines, 4, "if (g_usb) { libusb_close(g_usb); g_usb = NULL; }");
    add(lines, 4, "if (g_ctx) { libusb_exit(g_ctx); g_ctx = NULL; }");
  }
  lines.emplace_back("}");
  return lines;
}

constexpr std::string_view mainProgram = R"(
    // Nothing is sent unless function names are given as arguments, e.g.: device_sample send_example
    int main(int argc, char **argv) {
        if (open_device() != 0) {
            close_device();
            return 1;
        }
        int status = 0;
        if (argc < 2) {
            printf("Available functions (pass a name to send it):\n");
            for (int i = 0; COMMANDS[i].name != NULL; ++i) printf("  %s\n", COMMANDS[i].name);
        }
        // Check every name first so nothing is sent when one of them is wrong.
        for (int a = 1; a < argc && status == 0; ++a) {
            int found = 0;
            for (int i = 0; COMMANDS[i].name != NULL; ++i) {
                if (strcmp(argv[a], COMMANDS[i].name) == 0) { found = 1; break; }
            }
            if (!found) {
                fprintf(stderr, "Unknown function: %s\n", argv[a]);
                status = 2;
            }
        }
        for (int a = 1; a < argc && status == 0; ++a) {
            if (a > 1) sleep_ms(MIN_COMMAND_INTERVAL_MS);   // rate limit between commands
            for (int i = 0; COMMANDS[i].name != NULL; ++i) {
                if (strcmp(argv[a], COMMANDS[i].name) == 0) {
                    if (COMMANDS[i].fn() != 0) status = 3;
                    break;
                }
            }
        }
        close_device();
        return status;
    }
)";

constexpr std::string_view responseMatches = R"(
    // Returns 1 when resp matches pattern under mask (and the length, when expected_len >= 0).
    static int response_matches(const uint8_t *resp, size_t n, const uint8_t *pattern, const uint8_t *mask, size_t plen, long expected_len) {
        if (expected_len >= 0 && (size_t)expected_len != n) return 0;
        if (n < plen) return 0;
        for (size_t i = 0; i < plen; ++i) {
            if ((resp[i] & mask[i]) != (pattern[i] & mask[i])) return 0;
        }
        return 1;
    }
)";

constexpr std::string_view cSleep = R"(
    static void sleep_ms(unsigned int ms) {
    #ifdef _WIN32
        Sleep(ms);
    #else
        struct timespec ts;
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = (long)(ms % 1000) * 1000000L;
        nanosleep(&ts, NULL);
    #endif
    }
)";

constexpr std::string_view cppSleep = R"(
    static void sleep_ms(unsigned int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
)";

}  // namespace c_sample_detail

namespace csd = c_sample_detail;

std::string SDKGenerator::cByteArray(std::string_view name, ByteSpan bytes) {
  if (bytes.empty()) return fmt::format("    static const uint8_t {}[1] = {{ 0x00 }};   // empty", name);
  return fmt::format("    static const uint8_t {}[] = {{ {} }};", name, byteList(bytes));
}

std::vector<std::string> SDKGenerator::cResponseCheck(const ResponseExpectation& expectation, std::string_view data,
                                                      std::string_view count, std::string_view function) {
  const std::string elen = expectation.length ? std::to_string(*expectation.length) : std::string("-1");
  const Bytes mask = fullMask(expectation.pattern, expectation.mask);
  return {
      "    {",
      "    " + cByteArray("expect_pattern", expectation.pattern),
      "    " + cByteArray("expect_mask", mask),
      fmt::format("        if (!response_matches({}, (size_t)({}), expect_pattern, expect_mask, {}, {})) {{", data,
                  count, expectation.pattern.size(), elen),
      fmt::format("            fprintf(stderr, \"{}: response does not match the expected pattern\\n\");", function),
      "            return -1;",
      "        }",
      "    }",
  };
}

std::vector<std::string> SDKGenerator::cCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  std::vector<std::string> lines;
  lines.push_back("// " + commentSafe(command.name));
  lines.push_back(fmt::format("static int {}(void) {{", csd::functionName(item)));
  if (sendsPayload(item) && !command.payload.empty()) lines.push_back(cByteArray("payload", command.payload));
  const auto& transport = command.transport.value;
  if (const auto* out = std::get_if<CommandTransport::HIDOutputReport>(&transport)) {
    csd::hidReportBody(lines, item, out->reportID, false);
  } else if (const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport)) {
    csd::hidReportBody(lines, item, feature->reportID, true);
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    csd::hidGetFeatureBody(lines, item, *get);
  } else if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    csd::controlBody(lines, item, control->setup);
  } else if (std::holds_alternative<CommandTransport::InterruptOut>(transport)) {
    csd::pipeBody(lines, item, "interrupt");
  } else {
    csd::pipeBody(lines, item, "bulk");
  }
  lines.emplace_back("    return 0;");
  lines.emplace_back("}");
  return lines;
}

EmitterOutput SDKGenerator::cSample(const CodegenContext& context, bool cpp) {
  const DeviceProfile& profile = context.profile;
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();
  std::vector<std::string> sections;
  if (!cpp) {
    sections.emplace_back("#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)\n#define _POSIX_C_SOURCE 200809L\n#endif");
  }
  sections.emplace_back(
      "#include <stdint.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <wchar.h>");
  sections.emplace_back(cpp ? "#include <chrono>\n#include <thread>"
                            : "#ifdef _WIN32\n#include <windows.h>\n#else\n#include <time.h>\n#endif");
  if (hid) sections.emplace_back("#include <hidapi/hidapi.h>");
  if (usb) sections.emplace_back("#include <libusb-1.0/libusb.h>");
  sections.push_back(fmt::format(
      "#define VENDOR_ID {}\n#define PRODUCT_ID {}\n#define TIMEOUT_MS 1000\n#define MIN_COMMAND_INTERVAL_MS {}",
      csd::hex4(profile.vendorID), csd::hex4(profile.productID), csd::interval(profile)));
  sections.push_back(trimIndent(cpp ? csd::cppSleep : csd::cSleep));
  std::vector<std::string> handles;
  if (hid) handles.emplace_back("static hid_device *g_hid = NULL;");
  if (usb) {
    handles.emplace_back("static libusb_context *g_ctx = NULL;");
    handles.emplace_back("static libusb_device_handle *g_usb = NULL;");
  }
  sections.push_back(csd::section(handles));
  if (context.expectsResponses()) sections.push_back(trimIndent(csd::responseMatches));
  sections.push_back(csd::section(csd::openAndClose(context, hid, usb)));
  if (context.items.empty()) sections.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) sections.push_back(csd::section(cCommandFunction(item)));
  std::vector<std::string> table{"typedef int (*command_fn)(void);",
                                 "static const struct { const char *name; command_fn fn; } COMMANDS[] = {"};
  for (const CodegenItem& item : context.items) {
    const std::string fn = csd::functionName(item);
    table.push_back(fmt::format("    {{ \"{0}\", {0} }},", fn));
  }
  table.emplace_back("    { NULL, NULL }");
  table.emplace_back("};");
  sections.push_back(csd::section(table));
  sections.push_back(trimIndent(csd::mainProgram));

  EmitterOutput output;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) output.text += "\n\n";
    output.text += sections[i];
  }
  output.text += '\n';

  const std::string cc = cpp ? "c++ -std=c++17 device_sample.cpp" : "cc device_sample.c";
  const std::string vidlow = fmt::format("{:04x}", profile.vendorID);
  const std::string pidlow = fmt::format("{:04x}", profile.productID);
  // Debian's libhidapi-dev ships only hidapi-hidraw.pc and hidapi-libusb.pc.
  const std::string hidPackage = context.platform == CodegenPlatform::linux ? "hidapi-hidraw" : "hidapi";
  std::string flags;
  if (hid) flags += " $(pkg-config --cflags --libs " + hidPackage + ")";
  if (usb) flags += " $(pkg-config --cflags --libs libusb-1.0)";
  switch (context.platform) {
    case CodegenPlatform::macOS:
      if (hid) output.libraries.emplace_back("hidapi (brew install hidapi)");
      if (usb) output.libraries.emplace_back("libusb 1.0 (brew install libusb)");
      output.notes.push_back("Build: " + cc + flags + " -o device_sample");
      if (usb) {
        output.notes.emplace_back(
            "macOS: libusb cannot open a device that another driver owns (for example a HID interface claimed by the "
            "system). Use the HID path for HID interfaces.");
      }
      break;
    case CodegenPlatform::windows:
      if (hid) output.libraries.emplace_back("hidapi (vcpkg install hidapi)");
      if (usb) output.libraries.emplace_back("libusb 1.0 (vcpkg install libusb)");
      output.notes.push_back("Build with MSVC and vcpkg, or MinGW: " + cc +
                             " with the hidapi / libusb-1.0 include and library paths.");
      if (usb) {
        output.notes.emplace_back(
            "Windows: vendor interfaces need the WinUSB driver (install it from the device's INF file or with Zadig) "
            "before libusb can open the device.");
      }
      break;
    case CodegenPlatform::linux:
      if (hid) output.libraries.emplace_back("libhidapi-dev (apt install libhidapi-dev)");
      if (usb) output.libraries.emplace_back("libusb-1.0-0-dev (apt install libusb-1.0-0-dev)");
      output.notes.push_back("Build: " + cc + flags + " -o device_sample");
      output.notes.push_back(fmt::format(
          "Linux: add a udev rule for non-root access, e.g. SUBSYSTEM==\"usb\", ATTRS{{idVendor}}==\"{}\", "
          "ATTRS{{idProduct}}==\"{}\", MODE=\"0660\", TAG+=\"uaccess\" (hidraw nodes need a matching "
          "KERNEL==\"hidraw*\" rule), then reload with udevadm control --reload.",
          vidlow, pidlow));
      break;
  }
  if (hid) {
    output.notes.emplace_back(
        "hidapi: hid_write takes the report ID as the first byte (0x00 when the device uses unnumbered reports). It "
        "has no timeout parameter.");
  }
  return output;
}

}  // namespace pollwick
