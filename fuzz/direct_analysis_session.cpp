// Reads arbitrary bytes as a direct-analysis session document. A failure must
// be a reader error or the document's tag; a session that reads must write,
// read back equal, write the same bytes again and hash alike, and its
// conversions into a discovery capture must hold on whatever it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  DirectAnalysisSession session;
  try {
    session = DirectAnalysisSession::decode(ByteSpan(data, size));
  } catch (const json::JSONFailure&) {
    return 0;
  } catch (const CaptureFileFailure& f) {
    if (f.error.kind() != CaptureFileError::Kind::notACapture) std::abort();
    return 0;
  }
  const std::string written = session.encoded();
  const DirectAnalysisSession again = DirectAnalysisSession::decode(written);
  if (!(again == session)) std::abort();
  if (hashValue(again) != hashValue(session)) std::abort();
  if (again.encoded() != written) std::abort();

  const auto timeline = session.transferTimeline();
  if (static_cast<std::int64_t>(timeline.size()) != session.sessionCapture("Capture A", Date{0}).transferCount) {
    std::abort();
  }
  for (std::size_t i = 1; i < timeline.size(); ++i) {
    if (timeline[i].timestamp < timeline[i - 1].timestamp) std::abort();
  }
  if (session.observationEvents(session.discoveryCaptureID).size() != session.observations.size()) std::abort();
  (void)session.onlyOwnRequests();
  (void)session.vidPidText();
  return 0;
}
