// The device export file: its envelope and encoding, the reader's order of
// decisions and its two errors, and the fuzz target's seeds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

#include "../usb_devices/usb_device_builders.hpp"
#include "external_tools.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "test_paths.hpp"

namespace pollwick::device_export_test {

namespace R = DeviceExportReader;

// The builders' vendor device with texts holding slashes and quotes and a
// manufacturer that does not apply.
USBDevice exportedDevice() {
  USBDevice d = testing::vendorDevice();
  d.product = std::string("Lab/Bench \"Probe\"");
  d.manufacturer = Observed<std::string>::notSupported();
  d.speed = USBSpeed::high;
  d.firstSeen = Date::fromUnixSeconds(1797400000);
  return d;
}

std::string deviceExport(const USBDevice& d) {
  return Exporters::encodeJSON(
      ExportEnvelope<USBDevice>("Pollwick 1.0", std::string(Exporters::deviceSource()),
                                Exporters::deviceExportLimitations(), d));
}

std::string listExport(std::vector<USBDevice> devices) {
  return Exporters::deviceListJSON("Pollwick 1.0", std::move(devices));
}

R::ReadError readError(const std::string& text) {
  try {
    R::read(text);
  } catch (const R::ReadFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "read: " << text;
  return {};
}

TEST(DeviceExportFile, EnvelopeKeysSortedSlashesKeptWholeSecondsAndHostFacts) {
  USBDevice d = exportedDevice();
  ExportEnvelope<USBDevice> envelope("Pollwick 1.0", "a/b/c", Exporters::deviceExportLimitations(), d);
  EXPECT_EQ(envelope.generatedAt.unixSeconds(), std::floor(envelope.generatedAt.unixSeconds()));
  EXPECT_EQ(envelope.format, "pollwick.export");
  EXPECT_EQ(envelope.formatVersion, 1);
#if defined(__x86_64__)
  EXPECT_EQ(envelope.hostArchitecture, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(envelope.hostArchitecture, "aarch64");
#endif
  EXPECT_FALSE(envelope.operatingSystem.empty());
  envelope.generatedAt = Date::fromUnixSeconds(1797400000);
  envelope.operatingSystem = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)";
  const std::string text = Exporters::encodeJSON(envelope);
  std::vector<std::size_t> at;
  for (const char* key : {"\"format\"", "\"formatVersion\"", "\"generatedAt\"", "\"generator\"", "\"hostArchitecture\"",
                          "\"limitations\"", "\"operatingSystem\"", "\"payload\"", "\"source\""}) {
    at.push_back(text.find(std::string("\n  ") + key));
    ASSERT_NE(at.back(), std::string::npos) << key << text;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  EXPECT_NE(text.find("\"source\": \"a/b/c\""), std::string::npos);
  EXPECT_NE(text.find("\"operatingSystem\": \"Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)\""), std::string::npos);
  EXPECT_NE(text.find("\"product\": \"Lab/Bench \\\"Probe\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"generatedAt\": \"2026-12-16T05:46:40Z\""), std::string::npos);
  EXPECT_EQ(text.find("\\/"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"pollwick.export\",\n  \"formatVersion\": 1,\n")) << text;
}

TEST(DeviceExportFile, SingleAndListExportsReadBackToTheSameDevice) {
  USBDevice d = exportedDevice();
  const DeviceExportFile one = R::read(deviceExport(d));
  const DeviceExportFile list = R::read(listExport({d}));
  ASSERT_EQ(one.devices, std::vector<USBDevice>{d});
  EXPECT_EQ(list.devices, one.devices);
  EXPECT_EQ(one.source, "Linux sysfs and udev");
  EXPECT_EQ(list.source, "Linux sysfs and udev (usb_device)");
  EXPECT_EQ(one.limitations, Exporters::deviceExportLimitations());
  EXPECT_EQ(list.limitations, one.limitations);
  EXPECT_EQ(one.generator, "Pollwick 1.0");
  EXPECT_EQ(one.operatingSystem, Exporters::operatingSystem());

  // Dates keep their whole seconds only.
  d.firstSeen = Date::fromUnixSeconds(1797400000.6);
  EXPECT_EQ(R::read(deviceExport(d)).devices[0].firstSeen, Date::fromUnixSeconds(1797400000));

  const DeviceExportFile none = R::read(listExport({}));
  EXPECT_TRUE(none.devices.empty());
  const std::vector<USBDevice> two{exportedDevice(), exportedDevice()};
  EXPECT_EQ(R::read(listExport(two)).devices, two);
}

TEST(DeviceExportFile, LimitationsAreTheFourNotesWithTheLinuxFacts) {
  EXPECT_EQ(Exporters::deviceExportLimitations(),
            (std::vector<std::string>{
                "Values come from Linux sysfs and udev unless marked otherwise.",
                "\"unavailable\" means Linux didn't report the value; it wasn't estimated.",
                "bcdDevice is the vendor's device release number, not necessarily the firmware version.",
                "firstSeen is when Pollwick first saw the device, not when it was plugged in.",
            }));
}

// The document with one member changed (or removed, for a null).
std::string edited(const std::string& text, const std::string& key, const json::Value& value) {
  json::Value document = json::parse(text);
  if (value.is_null()) {
    document.erase(key);
  } else {
    document[key] = value;
  }
  return json::write(document);
}

TEST(DeviceExportReader, DecidesHeaderFirstThenOneDeviceThenAList) {
  const std::string good = deviceExport(exportedDevice());
  const R::ReadError notExport = R::ReadError::notAPollwickExport();
  EXPECT_EQ(notExport.message(), "The file isn't a Pollwick device export (JSON).");
  EXPECT_EQ(R::ReadError::unsupportedVersion(2).message(),
            "Export format version 2 is newer than this version of Pollwick.");

  // A refusal keeps its sentence and adds the reader's reason.
  struct Case {
    std::string name;
    std::string text;
    R::ReadError error;  // for notAPollwickExport: the start of its reason
  };
  const auto notExportBecause = [](std::string reason) { return R::ReadError::notAPollwickExport(std::move(reason)); };
  json::Value badDevice = json::parse(good);
  badDevice["payload"].erase("vendorID");
  json::Value newerAndBroken = json::parse(good);
  newerAndBroken["formatVersion"] = 7;
  newerAndBroken.erase("payload");
  const std::vector<Case> cases{
      {"not JSON", "{\"format\": \"pollwick.export\"", notExportBecause("The data isn't valid JSON: parse error at line 1")},
      {"empty", "", notExportBecause("The data isn't valid JSON: ")},
      {"an array", "[]", notExportBecause("It isn't a JSON object.")},
      {"a string", "\"pollwick.export\"", notExportBecause("It isn't a JSON object.")},
      {"other format", edited(good, "format", "pollwick.report"),
       notExportBecause("Its format is “pollwick.report”, not “pollwick.export”.")},
      {"format missing", edited(good, "format", nullptr), notExportBecause("It has no “format”.")},
      {"format of the wrong type", edited(good, "format", 1), notExportBecause("The value at “format” has the wrong type")},
      {"version of the wrong type", edited(good, "formatVersion", "1"),
       notExportBecause("The value at “formatVersion” has the wrong type")},
      {"version with a fraction", edited(good, "formatVersion", 1.5),
       notExportBecause("The value at “formatVersion” has the wrong type")},
      {"version 2", edited(good, "formatVersion", 2), R::ReadError::unsupportedVersion(2)},
      {"newer version before any other check", json::write(newerAndBroken), R::ReadError::unsupportedVersion(7)},
      {"version missing", edited(good, "formatVersion", nullptr),
       notExportBecause("The data is missing the key “formatVersion”")},
      {"hostArchitecture missing", edited(good, "hostArchitecture", nullptr),
       notExportBecause("The data is missing the key “hostArchitecture”")},
      {"generatedAt not ISO", edited(good, "generatedAt", 1.0), notExportBecause("The value at “generatedAt”")},
      {"limitations not texts", edited(good, "limitations", json::Value::array({1})),
       notExportBecause("The value at “limitations")},
      {"payload of the wrong type", edited(good, "payload", "device"), notExportBecause("The value at “payload")},
      {"payload device broken", json::write(badDevice), notExportBecause("The value at “payload")},
      {"payload list with a broken device", edited(good, "payload", json::Value::array({badDevice["payload"]})),
       notExportBecause("The value at “payload[0]")},
  };
  for (const auto& c : cases) {
    const R::ReadError error = readError(c.text);
    EXPECT_EQ(error.kind, c.error.kind) << c.name;
    EXPECT_EQ(error.version, c.error.version) << c.name;
    EXPECT_TRUE(error.message().starts_with(c.error.message())) << c.name << ": " << error.message();
  }

  // Older versions pass; unknown members are ignored.
  EXPECT_EQ(R::read(edited(good, "formatVersion", 0)).devices.size(), 1u);
  EXPECT_EQ(R::read(edited(good, "extra", "kept out")).devices.size(), 1u);
}

TEST(DeviceExportReader, ReadsFilesUpToTheirLimit) {
  testing::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const auto file = folder.path() / "usb-devices.json";
  writeFileAtomically(file, listExport({exportedDevice()}));
  EXPECT_EQ(R::readFile(file).devices.size(), 1u);

  const auto big = folder.path() / "big.json";
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(R::maxFileBytes + 1)), 0);
    std::fclose(f);
  }
  try {
    R::readFile(big);
    ADD_FAILURE() << "read a file over the limit";
  } catch (const FileSystemFailure& failure) {
    EXPECT_TRUE(failure.error.sizeLimit.has_value());
  }
}

TEST(DeviceExportHost, OperatingSystemFromOsReleaseAndKernel) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-13-amd64",
       "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-13-amd64)"},
      {"PRETTY_NAME='Fedora Linux 40'\r\n", "", "Fedora Linux 40"},
      {"PRETTY_NAME=Arch\\ Linux\n", "6.9", "Arch\\ Linux (kernel 6.9)"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "", "Say \"hi\""},
      {"NAME=Nothing\n", "5.10", "Linux (kernel 5.10)"},
      {"", "", "Linux"},
  };
  for (const auto& [osRelease, kernel, text] : cases) {
    EXPECT_EQ(Exporters::operatingSystemText(osRelease, kernel), text) << osRelease;
  }
}

// The fuzz target's seed corpus is written by this test: with
// POLLWICK_WRITE_SEEDS=1 it writes the files, otherwise it checks that the
// checked-in files are exactly what the writer writes today (generation time
// and host facts fixed) and read as they should.
TEST(DeviceExportReader, FuzzSeedsAreWhatTheWriterWrites) {
  const auto folder = testing::sourceDir() / "fuzz/corpus/device_export";
  const auto fixed = [](auto envelope) {
    envelope.generatedAt = Date::fromUnixSeconds(1797400000);
    envelope.operatingSystem = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-13-amd64)";
    envelope.hostArchitecture = "x86_64";
    return Exporters::encodeJSON(envelope);
  };
  const std::string one = fixed(ExportEnvelope<USBDevice>("Pollwick 1.0", std::string(Exporters::deviceSource()),
                                                          Exporters::deviceExportLimitations(), exportedDevice()));
  const std::string list = fixed(ExportEnvelope<std::vector<USBDevice>>(
      "Pollwick 1.0", std::string(Exporters::deviceListSource()), Exporters::deviceExportLimitations(),
      {exportedDevice(), exportedDevice()}));
  const std::vector<std::pair<std::string, std::string>> seeds{
      {"device-snapshot.json", one},
      {"usb-devices.json", list},
      {"newer.json", edited(one, "formatVersion", 2)},
  };
  const char* write = std::getenv("POLLWICK_WRITE_SEEDS");
  for (const auto& [name, text] : seeds) {
    if (write != nullptr && std::string_view(write) == "1") {
      writeFileAtomically(folder / name, text);
      continue;
    }
    const Bytes stored = readFileLimited(folder / name, R::maxFileBytes);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), text) << name;
  }
  EXPECT_EQ(R::readFile(folder / "usb-devices.json").devices.size(), 2u);
  EXPECT_EQ(R::readFile(folder / "device-snapshot.json").devices.size(), 1u);
  EXPECT_EQ(readError(edited(one, "formatVersion", 2)), R::ReadError::unsupportedVersion(2));
}

}  // namespace pollwick::device_export_test
