#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pollwick/core/data_source.hpp"
#include "pollwick/core/feature_catalog.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {
namespace {

// Words that name a macOS facility or fact; none may reach a Linux user.
const char* const kMacWords[] = {"macOS", "Mac ", "IOKit", "IOUSB", "IOHID", "I/O Registry", "SIP",
                                 "XHC", "Input Monitoring", "Apple", "entitlement", "Keychain",
                                 "⌘", "UsbPowerSink", "kUSB", "System Settings"};

bool namesMacFacility(std::string_view text) {
  for (const char* word : kMacWords) {
    if (text.find(word) != std::string_view::npos) return true;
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

// The placeholder in braces of a text, or nothing.
std::string_view placeholder(std::string_view text) {
  const auto open = text.find('{');
  if (open == std::string_view::npos) return {};
  return text.substr(open, text.find('}', open) - open + 1);
}

TEST(PlatformTexts, TextsWithAPlaceholderKeepItAndFillOnlyIt) {
  for (const auto& a : PlatformTexts::all()) {
    // Linux may add a value (a udev rule) where the designed text has none.
    const std::string_view p = placeholder(a.onLinux);
    if (!placeholder(a.designed).empty()) {
      EXPECT_EQ(placeholder(a.designed), p) << a.onLinux;
    }
    if (p.empty()) {
      EXPECT_EQ(PlatformTexts::fill(a.key, "x{y}"), a.onLinux);
      continue;
    }
    // One placeholder only: the filled text holds no other brace.
    const std::string filled = PlatformTexts::fill(a.key, "VALUE");
    EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << filled;
    EXPECT_NE(filled.find("VALUE"), std::string::npos);
  }
  EXPECT_EQ(PlatformTexts::fill(PlatformTexts::Key::captureConnectedRegistered, "usb_device {x}"),
            "Registered by the kernel (usb_device {x}).");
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
