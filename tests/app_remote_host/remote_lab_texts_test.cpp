// The host's small rules and texts: the computer's name, the role word in
// what it says of permission levels, the console lines.

#include <gtest/gtest.h>

#include <string>

#include "pollwick/app_remote_host/remote_lab_texts.hpp"

namespace pollwick::remote_lab_texts_test {

TEST(RemoteLabTexts, TheComputerIsNamedByItsPrettyNameElseItsHostName) {
  struct Case {
    const char* machineInfo;
    const char* expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Bench\n", "Bench"},
      {"CHASSIS=desktop\nPRETTY_HOSTNAME=\"Lab \\\"A\\\" bench\"\nDEPLOYMENT=lab\n", "Lab \"A\" bench"},
      {"PRETTY_HOSTNAME='Ada''s'\n", "Adas"},
      {"  PRETTY_HOSTNAME=Spaced  \n", "Spaced"},
      {"PRETTY_HOSTNAME=\"\"\n", "lab-42"},
      {"PRETTY_HOSTNAME=\"   \"\n", "lab-42"},
      {"ICON_NAME=computer\n", "lab-42"},
      {"", "lab-42"},
      // Kept to one line, whatever the file holds.
      {"PRETTY_HOSTNAME=\"two\\\rlines\"", "two\xEF\xBF\xBDlines"},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_host::computerNameFrom(c.machineInfo, "lab-42"), c.expected) << c.machineInfo;
}

TEST(RemoteLabTexts, WhatTheLevelsAllowNamesThisComputer) {
  EXPECT_EQ(remote_host::permissionExplanation(PermissionLevel::viewOnly),
            "Device list, cached descriptors, the live transfer stream, statistics, and downloading this computer's "
            "files. Nothing is sent to a device and nothing on this computer changes.");
  EXPECT_EQ(remote_host::permissionExplanation(PermissionLevel::testAutomation),
            "Also: run this computer's test sequences (you confirm each run) and add device profiles to this "
            "computer's library. Imported commands lose their Verified status until checked on this computer.");
  for (const PermissionLevel level : allPermissionLevels()) {
    EXPECT_EQ(remote_host::permissionExplanation(level).find("Mac"), std::string_view::npos);
  }
  EXPECT_EQ(remote_host::permissionTitle(PermissionLevel::verifiedCommandExecution), "Verified Command Execution");
  EXPECT_EQ(remote_host::auditResultTitle(AuditResult::refused), "Refused");
  EXPECT_EQ(remote_host::moreRequestsText(2), "2 more requests are waiting.");
  EXPECT_EQ(remote_host::moreRequestsText(1), "1 more request is waiting.");
}

}  // namespace pollwick::remote_lab_texts_test
