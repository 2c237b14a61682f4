// Requests that wait for the user's consent: answered once by the first of
// the allow button, "Don't Allow", two minutes, the client leaving and the
// Remote Lab turned off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote_host_world.hpp"

namespace pollwick::approvals_test {

using remote_host_world::FakeAttention;
using remote_host_world::Level;
using remote_host_world::World;

const std::string clientA(32, 'a');
const std::string clientB(32, 'b');

// Asks in the client's name; the answers land in `answers` in order.
void ask(World& w, const std::string& title, const std::string& fingerprint, std::vector<std::string>& answers) {
  w.host->ask(title, "Pollwick claims the interface.", {}, "Allow", fingerprint,
              [&answers, title](bool yes) { answers.push_back(title + (yes ? " yes" : " no")); });
}

// Asked for a request that needs `needs`.
void ask(World& w, const std::string& title, const std::string& fingerprint, PermissionLevel needs,
         std::vector<std::string>& answers) {
  w.host->ask(title, "Pollwick runs the sequence.", {}, "Allow", fingerprint, needs,
              [&answers, title](bool yes) { answers.push_back(title + (yes ? " yes" : " no")); });
}

std::vector<std::string> titles(World& w) {
  std::vector<std::string> out;
  for (const RemoteApproval& a : w.host->approvals()) out.push_back(a.title);
  return out;
}

TEST(RemoteLabApprovals, TheFirstAnswerCountsAndNothingLaterChangesIt) {
  World w;
  std::vector<std::string> answers;
  ask(w, "Pad asks to claim Keys", clientA, answers);
  // Said on the console and to the desktop before it is listed.
  EXPECT_EQ(w.console(), (std::vector<std::pair<Level, std::string>>{{Level::warning, "Remote Lab: Pad asks to claim Keys"}}));
  EXPECT_EQ(w.attention->requests, std::vector<Attention::Kind>{Attention::Kind::informational});
  ASSERT_EQ(w.host->approvals().size(), 1u);
  EXPECT_EQ(w.host->waitingRequests(), 1u);
  const UUID id = w.host->approvals()[0].id;
  w.host->answerApproval(id, true);
  EXPECT_EQ(answers, std::vector<std::string>{"Pad asks to claim Keys yes"});
  EXPECT_TRUE(w.host->approvals().empty());
  w.host->answerApproval(id, false);  // a late press
  w.advance(std::chrono::seconds(121));  // its timer
  EXPECT_EQ(answers.size(), 1u);
}

TEST(RemoteLabApprovals, ARequestLeftAloneIsRefusedAfterTwoMinutes) {
  World w;
  std::vector<std::string> answers;
  ask(w, "first", clientA, answers);
  w.advance(std::chrono::seconds(60));
  ask(w, "second", clientA, answers);
  w.advance(std::chrono::milliseconds(59'999));
  EXPECT_TRUE(answers.empty());
  w.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(answers, std::vector<std::string>{"first no"});
  EXPECT_EQ(titles(w), std::vector<std::string>{"second"});
  w.advance(std::chrono::seconds(60));
  EXPECT_EQ(answers, (std::vector<std::string>{"first no", "second no"}));
}

TEST(RemoteLabApprovals, AClientLeavingRefusesItsRequestsAndNoOtherOnes) {
  World w;
  std::vector<std::string> answers;
  ask(w, "A1", clientA, answers);
  ask(w, "A2", clientA, answers);
  ask(w, "B1", clientB, answers);
  // One of A's connections ends: requests asked through any of them end.
  bool ended = false;
  w.host->dataSource()->sessionEnded(RemoteRequester{"Pad", clientA, PermissionLevel::viewOnly, false},
                                     [&] { ended = true; });
  w.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(answers, (std::vector<std::string>{"A1 no", "A2 no"}));
  EXPECT_EQ(titles(w), std::vector<std::string>{"B1"});
}

TEST(RemoteLabApprovals, ALoweringWithdrawsTheClientsRequestsAboveItsNewLevel) {
  World w;
  PinnedPeer pad;
  pad.fingerprint = clientA;
  pad.name = "Pad";
  pad.permission = PermissionLevel::testAutomation;
  w.host->paired.set({pad});
  std::vector<std::string> answers;
  ask(w, "A run", clientA, PermissionLevel::testAutomation, answers);
  ask(w, "A claim", clientA, PermissionLevel::captureControl, answers);
  ask(w, "B run", clientB, PermissionLevel::testAutomation, answers);

  w.host->setPermission(PermissionLevel::captureControl, clientA);
  EXPECT_EQ(answers, std::vector<std::string>{"A run no"});
  EXPECT_EQ(titles(w), (std::vector<std::string>{"A claim", "B run"}));
  // Listed below what the request needs: not asked at all.
  const auto lines = w.lines(Level::warning).size();
  ask(w, "A run again", clientA, PermissionLevel::testAutomation, answers);
  EXPECT_EQ(answers, (std::vector<std::string>{"A run no", "A run again no"}));
  EXPECT_EQ(w.lines(Level::warning).size(), lines);

  // A removed pairing withdraws the rest of the client's requests.
  w.host->removePairing(pad);
  EXPECT_EQ(answers, (std::vector<std::string>{"A run no", "A run again no", "A claim no"}));
  EXPECT_EQ(titles(w), std::vector<std::string>{"B run"});
}

TEST(RemoteLabApprovals, TurningTheLabOffRefusesEveryRequest) {
  World w;
  w.startRunning();
  std::vector<std::string> answers;
  ask(w, "A1", clientA, answers);
  ask(w, "B1", clientB, answers);
  w.host->stop();
  EXPECT_EQ(answers, (std::vector<std::string>{"A1 no", "B1 no"}));
  EXPECT_TRUE(w.host->approvals().empty());
  EXPECT_EQ(w.host->waitingRequests(), 0u);
}

}  // namespace pollwick::approvals_test
