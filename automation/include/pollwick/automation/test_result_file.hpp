#pragma once

// The saved form of one test run: its result together with the sequence that
// produced it ("pollwick.testresult", version 1), named
// "result-<RESULT ID>.json".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

struct TestResultFile {
  static constexpr std::string_view formatTag = "pollwick.testresult";
  static constexpr std::int64_t currentVersion = 1;
  // The largest result file `readFile` reads: 64 MiB.
  static constexpr std::uint64_t maxFileBytes = std::uint64_t{64} << 20;

  std::string format{formatTag};
  std::int64_t formatVersion = currentVersion;
  std::string generator;  // who wrote the file: "Pollwick <version>"
  TestSequence sequence;  // as it was run
  TestRunResult result;

  // A document of the current format and version.
  static TestResultFile make(std::string generator, TestSequence sequence, TestRunResult result);

  // "result-" + the result's id in upper case + ".json".
  static std::string fileName(const UUID& resultID);

  // Pretty-printed, keys sorted by byte order, UUIDs in upper case, every
  // date ISO-8601 text in whole seconds, written as held. Throws
  // json::JSONFailure (invalidValue) for a number that is not finite (a log
  // line's time, a command's duration).
  Bytes encoded() const;
  // Reads a result file: the whole document by the strict rules
  // (json::JSONFailure naming the key path), then the format tag
  // (TestSequenceFileFailure notASequence), then the version (2 or more:
  // newerFormat).
  static TestResultFile decode(ByteSpan bytes);
  static TestResultFile decode(std::string_view text);

  // The document's object with the result's dates in `dates`, as `encoded`
  // writes it (ISO-8601) or as a record inside another payload (seconds
  // since 2001). `fromJSON` reads every field strictly (json::JSONFailure
  // naming the key path) and keeps the format and version as read: the
  // header is a file's check, made by `decode`.
  void write(json::Writer& writer, DateForm dates) const;
  static TestResultFile fromJSON(const json::In& in, DateForm dates);

  // Reads the file at `path`; one above `maxFileBytes` is refused before
  // reading. Throws FileSystemFailure for the file, and what `decode` throws.
  static TestResultFile readFile(const std::filesystem::path& path);
  // Writes `encoded()` to `path` atomically. Throws FileSystemFailure.
  void writeFile(const std::filesystem::path& path) const;

  friend bool operator==(const TestResultFile&, const TestResultFile&) = default;
};

std::size_t hashValue(const TestResultFile& f);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TestResultFile> {
  std::size_t operator()(const pollwick::TestResultFile& f) const { return pollwick::hashValue(f); }
};
