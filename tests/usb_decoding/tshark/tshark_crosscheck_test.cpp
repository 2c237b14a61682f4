// Device and string descriptors decoded by Pollwick and by Wireshark's USB
// dissector (tshark) must agree. A Python script wraps the descriptors as
// GET_DESCRIPTOR replies in a usbmon pcap; tshark reads them back field by
// field.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_paths.hpp"

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/device_descriptors.hpp"

namespace pollwick {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A private folder (mode 0700) removed with everything in it at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pollwick-tshark-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs a shell command; gives its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::array<char, 4096> chunk{};
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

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

// Device descriptors and the strings a umockdev recording holds.
void addRecordedDevices(std::vector<Sample>& samples) {
  const fs::path folder = testing::fixturesDir() / "devices";
  if (!fs::is_directory(folder)) {
    // Locally the built-in samples suffice; CI must check the recordings too.
    if (testing::runningInCI()) ADD_FAILURE() << "The shared fixtures are missing at " << folder << " (CI needs them).";
    return;
  }
  // Keyed by a fixed-size array: g++ 12 at -O3 raises a false
  // -Wstringop-overread alarm on std::set<std::vector<std::uint8_t>>.
  std::set<std::array<std::uint8_t, 18>> seenDevices;
  std::set<std::string> seenTexts;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".umockdev") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("H: descriptors=", 0) == 0) {
        auto bytes = Hex::parse(line.substr(15));
        if (bytes && bytes->size() >= 18) {
          std::array<std::uint8_t, 18> device{};
          std::copy_n(bytes->begin(), device.size(), device.begin());
          if (seenDevices.insert(device).second) samples.push_back({"device", 0, Bytes(device.begin(), device.end())});
        }
      }
      for (const char* key : {"A: manufacturer=", "A: product=", "A: serial="}) {
        if (line.rfind(key, 0) != 0) continue;
        std::string text = line.substr(std::string(key).size());
        if (!text.empty() && text.size() < 100 && seenTexts.insert(text).second) {
          samples.push_back({"string", 1 + static_cast<int>(seenTexts.size() % 3), stringDescriptor(text)});
        }
      }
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

TEST(TsharkCrossCheck, DeviceAndStringDescriptorsAgree) {
  const auto python = findProgram("python3");
  const auto tshark = findProgram("tshark");
  if (!python) GTEST_SKIP() << "python3 is not installed; the cross-check with Wireshark's dissector needs it.";
  if (!tshark) GTEST_SKIP() << "tshark (Wireshark) is not installed; the cross-check needs it.";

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

  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty()) << "could not make a temporary folder";
  const fs::path pcap = folder.path() / "descriptors.pcap";
  const fs::path errors = folder.path() / "stderr.txt";

  std::string command = shellQuoted(python->string()) + " " +
                        shellQuoted((testing::sourceDir() / "tests/usb_decoding/tshark/make_descriptor_pcap.py").string()) +
                        " " + shellQuoted(pcap.string());
  for (const Sample& s : samples) command += " " + s.kind + ":" + std::to_string(s.index) + ":" + Hex::string(s.bytes, "");
  command += " 2>" + shellQuoted(errors.string());
  const auto [scriptOutput, scriptStatus] = run(command);
  ASSERT_EQ(scriptStatus, 0) << readFile(errors);

  const std::vector<std::string> fields{
      "usb.bLength",       "usb.bDescriptorType", "usb.bcdUSB",         "usb.bDeviceClass",
      "usb.bDeviceSubClass", "usb.bDeviceProtocol", "usb.bMaxPacketSize0", "usb.idVendor",
      "usb.idProduct",     "usb.bcdDevice",       "usb.iManufacturer",  "usb.iProduct",
      "usb.iSerialNumber", "usb.bNumConfigurations", "usb.wLANGID",      "usb.bString",
  };
  std::string tsharkCommand = "HOME=" + shellQuoted(folder.path().string()) +
                              " XDG_CONFIG_HOME=" + shellQuoted(folder.path().string()) + " " +
                              shellQuoted(tshark->string()) + " -n -r " + shellQuoted(pcap.string()) +
                              " -Y \"usb.urb_type == 'C'\" -T fields -E separator=/t -E occurrence=a"
                              " -E aggregator=,";
  for (const auto& f : fields) tsharkCommand += " -e " + f;
  tsharkCommand += " 2>" + shellQuoted(errors.string());
  const auto [output, status] = run(tsharkCommand);
  ASSERT_EQ(status, 0) << readFile(errors);

  std::vector<std::string> lines = split(output, '\n');
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), samples.size()) << output;

  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& sample = samples[i];
    SCOPED_TRACE(sample.kind + " " + Hex::string(sample.bytes, " "));
    const std::vector<std::string> values = split(lines[i], '\t');
    ASSERT_EQ(values.size(), fields.size()) << lines[i];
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

}  // namespace
}  // namespace pollwick
