#include "pollwick/automation/gated_command_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "gate_fixtures.hpp"
#include "runner_fakes.hpp"

namespace pollwick::gated_executor_test {

using runner_testing::FakeSender;

using gate_fixtures::attached;
using gate_fixtures::openProfile;
using gate_fixtures::vendorRead;

struct Gated {
  std::shared_ptr<FakeSender> inner;
  std::atomic<int> factsAsked{0};
  std::optional<TargetDeviceFacts> facts = attached();
  std::shared_ptr<GatedCommandExecutor> gated;

  explicit Gated(std::vector<runner_testing::SendScript> script = {runner_testing::answer(CompletionStatus::success)})
      : inner(std::make_shared<FakeSender>(std::move(script))) {
    gated = std::make_shared<GatedCommandExecutor>(inner, [this] {
      ++factsAsked;
      return facts;
    });
  }

  // The error the send's future throws, or nothing when it gave a result.
  std::optional<CommandSendError> error(const CommandDefinition& c, std::stop_token stop = {}) {
    try {
      gated->send(c, openProfile(), std::move(stop)).get();
    } catch (const CommandSendFailure& f) {
      return f.error;
    }
    return std::nullopt;
  }
};

const CommandSendError notConnected = CommandSendError::notReady("The device is not connected.");

// A command the gate refuses for two reasons with these facts: an observed
// command of a class above the profile's ceiling.
CommandDefinition twiceRefused() {
  CommandDefinition c = vendorRead();
  c.verification = VerificationStatus::observed;
  c.safety = SafetyClass::firmware;
  return c;
}

TEST(GatedCommandExecutor, RefusesWithoutAConnectedDeviceBeforeTheGateAndNeverReachesTheSender) {
  for (const bool stopped : {false, true}) {
    std::stop_source stop;
    if (stopped) stop.request_stop();
    Gated none;
    none.facts.reset();
    EXPECT_EQ(none.error(twiceRefused(), stop.get_token()), notConnected);
    Gated gone;
    gone.facts->isConnected = false;
    EXPECT_EQ(gone.error(vendorRead(), stop.get_token()), notConnected);
    EXPECT_EQ(none.inner->calls() + gone.inner->calls(), 0u);
    EXPECT_EQ(none.factsAsked + gone.factsAsked, 2);
  }
}

TEST(GatedCommandExecutor, AGateRefusalCarriesTheFailedChecksInGateOrderEvenWhenStopped) {
  const CommandGate::Decision decision = CommandGate::evaluate(twiceRefused(), openProfile(), attached());
  ASSERT_EQ(decision.failures().size(), 2u);
  for (const bool stopped : {false, true}) {
    std::stop_source stop;
    if (stopped) stop.request_stop();
    Gated g;
    EXPECT_EQ(g.error(twiceRefused(), stop.get_token()), CommandSendError::blocked(decision.failureMessages()));
    EXPECT_EQ(g.inner->calls(), 0u);
    EXPECT_EQ(g.factsAsked, 1);
  }
}

TEST(GatedCommandExecutor, AStopIsLookedAtOnlyOnceTheGateAllowed) {
  ASSERT_TRUE(CommandGate::evaluate(vendorRead(), openProfile(), attached()).allowed());
  Gated g;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(g.error(vendorRead(), stop.get_token()), CommandSendError::cancelled());
  EXPECT_EQ(g.inner->calls(), 0u);
}

TEST(GatedCommandExecutor, PassesTheInnerSendersResultOrErrorOnUnchanged) {
  Gated stalled({runner_testing::answer(CompletionStatus::stall, false, "Stalled.")});
  const CommandResult r = stalled.gated->send(vendorRead(), openProfile(), {}).get();
  EXPECT_EQ(r, runner_testing::answer(CompletionStatus::stall, false, "Stalled.").result);
  EXPECT_EQ(stalled.inner->sent(), std::vector<std::string>{"Read status"});

  Gated refused({runner_testing::refuse(CommandSendError::notReady("Claim interface 0 first."))});
  EXPECT_EQ(refused.error(vendorRead()), CommandSendError::notReady("Claim interface 0 first."));
  EXPECT_EQ(refused.inner->calls(), 1u);
}

TEST(GatedCommandExecutor, ReadinessIsTheInnerSendersAndAsksForNoFacts) {
  Gated g;
  g.facts.reset();
  EXPECT_EQ(g.gated->readiness(vendorRead()), std::nullopt);
  g.inner->readinessReason = "Start the HID listener for this device first.";
  EXPECT_EQ(g.gated->readiness(vendorRead()), "Start the HID listener for this device first.");
  CommandDefinition zero = vendorRead();
  zero.timeoutMs = 0;
  EXPECT_EQ(g.gated->readiness(zero), CommandSending::timeoutProblem(zero));
  EXPECT_EQ(g.factsAsked, 0);
}

}  // namespace pollwick::gated_executor_test
