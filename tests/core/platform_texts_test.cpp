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
                                 "XHC", "Input Monitoring", "Apple"};

bool namesMacFacility(std::string_view text) {
  for (const char* word : kMacWords) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

TEST(PlatformTexts, EveryAdaptationReplacesAMacFactWithALinuxText) {
  std::set<std::string_view> designed;
  for (const auto& a : PlatformTexts::all()) {
    EXPECT_TRUE(namesMacFacility(a.designed) || a.designed.find("Mac") != std::string_view::npos) << a.designed;
    EXPECT_FALSE(namesMacFacility(a.onLinux)) << a.onLinux;
    EXPECT_NE(a.designed, a.onLinux);
    EXPECT_EQ(PlatformTexts::text(a.key), a.onLinux);
    EXPECT_TRUE(designed.insert(a.designed).second) << "listed twice: " << a.designed;
  }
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
