#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/profiles/command_sending.hpp"
#include "test_ids.hpp"

namespace pollwick {
namespace {

using ::pollwick::testing::fixedUUID;

CommandResult minimalResult() {
  return CommandResult{.id = fixedUUID(1),
                       .commandID = fixedUUID(2),
                       .commandName = "LED on",
                       .date = *parseISO8601("2026-11-27T09:30:00Z"),
                       .status = CompletionStatus::success,
                       .message = "Sent.",
                       .sentBytes = {0x01, 0xFF}};
}

TEST(CommandResultTest, PassedNeedsSuccessAndNoMismatch) {
  CommandResult r = minimalResult();
  EXPECT_TRUE(r.passed());
  r.responseMatched = true;
  EXPECT_TRUE(r.passed());
  r.responseMatched = false;
  EXPECT_FALSE(r.passed());
  for (const std::optional<bool> matched : {std::optional<bool>(), std::optional<bool>(true)}) {
    r.responseMatched = matched;
    r.status = CompletionStatus::timeout;
    EXPECT_FALSE(r.passed());
  }
}

TEST(CommandResultTest, JSONLeavesOutAbsentMembersAndReadsBackEqual) {
  const CommandResult minimal = minimalResult();
  for (const DateForm form : {DateForm::iso8601, DateForm::secondsSinceReferenceDate}) {
    const json::Value written = json::parse(json::write(minimal.toJSON(form)));
    EXPECT_EQ(written.size(), 7u);
    for (const char* key : {"statusCode", "response", "responseMatched", "duration"}) {
      EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_EQ(CommandResult::fromJSON(json::In(written), form), minimal);
  }
  EXPECT_EQ(minimal.toJSON(DateForm::iso8601)["date"], "2026-11-27T09:30:00Z");
  EXPECT_EQ(minimal.toJSON(DateForm::iso8601)["status"], "success");

  CommandResult full = minimal;
  full.status = CompletionStatus::stall;
  full.statusCode = -536870212;
  full.response = Bytes{};
  full.responseMatched = false;
  full.duration = 0.0125;
  full.date.sinceReferenceDate += 0.5;
  const json::Value written = json::parse(json::write(full.toJSON(DateForm::secondsSinceReferenceDate)));
  EXPECT_EQ(written["statusCode"], -536870212);
  EXPECT_EQ(written["response"], json::Value::array());
  EXPECT_EQ(CommandResult::fromJSON(json::In(written), DateForm::secondsSinceReferenceDate), full);
  EXPECT_EQ(hashValue(full), hashValue(CommandResult::fromJSON(json::In(written), DateForm::secondsSinceReferenceDate)));
  EXPECT_NE(hashValue(full), hashValue(minimal));

  for (const char* required : {"id", "commandID", "commandName", "date", "status", "message", "sentBytes"}) {
    json::Value broken = minimal.toJSON(DateForm::iso8601);
    broken.erase(required);
    EXPECT_THROW(CommandResult::fromJSON(json::In(broken), DateForm::iso8601), json::JSONFailure) << required;
  }
  json::Value wrong = minimal.toJSON(DateForm::iso8601);
  wrong["sentBytes"] = {1, 256};
  EXPECT_THROW(CommandResult::fromJSON(json::In(wrong), DateForm::iso8601), json::JSONFailure);
  wrong = minimal.toJSON(DateForm::iso8601);
  wrong["status"] = "ok";
  EXPECT_THROW(CommandResult::fromJSON(json::In(wrong), DateForm::iso8601), json::JSONFailure);
}

TEST(CommandSendErrorTest, Descriptions) {
  EXPECT_EQ(CommandSendError::blocked({"The device must be connected.", "Commands aren't sent to storage devices."})
                .message(),
            "Not sent: The device must be connected. Commands aren't sent to storage devices.");
  EXPECT_EQ(CommandSendError::blocked({}).message(), "Not sent: ");
  EXPECT_EQ(CommandSendError::notReady("The command doesn't name an interface.").message(),
            "The command doesn't name an interface.");
  EXPECT_EQ(CommandSendError::cancelled().message(), "Cancelled.");
  EXPECT_EQ(CommandSendFailure(CommandSendError::cancelled()).what(), std::string("Cancelled."));
  EXPECT_NE(CommandSendError::blocked({}), CommandSendError::cancelled());
  EXPECT_NE(hashValue(CommandSendError::blocked({"a"})), hashValue(CommandSendError::blocked({"b"})));
}

// A sender whose transport readiness the test sets; sending admits the
// command and answers at once.
class FakeSender final : public CommandSending {
 public:
  std::optional<std::string> reason;
  TargetDeviceFacts facts;
  int transfers = 0;

  std::future<CommandResult> send(const CommandDefinition& command, const DeviceProfile& profile,
                                  std::stop_token) override {
    std::promise<CommandResult> promise;
    try {
      admit(command, profile, facts);
      ++transfers;
      promise.set_value(CommandResult{.commandID = command.id, .commandName = command.name, .message = "Sent."});
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
    return promise.get_future();
  }

 protected:
  std::optional<std::string> senderReadiness(const CommandDefinition&) override { return reason; }
};

CommandDefinition sendable() {
  return CommandDefinition{.name = "Read",
                           .vendorID = 1,
                           .productID = 2,
                           .transport = CommandTransport::control({0xC0, 1, 0, 0, 1}),
                           .timeoutMs = 1000,
                           .verification = VerificationStatus::verified};
}

DeviceProfile allowing() {
  DeviceProfile p;
  p.vendorID = 1;
  p.productID = 2;
  p.safety.isBiometricDevice = false;
  p.safety.allowCommands = true;
  return p;
}

CommandSendError sendError(FakeSender& sender, const CommandDefinition& command, const DeviceProfile& profile) {
  try {
    sender.send(command, profile, {}).get();
  } catch (const CommandSendFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "sent";
  return {};
}

TEST(CommandSendingTest, TimeoutsOutsideOneToSixtyThousandMillisecondsAreNotReady) {
  FakeSender sender;
  CommandDefinition command = sendable();
  struct Case {
    std::int64_t timeoutMs;
    std::optional<std::string> readiness;
  };
  const Case cases[] = {
      {0, "The command's timeout (0 ms) must be between 1 and 60000 ms."},
      {-5, "The command's timeout (-5 ms) must be between 1 and 60000 ms."},
      {60001, "The command's timeout (60001 ms) must be between 1 and 60000 ms."},
      {1, std::nullopt},
      {60000, std::nullopt},
  };
  for (const Case& c : cases) {
    command.timeoutMs = c.timeoutMs;
    EXPECT_EQ(sender.readiness(command), c.readiness) << c.timeoutMs;
  }

  // The time-out is named before the sender's own reason.
  sender.reason = "Claim interface 0 first (Live Signal Monitor \u2192 Sources).";
  command.timeoutMs = 0;
  EXPECT_EQ(sender.readiness(command), cases[0].readiness);
  command.timeoutMs = 10;
  EXPECT_EQ(sender.readiness(command), sender.reason);
}

TEST(CommandSendingTest, TheAwaitedAnswersTimeoutIsCheckedLikeTheCommands) {
  FakeSender sender;
  const auto withAnswer = [](CommandTransport transport, std::int64_t answerTimeoutMs) {
    CommandDefinition c = sendable();
    c.transport = std::move(transport);
    c.expectedResponse = ResponseExpectation{.pattern = {0x55}, .timeoutMs = answerTimeoutMs};
    return c;
  };
  const CommandTransport bulk = CommandTransport::bulkOut();
  const CommandTransport controlOut = CommandTransport::control({0x40, 1, 0, 0, 0});
  const CommandTransport controlIn = CommandTransport::control({0xC0, 1, 0, 0, 1});
  const CommandTransport featureRead = CommandTransport::hidGetFeatureReport(1, 8);
  const std::string tooLong =
      "The expected response's timeout (9223372036854775 ms) must be between 1 and 60000 ms.";
  struct Case {
    const char* what;
    CommandDefinition command;
    std::optional<std::string> readiness;
  };
  const Case cases[] = {
      // Waited for in the capture: the platform's range holds.
      {"bulk, beyond nanoseconds", withAnswer(bulk, 9'223'372'036'854'775), tooLong},
      {"control OUT, beyond nanoseconds", withAnswer(controlOut, 9'223'372'036'854'775), tooLong},
      {"interrupt, 0",
       withAnswer(CommandTransport::interruptOut(), 0),
       "The expected response's timeout (0 ms) must be between 1 and 60000 ms."},
      {"HID output, negative",
       withAnswer(CommandTransport::hidOutputReport(1), -1),
       "The expected response's timeout (-1 ms) must be between 1 and 60000 ms."},
      {"bulk, 60001", withAnswer(bulk, 60001),
       "The expected response's timeout (60001 ms) must be between 1 and 60000 ms."},
      {"bulk, 1", withAnswer(bulk, 1), std::nullopt},
      {"bulk, 60000", withAnswer(bulk, 60000), std::nullopt},
      // The answer comes back with the transfer: its time-out is never used.
      {"control IN", withAnswer(controlIn, 9'223'372'036'854'775), std::nullopt},
      {"feature-report read", withAnswer(featureRead, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandSending::waitsForAnswer(c.command),
              c.command.transport != controlIn && c.command.transport != featureRead)
        << c.what;
    EXPECT_EQ(sender.readiness(c.command), c.readiness) << c.what;
  }

  // The command's own time-out is named first.
  CommandDefinition both = withAnswer(bulk, 0);
  both.timeoutMs = 0;
  EXPECT_EQ(sender.readiness(both), "The command's timeout (0 ms) must be between 1 and 60000 ms.");
  // Without an expectation nothing is waited for.
  both.timeoutMs = 1000;
  both.expectedResponse.reset();
  EXPECT_FALSE(CommandSending::waitsForAnswer(both));
  EXPECT_EQ(sender.readiness(both), std::nullopt);
}

TEST(CommandSendingTest, AdmissionRunsTheGateBeforeReadiness) {
  FakeSender sender;
  sender.facts.vendorID = 1;
  sender.facts.productID = 2;
  sender.facts.isConnected = true;
  sender.reason = "Start the HID listener for this device first (Live Signal Monitor \u2192 Sources).";
  CommandDefinition command = sendable();
  command.timeoutMs = 0;

  // Gate refusals come first, whatever readiness says.
  sender.facts.isConnected = false;
  EXPECT_EQ(sendError(sender, command, allowing()), CommandSendError::blocked({"The device must be connected."}));
  sender.facts.isConnected = true;
  EXPECT_EQ(sendError(sender, command, allowing()),
            CommandSendError::notReady("The command's timeout (0 ms) must be between 1 and 60000 ms."));
  command.timeoutMs = 1000;
  EXPECT_EQ(sendError(sender, command, allowing()), CommandSendError::notReady(*sender.reason));
  EXPECT_EQ(sender.transfers, 0);

  sender.reason.reset();
  EXPECT_EQ(sender.send(command, allowing(), {}).get().message, "Sent.");
  EXPECT_EQ(sender.transfers, 1);
}

TEST(RateLimiterTest, WaitsTheIntervalFromTheLastSend) {
  RateLimiter limiter;
  EXPECT_EQ(limiter.remainingWait("dev", 250, 10.0), 0);
  limiter.record("dev", 10.0);
  EXPECT_NEAR(limiter.remainingWait("dev", 250, 10.1), 0.15, 1e-9);
  EXPECT_EQ(limiter.remainingWait("dev", 250, 10.3), 0);
  EXPECT_EQ(limiter.remainingWait("dev", 0, 10.0), 0);
  EXPECT_EQ(limiter.remainingWait("dev", -500, 10.0), 0);
  EXPECT_EQ(limiter.remainingWait("other", 250, 10.1), 0);

  limiter.record("other", 5.0);
  limiter.record("dev", 20.0);
  EXPECT_EQ(limiter.lastSent, (std::map<std::string, double, std::less<>>{{"dev", 20.0}, {"other", 5.0}}));
  limiter.record("dev", 1.0);  // replaced, even by an earlier time
  EXPECT_EQ(limiter.lastSent.at("dev"), 1.0);
}

TEST(SharedRateLimiterTest, OneGrantedSendPerKeyAtATime) {
  SharedRateLimiter limiter;
  SharedRateLimiter::Reservation first = limiter.reserve("dev", 250, 10.0);
  EXPECT_TRUE(first.granted());
  EXPECT_EQ(first.wait(), 0);

  // While the first is under way, a second caller is told to ask again; other
  // keys and profiles without an interval are not held up.
  SharedRateLimiter::Reservation second = limiter.reserve("dev", 250, 10.0);
  EXPECT_FALSE(second.granted());
  EXPECT_DOUBLE_EQ(second.wait(), 0.25);
  EXPECT_TRUE(limiter.reserve("other", 250, 10.0).granted());
  EXPECT_TRUE(limiter.reserve("dev", 0, 10.0).granted());

  first.record(10.05);
  second = limiter.reserve("dev", 250, 10.25);
  EXPECT_TRUE(second.granted());
  EXPECT_NEAR(second.wait(), 0.05, 1e-9);  // measured from the end of the first
  first.record(99.0);                       // a second record does nothing
  EXPECT_EQ(limiter.snapshot().lastSent.at("dev"), 10.05);

  // A granted send given up frees the key without counting as a send.
  { SharedRateLimiter::Reservation dropped = std::move(second); }
  const SharedRateLimiter::Reservation third = limiter.reserve("dev", 250, 10.2);
  EXPECT_TRUE(third.granted());
  EXPECT_NEAR(third.wait(), 0.1, 1e-9);

  // A record never moves the last send back.
  SharedRateLimiter other;
  SharedRateLimiter::Reservation late = other.reserve("dev", 0, 5.0);
  SharedRateLimiter::Reservation early = other.reserve("dev", 0, 5.0);
  late.record(6.0);
  early.record(5.5);
  EXPECT_EQ(other.snapshot().lastSent.at("dev"), 6.0);
}

}  // namespace
}  // namespace pollwick
