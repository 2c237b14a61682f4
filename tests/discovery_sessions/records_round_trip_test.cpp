// Every record whose JSON comes from a field list, each member set, written
// and read back: a member its list leaves out comes back at its default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/core/json_impl.hpp"

#include "pollwick/discovery_sessions/candidate_records.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"
#include "pollwick/discovery_sessions/discovery_parameters.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/probe_records/probe_run_record.hpp"

namespace pollwick {

// Documents are read only with their own format tag (and version).
template <>
struct testing::RecordSample<DiscoverySession> : testing::DocumentSample<DiscoverySession, 2> {};
template <>
struct testing::RecordSample<DirectAnalysisSession> : testing::DocumentSample<DirectAnalysisSession, 1> {};

// A fact's cases are records with initializers nested in it.
template <>
struct testing::Maker<EvidenceFact> {
  static EvidenceFact make() { return EvidenceFact{made<EvidenceFact::Case>()}; }
};
// A probe run has constructors, and JSON of its own that no field list
// gives: enough of it to tell it from a run just made.
template <>
struct testing::Filler<DirectProbeRun> {
  static void fill(DirectProbeRun& run) {
    testing::fill(run.id);
    testing::fill(run.startedAt);
    testing::fill(run.limitations);
  }
};

namespace {

POLLWICK_EVERY_MEMBER_SURVIVES(DiscoveryRecordsRoundTrip, AnalysisLogLine, ByteVariationFinding, CandidateDecision, CandidateEvidence, CommandCandidate,
                                   DirectAnalysisSession, DiscoveryParameters, DiscoveryReport, DiscoverySession,
                                   EvidenceReference, LEDObservation, ObservationEvent, OffsetVariation,
                                   RepeatedFinding, RequestResponseFinding, SequenceFinding, SessionCapture,
                                   TimingFinding, TransferAnnotation, TransferKey, UniqueFinding);

// The export document is only written: each member of it and of its
// summaries, all of them always written, is one key.
TEST(DiscoveryExportDocument, WritesEveryMember) {
  namespace exporter = DiscoveryExporter;
  exporter::Document document = testing::filledRecord<exporter::Document>();
  const json::Value written = json::parse(exporter::json(document));
  EXPECT_EQ(written.size(), testing::memberCount<exporter::Document>());
  EXPECT_EQ(written["session"].size(), testing::memberCount<exporter::SessionSummary>());
  ASSERT_EQ(written["differences"].size(), 1u);
  EXPECT_EQ(written["differences"][0].size(), testing::memberCount<exporter::DifferenceSummary>());
}

}  // namespace
}  // namespace pollwick
