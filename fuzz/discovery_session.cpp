// Reads arbitrary bytes as a discovery session document. A failure must be a
// reader error or the document's tag or version; a session that reads must
// write, read back equal, write the same bytes again and hash alike, and its
// lookups and changes must hold on whatever it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  DiscoverySession session;
  try {
    session = DiscoverySession::decode(ByteSpan(data, size));
  } catch (const json::JSONFailure&) {
    return 0;
  } catch (const CaptureFileFailure& f) {
    if (f.error.kind() != CaptureFileError::Kind::notACapture && f.error.kind() != CaptureFileError::Kind::newerFormat) {
      std::abort();
    }
    return 0;
  }
  const std::string written = session.encoded();
  const DiscoverySession again = DiscoverySession::decode(written);
  if (!(again == session)) std::abort();
  if (hashValue(again) != hashValue(session)) std::abort();
  if (again.encoded() != written) std::abort();

  (void)session.nextCaptureLabel();
  (void)session.vidPidText();
  for (const ObservationEvent& e : session.events) (void)session.observationTime(e);
  for (const EvidenceReference& r : session.pinned) {
    if (r.payloadRange && r.payloadRange->start > r.payloadRange->end) std::abort();
  }
  for (const auto& [fingerprint, decision] : session.decisions) {
    DiscoverySession copy = session;
    try {
      copy.setDecision(fingerprint, decision.status, decision.note, decision.basis, decision.reference, Date{0});
    } catch (const DecisionFailure&) {
      if (!(copy == session)) std::abort();  // a refused decision changes nothing
    }
  }
  // The numbers read are the ones a next analysis may count up from.
  for (const auto& [fingerprint, number] : session.candidateNumbers) {
    if (candidateNumber(candidateID(number)) != number) std::abort();
  }
  return 0;
}
