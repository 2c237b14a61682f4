// The Rust sample: a command-line Rust program that opens the profiled device
// and sends the commands named on its command line, HID reports through the
// hidapi crate and transfers through rusb. Every command function takes the
// open Session and returns a Result with a boxed error. Claiming and
// releasing interfaces need the handle mutable, so close_device takes the
// session by mutable reference.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace rust_sample_detail {

using emitter_text::add;
using emitter_text::addBlock;
using emitter_text::functionName;
using emitter_text::hex2;
using emitter_text::hex4;

std::string joinLines(const std::vector<std::string>& lines) { return emitter_text::joined(lines, "\n"); }

void lengthCheck(std::vector<std::string>& lines, const std::string& fn, std::size_t n) {
  if (n == 0) {
    add(lines, 4, "let _ = written;");
    return;
  }
  add(lines, 4, fmt::format("if written != {} {{", n));
  add(lines, 8, fmt::format("return Err(format!(\"{}: short transfer ({{written}} of {})\").into());", fn, n));
  add(lines, 4, "}");
}

void check(std::vector<std::string>& lines, const ResponseExpectation& expected, std::string_view data,
           const std::string& fn) {
  emitter_text::append(lines, SDKGenerator::rustResponseCheck(expected, data, fn));
}

constexpr std::string_view hidDevice = "let dev = session.hid.as_ref().ok_or(\"HID device is not open\")?;";
constexpr std::string_view usbDevice = "let dev = session.usb.as_ref().ok_or(\"USB device is not open\")?;";

constexpr std::string_view responseMatches = R"(
    fn response_matches(data: &[u8], pattern: &[u8], mask: &[u8], length: Option<usize>) -> bool {
        if let Some(length) = length {
            if data.len() != length {
                return false;
            }
        }
        if data.len() < pattern.len() {
            return false;
        }
        (0..pattern.len()).all(|i| (data[i] & mask[i]) == (pattern[i] & mask[i]))
    }
)";

constexpr std::string_view openHID = R"(
    let api = HidApi::new()?;
    let hid = api.open(VID, PID)?;   // fails when the device is missing or not accessible
)";

constexpr std::string_view openUSB = R"(
    let mut usb = rusb::open_device_with_vid_pid(VID, PID).ok_or("USB device not found or not accessible")?;
    // Linux: let libusb detach the kernel driver while interfaces are claimed (not supported elsewhere; ignore the error).
    let _ = usb.set_auto_detach_kernel_driver(true);
    for &interface in INTERFACES {
        usb.claim_interface(interface)?;
    }
)";

constexpr std::string_view closeUSB = R"(
    fn close_device(session: &mut Session) {
        if let Some(usb) = session.usb.as_mut() {
            for &interface in INTERFACES {
                let _ = usb.release_interface(interface);
            }
        }
    }
)";

constexpr std::string_view mainProgram = R"(
    // Nothing is sent unless function names are given as arguments, e.g.: cargo run -- send_example
    fn main() -> Result<()> {
        let args: Vec<String> = env::args().skip(1).collect();
        let mut chosen = Vec::new();
        for name in &args {
            match COMMANDS.iter().find(|(known, _)| *known == name.as_str()) {
                Some(&(_, run)) => chosen.push(run),
                None => {
                    eprintln!("Unknown function: {name}");
                    process::exit(2);
                }
            }
        }
        let mut session = open_device()?;
        if args.is_empty() {
            println!("Available functions (pass a name to send it):");
            for (name, _) in COMMANDS {
                println!("  {name}");
            }
        }
        let mut result = Ok(());
        for (index, run) in chosen.iter().enumerate() {
            if index > 0 {
                thread::sleep(Duration::from_millis(MIN_COMMAND_INTERVAL_MS));   // rate limit between commands
            }
            result = run(&session);
            if result.is_err() {
                break;
            }
        }
        close_device(&mut session);
        result
    }
)";

}  // namespace rust_sample_detail

namespace rsd = rust_sample_detail;

std::vector<std::string> SDKGenerator::rustResponseCheck(const ResponseExpectation& expectation,
                                                         std::string_view data, std::string_view function) {
  const std::string length =
      expectation.length ? fmt::format("Some({})", *expectation.length) : std::string("None");
  return {
      fmt::format("    const PATTERN: &[u8] = &[{}];", byteList(expectation.pattern)),
      fmt::format("    const MASK: &[u8] = &[{}];", byteList(fullMask(expectation.pattern, expectation.mask))),
      fmt::format("    if !response_matches({}, PATTERN, MASK, {}) {{", data, length),
      fmt::format("        return Err(\"{}: response does not match the expected pattern\".into());", function),
      "    }",
  };
}

std::string SDKGenerator::rustCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  const std::string fn = rsd::functionName(item);
  const std::size_t n = command.payload.size();
  const std::string payload = fmt::format("const PAYLOAD: &[u8] = &[{}];", byteList(command.payload));
  std::vector<std::string> lines{"// " + commentSafe(command.name),
                                 fmt::format("fn {}(session: &Session) -> Result<()> {{", fn)};
  const auto& transport = command.transport.value;
  const auto& expected = command.expectedResponse;
  const auto* output = std::get_if<CommandTransport::HIDOutputReport>(&transport);
  const auto* feature = std::get_if<CommandTransport::HIDFeatureReport>(&transport);
  if (output != nullptr || feature != nullptr) {
    const std::uint8_t id = output != nullptr ? output->reportID : feature->reportID;
    rsd::add(lines, 4, rsd::hidDevice);
    rsd::add(lines, 4, payload);
    rsd::add(lines, 4,
             fmt::format("let mut report = vec![{}u8];   // report ID first (0x00 = unnumbered reports)", rsd::hex2(id)));
    rsd::add(lines, 4, "report.extend_from_slice(PAYLOAD);");
    rsd::add(lines, 4, feature != nullptr ? "dev.send_feature_report(&report)?;" : "dev.write(&report)?;");
    if (expected) {
      rsd::add(lines, 4, fmt::format("let mut resp = [0u8; {}];", responseReadSize(*expected)));
      rsd::add(lines, 4, fmt::format("let got = dev.read_timeout(&mut resp, {})?;", expected->timeoutMs));
      rsd::add(lines, 4, "if got == 0 {");
      rsd::add(lines, 8, fmt::format("return Err(\"{}: no response (timeout)\".into());", fn));
      rsd::add(lines, 4, "}");
      rsd::check(lines, *expected, "&resp[..got]", fn);
    }
  } else if (const auto* get = std::get_if<CommandTransport::HIDGetFeatureReport>(&transport)) {
    rsd::add(lines, 4, rsd::hidDevice);
    rsd::add(lines, 4, fmt::format("let mut buf = vec![0u8; {}];", get->length + 1));
    rsd::add(lines, 4, fmt::format("buf[0] = {};   // report ID", rsd::hex2(get->reportID)));
    rsd::add(lines, 4, "let got = dev.get_feature_report(&mut buf)?;");
    if (expected) {
      rsd::add(lines, 4,
               fmt::format("let data = &buf[got.min({})..got];   // numbered reports start with the report ID",
                           get->reportID != 0 ? 1 : 0));
      rsd::check(lines, *expected, "data", fn);
    } else {
      rsd::add(lines, 4, "println!(\"{:02X?}\", &buf[..got]);");
    }
  } else if (const auto* control = std::get_if<CommandTransport::Control>(&transport)) {
    const SetupPacket& setup = control->setup;
    const std::string args = fmt::format("{}, {}, {}, {}", rsd::hex2(setup.bmRequestType), rsd::hex2(setup.bRequest),
                                         rsd::hex4(setup.wValue), rsd::hex4(setup.wIndex));
    rsd::add(lines, 4, rsd::usbDevice);
    if ((setup.bmRequestType & 0x80) != 0) {
      rsd::add(lines, 4, fmt::format("let mut buf = [0u8; {}];", setup.wLength < 1 ? 1 : setup.wLength));
      rsd::add(lines, 4,
               fmt::format("let got = dev.read_control({}, &mut buf[..{}], Duration::from_millis({}))?;", args,
                           setup.wLength, command.timeoutMs));
      if (expected) {
        rsd::check(lines, *expected, "&buf[..got]", fn);
      } else {
        rsd::add(lines, 4, "println!(\"{:02X?}\", &buf[..got]);");
      }
    } else {
      rsd::add(lines, 4, payload);
      rsd::add(lines, 4,
               fmt::format("let written = dev.write_control({}, PAYLOAD, Duration::from_millis({}))?;", args,
                           command.timeoutMs));
      rsd::lengthCheck(lines, fn, n);
      if (expected) {
        rsd::add(lines, 4,
                 "// An expected response is defined, but a control OUT transfer has no IN data stage: read it with a "
                 "separate transfer.");
      }
    }
  } else {
    const std::string_view kind =
        std::holds_alternative<CommandTransport::InterruptOut>(transport) ? "interrupt" : "bulk";
    rsd::add(lines, 4, rsd::usbDevice);
    rsd::add(lines, 4, payload);
    rsd::add(lines, 4,
             fmt::format("let written = dev.write_{}({}, PAYLOAD, Duration::from_millis({}))?;", kind,
                         rsd::hex2(command.endpointAddress.value_or(0)), command.timeoutMs));
    rsd::lengthCheck(lines, fn, n);
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        rsd::add(lines, 4, fmt::format("let mut resp = [0u8; {}];", responseReadSize(*expected)));
        rsd::add(lines, 4,
                 fmt::format("let got = dev.read_{}({}, &mut resp, Duration::from_millis({}))?;", kind,
                             rsd::hex2(*expected->endpointAddress), expected->timeoutMs));
        rsd::check(lines, *expected, "&resp[..got]", fn);
      } else {
        rsd::add(lines, 4,
                 "// An expected response is defined without an IN endpoint address: read the response endpoint "
                 "yourself.");
      }
    }
  }
  rsd::add(lines, 4, "Ok(())");
  lines.emplace_back("}");
  return rsd::joinLines(lines);
}

EmitterOutput SDKGenerator::rustSample(const CodegenContext& context) {
  const DeviceProfile& profile = context.profile;
  const bool hid = context.needsHIDPath();
  const bool usb = context.needsUSBPath();
  std::vector<std::string> sections;
  std::vector<std::string> uses{"use std::time::Duration;", "use std::{env, process, thread};"};
  if (hid) uses.emplace_back("use hidapi::{HidApi, HidDevice};");
  if (usb) uses.emplace_back("use rusb::{DeviceHandle, GlobalContext};");
  sections.push_back(rsd::joinLines(uses));

  std::vector<std::string> constants{
      "type Result<T> = std::result::Result<T, Box<dyn std::error::Error>>;",
      "",
      "const VID: u16 = " + rsd::hex4(profile.vendorID) + ";",
      "const PID: u16 = " + rsd::hex4(profile.productID) + ";",
      "#[allow(dead_code)]",
      "const TIMEOUT_MS: u64 = 1000;",
      fmt::format("const MIN_COMMAND_INTERVAL_MS: u64 = {};", emitter_text::commandInterval(profile)),
  };
  if (usb) {
    std::vector<std::string> interfaces;
    for (const std::int64_t i : context.claimedInterfaces()) interfaces.push_back(std::to_string(i));
    constants.push_back("const INTERFACES: &[u8] = &[" + emitter_text::joined(interfaces, ", ") + "];");
  }
  sections.push_back(rsd::joinLines(constants));

  std::vector<std::string> session{"struct Session {"};
  if (hid) session.emplace_back("    hid: Option<HidDevice>,");
  if (usb) session.emplace_back("    usb: Option<DeviceHandle<GlobalContext>>,");
  session.emplace_back("}");
  sections.push_back(rsd::joinLines(session));

  if (context.expectsResponses()) sections.push_back(trimIndent(rsd::responseMatches));

  std::vector<std::string> open{"fn open_device() -> Result<Session> {"};
  std::vector<std::string> fields;
  if (hid) {
    rsd::addBlock(open, rsd::openHID);
    fields.emplace_back("hid: Some(hid)");
  }
  if (usb) {
    rsd::addBlock(open, rsd::openUSB);
    fields.emplace_back("usb: Some(usb)");
  }
  rsd::add(open, 4, "Ok(Session { " + emitter_text::joined(fields, ", ") + " })");
  open.emplace_back("}");
  sections.push_back(rsd::joinLines(open));
  sections.push_back(usb ? trimIndent(rsd::closeUSB) : std::string("fn close_device(_session: &mut Session) {}"));

  if (context.items.empty()) sections.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) sections.push_back(rustCommandFunction(item));
  std::vector<std::string> table{"#[allow(clippy::type_complexity)]",
                                 "const COMMANDS: &[(&str, fn(&Session) -> Result<()>)] = &["};
  for (const CodegenItem& item : context.items) table.push_back(fmt::format("    (\"{0}\", {0}),", rsd::functionName(item)));
  table.emplace_back("];");
  sections.push_back(rsd::joinLines(table));
  sections.push_back(trimIndent(rsd::mainProgram));

  EmitterOutput output;
  output.text = emitter_text::joined(sections, "\n\n") + "\n";

  output.libraries.emplace_back("Rust toolchain (rustup)");
  if (hid) output.libraries.emplace_back("hidapi crate");
  if (usb) {
    std::string_view install = "apt install libusb-1.0-0-dev pkg-config";
    if (context.platform == CodegenPlatform::macOS) install = "brew install libusb";
    if (context.platform == CodegenPlatform::windows) install = "vcpkg install libusb";
    output.libraries.push_back(fmt::format("rusb crate (needs libusb 1.0: {})", install));
  }
  std::vector<std::string> dependencies;
  if (hid) dependencies.emplace_back("hidapi = \"2\"");
  if (usb) dependencies.emplace_back("rusb = \"0.9\"");
  output.notes.push_back("Cargo.toml dependencies: " + emitter_text::joined(dependencies, ", "));
  emitter_text::append(output.notes, libusbAccessNotes(context));
  emitter_text::append(output.notes, hidAccessNotes(context));
  if (hid) {
    output.notes.emplace_back(
        "hidapi crate: write() takes the report ID as the first byte (0x00 when the device uses unnumbered reports).");
  }
  return output;
}

}  // namespace pollwick
