#include "pollwick/automation/test_sequence.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "automation_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

using automation_json::Overloaded;

namespace {

using Step = TestStep;
constexpr auto stepKindCases = record::cases(
    record::alternative<Step::Command>(Step::kindNames[0], record::field("_0", &Step::Command::commandID)),
    record::alternative<Step::Wait>(Step::kindNames[1], record::field("milliseconds", &Step::Wait::milliseconds)),
    record::alternative<Step::LoopStart>(Step::kindNames[2], record::field("times", &Step::LoopStart::times)),
    record::alternative<Step::LoopEnd>(Step::kindNames[3]),
    record::alternative<Step::AssertLastResponse>(Step::kindNames[4]),
    record::alternative<Step::AssertConnected>(Step::kindNames[5]),
    record::alternative<Step::Confirm>(Step::kindNames[6], record::field("question", &Step::Confirm::question)),
    record::alternative<Step::Marker>(Step::kindNames[7], record::field("label", &Step::Marker::label)));

constexpr auto stepFields = record::fields(
    record::field("id", &Step::id), record::field("kind", &Step::kind, stepKindCases),
    record::field("timeoutMs", &Step::timeoutMs), record::field("note", &Step::note),
    record::field("expectedStatus", &Step::expectedStatus, record::rawText(&json::readCompletionStatus)));

constexpr auto sequenceFields = record::fields(
    record::field("format", &TestSequence::format), record::field("formatVersion", &TestSequence::formatVersion),
    record::field("id", &TestSequence::id), record::field("name", &TestSequence::name),
    record::field("profileID", &TestSequence::profileID), record::field("steps", &TestSequence::steps),
    record::field("stopOnError", &TestSequence::stopOnError),
    record::field("maximumDurationSeconds", &TestSequence::maximumDurationSeconds));

}  // namespace

// MARK: - Errors

std::string TestSequenceFileError::message() const {
  switch (kind) {
    case Kind::newerFormat:
      return fmt::format("The sequence uses format version {}, which is newer than this version of Pollwick.", version);
    case Kind::notASequence: return "The file isn't a Pollwick test sequence.";
  }
  return {};
}

// MARK: - Steps

TestStep TestStep::make(Kind kind) {
  TestStep step;
  step.id = UUID::random();
  step.kind = std::move(kind);
  return step;
}

std::string TestStep::title(const DeviceProfile* profile) const {
  return std::visit(
      Overloaded{
          [&](const Command& c) {
            const auto command = profile != nullptr ? profile->command(c.commandID) : std::nullopt;
            return "Send " + (command ? command->name : std::string("missing command"));
          },
          [](const Wait& w) { return fmt::format("Wait {} ms", w.milliseconds); },
          [](const LoopStart& l) { return fmt::format("Repeat {}", countedText(l.times, "time", "times")); },
          [](const LoopEnd&) { return std::string("End Repeat"); },
          [&](const AssertLastResponse&) {
            return expectedStatus ? "Assert Status " + std::string(pollwick::title(*expectedStatus))
                                  : std::string("Assert Response Matches");
          },
          [](const AssertConnected&) { return std::string("Assert Device Connected"); },
          [](const Confirm& c) { return "Confirm: " + c.question; },
          [](const Marker& m) { return "Marker: " + m.label; },
      },
      kind);
}

void TestStep::write(json::Writer& w) const { record::writeObject(w, *this, stepFields); }

TestStep TestStep::fromJSON(const json::In& in) { return record::readObject<TestStep>(in, stepFields); }

// MARK: - Sequences

TestSequence TestSequence::make(UUID id, std::string name, UUID profileID, std::vector<TestStep> steps,
                                bool stopOnError, std::int64_t maximumDurationSeconds) {
  TestSequence s;
  s.id = id;
  s.name = std::move(name);
  s.profileID = profileID;
  s.steps = std::move(steps);
  s.stopOnError = stopOnError;
  s.maximumDurationSeconds = maximumDurationSeconds;
  return s;
}

std::vector<std::string> TestSequence::validate(const DeviceProfile& profile) const {
  std::vector<std::string> problems;
  std::int64_t openBlocks = 0;
  const auto outOfMilliseconds = [](std::int64_t ms) { return ms < 0 || ms > TestStep::maximumMilliseconds; };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TestStep& step = steps[i];
    const std::size_t number = i + 1;
    bool missingCommand = false;
    std::visit(
        Overloaded{
            [&](const TestStep::Command& c) {
              const auto command = profile.command(c.commandID);
              if (!command) {
                problems.push_back(fmt::format("Step {}: the command is no longer in the profile.", number));
                missingCommand = true;
                return;
              }
              if (!allowsSending(command->verification)) {
                problems.push_back(fmt::format("Step {}: {} is {}; only Documented or Verified commands run.", number,
                                               command->name, pollwick::title(command->verification)));
              }
              if (!atMostStateChanging(command->safety)) {
                problems.push_back(fmt::format("Step {}: {} is {} and can't be used in tests.", number, command->name,
                                               pollwick::title(command->safety)));
              }
            },
            [&](const TestStep::Wait& w) {
              if (outOfMilliseconds(w.milliseconds)) {
                problems.push_back(
                    fmt::format("Step {}: wait must be 0…{} ms.", number, TestStep::maximumMilliseconds));
              }
            },
            [&](const TestStep::LoopStart& l) {
              ++openBlocks;
              if (l.times < TestStep::minimumRepeats || l.times > TestStep::maximumRepeats) {
                problems.push_back(fmt::format("Step {}: repeat count must be {}…{}.", number,
                                               TestStep::minimumRepeats, TestStep::maximumRepeats));
              }
            },
            [&](const TestStep::LoopEnd&) {
              if (--openBlocks < 0) {
                problems.push_back(fmt::format("Step {}: End Repeat without a Repeat.", number));
                openBlocks = 0;
              }
            },
            [](const auto&) {},
        },
        step.kind);
    if (missingCommand) continue;
    if (outOfMilliseconds(step.timeoutMs)) {
      problems.push_back(fmt::format("Step {}: timeout must be 0…{} ms (0 uses the command's own).", number,
                                     TestStep::maximumMilliseconds));
    }
  }
  if (openBlocks > 0) problems.emplace_back("A Repeat has no End Repeat.");
  return problems;
}

void TestSequence::write(json::Writer& w) const { record::writeObject(w, *this, sequenceFields); }

TestSequence TestSequence::fromJSON(const json::In& in) { return record::readObject<TestSequence>(in, sequenceFields); }

Bytes TestSequence::encoded() const {
  return automation_json::encode([this](json::Writer& w) { write(w); });
}

TestSequence TestSequence::decode(ByteSpan bytes) { return decode(automation_json::textOf(bytes)); }

TestSequence TestSequence::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  TestSequence s = fromJSON(json::In(document));
  automation_json::checkHeader(s.format, s.formatVersion, formatTag, currentVersion);
  return s;
}

TestSequence TestSequence::readFile(const std::filesystem::path& path) {
  return automation_json::readFile<TestSequence>(path, maxFileBytes);
}

void TestSequence::writeFile(const std::filesystem::path& path) const { writeFileAtomically(path, encoded()); }

// MARK: - Hashing

std::size_t hashValue(const TestSequenceFileError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  h.addSigned(e.version);
  return h.value();
}

std::size_t hashValue(const TestStep::Kind& k) { return record::hashWith(k, stepKindCases); }

std::size_t hashValue(const TestStep& s) {
  Hasher h;
  h.add(hashValue(s.id));
  h.add(hashValue(s.kind));
  h.addSigned(s.timeoutMs);
  h.addText(s.note);
  h.add(s.expectedStatus ? static_cast<std::uint64_t>(*s.expectedStatus) + 1 : 0);
  return h.value();
}

std::size_t hashValue(const TestSequence& s) { return record::hash(s, sequenceFields); }

}  // namespace pollwick
