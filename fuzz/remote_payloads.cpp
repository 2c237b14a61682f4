// Reads arbitrary bytes as the JSON payload of one Remote Lab record (the
// feature records: capture state, Direct Analysis, file lists, test runs;
// then the stream-control, command, capture-control, profile, refusal and
// bye records), chosen by the first byte (see remote_payload_check.hpp for
// what each must do).

#include <cstddef>
#include <cstdint>

#include "remote_payload_check.hpp"

#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/remote_wire/command_messages.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"
#include "pollwick/remote_wire/stream_messages.hpp"
#include "pollwick/remote_wire/test_runs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  using fuzzing::checkPayload;
  if (size == 0) return 0;
  const ByteSpan payload(data + 1, size - 1);
  switch (data[0] % 20) {
    case 0: checkPayload<RemoteCaptureState>(payload); break;
    case 1: checkPayload<DirectAnalysisRequest>(payload); break;
    case 2: checkPayload<DirectAnalysisReply>(payload); break;
    case 3: checkPayload<FileListRequest>(payload); break;
    case 4: checkPayload<FileListReply>(payload); break;
    case 5: checkPayload<TestRunRequest>(payload); break;
    case 6: checkPayload<TestRunUpdate>(payload); break;
    case 7: checkPayload<Subscribe>(payload); break;
    case 8: checkPayload<Unsubscribe>(payload); break;
    case 9: checkPayload<Credit>(payload); break;
    case 10: checkPayload<ResyncRequest>(payload); break;
    case 11: checkPayload<GapNotice>(payload); break;
    case 12: checkPayload<StatsSample>(payload); break;
    case 13: checkPayload<CommandRequest>(payload); break;
    case 14: checkPayload<CommandReply>(payload); break;
    case 15: checkPayload<CaptureControlRequest>(payload); break;
    case 16: checkPayload<CaptureControlReply>(payload); break;
    case 17: checkPayload<ProfileMessage>(payload); break;
    case 18: checkPayload<Refusal>(payload); break;
    default: checkPayload<Bye>(payload); break;
  }
  return 0;
}
