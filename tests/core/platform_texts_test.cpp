#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/data_source.hpp"
#include "pollwick/core/feature_catalog.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {
namespace {

// Words that name a macOS facility or fact; none may reach a Linux user.
const char* const kMacWords[] = {"macOS", "Mac ", "IOKit", "IOUSB", "IOHID", "I/O Registry", "SIP",
                                 "XHC", "Input Monitoring", "Apple", "entitlement", "Keychain",
                                 "⌘", "UsbPowerSink", "kUSB", "Bonjour", "System Settings", "Finder",
                                 "AirDrop", "iCloud", "PencilKit", "PKCanvasView", "iPadOS",
                                 // the I/O Registry's identifiers of a device and its place
                                 "Location ID", "Registry Entry ID", "Registry ID"};

bool namesMacFacility(std::string_view text) {
  // The tablet edition's pen keeps its name: drawings come from it.
  std::string rest(text);
  for (auto at = rest.find("Apple Pencil"); at != std::string::npos; at = rest.find("Apple Pencil")) {
    rest.erase(at, std::string_view("Apple Pencil").size());
  }
  for (const char* word : kMacWords) {
    if (rest.find(word) != std::string::npos) return true;
  }
  return false;
}

TEST(PlatformTexts, EveryAdaptationReplacesAMacFactWithALinuxText) {
  std::set<std::string_view> designed;
  std::size_t linuxOnly = 0;
  for (const auto& a : PlatformTexts::all()) {
    EXPECT_FALSE(namesMacFacility(a.onLinux)) << a.onLinux;
    EXPECT_FALSE(a.onLinux.empty());
    EXPECT_EQ(PlatformTexts::text(a.key), a.onLinux);
    if (a.designed.empty()) {  // a check only Linux makes
      ++linuxOnly;
      continue;
    }
    EXPECT_TRUE(namesMacFacility(a.designed) || a.designed.find("Mac") != std::string_view::npos) << a.designed;
    EXPECT_NE(a.designed, a.onLinux);
    EXPECT_TRUE(designed.insert(a.designed).second) << "listed twice: " << a.designed;
  }
  EXPECT_EQ(linuxOnly, 5u);  // the USB device node's texts
}

// The placeholders in braces of a text, in order.
std::vector<std::string_view> placeholders(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    out.push_back(text.substr(open, text.find('}', open) - open + 1));
  }
  return out;
}

TEST(PlatformTexts, TextsWithPlaceholdersKeepThemAndFillOnlyThem) {
  for (const auto& a : PlatformTexts::all()) {
    // Linux may add a value (a udev rule) where the designed text has none.
    const auto p = placeholders(a.onLinux);
    if (!placeholders(a.designed).empty()) {
      EXPECT_EQ(placeholders(a.designed), p) << a.onLinux;
    }
    if (p.empty()) {
      EXPECT_EQ(PlatformTexts::fill(a.key, "x{y}"), a.onLinux);
      continue;
    }
    if (p.size() == 1) {
      // The filled text holds no other brace.
      const std::string filled = PlatformTexts::fill(a.key, "VALUE");
      EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << filled;
      EXPECT_NE(filled.find("VALUE"), std::string::npos);
      continue;
    }
    // Each named placeholder takes its own value, braces in values and all.
    std::vector<std::pair<std::string_view, std::string_view>> values;
    std::string expected(a.onLinux);
    for (const auto name : p) {
      values.emplace_back(name.substr(1, name.size() - 2), "<{v}>");
      expected.replace(expected.find(name), name.size(), "<{v}>");
    }
    ASSERT_EQ(values.size(), 2u) << a.onLinux;
    EXPECT_EQ(PlatformTexts::fill(a.key, {values[0], values[1]}), expected);
  }
  EXPECT_EQ(PlatformTexts::fill(PlatformTexts::Key::captureConnectedRegistered, "usb_device {x}"),
            "Registered by the kernel (usb_device {x}).");
}

// The Remote Lab's host is a computer: its texts say "computer" wherever
// the design says "Mac", and nothing else changes; the iPad keeps its name.
TEST(PlatformTexts, TheRemoteLabNamesItsHostAComputer) {
  std::size_t hostTexts = 0;
  for (const auto& a : PlatformTexts::all()) {
    if (!PlatformTexts::namesRemoteHost(a.key)) continue;
    ++hostTexts;
    std::string expected(a.designed);
    for (auto at = expected.find("Mac"); at != std::string::npos; at = expected.find("Mac", at)) {
      expected.replace(at, 3, "computer");
    }
    EXPECT_EQ(a.onLinux, expected);
  }
  EXPECT_NE(hostTexts, 0u);
  EXPECT_EQ(PlatformTexts::fill(PlatformTexts::Key::remotePermissionRefusal,
                                {{"required", "Verified Command Execution"}, {"granted", "View Only"}}),
            "This needs Verified Command Execution. The computer granted View Only.");
  EXPECT_EQ(PlatformTexts::text(PlatformTexts::Key::remoteStoppedByPermission),
            "Stopped: this iPad's permission on the computer changed.");
  EXPECT_EQ(PlatformTexts::text(PlatformTexts::Key::remoteLabAdvertised), "Advertised on the local network (mDNS).");
}

TEST(PlatformTexts, NoUserTextOfTheCatalogueOrDataSourcesStatesAMacFact) {
  for (const Feature& f : FeatureCatalog::all()) {
    EXPECT_FALSE(namesMacFacility(f.name)) << f.id << ": " << f.name;
    EXPECT_FALSE(namesMacFacility(f.note)) << f.id << ": " << f.note;
  }
  for (DataSource s : allDataSources) EXPECT_FALSE(namesMacFacility(title(s))) << title(s);
}

}  // namespace
}  // namespace pollwick
