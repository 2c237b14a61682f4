// The Rust sample: whole files against golden copies, the edge cases of the
// command functions as table rows, and the four profiles' programs parsed by
// rustfmt and type-checked by cargo against the stub crates in rust_stubs/,
// which declare the rusb and hidapi calls the samples make.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codegen_test_profiles.hpp"
#include "golden_files.hpp"
#include "pollwick/codegen/sdk_generator.hpp"
#include "sample_runs.hpp"

namespace pollwick::rust_sample_test {

using namespace codegen_test;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct NamedProfile {
  std::string name;
  DeviceProfile profile;
};

std::vector<NamedProfile> sampleProfiles() {
  return {{"hid_only", hidOnlyProfile()},
          {"pipes_only", pipesOnlyProfile()},
          {"mixed", mixedProfile()},
          {"no_commands", noCommandsProfile()}};
}

TEST(RustSample, WholeFilesMatchTheGoldenCopies) {
  for (const NamedProfile& p : sampleProfiles()) {
    compareWithGolden(p.name + ".rs.txt", generateFixed(p.profile, CodegenLanguage::rust));
  }
  // The target is the language sample.
  const DeviceProfile mixed = mixedProfile();
  EXPECT_EQ(SDKGenerator::generate(mixed, SDKTarget::rustRusb, CodegenPlatform::linux, std::nullopt, "Pollwick 1.0",
                                   [] { return fixedDay(); }),
            generateFixed(mixed, CodegenLanguage::rust));
}

TEST(RustSample, LibrariesAndNotesFollowThePlatform) {
  const GeneratedCode windows = generateFixed(mixedProfile(), CodegenLanguage::rust, CodegenPlatform::windows);
  EXPECT_EQ(windows.libraries, (std::vector<std::string>{"Rust toolchain (rustup)", "hidapi crate",
                                                         "rusb crate (needs libusb 1.0: vcpkg install libusb)"}));
  ASSERT_EQ(windows.notes.size(), 3U);
  EXPECT_EQ(windows.notes[0], "Cargo.toml dependencies: hidapi = \"2\", rusb = \"0.9\"");
  EXPECT_TRUE(contains(windows.notes[1], "Windows: vendor interfaces need the WinUSB driver"));
  const GeneratedCode mac = generateFixed(pipesOnlyProfile(), CodegenLanguage::rust, CodegenPlatform::macOS);
  EXPECT_EQ(mac.libraries,
            (std::vector<std::string>{"Rust toolchain (rustup)", "rusb crate (needs libusb 1.0: brew install libusb)"}));
  EXPECT_EQ(mac.notes.front(), "Cargo.toml dependencies: rusb = \"0.9\"");
  const GeneratedCode hid = generateFixed(hidOnlyProfile(), CodegenLanguage::rust, CodegenPlatform::linux);
  EXPECT_EQ(hid.libraries, (std::vector<std::string>{"Rust toolchain (rustup)", "hidapi crate"}));
  EXPECT_EQ(hid.notes.front(), "Cargo.toml dependencies: hidapi = \"2\"");
  EXPECT_FALSE(contains(hid.source, "rusb"));
  EXPECT_FALSE(contains(hid.source, "INTERFACES"));
  EXPECT_TRUE(contains(hid.source, "fn close_device(_session: &mut Session) {}\n"));
}

CodegenItem itemOf(CommandDefinition command) { return {std::move(command), {"x"}}; }

TEST(RustSample, CommandFunctionEdgeCases) {
  const std::vector<FunctionCase> cases{
      {"interrupt OUT with a response on 0x81",
       respondingWith(pipe(CommandTransport::interruptOut(), {0x01}, 0x01), expectation({0x01}, {}, std::nullopt, 0x81)),
       {"dev.write_interrupt(0x01, PAYLOAD, ", "dev.read_interrupt(0x81, &mut resp, ", "if written != 1 {"},
       {"bulk"}},
      {"bulk OUT with a response on 0x82",
       respondingWith(pipe(CommandTransport::bulkOut(), {0x01, 0x02}, 0x02), expectation({0x01}, {}, 4, 0x82)),
       {"dev.write_bulk(0x02, ", "dev.read_bulk(0x82, ", "let mut resp = [0u8; 4];", "PATTERN, MASK, Some(4)"},
       {"interrupt"}},
      {"response named on an OUT endpoint",
       respondingWith(pipe(CommandTransport::bulkOut(), {0x01}, 0x02), expectation({0x01}, {}, std::nullopt, 0x02)),
       {"// An expected response is defined without an IN endpoint address"},
       {"read_bulk"}},
      {"empty payload", pipe(CommandTransport::bulkOut(), {}, 0x02),
       {"const PAYLOAD: &[u8] = &[];", "    let _ = written;"}, {"short transfer"}},
      {"control IN of 0 bytes", makeCommand("In", CommandTransport::control({0xC0, 0x01, 0x8001, 0, 0})),
       {"let mut buf = [0u8; 1];", "dev.read_control(0xC0, 0x01, 0x8001, 0x0000, &mut buf[..0], ",
        "println!(\"{:02X?}\", &buf[..got]);"},
       {}},
      {"control OUT with a response",
       respondingWith(makeCommand("Out", CommandTransport::control({0x40, 0x02, 0, 1, 1}), {0x09}), expectation({0x01})),
       {"dev.write_control(0x40, 0x02, 0x0000, 0x0001, PAYLOAD, ", "if written != 1 {",
        "// An expected response is defined, but a control OUT transfer has no IN data stage"},
       {"response_matches"}},
      {"get-feature of report 0", respondingWith(makeCommand("G", CommandTransport::hidGetFeatureReport(0, 8)),
                                               expectation({0x01})),
       {"let mut buf = vec![0u8; 9];", "buf[0] = 0x00;", "let data = &buf[got.min(0)..got];"}, {}},
      {"get-feature of report 2", respondingWith(makeCommand("G", CommandTransport::hidGetFeatureReport(2, 8)),
                                               expectation({0x01})),
       {"buf[0] = 0x02;", "let data = &buf[got.min(1)..got];"}, {}},
      {"output report with a response without length",
       respondingWith(makeCommand("O", CommandTransport::hidOutputReport(0), {0x01}), expectation({0x01, 0x02})),
       {"let mut report = vec![0x00u8];", "dev.write(&report)?;", "let mut resp = [0u8; 64];",
        "if !response_matches(&resp[..got], PATTERN, MASK, None) {", "return Err(\"send_x: no response (timeout)\""},
       {"send_feature_report"}},
      {"feature report", makeCommand("F", CommandTransport::hidFeatureReport(3), {0x01}),
       {"let mut report = vec![0x03u8];", "dev.send_feature_report(&report)?;"}, {"read_timeout"}},
  };
  for (const FunctionCase& c : cases) {
    const std::string text = SDKGenerator::rustCommandFunction(itemOf(c.command));
    for (const std::string& part : c.present) EXPECT_TRUE(contains(text, part)) << c.what << ": " << part << "\n" << text;
    for (const std::string& part : c.absent) EXPECT_FALSE(contains(text, part)) << c.what << ": " << part << "\n" << text;
    EXPECT_EQ(text.back(), '}') << c.what;
  }
}

// Debian's tools first: a rustup installation earlier on PATH may differ.
std::optional<std::filesystem::path> debianOrPath(const std::string& name) {
  const std::filesystem::path debian = "/usr/bin/" + name;
  if (std::filesystem::exists(debian)) return debian;
  return testing::findProgram(name);
}

TEST(RustSample, ProgramsParseAndTypeCheckAgainstTheCrateStubs) {
  POLLWICK_REQUIRE_TOOL(rustfmt, debianOrPath("rustfmt"), "rustfmt");
  POLLWICK_REQUIRE_TOOL(cargo, debianOrPath("cargo"), "cargo");
  POLLWICK_REQUIRE_TOOL(rustc, debianOrPath("rustc"), "rustc");
  testing::TemporaryFolder folder{"pollwick-codegen-rs-"};
  const std::filesystem::path bin = folder.path() / "src" / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path stubs = testSource("rust_stubs");
  writeText(folder.path() / "Cargo.toml",
            "[package]\nname = \"samples\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
            "rusb = { path = \"" + (stubs / "rusb").string() + "\" }\nhidapi = { path = \"" +
                (stubs / "hidapi").string() + "\" }\n");
  for (const NamedProfile& p : sampleProfiles()) {
    const std::filesystem::path file = bin / (p.name + ".rs");
    writeText(file, generateFixed(p.profile, CodegenLanguage::rust).source);
    // Only a parse error fails; formatting differences do not.
    const auto parsed = testing::runCommand(testing::shellQuoted(rustfmt->string()) +
                                            " --edition 2021 --emit stdout " + testing::shellQuoted(file.string()) +
                                            " 2>&1 >/dev/null");
    EXPECT_EQ(parsed.second, 0) << p.name << ": " << parsed.first;
  }
  const auto checked = testing::runCommand(
      "cd " + testing::shellQuoted(folder.path().string()) + " && CARGO_HOME=" +
      testing::shellQuoted((folder.path() / "cargo-home").string()) + " RUSTC=" +
      testing::shellQuoted(rustc->string()) + " " + testing::shellQuoted(cargo->string()) +
      " check --offline --quiet --bins 2>&1");
  EXPECT_EQ(checked.second, 0) << checked.first;
  EXPECT_FALSE(contains(checked.first, "warning")) << checked.first;
}

}  // namespace pollwick::rust_sample_test
