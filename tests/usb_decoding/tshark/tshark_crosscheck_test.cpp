// Device, string and configuration descriptors decoded by Pollwick and by
// Wireshark's USB dissector (tshark) must agree. A Python script wraps the
// descriptors as GET_DESCRIPTOR replies in a usbmon pcap; tshark reads them
// back field by field.


#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;

using testing::findProgram;
using testing::shellQuoted;
using testing::TemporaryFolder;

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// UTF-8 text (code points below U+10000 or above) as a string descriptor.
Bytes stringDescriptor(const std::string& utf8) {
  Bytes out{0, 0x03};
  auto put = [&](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    int extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += 1 + extra;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  out[0] = static_cast<std::uint8_t>(out.size());
  return out;
}

struct Sample {
  std::string kind;  // "device" or "string"
  int index = 0;     // descriptor index of the request
  Bytes bytes;
};

// The recorded devices, or nothing when the recordings are missing (the
// built-in samples suffice locally; CI must check the recordings too).
std::vector<testing::RecordedUSBDevice> recordedDevices() {
  if (!fs::is_directory(testing::fixturesDir() / "devices")) {
    if (testing::runningInCI()) {
      ADD_FAILURE() << "The shared fixtures are missing at " << testing::fixturesDir() << " (CI needs them).";
    }
    return {};
  }
  return testing::recordedUSBDevices();
}

// Device descriptors and the strings the recordings hold.
void addRecordedDevices(std::vector<Sample>& samples) {
  // Keyed by a fixed-size array: g++ 12 at -O3 raises a false
  // -Wstringop-overread alarm on std::set<std::vector<std::uint8_t>>.
  std::set<std::array<std::uint8_t, 18>> seenDevices;
  std::set<std::string> seenTexts;
  for (const auto& recorded : recordedDevices()) {
    if (recorded.descriptors.size() >= 18) {
      std::array<std::uint8_t, 18> device{};
      std::copy_n(recorded.descriptors.begin(), device.size(), device.begin());
      if (seenDevices.insert(device).second) samples.push_back({"device", 0, Bytes(device.begin(), device.end())});
    }
    for (const char* key : {"manufacturer", "product", "serial"}) {
      const auto found = recorded.attributes.find(key);
      if (found == recorded.attributes.end()) continue;
      const std::string& text = found->second;
      if (!text.empty() && text.size() < 100 && seenTexts.insert(text).second) {
        samples.push_back({"string", 1 + static_cast<int>(seenTexts.size() % 3), stringDescriptor(text)});
      }
    }
  }
}

// Every distinct configuration set of the recordings (each runs from its
// configuration descriptor to the next one or the end).
void addRecordedConfigurations(std::vector<Sample>& samples) {
  std::set<std::string> seen;
  for (const auto& recorded : recordedDevices()) {
    const Bytes& bytes = recorded.descriptors;
    if (bytes.size() <= 18) continue;
    for (const ParsedDescriptor& c : DescriptorParser::parse(bytes, DescriptorBufferKind::device).descriptors) {
      if (c.kind != DescriptorKind::configuration) continue;
      const ByteRange range = c.coveredRange();
      const Bytes set(bytes.begin() + range.lowerBound, bytes.begin() + range.upperBound);
      if (seen.insert(Hex::string(set, "")).second) samples.push_back({"configuration", 0, set});
    }
  }
}

// tshark prints numbers as decimal or "0x"-prefixed hex.
std::uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string part;
  std::stringstream s(text);
  while (std::getline(s, part, separator)) out.push_back(part);
  if (!text.empty() && text.back() == separator) out.push_back("");
  return out;
}

// Wraps the samples in a pcap and has tshark read `fields` from each reply:
// one row of values per sample, in field order, repeated fields joined with
// ",". Fails the test and gives nothing when a step fails.
std::vector<std::vector<std::string>> readWithTshark(const fs::path& python, const fs::path& tshark,
                                                     const std::vector<Sample>& samples,
                                                     const std::vector<std::string>& fields) {
  TemporaryFolder folder("pollwick-tshark-");
  if (folder.path().empty()) {
    ADD_FAILURE() << "could not make a temporary folder";
    return {};
  }
  const fs::path pcap = folder.path() / "descriptors.pcap";
  const fs::path errors = folder.path() / "stderr.txt";

  std::string command = shellQuoted(python.string()) + " " +
                        shellQuoted((testing::sourceDir() / "tests/usb_decoding/tshark/make_descriptor_pcap.py").string()) +
                        " " + shellQuoted(pcap.string());
  for (const Sample& s : samples) command += " " + s.kind + ":" + std::to_string(s.index) + ":" + Hex::string(s.bytes, "");
  command += " 2>" + shellQuoted(errors.string());
  const auto [scriptOutput, scriptStatus] = testing::runCommand(command);
  if (scriptStatus != 0) {
    ADD_FAILURE() << readFile(errors);
    return {};
  }

  std::string tsharkCommand = "HOME=" + shellQuoted(folder.path().string()) +
                              " XDG_CONFIG_HOME=" + shellQuoted(folder.path().string()) + " " +
                              shellQuoted(tshark.string()) + " -n -r " + shellQuoted(pcap.string()) +
                              " -Y \"usb.urb_type == 'C'\" -T fields -E separator=/t -E occurrence=a"
                              " -E aggregator=,";
  for (const auto& f : fields) tsharkCommand += " -e " + f;
  tsharkCommand += " 2>" + shellQuoted(errors.string());
  const auto [output, status] = testing::runCommand(tsharkCommand);
  if (status != 0) {
    ADD_FAILURE() << readFile(errors);
    return {};
  }

  std::vector<std::string> lines = split(output, '\n');
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != samples.size()) {
    ADD_FAILURE() << "tshark read " << lines.size() << " replies of " << samples.size() << ":\n" << output;
    return {};
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : lines) {
    rows.push_back(split(line, '\t'));
    if (rows.back().size() != fields.size()) {
      ADD_FAILURE() << "tshark wrote " << rows.back().size() << " values for " << fields.size() << " fields: " << line;
      return {};
    }
  }
  return rows;
}

TEST(TsharkCrossCheck, DeviceAndStringDescriptorsAgree) {
  const auto python = findProgram("python3");
  const auto tshark = findProgram("tshark");
  if (!python) POLLWICK_SKIP_FOR_WANT("python3 is not installed; the cross-check with Wireshark's dissector needs it.");
  if (!tshark) POLLWICK_SKIP_FOR_WANT("tshark (Wireshark) is not installed; the cross-check needs it.");

  std::vector<Sample> samples{
      {"device", 0, *Hex::parse("12 01 00 02 00 00 00 40 34 12 78 56 00 01 01 02 03 01")},
      {"device", 0, *Hex::parse("12 01 20 03 EF 02 01 09 B8 22 1D 0E 20 00 01 02 03 01")},  // SuperSpeed
      {"device", 0, *Hex::parse("12 01 10 01 00 00 00 08 F3 05 07 00 20 03 00 00 00 01")},
      {"string", 0, *Hex::parse("04 03 09 04")},
      {"string", 0, *Hex::parse("0A 03 09 04 07 04 0C 04 11 04")},
      {"string", 1, *Hex::parse("0A 03 48 00 69 00 21 00 3D D8")},           // unpaired high surrogate
      {"string", 2, *Hex::parse("0A 03 3D D8 00 DE 00 DC E9 00")},           // pair, lone low surrogate
      {"string", 3, *Hex::parse("02 03")},                                   // empty text
      {"string", 1, stringDescriptor("Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC")},
  };
  addRecordedDevices(samples);

  const std::vector<std::string> fields{
      "usb.bLength",       "usb.bDescriptorType", "usb.bcdUSB",         "usb.bDeviceClass",
      "usb.bDeviceSubClass", "usb.bDeviceProtocol", "usb.bMaxPacketSize0", "usb.idVendor",
      "usb.idProduct",     "usb.bcdDevice",       "usb.iManufacturer",  "usb.iProduct",
      "usb.iSerialNumber", "usb.bNumConfigurations", "usb.wLANGID",      "usb.bString",
  };
  const auto rows = readWithTshark(*python, *tshark, samples, fields);
  ASSERT_EQ(rows.size(), samples.size());

  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    SCOPED_TRACE(sample.kind + " " + Hex::string(sample.bytes, " "));
    const std::vector<std::string>& values = rows[i];
    auto value = [&](const std::string& name) -> const std::string& {
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k] == name) return values[k];
      }
      throw std::runtime_error("no field " + name);
    };
    const ByteReader reader(sample.bytes);
    const auto length = static_cast<std::int64_t>(sample.bytes.size());
    const ParsedDescriptor ours = sample.kind == "device"
                                      ? DescriptorParser::decodeDevice(reader, 0, length)
                                      : DescriptorParser::decodeString(reader, 0, length, sample.index == 0);
    EXPECT_EQ(ours.fieldValue("bLength"), number(value("usb.bLength")));
    EXPECT_EQ(ours.fieldValue("bDescriptorType"), number(value("usb.bDescriptorType")));

    if (sample.kind == "device") {
      for (const char* name : {"bcdUSB", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol", "bMaxPacketSize0",
                               "idVendor", "idProduct", "bcdDevice", "iManufacturer", "iProduct", "iSerialNumber",
                               "bNumConfigurations"}) {
        SCOPED_TRACE(name);
        const std::string& theirs = value(std::string("usb.") + name);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.fieldValue(name), number(theirs));
      }
    } else if (sample.index == 0) {
      std::vector<std::uint64_t> ourIDs;
      for (const auto& f : ours.fields) {
        if (f.name.rfind("wLANGID[", 0) == 0) ourIDs.push_back(*f.rawValue);
      }
      std::vector<std::uint64_t> theirIDs;
      for (const auto& text : split(value("usb.wLANGID"), ',')) theirIDs.push_back(number(text));
      EXPECT_EQ(ourIDs, theirIDs);
    } else {
      // Our summary is the text between double quotes.
      ASSERT_GE(ours.summary.size(), 2u);
      EXPECT_EQ(ours.summary.substr(1, ours.summary.size() - 2), value("usb.bString"));
    }
  }
}

// Every descriptor of a decoded configuration set, in buffer order.
void inPreOrder(const ParsedDescriptor& d, std::vector<const ParsedDescriptor*>& out) {
  out.push_back(&d);
  for (const auto& child : d.children) inPreOrder(child, out);
}

TEST(TsharkCrossCheck, ConfigurationSetsAgree) {
  const auto python = findProgram("python3");
  const auto tshark = findProgram("tshark");
  if (!python) POLLWICK_SKIP_FOR_WANT("python3 is not installed; the cross-check with Wireshark's dissector needs it.");
  if (!tshark) POLLWICK_SKIP_FOR_WANT("tshark (Wireshark) is not installed; the cross-check needs it.");

  std::vector<Sample> samples{
      // A CDC ACM function behind an association, its functional descriptors,
      // a data interface with bulk endpoints and an isochronous endpoint with
      // a SuperSpeed companion.
      {"configuration", 0,
       *Hex::parse("09 02 58 00 02 01 04 C0 FA"
                   " 08 0B 00 02 02 02 01 05"
                   " 09 04 00 00 01 02 02 01 00"
                   " 05 24 00 10 01  05 24 01 00 01  04 24 02 02  05 24 06 00 01"
                   " 07 05 81 03 10 00 10"
                   " 09 04 01 00 03 0A 00 00 00"
                   " 07 05 02 02 00 02 00"
                   " 07 05 82 02 40 00 00"
                   " 07 05 83 05 00 14 01  06 30 0F 00 00 04")},
      // A DFU runtime interface next to a vendor interface with two alternate settings.
      {"configuration", 0,
       *Hex::parse("09 02 3B 00 02 02 00 A0 01"
                   " 09 04 00 00 02 FF 42 01 06"
                   " 07 05 01 02 40 00 00  07 05 81 02 40 00 00"
                   " 09 04 00 01 00 FF 42 01 06"
                   " 09 04 01 00 00 FE 01 01 00"
                   " 09 21 0B FF 00 00 04 10 01")},
  };
  addRecordedConfigurations(samples);

  struct Column {
    std::string tsharkField;
    std::vector<DescriptorKind> kinds;  // the descriptors that carry it, in buffer order
    std::string ourField;
  };
  using K = DescriptorKind;
  const std::vector<Column> columns{
      {"usb.wTotalLength", {K::configuration}, "wTotalLength"},
      {"usb.bNumInterfaces", {K::configuration}, "bNumInterfaces"},
      {"usb.bConfigurationValue", {K::configuration}, "bConfigurationValue"},
      {"usb.iConfiguration", {K::configuration}, "iConfiguration"},
      {"usb.configuration.bmAttributes", {K::configuration}, "bmAttributes"},
      {"usb.bMaxPower", {K::configuration}, "bMaxPower"},
      {"usb.bFirstInterface", {K::interfaceAssociation}, "bFirstInterface"},
      {"usb.bInterfaceCount", {K::interfaceAssociation}, "bInterfaceCount"},
      {"usb.bFunctionClass", {K::interfaceAssociation}, "bFunctionClass"},
      {"usb.bFunctionSubClass", {K::interfaceAssociation}, "bFunctionSubClass"},
      {"usb.bFunctionProtocol", {K::interfaceAssociation}, "bFunctionProtocol"},
      {"usb.iFunction", {K::interfaceAssociation}, "iFunction"},
      {"usb.bInterfaceNumber", {K::interface}, "bInterfaceNumber"},
      {"usb.bAlternateSetting", {K::interface}, "bAlternateSetting"},
      {"usb.bNumEndpoints", {K::interface}, "bNumEndpoints"},
      {"usb.bInterfaceClass", {K::interface}, "bInterfaceClass"},
      {"usb.bInterfaceSubClass", {K::interface}, "bInterfaceSubClass"},
      {"usb.bInterfaceProtocol", {K::interface}, "bInterfaceProtocol"},
      {"usb.iInterface", {K::interface}, "iInterface"},
      {"usb.bEndpointAddress", {K::endpoint}, "bEndpointAddress"},
      {"usb.bmAttributes", {K::endpoint, K::superSpeedEndpointCompanion}, "bmAttributes"},
      {"usb.wMaxPacketSize", {K::endpoint}, "wMaxPacketSize"},
      {"usb.bInterval", {K::endpoint}, "bInterval"},
      {"usb.bMaxBurst", {K::superSpeedEndpointCompanion}, "bMaxBurst"},
      {"usb.wBytesPerInterval", {K::superSpeedEndpointCompanion}, "wBytesPerInterval"},
  };
  std::vector<std::string> fields;
  for (const auto& c : columns) fields.push_back(c.tsharkField);
  const auto rows = readWithTshark(*python, *tshark, samples, fields);
  ASSERT_EQ(rows.size(), samples.size());

  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(Hex::string(samples[i].bytes, " "));
    const DescriptorAnalysis analysis = DescriptorParser::parse(samples[i].bytes, DescriptorBufferKind::configuration);
    const auto& walked = analysis.descriptors;
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_TRUE(analysis.allIssues().empty());
    std::vector<const ParsedDescriptor*> descriptors;
    inPreOrder(walked[0], descriptors);

    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Column& column = columns[k];
      SCOPED_TRACE(column.tsharkField);
      std::vector<std::uint64_t> ours;
      for (const ParsedDescriptor* d : descriptors) {
        if (std::find(column.kinds.begin(), column.kinds.end(), d->kind) == column.kinds.end()) continue;
        const auto value = d->fieldValue(column.ourField);
        ASSERT_TRUE(value) << d->name;
        ours.push_back(*value);
      }
      std::vector<std::uint64_t> theirs;
      if (!rows[i][k].empty()) {
        for (const auto& text : split(rows[i][k], ',')) theirs.push_back(number(text));
      }
      EXPECT_EQ(ours, theirs);
    }
  }
}

}  // namespace
}  // namespace pollwick
