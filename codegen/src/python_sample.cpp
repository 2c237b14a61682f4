// The Python sample: a command-line Python 3 program that opens the profiled
// device and sends the commands named on its command line, HID reports
// through the hidapi bindings and transfers through PyUSB. Also the platform
// access notes the Python, Rust and C# samples share.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace python_sample_detail {

using emitter_text::add;
using emitter_text::addBlock;
using emitter_text::functionName;
using emitter_text::hex2;
using emitter_text::hex4;

std::string joinLines(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

// What a transfer's call is assigned to: the count the length check reads,
// and nothing without a payload (there is no check then).
std::string writtenTarget(std::size_t n) { return n == 0 ? std::string() : std::string("written = "); }

void lengthCheck(std::vector<std::string>& lines, const std::string& fn, std::size_t n) {
  if (n == 0) return;
  add(lines, 4, fmt::format("if written != {}:", n));
  add(lines, 8, fmt::format("raise IOError(\"{}: short transfer (%d of {})\" % written)", fn, n));
}

void check(std::vector<std::string>& lines, const ResponseExpectation& expected, std::string_view data,
           const std::string& fn) {
  for (std::string& line : SDKGenerator::pythonResponseCheck(expected, data, fn)) lines.push_back(std::move(line));
}

constexpr std::string_view responseMatches = R"(
    def response_matches(data, pattern, mask, length=None):
        """True when data matches pattern under mask (and the length, when one is expected)."""
        data = bytes(data)
        if length is not None and len(data) != length:
            return False
        if len(data) < len(pattern):
            return False
        return all((data[i] & mask[i]) == (pattern[i] & mask[i]) for i in range(len(pattern)))
)";

constexpr std::string_view openHID = R"(
    _hid = hid.device()
    _hid.open(VID, PID)   # raises OSError when the device is missing or not accessible
)";

constexpr std::string_view openUSB = R"(
    _usb = usb.core.find(idVendor=VID, idProduct=PID)
    if _usb is None:
        raise IOError("USB device not found or not accessible")
    for interface in INTERFACES:
        try:
            if _usb.is_kernel_driver_active(interface):
                # Linux: release the kernel driver while the interface is claimed
                _usb.detach_kernel_driver(interface)
        except (NotImplementedError, usb.core.USBError):
            pass
    if INTERFACES:
        try:
            _usb.set_configuration()
        except usb.core.USBError:
            pass
    for interface in INTERFACES:
        usb.util.claim_interface(_usb, interface)
)";

constexpr std::string_view closeHID = R"(
    if _hid is not None:
        _hid.close()
        _hid = None
)";

constexpr std::string_view closeUSB = R"(
    if _usb is not None:
        for interface in INTERFACES:
            try:
                usb.util.release_interface(_usb, interface)
            except usb.core.USBError:
                pass
        usb.util.dispose_resources(_usb)
        _usb = None
)";

constexpr std::string_view mainProgram = R"(
    def main(argv):
        # Nothing is sent unless function names are given as arguments, e.g.: python device_sample.py send_example
        unknown = [name for name in argv if name not in COMMANDS]
        if unknown:
            sys.stderr.write("Unknown function: " + ", ".join(unknown) + "\n")
            return 2
        open_device()
        try:
            if not argv:
                print("Available functions (pass a name to send it):")
                for name in COMMANDS:
                    print("  " + name)
            for index, name in enumerate(argv):
                if index > 0:
                    time.sleep(MIN_COMMAND_INTERVAL_MS / 1000.0)   # rate limit between commands
                COMMANDS[name]()
        finally:
            close_device()
        return 0


    if __name__ == "__main__":
        sys.exit(main(sys.argv[1:]))
)";

}  // namespace python_sample_detail

namespace psd = python_sample_detail;

std::vector<std::string> SDKGenerator::pythonResponseCheck(const ResponseExpectation& expectation,
                                                           std::string_view data, std::string_view function) {
  const std::string length = expectation.length ? std::to_string(*expectation.length) : std::string("None");
  return {
      fmt::format("    if not response_matches({}, bytes([{}]), bytes([{}]), {}):", data, byteList(expectation.pattern),
                  byteList(fullMask(expectation.pattern, expectation.mask)), length),
      fmt::format("        raise IOError(\"{}: response does not match the expected pattern\")", function),
  };
}

std::string SDKGenerator::pythonCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  const std::string fn = psd::functionName(item);
  const std::size_t n = command.payload.size();
  const std::string payload = fmt::format("payload = bytes([{}])", byteList(command.payload));
  std::vector<std::string> lines{"# " + commentSafe(command.name), fmt::format("def {}():", fn)};
  const auto& transport = command.transport.value;
  const auto& expected = command.expectedResponse;
  const auto* output = std::get_if<CommandTransport::HIDOutputReport>(&transport);
  const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport);
  if (output != nullptr || feature != nullptr) {
    const std::uint8_t id = output != nullptr ? output->reportID : feature->reportID;
    psd::add(lines, 4, payload);
    psd::add(lines, 4,
             fmt::format("report = bytes([{}]) + payload   # report ID first (0x00 = unnumbered reports)", psd::hex2(id)));
    psd::add(lines, 4,
             feature != nullptr ? "written = _hid.send_feature_report(list(report))" : "written = _hid.write(list(report))");
    psd::add(lines, 4, "if written < 0:");
    psd::add(lines, 8, fmt::format("raise IOError(\"{}: HID write failed: \" + str(_hid.error()))", fn));
    if (expected) {
      psd::add(lines, 4, fmt::format("data = _hid.read({}, {})", responseReadSize(*expected), expected->timeoutMs));
      psd::add(lines, 4, "if not data:");
      psd::add(lines, 8, fmt::format("raise IOError(\"{}: no response (timeout)\")", fn));
      psd::check(lines, *expected, "data", fn);
    }
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    psd::add(lines, 4,
             fmt::format("data = bytes(_hid.get_feature_report({}, {}))", psd::hex2(get->reportID), get->length + 1));
    if (expected) {
      psd::add(lines, 4, fmt::format("data = data[{}:]   # numbered reports start with the report ID",
                                     get->reportID != 0 ? 1 : 0));
      psd::check(lines, *expected, "data", fn);
    } else {
      psd::add(lines, 4, "print(data.hex(\" \"))");
    }
  } else if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    const SetupPacket& setup = control->setup;
    const std::string args = fmt::format("{}, {}, {}, {}", psd::hex2(setup.bmRequestType), psd::hex2(setup.bRequest),
                                         psd::hex4(setup.wValue), psd::hex4(setup.wIndex));
    if ((setup.bmRequestType & 0x80) != 0) {
      psd::add(lines, 4,
               fmt::format("data = bytes(_usb.ctrl_transfer({}, {}, {}))", args, setup.wLength, command.timeoutMs));
      if (expected) {
        psd::check(lines, *expected, "data", fn);
      } else {
        // Read and handed back, so the name is used.
        psd::add(lines, 4, "return data");
      }
    } else {
      psd::add(lines, 4, payload);
      psd::add(lines, 4,
               fmt::format("{}_usb.ctrl_transfer({}, payload, {})   # data stage length = payload length",
                           psd::writtenTarget(n), args, command.timeoutMs));
      psd::lengthCheck(lines, fn, n);
      if (expected) {
        psd::add(lines, 4,
                 "# An expected response is defined, but a control OUT transfer has no IN data stage: read it with a "
                 "separate transfer.");
      }
    }
  } else {
    psd::add(lines, 4, payload);
    psd::add(lines, 4,
             fmt::format("{}_usb.write({}, payload, {})", psd::writtenTarget(n),
                         psd::hex2(command.endpointAddress.value_or(0)), command.timeoutMs));
    psd::lengthCheck(lines, fn, n);
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        psd::add(lines, 4,
                 fmt::format("data = bytes(_usb.read({}, {}, {}))", psd::hex2(*expected->endpointAddress),
                             responseReadSize(*expected), expected->timeoutMs));
        psd::check(lines, *expected, "data", fn);
      } else {
        psd::add(lines, 4,
                 "# An expected response is defined without an IN endpoint address: read the response endpoint "
                 "yourself.");
      }
    }
  }
  lines.emplace_back("");
  return psd::joinLines(lines) + "\n";
}

std::vector<std::string> SDKGenerator::libusbAccessNotes(const CodegenContext& context) {
  if (!context.needsUSBPath()) return {};
  switch (context.platform) {
    case CodegenPlatform::macOS:
      return {"macOS: a USB device that another driver owns (for example a HID interface claimed by the system) "
              "cannot be opened by libusb. Use the HID path for HID interfaces."};
    case CodegenPlatform::windows:
      return {"Windows: vendor interfaces need the WinUSB driver (install it from the device's INF file or with "
              "Zadig) before libusb can open the device."};
    case CodegenPlatform::linux:
      return {fmt::format("Linux: add a udev rule for non-root access, e.g. SUBSYSTEM==\"usb\", "
                          "ATTRS{{idVendor}}==\"{:04x}\", ATTRS{{idProduct}}==\"{:04x}\", MODE=\"0660\", "
                          "TAG+=\"uaccess\", then run udevadm control --reload.",
                          context.profile.vendorID, context.profile.productID)};
  }
  return {};
}

std::vector<std::string> SDKGenerator::hidAccessNotes(const CodegenContext& context) {
  if (!context.needsHIDPath()) return {};
  switch (context.platform) {
    case CodegenPlatform::macOS:
      return {"macOS: input access may require Input Monitoring permission for the terminal or app that runs the "
              "sample."};
    case CodegenPlatform::windows:
      return {};
    case CodegenPlatform::linux:
      return {fmt::format("Linux: hidraw nodes need a udev rule too, e.g. KERNEL==\"hidraw*\", "
                          "ATTRS{{idVendor}}==\"{:04x}\", MODE=\"0660\", TAG+=\"uaccess\".",
                          context.profile.vendorID)};
  }
  return {};
}

EmitterOutput SDKGenerator::pythonSample(const CodegenContext& context) {
  const DeviceProfile& profile = context.profile;
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();
  std::vector<std::string> sections;
  sections.emplace_back("#!/usr/bin/env python3");
  std::vector<std::string> imports{"import sys", "import time"};
  if (hid) imports.emplace_back("import hid          # pip install hidapi (hidapi bindings)");
  if (usb) {
    imports.emplace_back("import usb.core     # pip install pyusb");
    imports.emplace_back("import usb.util");
  }
  sections.push_back(psd::joinLines(imports));
  std::vector<std::string> interfaces;
  for (const std::int64_t i : context.claimedInterfaces()) interfaces.push_back(std::to_string(i));
  const std::int64_t interval =
      profile.safety.minimumCommandIntervalMs < 0 ? 0 : profile.safety.minimumCommandIntervalMs;
  sections.push_back(psd::joinLines({
      "VID = " + psd::hex4(profile.vendorID),
      "PID = " + psd::hex4(profile.productID),
      "TIMEOUT_MS = 1000",
      fmt::format("MIN_COMMAND_INTERVAL_MS = {}", interval),
      "INTERFACES = [" + emitter_text::joined(interfaces, ", ") + "]",
      "",
      "_hid = None",
      "_usb = None",
  }));
  if (context.expectsResponses()) sections.push_back(trimIndent(psd::responseMatches));
  std::vector<std::string> open{"def open_device():", "    global _hid, _usb"};
  if (hid) psd::addBlock(open, psd::openHID);
  if (usb) psd::addBlock(open, psd::openUSB);
  sections.push_back(psd::joinLines(open));
  std::vector<std::string> close{"def close_device():", "    global _hid, _usb"};
  if (hid) psd::addBlock(close, psd::closeHID);
  if (usb) psd::addBlock(close, psd::closeUSB);
  sections.push_back(psd::joinLines(close));
  if (context.items.empty()) sections.emplace_back("# No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) sections.push_back(pythonCommandFunction(item));
  std::vector<std::string> table{"COMMANDS = {"};
  for (const CodegenItem& item : context.items) {
    const std::string fn = psd::functionName(item);
    table.push_back(fmt::format("    \"{0}\": {0},", fn));
  }
  table.emplace_back("}");
  sections.push_back(psd::joinLines(table));
  sections.push_back(trimIndent(psd::mainProgram));

  EmitterOutput output;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) output.text += "\n\n";
    output.text += sections[i];
  }
  output.text += '\n';

  if (hid) output.libraries.emplace_back("hidapi Python package (pip install hidapi)");
  if (usb) {
    output.libraries.emplace_back("pyusb (pip install pyusb)");
    switch (context.platform) {
      case CodegenPlatform::macOS:
        output.libraries.emplace_back("libusb 1.0 (brew install libusb)");
        break;
      case CodegenPlatform::windows:
        output.libraries.emplace_back(
            "libusb 1.0 DLL (pip install libusb-package, or place libusb-1.0.dll next to python)");
        break;
      case CodegenPlatform::linux:
        output.libraries.emplace_back("libusb-1.0-0 (apt install libusb-1.0-0)");
        break;
    }
  }
  output.notes.emplace_back("Run: python3 device_sample.py [function ...]");
  for (std::string& note : libusbAccessNotes(context)) output.notes.push_back(std::move(note));
  for (std::string& note : hidAccessNotes(context)) output.notes.push_back(std::move(note));
  if (hid) {
    output.notes.emplace_back(
        "hid.device.write takes the report ID as the first byte (0x00 when the device uses unnumbered reports).");
  }
  return output;
}

}  // namespace pollwick
