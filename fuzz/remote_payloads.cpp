// Reads arbitrary bytes as the JSON payload of one Remote Lab feature
// record (capture state, Direct Analysis, file lists, test runs), chosen by
// the first byte (see remote_payload_check.hpp for what each must do).

#include <cstddef>
#include <cstdint>

#include "remote_payload_check.hpp"

#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/test_runs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  using fuzzing::checkPayload;
  if (size == 0) return 0;
  const ByteSpan payload(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: checkPayload<RemoteCaptureState>(payload); break;
    case 1: checkPayload<DirectAnalysisRequest>(payload); break;
    case 2: checkPayload<DirectAnalysisReply>(payload); break;
    case 3: checkPayload<FileListRequest>(payload); break;
    case 4: checkPayload<FileListReply>(payload); break;
    case 5: checkPayload<TestRunRequest>(payload); break;
    default: checkPayload<TestRunUpdate>(payload); break;
  }
  return 0;
}
