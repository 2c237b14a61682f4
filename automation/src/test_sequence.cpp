#include "pollwick/automation/test_sequence.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "automation_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"

namespace pollwick {

using automation_json::Overloaded;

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
          [](const LoopStart& l) { return fmt::format("Repeat {} times", l.times); },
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

void TestStep::write(json::Writer& w) const {
  w.beginObject();
  if (expectedStatus) {
    w.key("expectedStatus");
    w.string(rawValue(*expectedStatus));
  }
  w.key("id");
  w.string(id.text());
  w.key("kind");
  w.beginObject();
  w.key(kindName());
  w.beginObject();
  std::visit(Overloaded{
                 [&](const Command& c) {
                   w.key("_0");
                   w.string(c.commandID.text());
                 },
                 [&](const Wait& v) {
                   w.key("milliseconds");
                   w.integer(v.milliseconds);
                 },
                 [&](const LoopStart& v) {
                   w.key("times");
                   w.integer(v.times);
                 },
                 [&](const Confirm& v) {
                   w.key("question");
                   w.validText(v.question);
                 },
                 [&](const Marker& v) {
                   w.key("label");
                   w.validText(v.label);
                 },
                 [](const auto&) {},
             },
             kind);
  w.endObject();
  w.endObject();
  w.key("note");
  w.validText(note);
  w.key("timeoutMs");
  w.integer(timeoutMs);
  w.endObject();
}

namespace {

template <std::size_t... I>
TestStep::Kind readKindCase(std::size_t index, const json::In& payload, std::index_sequence<I...>) {
  TestStep::Kind kind;
  // The payload of alternative `index`, read from its object.
  const auto readAlternative = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    using Case = std::variant_alternative_t<N, TestStep::Kind>;
    if constexpr (std::is_same_v<Case, TestStep::Command>) {
      kind = TestStep::Command{json::readUUID(payload["_0"])};
    } else if constexpr (std::is_same_v<Case, TestStep::Wait>) {
      kind = TestStep::Wait{payload["milliseconds"].int64()};
    } else if constexpr (std::is_same_v<Case, TestStep::LoopStart>) {
      kind = TestStep::LoopStart{payload["times"].int64()};
    } else if constexpr (std::is_same_v<Case, TestStep::Confirm>) {
      kind = TestStep::Confirm{payload["question"].string()};
    } else if constexpr (std::is_same_v<Case, TestStep::Marker>) {
      kind = TestStep::Marker{payload["label"].string()};
    } else {
      kind = Case{};
    }
  };
  ((index == I ? readAlternative(std::integral_constant<std::size_t, I>{}) : void()), ...);
  return kind;
}

TestStep::Kind readKind(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
  const auto [index, payload] = in.singleKey({TestStep::kindNames[0], TestStep::kindNames[1], TestStep::kindNames[2],
                                              TestStep::kindNames[3], TestStep::kindNames[4], TestStep::kindNames[5],
                                              TestStep::kindNames[6], TestStep::kindNames[7]});
  if (!payload.isObject()) payload.typeMismatch("an object");
  return readKindCase(index, payload, std::make_index_sequence<std::variant_size_v<TestStep::Kind>>{});
}

}  // namespace

TestStep TestStep::fromJSON(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
  TestStep step;
  step.id = json::readUUID(in["id"]);
  step.kind = readKind(in["kind"]);
  step.timeoutMs = in["timeoutMs"].int64();
  step.note = in["note"].string();
  if (const auto v = in.optional("expectedStatus")) step.expectedStatus = json::readCompletionStatus(*v);
  return step;
}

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

void TestSequence::write(json::Writer& w) const {
  w.beginObject();
  w.key("format");
  w.validText(format);
  w.key("formatVersion");
  w.integer(formatVersion);
  w.key("id");
  w.string(id.text());
  w.key("maximumDurationSeconds");
  w.integer(maximumDurationSeconds);
  w.key("name");
  w.validText(name);
  w.key("profileID");
  w.string(profileID.text());
  w.key("steps");
  w.beginArray();
  for (const TestStep& step : steps) step.write(w);
  w.endArray();
  w.key("stopOnError");
  w.boolean(stopOnError);
  w.endObject();
}

TestSequence TestSequence::fromJSON(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
  TestSequence s;
  s.format = in["format"].string();
  s.formatVersion = in["formatVersion"].int64();
  s.id = json::readUUID(in["id"]);
  s.name = in["name"].string();
  s.profileID = json::readUUID(in["profileID"]);
  s.steps = json::readList(in["steps"], [](const json::In& v) { return TestStep::fromJSON(v); });
  s.stopOnError = in["stopOnError"].boolean();
  s.maximumDurationSeconds = in["maximumDurationSeconds"].int64();
  return s;
}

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

std::size_t hashValue(const TestStep::Kind& k) {
  Hasher h;
  h.add(k.index());
  std::visit(Overloaded{
                 [&](const TestStep::Command& c) { h.add(hashValue(c.commandID)); },
                 [&](const TestStep::Wait& w) { h.addSigned(w.milliseconds); },
                 [&](const TestStep::LoopStart& l) { h.addSigned(l.times); },
                 [&](const TestStep::Confirm& c) { h.addText(c.question); },
                 [&](const TestStep::Marker& m) { h.addText(m.label); },
                 [](const auto&) {},
             },
             k);
  return h.value();
}

std::size_t hashValue(const TestStep& s) {
  Hasher h;
  h.add(hashValue(s.id));
  h.add(hashValue(s.kind));
  h.addSigned(s.timeoutMs);
  h.addText(s.note);
  h.add(s.expectedStatus ? static_cast<std::uint64_t>(*s.expectedStatus) + 1 : 0);
  return h.value();
}

std::size_t hashValue(const TestSequence& s) {
  Hasher h;
  h.addText(s.format);
  h.addSigned(s.formatVersion);
  h.add(hashValue(s.id));
  h.addText(s.name);
  h.add(hashValue(s.profileID));
  h.add(s.steps.size());
  for (const TestStep& step : s.steps) h.add(hashValue(step));
  h.add(s.stopOnError ? 1 : 0);
  h.addSigned(s.maximumDurationSeconds);
  return h.value();
}

}  // namespace pollwick
