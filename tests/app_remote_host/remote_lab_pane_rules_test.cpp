// What the Remote Lab pane shows, without Qt: the countdown, the code in
// large digits and as a screen reader says it, the invitation the QR code
// carries, the status line, the address lines and the audit table's cells.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"
#include "pollwick/remote_wire/pairing_invitation.hpp"

namespace pollwick::remote_lab_pane_rules_test {

using namespace remote_host;

TEST(RemoteLabPaneRules, TheCountdownTakesTheSecondsLeftUpwards) {
  struct Case {
    double remaining;
    Countdown expected;
  };
  const Case cases[] = {
      {120, {"Expires in 2:00", false}},
      {119.2, {"Expires in 2:00", false}},
      {61, {"Expires in 1:01", false}},
      {60, {"Expires in 1:00", false}},
      {9.5, {"Expires in 0:10", false}},
      {1, {"Expires in 0:01", false}},
      {0.4, {"Expires in 0:01", false}},
      {0, {"Expired", true}},
      {-3, {"Expired", true}},
      {std::numeric_limits<double>::quiet_NaN(), {"Expired", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(countdown(c.remaining), c.expected) << c.remaining;
}

TEST(RemoteLabPaneRules, TheCodeKeepsItsLeadingZeroWithOneSpaceAndIsSpokenDigitByDigit) {
  EXPECT_EQ(codeDisplay("012345"), "012 345");
  EXPECT_EQ(codeDisplay("000000"), "000 000");
  EXPECT_EQ(codeAccessibleName("012345"), "Pairing code 0 1 2 3 4 5");
}

TEST(RemoteLabPaneRules, TheInvitationIsTheURLWithTheStoredFingerprint) {
  const std::string fingerprint = "0123456789abcdef0123456789abcdef";
  const PairingInvitation invitation{"192.168.1.5", 52345, fingerprint, "012345"};
  EXPECT_EQ(invitation.url(), "pollwick-lab://pair?v=1&h=192.168.1.5&p=52345&fp=" + fingerprint + "&c=012345");
}

TEST(RemoteLabPaneRules, TheStatusFollowsTheServerState) {
  EXPECT_EQ(serverStatus(RemoteLabServerState::running(52345)),
            (ServerStatus{StatusTint::green, "On, listening on port 52345"}));
  EXPECT_EQ(serverStatus(RemoteLabServerState::failed("The port is in use.")),
            (ServerStatus{StatusTint::red, "Failed: The port is in use."}));
  EXPECT_EQ(serverStatus(RemoteLabServerState::starting()), (ServerStatus{StatusTint::yellow, "Starting\u2026"}));
  EXPECT_EQ(serverStatus(RemoteLabServerState::stopped()), (ServerStatus{StatusTint::secondary, "Off"}));
}

TEST(RemoteLabPaneRules, AddressesCarryThePortOnlyWhileTheServerRuns) {
  const std::vector<AddressEntry> addresses{{"eth0", "192.168.1.5"}, {"eth0", "fd00::2"}, {"wlan0", "10.0.0.7"}};
  // An IPv6 address is bracketed before its port, as a client dials it.
  EXPECT_EQ(addressLines(addresses, RemoteLabServerState::running(47800)),
            (std::vector<AddressLine>{
                {"192.168.1.5:47800", "(eth0)"}, {"[fd00::2]:47800", "(eth0)"}, {"10.0.0.7:47800", "(wlan0)"}}));
  for (const auto& state : {RemoteLabServerState::stopped(), RemoteLabServerState::starting(),
                            RemoteLabServerState::failed("gone")}) {
    EXPECT_EQ(addressLines(addresses, state),
              (std::vector<AddressLine>{{"192.168.1.5", "(eth0)"}, {"fd00::2", "(eth0)"}, {"10.0.0.7", "(wlan0)"}}))
        << state.description();
  }
  EXPECT_TRUE(addressLines({}, RemoteLabServerState::running(47800)).empty());
}

TEST(RemoteLabPaneRules, RowTexts) {
  EXPECT_EQ(droppedEventsText(0), "");
  EXPECT_EQ(droppedEventsText(37), "37 events not delivered (the iPad fell behind)");
  EXPECT_EQ(removePairingQuestion("Ada's iPad"), "Remove the pairing with Ada's iPad?");
  EXPECT_EQ(pairedDetailText("0123456789abcdef0123456789abcdef", "17/12/2026 09:30"),
            "Key 0123 4567 89AB CDEF 0123 4567 89AB CDEF \u00b7 paired 17/12/2026 09:30");
  EXPECT_EQ(connectedDetailText("192.168.1.30", "09:30"), "192.168.1.30 \u00b7 connected at 09:30");
  EXPECT_EQ(auditCountText(0), "0 entries");
  EXPECT_EQ(auditCountText(1), "1 entry");
  EXPECT_EQ(auditCountText(2), "2 entries");
}

TEST(RemoteLabPaneRules, AuditCellsShowTheGrantedLevelOrADashAndTheResultInItsColour) {
  AuditEntry entry;
  entry.client = "Pad <b>";
  entry.request = "Send command";
  entry.detail = "Line one\tand <i>more</i>";
  struct Case {
    AuditResult result;
    const char* title;
    AuditTint tint;
  };
  const Case cases[] = {{AuditResult::allowed, "Allowed", AuditTint::green},
                        {AuditResult::refused, "Refused", AuditTint::orange},
                        {AuditResult::failed, "Failed", AuditTint::red},
                        {AuditResult::info, "Info", AuditTint::secondary}};
  for (const Case& c : cases) {
    entry.result = c.result;
    const AuditCells cells = auditCells(entry);
    EXPECT_EQ(cells.result, c.title);
    EXPECT_EQ(cells.resultTint, c.tint);
  }
  EXPECT_EQ(auditCells(entry).permission, "\u2014");
  entry.granted = PermissionLevel::verifiedCommandExecution;
  const AuditCells cells = auditCells(entry);
  EXPECT_EQ(cells.permission, "Verified Command Execution");
  // Values from the log pass unchanged.
  EXPECT_EQ(cells.client, "Pad <b>");
  EXPECT_EQ(cells.detail, "Line one\tand <i>more</i>");
  EXPECT_EQ(cells.request, "Send command");
}

}  // namespace pollwick::remote_lab_pane_rules_test
