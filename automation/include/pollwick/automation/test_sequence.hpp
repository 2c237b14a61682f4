#pragma once

// A test sequence: a named, ordered list of steps that exercises one device
// model through the commands of its profile, the one-line title of each step,
// the check of a sequence against its profile, and the sequence file
// ("pollwick.sequence", version 1).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {

namespace json {
class Writer;
}

// The refusals of the three readers of this library (sequence, result file,
// history) for documents that have the whole shape they read. The texts name
// the sequence whichever document was read.
struct TestSequenceFileError {
  enum class Kind { newerFormat, notASequence };

  Kind kind = Kind::notASequence;
  std::int64_t version = 0;  // newerFormat: the version found

  static TestSequenceFileError newerFormat(std::int64_t version) { return {Kind::newerFormat, version}; }
  static TestSequenceFileError notASequence() { return {Kind::notASequence, 0}; }

  // "The sequence uses format version 2, which is newer than this version of
  // Pollwick." / "The file isn't a Pollwick test sequence."
  std::string message() const;
  std::string description() const { return message(); }

  friend bool operator==(const TestSequenceFileError&, const TestSequenceFileError&) = default;
};

using TestSequenceFileFailure = Failure<TestSequenceFileError>;

struct TestStep {
  // What a step does, with its payload. The cases, in this order, are named
  // by `kindNames`.
  struct Command {
    UUID commandID;  // a command of the sequence's profile
    friend bool operator==(const Command&, const Command&) = default;
  };
  struct Wait {
    std::int64_t milliseconds = 0;
    friend bool operator==(const Wait&, const Wait&) = default;
  };
  // Opens a repeat block; the nearest open block is closed by a LoopEnd.
  struct LoopStart {
    std::int64_t times = 0;
    friend bool operator==(const LoopStart&, const LoopStart&) = default;
  };
  struct LoopEnd {
    friend bool operator==(const LoopEnd&, const LoopEnd&) = default;
  };
  // Judges the result of the last command sent.
  struct AssertLastResponse {
    friend bool operator==(const AssertLastResponse&, const AssertLastResponse&) = default;
  };
  struct AssertConnected {
    friend bool operator==(const AssertConnected&, const AssertConnected&) = default;
  };
  // A yes/no question for the person at the computer.
  struct Confirm {
    std::string question;
    friend bool operator==(const Confirm&, const Confirm&) = default;
  };
  // A marker with this label in the live capture.
  struct Marker {
    std::string label;
    friend bool operator==(const Marker&, const Marker&) = default;
  };

  using Kind = std::variant<Command, Wait, LoopStart, LoopEnd, AssertLastResponse, AssertConnected, Confirm, Marker>;

  // The case names, in the order of `Kind`'s alternatives: the one key of a
  // kind's JSON object.
  static constexpr std::array<std::string_view, 8> kindNames = {
      "command", "wait", "loopStart", "loopEnd", "assertLastResponse", "assertConnected", "confirm", "marker"};
  static_assert(kindNames.size() == std::variant_size_v<Kind>);

  // The bounds of a wait and of every step's time limit, in milliseconds,
  // and of a repeat count.
  static constexpr std::int64_t maximumMilliseconds = 600000;
  static constexpr std::int64_t minimumRepeats = 1;
  static constexpr std::int64_t maximumRepeats = 1000;

  UUID id;
  Kind kind;
  // Milliseconds; read by command steps (0: the command's own) and
  // confirmation steps (0: 120 s). Within 0…600000 for every kind.
  std::int64_t timeoutMs = 0;
  std::string note;
  // Read by assertLastResponse: with a status, the last command's status is
  // checked; without one, that its response matched.
  std::optional<CompletionStatus> expectedStatus;

  // A new step: a random id, the time limit 0, an empty note, no expected
  // status.
  static TestStep make(Kind kind);

  // The case name of the step's kind ("loopStart").
  std::string_view kindName() const { return kindNames[kind.index()]; }

  // The step's one-line title: "Send LED on", "Wait 1000 ms", "Repeat 5
  // times", "End Repeat", "Assert Response Matches" or "Assert Status
  // Success", "Assert Device Connected", "Confirm: <question>", "Marker:
  // <label>". A command missing from the profile, or sent without a
  // profile, is "Send missing command".
  std::string title(const DeviceProfile* profile) const;

  // The step object of the sequence file; "expectedStatus" only when set.
  void write(json::Writer& writer) const;
  static TestStep fromJSON(const json::In& in);

  friend bool operator==(const TestStep&, const TestStep&) = default;
};

struct TestSequence {
  static constexpr std::string_view formatTag = "pollwick.sequence";
  static constexpr std::int64_t currentVersion = 1;
  static constexpr std::string_view fileExtension = "pollwicksequence";
  // The largest sequence file `readFile` reads: 4 MiB, tens of thousands of
  // steps.
  static constexpr std::uint64_t maxFileBytes = std::uint64_t{4} << 20;

  std::string format{formatTag};
  std::int64_t formatVersion = currentVersion;
  UUID id;
  std::string name;
  UUID profileID;  // the profile whose commands the steps use
  std::vector<TestStep> steps;
  bool stopOnError = true;                   // the first failed step ends the run
  std::int64_t maximumDurationSeconds = 0;  // checked before every step

  // A sequence of the current format and version.
  static TestSequence make(UUID id, std::string name, UUID profileID, std::vector<TestStep> steps, bool stopOnError,
                           std::int64_t maximumDurationSeconds);

  // Every problem that keeps the sequence from running against `profile`, as
  // whole sentences in the order found; empty when it may run. A step's
  // messages begin "Step <n>" (n counting from 1); a command missing from
  // the profile gives that one message for its step; an unclosed repeat gives
  // "A Repeat has no End Repeat." once, last. The ids of the sequence and the
  // profile are not compared.
  std::vector<std::string> validate(const DeviceProfile& profile) const;

  // The sequence file: pretty-printed, keys sorted by byte order, "/" written
  // as "\/", UUIDs in upper case, written as held (format and version
  // included). Throws json::JSONFailure only for a text that can't be
  // written, which a sequence never holds.
  Bytes encoded() const;
  // Reads a sequence file, in this order: the whole document by the strict
  // rules (anything missing, mistyped or out of range throws
  // json::JSONFailure naming the key path; unknown members are ignored), then
  // the format tag (TestSequenceFileFailure notASequence), then the version
  // (2 or more: newerFormat; 1, 0 and below are read). The sequence is not
  // validated.
  static TestSequence decode(ByteSpan bytes);
  static TestSequence decode(std::string_view text);

  // Reads the file at `path`; one above `maxFileBytes` is refused before
  // reading. Throws FileSystemFailure for the file, and what `decode` throws.
  static TestSequence readFile(const std::filesystem::path& path);
  // Writes `encoded()` to `path` atomically. Throws FileSystemFailure.
  void writeFile(const std::filesystem::path& path) const;

  // The document object, without and before the header checks: the
  // "sequence" member of a result file has the same form.
  void write(json::Writer& writer) const;
  static TestSequence fromJSON(const json::In& in);

  friend bool operator==(const TestSequence&, const TestSequence&) = default;
};

std::size_t hashValue(const TestSequenceFileError& e);
std::size_t hashValue(const TestStep::Kind& k);
std::size_t hashValue(const TestStep& s);
std::size_t hashValue(const TestSequence& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TestSequenceFileError> {
  std::size_t operator()(const pollwick::TestSequenceFileError& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::TestStep> {
  std::size_t operator()(const pollwick::TestStep& s) const { return pollwick::hashValue(s); }
};
template <>
struct std::hash<pollwick::TestSequence> {
  std::size_t operator()(const pollwick::TestSequence& s) const { return pollwick::hashValue(s); }
};
