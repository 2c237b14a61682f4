// Reads arbitrary bytes as one of the three automation documents, chosen by
// the first byte modulo 3 ("0": a sequence, "1": a result file, "2": a
// history; the seeds begin with these digits). Every refusal must be a reader
// error (json::JSONFailure) or the documents' own (TestSequenceFileFailure);
// whatever reads must write, read back equal with an equal hash, and write
// the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/automation/test_sequence.hpp"

namespace {

using namespace pollwick;

template <class Document>
void roundTrip(const Document& document) {
  const Bytes written = document.encoded();
  const Document again = Document::decode(ByteSpan(written));
  if (!(again == document)) std::abort();
  if (hashValue(again) != hashValue(document)) std::abort();
  if (again.encoded() != written) std::abort();
}

// What a sequence's readers rely on besides the file: titles and validation
// of whatever was read, against a profile that has none of its commands.
void useSequence(const TestSequence& sequence) {
  const DeviceProfile profile;
  for (const TestStep& step : sequence.steps) (void)step.title(&profile);
  const std::vector<std::string> problems = sequence.validate(profile);
  if (problems.size() > 2 * sequence.steps.size() + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan document(data + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        const TestSequence sequence = TestSequence::decode(document);
        roundTrip(sequence);
        useSequence(sequence);
        break;
      }
      case 1: {
        const TestResultFile file = TestResultFile::decode(document);
        roundTrip(file);
        useSequence(file.sequence);
        break;
      }
      default: {
        TestExecutionHistory history = TestExecutionHistory::decode(document);
        roundTrip(history);
        const std::size_t before = history.entries.size();
        history.append(TestRunResult{});
        if (history.entries.size() != std::min(before + 1, TestExecutionHistory::maximumEntries)) std::abort();
        break;
      }
    }
  } catch (const json::JSONFailure&) {
    return 0;
  } catch (const TestSequenceFileFailure&) {
    return 0;
  }
  return 0;
}
