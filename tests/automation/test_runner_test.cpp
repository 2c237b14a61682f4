#include "pollwick/automation/test_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "comma_locale.hpp"
#include "runner_fakes.hpp"

namespace pollwick::test_runner_test {

using namespace runner_testing;
using Level = TestLogEntry::Level;
using Code = TestStopReason::Code;
using Outcome = TestRunResult::Outcome;

struct Line {
  Level level;
  std::optional<std::int64_t> stepIndex;
  std::string message;
  friend bool operator==(const Line&, const Line&) = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << rawValue(l.level) << " " << (l.stepIndex ? std::to_string(*l.stepIndex) : "-") << " " << l.message;
}

std::vector<Line> lines(const std::vector<TestLogEntry>& log) {
  std::vector<Line> out;
  for (const TestLogEntry& e : log) out.push_back({e.level, e.stepIndex, e.message});
  return out;
}

const Line started{Level::info, std::nullopt, "Started Blink on Blinker (04A4:005B)."};
const Line finished{Level::pass, std::nullopt, "Finished."};
const Line finishedWithFailures{Level::fail, std::nullopt, "Finished with failures."};

TestStopReason reason(Code code, std::optional<std::int64_t> index = std::nullopt, std::string detail = "") {
  return {code, index, std::move(detail)};
}

TEST(TestRunner, ASequenceWithoutStepsOpensAndFinishesWithoutAnyCheck) {
  Harness h;
  const TestRunResult r = h.run({});
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, finished}));
  EXPECT_EQ(r.outcome, Outcome::passed);
  EXPECT_EQ(r.stopReason, reason(Code::completed));
  EXPECT_EQ(r.sequenceName, "Blink");
  EXPECT_EQ(r.profileName, "Blinker");
  EXPECT_EQ(r.profileRevision, 3);
  EXPECT_EQ(r.deviceLabel, "Blinker (04A4:005B)");
  EXPECT_EQ(h.sunk, r.log);  // the sink took every line, in order
  EXPECT_EQ(h.runner.log(), r.log);
  EXPECT_FALSE(h.runner.isRunning());
  EXPECT_EQ(h.runner.currentStep(), std::nullopt);
  ASSERT_EQ(h.runner.history().entries.size(), 1u);
  EXPECT_EQ(h.runner.history().entries[0].id, r.id);
}

TEST(TestRunner, AnInvalidSequenceWritesEveryMessageAndRunsNothing) {
  Harness h;
  std::vector<TestStep> steps = {commandStep(1, fixedUUID(99)), step(2, TestStep::Wait{-1})};
  const std::vector<std::string> problems = h.inputs(steps).sequence.validate(h.profile);
  ASSERT_EQ(problems.size(), 2u);
  const TestRunResult r = h.run(steps);
  EXPECT_EQ(lines(r.log), (std::vector<Line>{{Level::error, std::nullopt, problems[0]},
                                             {Level::error, std::nullopt, problems[1]}}));
  EXPECT_EQ(r.outcome, Outcome::invalid);
  EXPECT_EQ(r.stopReason, reason(Code::invalidSequence, std::nullopt, problems[0] + " " + problems[1]));
  EXPECT_EQ(h.sender->calls(), 0u);
  EXPECT_EQ(h.connectionChecks, 0u);
  EXPECT_EQ(h.runner.history().entries.size(), 1u);
}

TEST(TestRunner, ASequenceReadFromAFileIsValidatedBeforeAnythingIsSent) {
  Harness h;
  TestRunner::Inputs in = h.inputs({step(1, TestStep::LoopEnd{}), commandStep(2, ledOn)});
  in.sequence = TestSequence::decode(in.sequence.encoded());
  const std::vector<std::string> problems = in.sequence.validate(h.profile);
  ASSERT_FALSE(problems.empty());
  const TestRunResult r = h.runner.run(std::move(in)).get();
  EXPECT_EQ(r.stopReason, reason(Code::invalidSequence, std::nullopt, fmt::format("{}", fmt::join(problems, " "))));
  EXPECT_EQ(h.sender->calls(), 0u);
  EXPECT_EQ(h.connectionChecks, 0u);
}

TEST(TestRunner, AMaximumDurationOfZeroOrLessEndsTheRunBeforeItsFirstStep) {
  for (const std::int64_t seconds : {0, -5}) {
    Harness h;
    const TestRunResult r = h.runner.run(h.inputs({commandStep(1, ledOn)}, true, seconds)).get();
    EXPECT_EQ(lines(r.log), (std::vector<Line>{started, {Level::stop, 0, fmt::format("Run exceeded {} s.", seconds)}}));
    EXPECT_EQ(r.outcome, Outcome::stopped);
    EXPECT_EQ(r.stopReason, reason(Code::maximumDurationExceeded, 0));
    EXPECT_EQ(h.sender->calls(), 0u);
  }
}

TEST(TestRunner, TheMaximumDurationIsCheckedBeforeEachStepNotDuringAWait) {
  Harness h;
  auto run = h.runner.run(h.inputs({step(1, TestStep::Wait{5000}), step(2, TestStep::Marker{"after"})}, true, 2));
  waitUntil([&] { return h.executor->pendingCount() == 1; });
  h.executor->advance(std::chrono::milliseconds{5000});
  const TestRunResult r = run.get();
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, {Level::stop, 1, "Run exceeded 2 s."}}));
  EXPECT_EQ(r.stopReason, reason(Code::maximumDurationExceeded, 1));
  EXPECT_TRUE(h.markers.empty());
  EXPECT_DOUBLE_EQ(r.log[1].time, 5.0);  // measured on the executor's clock
  // The run's own length, on the same clock (the dates are wall-clock ones).
  EXPECT_EQ(r.duration, 5.0);
}

TEST(TestRunner, RepeatsNumberTheirPassesAndInnerRepeatsStartAgainInEachOuterPass) {
  Harness h;
  const TestRunResult r = h.run({step(1, TestStep::LoopStart{2}), step(2, TestStep::LoopStart{2}),
                                 commandStep(3, ledOn), step(4, TestStep::LoopEnd{}), step(5, TestStep::LoopEnd{})});
  const Line send{Level::pass, 2, "LED on: Success. "};
  const Line outer1{Level::info, 0, "Repeat: 1 of 2"}, outer2{Level::info, 0, "Repeat: 2 of 2"};
  const Line inner1{Level::info, 1, "Repeat: 1 of 2"}, inner2{Level::info, 1, "Repeat: 2 of 2"};
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, outer1, inner1, send, inner2, send, outer2, inner1, send, inner2,
                                             send, finished}));
  EXPECT_EQ(r.commandsSent, 4);
  EXPECT_EQ(r.results.size(), 4u);
}

TEST(TestRunner, ARepeatOfAThousandInsideAThousandStopsAtTheStepLimit) {
  Harness h;
  const TestRunResult r = h.run({step(1, TestStep::LoopStart{1000}), step(2, TestStep::LoopStart{1000}),
                                 step(3, TestStep::LoopEnd{}), step(4, TestStep::LoopEnd{})});
  // Each outer pass takes 2002 steps; the 100000th is the 1901st of the
  // 50th pass's inner steps, a loopStart, so its loopEnd is refused.
  EXPECT_EQ(lines({r.log.back()}), (std::vector<Line>{{Level::error, 2, "Too many steps executed."}}));
  EXPECT_EQ(r.outcome, Outcome::stopped);
  EXPECT_EQ(r.stopReason, reason(Code::stepLimitExceeded, 2));
  // Opening line and one line per loopStart taken: 50 outer and 49 * 1000 +
  // 951 inner.
  EXPECT_EQ(r.log.size(), 1u + 50u + 49u * 1000u + 951u + 1u);
}

struct CommandCase {
  const char* name;
  std::vector<SendScript> script;
  std::deque<bool> connected;
  bool stopOnError;
  std::vector<Line> stepLines;  // between the opening line and the end
  Outcome outcome;
  TestStopReason stop;
  std::int64_t sent;
};

SendScript timed(SendScript s, double seconds, std::optional<Bytes> response) {
  s.result.duration = seconds;
  s.result.response = std::move(response);
  return s;
}

TEST(TestRunner, CommandStepEndings) {
  const std::string blocked = "Not sent: The device must be connected. Only Documented or Verified commands are sent.";
  const std::vector<CommandCase> cases = {
      {"device gone before the send", {}, {false}, false, {{Level::error, 0, "Device disconnected."}},
       Outcome::disconnected, reason(Code::deviceDisconnected, 0, "The device wasn't connected before the command was sent."), 0},
      {"passed, with duration and response", {timed(answer(CompletionStatus::success), 0.00431, Bytes{0x06, 0x00})}, {}, true,
       {{Level::pass, 0, "LED on: Success, 4.3 ms response 06 00. "}, finished}, Outcome::passed, reason(Code::completed), 1},
      {"empty response, message", {timed(answer(CompletionStatus::success, true, "Done."), 0, Bytes{})}, {}, true,
       {{Level::pass, 0, "LED on: Success, 0.0 ms response . Done."}, finished}, Outcome::passed, reason(Code::completed), 1},
      {"stall stops the run", {answer(CompletionStatus::stall)}, {}, true, {{Level::fail, 0, "LED on: Stall. "}},
       Outcome::failed, reason(Code::commandFailed, 0, "LED on: Stall"), 1},
      {"stall goes on", {answer(CompletionStatus::stall)}, {}, false, {{Level::fail, 0, "LED on: Stall. "}, finishedWithFailures},
       Outcome::failed, reason(Code::completedWithFailures), 1},
      {"success but mismatched response fails", {answer(CompletionStatus::success, false)}, {}, true,
       {{Level::fail, 0, "LED on: Success. "}}, Outcome::failed, reason(Code::commandFailed, 0, "LED on: Success"), 1},
      {"sender's own timeout is a result", {answer(CompletionStatus::timeout)}, {}, false,
       {{Level::fail, 0, "LED on: Timeout. "}, finishedWithFailures}, Outcome::failed, reason(Code::completedWithFailures), 1},
      {"gate refusal ends the run whatever stopOnError",
       {refuse(CommandSendError::blocked({"The device must be connected.", "Only Documented or Verified commands are sent."}))},
       {}, false, {{Level::error, 0, "LED on: " + blocked}}, Outcome::failed, reason(Code::blockedByGate, 0, blocked), 0},
      {"not ready with the device present stops", {refuse(CommandSendError::notReady("The device is not connected."))}, {}, true,
       {{Level::error, 0, "LED on: The device is not connected."}}, Outcome::failed,
       reason(Code::executorError, 0, "The device is not connected."), 0},
      {"not ready with the device present goes on", {refuse(CommandSendError::notReady("Claim interface 0 first."))}, {}, false,
       {{Level::error, 0, "LED on: Claim interface 0 first."}, finishedWithFailures}, Outcome::failed,
       reason(Code::completedWithFailures), 0},
      {"sender's cancelled error is an executor error", {refuse(CommandSendError::cancelled())}, {}, true,
       {{Level::error, 0, "LED on: Cancelled."}}, Outcome::failed, reason(Code::executorError, 0, "Cancelled."), 0},
      {"failure with the device gone", {failWith("USB pipe broke.")}, {true, false}, false,
       {{Level::error, 0, "LED on: USB pipe broke.. Device disconnected."}}, Outcome::disconnected,
       reason(Code::deviceDisconnected, 0, "USB pipe broke."), 0},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (!c.script.empty()) h.sender = std::make_shared<FakeSender>(c.script);
    h.connected = c.connected;
    TestStep s = commandStep(1, ledOn);
    s.expectedStatus = CompletionStatus::stall;  // plays no part in a command step
    const TestRunResult r = h.run({s}, c.stopOnError);
    std::vector<Line> expected = {started};
    expected.insert(expected.end(), c.stepLines.begin(), c.stepLines.end());
    EXPECT_EQ(lines(r.log), expected);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.stopReason, c.stop);
    EXPECT_EQ(r.commandsSent, c.sent);
    EXPECT_EQ(static_cast<std::int64_t>(r.results.size()), c.sent);
    if (c.connected == std::deque<bool>{false}) {
      EXPECT_EQ(h.sender->calls(), 0u);
    }
  }
}

TEST(TestRunner, AFailedCommandWithoutStopOnErrorLetsTheNextOneRun) {
  Harness h;
  h.sender = std::make_shared<FakeSender>(
      std::vector<SendScript>{answer(CompletionStatus::error), answer(CompletionStatus::success)});
  const TestRunResult r = h.run({commandStep(1, ledOn), commandStep(2, ledOff)}, false);
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, {Level::fail, 0, "LED on: Error. "},
                                             {Level::pass, 1, "LED off: Success. "}, finishedWithFailures}));
  EXPECT_EQ(r.commandsSent, 2);
  EXPECT_EQ(r.results.size(), 2u);
  EXPECT_EQ(h.sender->sent(), (std::vector<std::string>{"LED on", "LED off"}));
}

TEST(TestRunner, CommandDeadlines) {
  struct Case {
    std::int64_t step, command;
    std::optional<std::int64_t> response;
    std::int64_t deadline;
  };
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  for (const Case& c : std::vector<Case>{{250, 5000, 9000, 250},
                                         {0, 500, 2000, 3000},
                                         {0, 2000, 500, 3000},
                                         {0, 0, std::nullopt, 1000},
                                         {0, -40, std::nullopt, 1000},
                                         {-3, -2000, -1500, -500},
                                         {0, big, std::nullopt, big}}) {
    TestStep s = commandStep(1, ledOn, c.step);
    CommandDefinition d = automation_testing::profile().commands[0];
    d.timeoutMs = c.command;
    if (c.response) {
      d.expectedResponse = ResponseExpectation{};
      d.expectedResponse->timeoutMs = *c.response;
    }
    EXPECT_EQ(TestRunner::commandDeadlineMs(s, d), c.deadline) << c.step << " " << c.command;
  }
}

TEST(TestRunner, ASendWithoutResultWithinTheDeadlineEndsTheRunAndItsLateResultIsDropped) {
  Harness h;
  h.profile.commands[0].timeoutMs = 500;
  h.profile.commands[0].expectedResponse = ResponseExpectation{};
  h.profile.commands[0].expectedResponse->timeoutMs = 2000;
  h.sender = std::make_shared<FakeSender>(std::vector<SendScript>{hang(true)});
  auto run = h.runner.run(h.inputs({commandStep(1, ledOn)}, false));
  waitUntil([&] { return h.sender->calls() == 1 && h.executor->pendingCount() == 1; });
  h.executor->advance(std::chrono::milliseconds{2999});
  EXPECT_TRUE(h.runner.isRunning());
  h.executor->advance(std::chrono::milliseconds{1});
  const TestRunResult r = run.get();
  const std::string text =
      "LED on: no result within 3000 ms. The executor was told to cancel; whether the device received the command is "
      "unknown.";
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, {Level::error, 0, text}}));
  EXPECT_EQ(r.stopReason, reason(Code::stepTimeout, 0, text));
  h.sender->releaseAll();
  EXPECT_EQ(r.commandsSent, 0);
  EXPECT_TRUE(h.runner.history().entries.size() == 1 && h.runner.history().entries[0].commandsSent == 0);
}

TEST(TestRunner, WaitsSleepOnTheExecutorsClockAndWriteNothing) {
  Harness h;
  h.executor->settableClock()->set(std::chrono::seconds{40});  // log times count from the run's start
  auto run = h.runner.run(h.inputs({step(1, TestStep::Wait{0}), step(2, TestStep::Wait{1500})}));
  waitUntil([&] { return h.executor->pendingCount() == 1; });
  h.executor->advance(std::chrono::milliseconds{1499});
  EXPECT_TRUE(h.runner.isRunning());
  EXPECT_EQ(h.runner.currentStep(), 1);
  h.executor->advance(std::chrono::milliseconds{1});
  const TestRunResult r = run.get();
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, finished}));
  EXPECT_DOUBLE_EQ(r.log[0].time, 0.0);
  EXPECT_DOUBLE_EQ(r.log[1].time, 1.5);
}

TEST(TestRunner, ConfirmationAnswers) {
  // Texts only as pointers: g++ 12 at -O2 warns that strings of a table of
  // cases may be destroyed uninitialized.
  struct Case {
    FakeOperator::Answer answer;
    bool stopOnError;
    Level level;
    const char* said;  // the logged line: the question, then this
    bool recorded;
    Outcome outcome;
    Code stop;  // confirmationFailed names the step and the logged line
  };
  const std::string q = "Is the LED on?";
  const Case cases[] = {
      {FakeOperator::yes(), true, Level::pass, " Yes.", true, Outcome::passed, Code::completed},
      {FakeOperator::no(), true, Level::fail, " No.", false, Outcome::failed, Code::confirmationFailed},
      {FakeOperator::nothing(), true, Level::fail, " No answer.", false, Outcome::failed, Code::confirmationFailed},
      {FakeOperator::nothing(), false, Level::fail, " No answer.", false, Outcome::failed,
       Code::completedWithFailures},
  };
  for (const Case& c : cases) {
    const std::string line = q + c.said;
    Harness h;
    h.person = std::make_shared<FakeOperator>(std::vector<FakeOperator::Answer>{c.answer});
    const TestRunResult r = h.run({step(1, TestStep::Confirm{q})}, c.stopOnError);
    EXPECT_EQ(r.log.at(1), (TestLogEntry{r.log[1].id, r.log[1].time, 0, c.level, line}));
    EXPECT_EQ(r.confirmations, (std::map<std::string, bool>{{"1: " + q, c.recorded}}));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.stopReason, c.stop == Code::confirmationFailed ? reason(c.stop, 0, line) : reason(c.stop));
  }
}

TEST(TestRunner, ConfirmationTimeLimitsAndRepeatedQuestionsKeepTheNewestAnswer) {
  Harness h;
  h.person = std::make_shared<FakeOperator>(
      std::vector<FakeOperator::Answer>{FakeOperator::yes(), FakeOperator::yes(), FakeOperator::no(), FakeOperator::yes()});
  TestStep limited = step(3, TestStep::Confirm{" On? "});
  limited.timeoutMs = 5000;
  const TestRunResult r = h.run({step(1, TestStep::LoopStart{3}), limited, step(4, TestStep::LoopEnd{}),
                                 step(5, TestStep::Confirm{" On? "})},
                                false);
  const auto asked = h.person->asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], (std::pair<std::string, double>{" On? ", 5.0}));
  EXPECT_EQ(asked[3], (std::pair<std::string, double>{" On? ", 120.0}));
  EXPECT_EQ(r.confirmations, (std::map<std::string, bool>{{"2:  On? ", false}, {"4:  On? ", true}}));
  EXPECT_EQ(r.stopReason, reason(Code::completedWithFailures));
}

TEST(TestRunner, MarkersAndConnectionAssertions) {
  Harness h;
  h.connected = {true, false};
  const TestRunResult r =
      h.run({step(1, TestStep::Marker{"LED ON"}), step(2, TestStep::AssertConnected{}), step(3, TestStep::AssertConnected{}),
             step(4, TestStep::Marker{"never"})},
            false);
  EXPECT_EQ(lines(r.log), (std::vector<Line>{started, {Level::info, 0, "Marker LED ON."}, {Level::pass, 1, "Device connected."},
                                             {Level::error, 2, "Device disconnected."}}));
  EXPECT_EQ(r.outcome, Outcome::disconnected);
  EXPECT_EQ(r.stopReason, reason(Code::deviceDisconnected, 2));
  EXPECT_EQ(h.markers, std::vector<std::string>{"LED ON"});
}

TEST(TestRunner, AssertionsOnTheLastResponse) {
  struct Case {
    const char* name;
    std::optional<SendScript> sent;
    std::optional<CompletionStatus> expected;
    Line line;
  };
  SendScript timedOutMismatch = answer(CompletionStatus::timeout, false);
  timedOutMismatch.result.commandName = "Blink";
  for (const Case& c : std::vector<Case>{
           {"nothing sent", std::nullopt, std::nullopt, {Level::fail, 0, "No command was sent yet."}},
           {"nothing to compare", answer(CompletionStatus::success), std::nullopt,
            {Level::fail, 1, "LED on: the command has no expected response to compare."}},
           {"status met", answer(CompletionStatus::success), CompletionStatus::success,
            {Level::pass, 1, "LED on: status Success."}},
           {"matched", answer(CompletionStatus::stall, true), std::nullopt, {Level::pass, 1, "Response of LED on matches."}},
           {"mismatched", answer(CompletionStatus::success, false), std::nullopt,
            {Level::fail, 1, "LED on: the response doesn't match the expected response."}},
           {"both problems", timedOutMismatch, CompletionStatus::success,
            {Level::fail, 1, "Blink: status is Timeout, expected Success; the response doesn't match the expected response."}},
       }) {
    SCOPED_TRACE(c.name);
    Harness h;
    std::vector<TestStep> steps;
    if (c.sent) {
      h.sender = std::make_shared<FakeSender>(std::vector<SendScript>{*c.sent});
      steps.push_back(commandStep(1, ledOn));
    }
    TestStep a = step(2, TestStep::AssertLastResponse{});
    a.expectedStatus = c.expected;
    steps.push_back(a);
    const TestRunResult r = h.run(steps, false);
    const TestLogEntry& last = r.log.at(r.log.size() - 2);
    EXPECT_EQ((Line{last.level, last.stepIndex, last.message}), c.line);
    EXPECT_EQ(r.stopReason, reason(c.line.level == Level::pass && r.results.size() == 1 && r.results[0].passed()
                                       ? Code::completed
                                       : Code::completedWithFailures));
  }
}

TEST(TestRunner, AFailedAssertionWithStopOnErrorEndsTheRunWithItsMessage) {
  Harness h;
  const TestRunResult r = h.run({step(1, TestStep::AssertLastResponse{}), step(2, TestStep::Marker{"x"})});
  EXPECT_EQ(r.stopReason, reason(Code::assertionFailed, 0, "No command was sent yet."));
  EXPECT_TRUE(h.markers.empty());
}

TEST(TestRunner, AnEmergencyStopWhileIdleDoesNotReachTheNextRun) {
  Harness h;
  h.runner.emergencyStop();
  const TestRunResult r = h.run({commandStep(1, ledOn)});
  EXPECT_EQ(r.outcome, Outcome::passed);
  EXPECT_EQ(h.runner.history().entries.size(), 1u);
  h.runner.clearHistory();
  EXPECT_EQ(h.runner.history(), TestExecutionHistory{});
  EXPECT_EQ(h.runner.log(), r.log);  // the last run's log stays readable
}

TEST(TestRunner, ResultLinesAreLocaleFree) {
  const testing::CommaLocale comma;
  CommandResult r = answer(CompletionStatus::overrun, std::nullopt, "Too long.").result;
  r.duration = 1.25;
  r.response = Bytes{0x01, 0xAB, 0x00};
  const std::string line = TestRunner::resultLine(automation_testing::profile().commands[0], r);
  EXPECT_EQ(line, "LED on: Overrun, 1250.0 ms response 01 AB 00. Too long.");
}

}  // namespace pollwick::test_runner_test
