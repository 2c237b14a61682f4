#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/profiles/command_vocabulary.hpp"

namespace pollwick {
namespace {

TEST(CommandVocabularyTest, VerificationStatusesInOrderWithTitlesAndSending) {
  struct Row {
    VerificationStatus status;
    const char* raw;
    const char* title;
    bool allowsSending;
  };
  const Row rows[] = {
      {VerificationStatus::observed, "observed", "Observed", false},
      {VerificationStatus::candidate, "candidate", "Candidate", false},
      {VerificationStatus::documented, "documented", "Documented", true},
      {VerificationStatus::verified, "verified", "Verified", true},
      {VerificationStatus::rejected, "rejected", "Rejected", false},
  };
  ASSERT_EQ(allVerificationStatuses().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(allVerificationStatuses()[i], rows[i].status);
    EXPECT_EQ(rawValue(rows[i].status), rows[i].raw);
    EXPECT_EQ(title(rows[i].status), rows[i].title);
    EXPECT_EQ(allowsSending(rows[i].status), rows[i].allowsSending);
    EXPECT_EQ(verificationStatusFromRaw(rows[i].raw), rows[i].status);
  }
  // Rejected sorts last, yet it is never sent: the order decides nothing.
  EXPECT_GT(VerificationStatus::rejected, VerificationStatus::verified);
  EXPECT_FALSE(allowsSending(VerificationStatus::rejected));
  EXPECT_LT(VerificationStatus::observed, VerificationStatus::candidate);
}

TEST(CommandVocabularyTest, SafetyClassesInOrderFromLeastToMostDangerous) {
  struct Row {
    SafetyClass safety;
    const char* raw;
    const char* title;
    bool atMostStateChanging;
  };
  const Row rows[] = {
      {SafetyClass::readOnly, "readOnly", "Read Only", true},
      {SafetyClass::indicator, "indicator", "Indicator", true},
      {SafetyClass::stateChanging, "stateChanging", "State Changing", true},
      {SafetyClass::persistentWrite, "persistentWrite", "Persistent Write", false},
      {SafetyClass::firmware, "firmware", "Firmware", false},
      {SafetyClass::authentication, "authentication", "Authentication", false},
      {SafetyClass::power, "power", "Power", false},
  };
  ASSERT_EQ(allSafetyClasses().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(allSafetyClasses()[i], rows[i].safety);
    EXPECT_EQ(rawValue(rows[i].safety), rows[i].raw);
    EXPECT_EQ(title(rows[i].safety), rows[i].title);
    EXPECT_EQ(atMostStateChanging(rows[i].safety), rows[i].atMostStateChanging);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].safety, rows[i].safety);
    }
  }
}

TEST(CommandVocabularyTest, CategoriesWithSectionTitles) {
  struct Row {
    CommandCategory category;
    const char* raw;
    const char* sectionTitle;
  };
  const Row rows[] = {
      {CommandCategory::led, "led", "LED Commands"},
      {CommandCategory::indicator, "indicator", "Indicator Commands"},
      {CommandCategory::buzzer, "buzzer", "Buzzer Commands"},
      {CommandCategory::sensor, "sensor", "Sensor Commands"},
      {CommandCategory::button, "button", "Button Commands"},
      {CommandCategory::display, "display", "Display Commands"},
      {CommandCategory::gpio, "gpio", "GPIO Commands"},
      {CommandCategory::status, "status", "Status Commands"},
      {CommandCategory::diagnostic, "diagnostic", "Diagnostic Commands"},
      {CommandCategory::other, "other", "Other Commands"},
      {CommandCategory::illumination, "illumination", "Sensor Illumination"},
  };
  ASSERT_EQ(allCommandCategories().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(allCommandCategories()[i], rows[i].category);
    EXPECT_EQ(rawValue(rows[i].category), rows[i].raw);
    EXPECT_EQ(sectionTitle(rows[i].category), rows[i].sectionTitle);
  }
  // "indicator" is both a class and a category, stored as the same text.
  EXPECT_EQ(json::toJSON(SafetyClass::indicator), json::toJSON(CommandCategory::indicator));
}

TEST(CommandVocabularyTest, ReadsOnlyTheExactRawValues) {
  const json::Value readOnly = "readOnly";
  EXPECT_EQ(json::readSafetyClass(json::In(readOnly)), SafetyClass::readOnly);
  EXPECT_EQ(json::toJSON(SafetyClass::readOnly), readOnly);

  for (const char* text : {"ReadOnly", "readonly", "read only", "read_only", " readOnly", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(safetyClassFromRaw(text));
    const json::Value value = text;
    EXPECT_THROW(json::readSafetyClass(json::In(value)), json::JSONFailure);
  }
  EXPECT_FALSE(verificationStatusFromRaw("Verified"));
  EXPECT_FALSE(commandCategoryFromRaw("LED"));

  const json::Value number = 1;
  EXPECT_THROW(json::readVerificationStatus(json::In(number)), json::JSONFailure);
  const json::Value category = "illumination";
  EXPECT_EQ(json::readCommandCategory(json::In(category)), CommandCategory::illumination);
}

}  // namespace
}  // namespace pollwick
