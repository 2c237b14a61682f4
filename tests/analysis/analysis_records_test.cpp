#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis_builders.hpp"
#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/core/json_impl.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

MessageSignature signature(TransferDirection direction, std::optional<TransferType> type, std::uint16_t endpoint,
                           std::int64_t length, std::optional<Bytes> setup = std::nullopt,
                           std::optional<std::uint8_t> reportID = std::nullopt, std::string device = "A") {
  MessageSignature s;
  s.deviceKey = std::move(device);
  s.direction = direction;
  s.transferType = type;
  s.endpoint = endpoint;
  s.length = length;
  s.setup = std::move(setup);
  s.reportID = reportID;
  return s;
}

TEST(MessageSignatureTest, TextNamesEveryPartInOrder) {
  struct Case {
    MessageSignature signature;
    std::string text;
  };
  const Case cases[] = {
      {signature(OUT, TransferType::control, 0, 8, Bytes{0x40, 0x09, 0x00, 0x02, 0x00, 0x00}),
       "OUT Control EP 0x00 Vendor bRequest=0x09 wValue=0x0200 \u00B7 8 B"},
      {signature(IN, TransferType::interrupt, 0x81, 64, std::nullopt, 1), "IN Interrupt EP 0x81 report 1 \u00B7 64 B"},
      {signature(OUT, std::nullopt, 0x17F, 0), "OUT ? EP ? \u00B7 0 B"},
      {signature(IN, TransferType::bulk, 0x1FF, 3), "IN Bulk EP ? \u00B7 3 B"},
      {signature(OUT, TransferType::isochronous, 256, 3), "OUT Isochronous EP ? \u00B7 3 B"},
      {signature(OUT, TransferType::bulk, 5, 3), "OUT Bulk EP 0x05 \u00B7 3 B"},
      {signature(OUT, TransferType::control, 0, 1, Bytes{0x21, 0x09, 0x34, 0x12, 0x00, 0x00}),
       "OUT Control EP 0x00 Class bRequest=0x09 wValue=0x1234 \u00B7 1 B"},
      {signature(IN, TransferType::control, 0, 1, Bytes{0x80, 0x06, 0x00, 0x01, 0x00, 0x00}),
       "IN Control EP 0x00 Standard bRequest=0x06 wValue=0x0100 \u00B7 1 B"},
      {signature(OUT, TransferType::control, 0, 1, Bytes{0x60, 0x01, 0x00, 0x00, 0x00, 0x00}),
       "OUT Control EP 0x00 Reserved bRequest=0x01 wValue=0x0000 \u00B7 1 B"},
      // Fewer than six setup bytes (only possible from JSON): no setup part.
      {signature(OUT, TransferType::control, 0, 1, Bytes{0x40, 0x09, 0x00}), "OUT Control EP 0x00 \u00B7 1 B"},
      {signature(OUT, TransferType::interrupt, 2, 4, std::nullopt, 0), "OUT Interrupt EP 0x02 report 0 \u00B7 4 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.signature.description(), c.text);
}

TEST(MessageSignatureTest, OrderFollowsTheTextsAlone) {
  const auto bulk = signature(OUT, TransferType::bulk, 2, 8);
  const auto untyped = signature(OUT, std::nullopt, 2, 8);
  EXPECT_TRUE(textPrecedes(untyped, bulk));  // "?" sorts before letters
  EXPECT_TRUE(textPrecedes(signature(OUT, TransferType::bulk, 2, 10), bulk));  // lengths compare as text
  EXPECT_TRUE(textPrecedes(signature(IN, TransferType::bulk, 0x82, 8), untyped));  // IN before OUT
  EXPECT_TRUE(textPrecedes(signature(OUT, TransferType::control, 0, 8, Bytes{0x40, 1, 0, 0, 0, 0}),
                           signature(OUT, TransferType::control, 0, 8)));

  // Another device: unequal, hashed apart, and neither before the other.
  const auto other = signature(OUT, TransferType::bulk, 2, 8, std::nullopt, std::nullopt, "B");
  EXPECT_NE(bulk, other);
  EXPECT_NE(hashValue(bulk), hashValue(other));
  EXPECT_FALSE(textPrecedes(bulk, other));
  EXPECT_FALSE(textPrecedes(other, bulk));
}

TEST(MessageSignatureTest, OfATransfer) {
  TransferEvent control = testing::transferAt(1.0);
  control.direction = OUT;
  control.endpointAddress = 0;
  control.transferType = TransferType::control;
  control.setup = SetupPacket{0x40, 0x09, 0x0200, 0x0001, 8};
  control.actualLength = 8;
  control.reportID = 3;
  const auto s = MessageSignature::of(control);
  EXPECT_EQ(s.setup, (Bytes{0x40, 0x09, 0x00, 0x02, 0x01, 0x00}));
  EXPECT_EQ(s.reportID, 3);
  EXPECT_EQ(s.length, 8);
  EXPECT_EQ(s.endpoint, 0);
  EXPECT_EQ(s.deviceKey, "A");

  // wLength is left out.
  control.setup->wLength = 64;
  EXPECT_EQ(MessageSignature::of(control), s);

  // Unseen endpoints and types.
  TransferEvent unseen = testing::transferAt(0);
  unseen.direction = OUT;
  unseen.transferType = Observed<TransferType>::notSupported();
  EXPECT_EQ(MessageSignature::of(unseen).endpoint, 0x17F);
  unseen.direction = IN;
  EXPECT_EQ(MessageSignature::of(unseen).endpoint, 0x1FF);
  const auto notSupported = MessageSignature::of(unseen);
  unseen.transferType = Observed<TransferType>::unavailable();
  EXPECT_EQ(MessageSignature::of(unseen), notSupported);
  EXPECT_FALSE(notSupported.transferType.has_value());

  // The length: actual, else captured bytes, else 0.
  unseen.payload = PayloadState::captured({1, 2, 3}, 10);
  EXPECT_EQ(MessageSignature::of(unseen).length, 3);
  unseen.payload = PayloadState::withheld("private");
  EXPECT_EQ(MessageSignature::of(unseen).length, 0);
}

TEST(MessageSignatureTest, JSONForm) {
  const auto full = signature(OUT, TransferType::control, 0, 8, Bytes{0x40, 0x09, 0, 2, 0, 0}, 4);
  const json::Value written = full.toJSON();
  EXPECT_EQ(json::write(written, {.pretty = false}),
            R"({"deviceKey":"A","direction":"out","endpoint":0,"length":8,"reportID":4,"setup":[64,9,0,2,0,0],)"
            R"("transferType":"control"})");
  EXPECT_EQ(MessageSignature::fromJSON(json::In(written)), full);

  const json::Value bare = json::parse(R"({"deviceKey":"K","endpoint":383,"direction":"in","length":0})");
  const auto read = MessageSignature::fromJSON(json::In(bare));
  EXPECT_FALSE(read.transferType || read.setup || read.reportID);
  EXPECT_EQ(read.endpoint, 383);
  EXPECT_EQ(read.direction, IN);
  EXPECT_EQ(json::write(read.toJSON(), {.pretty = false}), R"({"deviceKey":"K","direction":"in","endpoint":383,"length":0})");

  const char* broken[] = {
      R"({"deviceKey":"K","endpoint":1,"direction":"in"})",               // no length
      R"({"deviceKey":"K","endpoint":65536,"direction":"in","length":0})",  // endpoint out of range
      R"({"deviceKey":"K","endpoint":1,"direction":"up","length":0})",
      R"({"deviceKey":"K","endpoint":1,"direction":"in","length":0,"setup":[256]})",
      R"({"deviceKey":"K","endpoint":1,"direction":"in","length":1.5})",
      R"([1])",
  };
  for (const char* text : broken) {
    const json::Value v = json::parse(text);
    EXPECT_THROW(MessageSignature::fromJSON(json::In(v)), json::JSONFailure) << text;
  }
}

TEST(AnalysisRecordsTest, CellTextsAndIdentities) {
  EXPECT_EQ(ByteBehavior::constant(0x0A).shortText(), "0A");
  EXPECT_EQ(ByteBehavior::varying(3).shortText(), "\u00B7\u00B7");
  EXPECT_EQ(ByteBehavior::counter().shortText(), "++");

  CorrelationResult r;
  r.cluster.id = 0;
  r.label = "LED-ON now";
  EXPECT_EQ(r.id(), "0-LED-ON now");
  r.cluster.id = 3;
  r.label = "LED ON";
  EXPECT_EQ(r.id(), "3-LED ON");

  EndpointComparison e;
  e.deviceKey = "K";
  e.endpoint = 0x81;
  e.direction = IN;
  EXPECT_EQ(e.id(), "K-129-in");
  e.endpoint = 0x17F;
  e.direction = OUT;
  EXPECT_EQ(e.id(), "K-383-out");

  RequestResponsePair p;
  p.request = signature(OUT, TransferType::interrupt, 2, 1);
  p.response = signature(IN, TransferType::interrupt, 0x81, 2);
  EXPECT_EQ(p.id(), "OUT Interrupt EP 0x02 \u00B7 1 B\u2192IN Interrupt EP 0x81 \u00B7 2 B");
}

TEST(AnalysisRecordsTest, HitFractionAndStrongCandidates) {
  CorrelationResult r;
  EXPECT_EQ(r.hitFraction(), 0);

  const auto make = [](TransferDirection direction, int hit, int of, bool known, int distinct, int baseline) {
    CorrelationResult c;
    c.cluster.signature.direction = direction;
    c.cluster.payloadKnown = known;
    c.cluster.distinctPayloads = distinct;
    c.markersWithLabel = of;
    for (int i = 0; i < hit; ++i) c.markersHit.push_back(UUID::random());
    c.baselineCount = baseline;
    return c;
  };
  EXPECT_TRUE(make(OUT, 3, 3, true, 1, 0).isStrongCandidate());
  EXPECT_DOUBLE_EQ(make(OUT, 3, 4, true, 1, 0).hitFraction(), 0.75);
  EXPECT_FALSE(make(OUT, 2, 2, true, 1, 0).isStrongCandidate());
  EXPECT_FALSE(make(OUT, 3, 4, true, 1, 0).isStrongCandidate());
  EXPECT_FALSE(make(IN, 3, 3, true, 1, 0).isStrongCandidate());
  EXPECT_FALSE(make(OUT, 3, 3, false, 1, 0).isStrongCandidate());
  EXPECT_FALSE(make(OUT, 3, 3, true, 2, 0).isStrongCandidate());
  EXPECT_FALSE(make(OUT, 3, 3, true, 1, 1).isStrongCandidate());
}

TEST(AnalysisRecordsTest, ByteDifferenceMasks) {
  const ByteDifference both{0, 0x0F, 0x1E};
  EXPECT_EQ(both.xorMask(), 0x11);
  EXPECT_EQ(both.changedBits(), (std::vector<int>{0, 4}));
  const ByteDifference onlyB{1, std::nullopt, 0x80};
  EXPECT_EQ(onlyB.xorMask(), 0x80);
  EXPECT_EQ(onlyB.changedBits(), (std::vector<int>{7}));
  const ByteDifference neither{2, std::nullopt, std::nullopt};
  EXPECT_EQ(neither.xorMask(), 0);
  EXPECT_TRUE(neither.changedBits().empty());
  EXPECT_EQ(neither.id(), 2);
}

TEST(AnalysisRecordsTest, ParametersRefuseNegativeAndNonFiniteWindows) {
  const AnalysisParameters defaults;
  EXPECT_EQ(defaults.windowBefore, 2.0);
  EXPECT_EQ(defaults.windowAfter, 0.5);
  EXPECT_EQ(defaults.maxByteDifference, 0);
  EXPECT_EQ(defaults.pairingWindow, 0.2);
  EXPECT_FALSE(defaults.problem());
  EXPECT_NO_THROW(defaults.check());

  using Field = AnalysisParametersError::Field;
  using Problem = AnalysisParametersError::Problem;
  struct Case {
    AnalysisParameters parameters;
    AnalysisParametersError error;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{-0.25, 0.5, 0, 0.2}, {Field::windowBefore, Problem::negative}, "The window before a marker can't be negative."},
      {{2.0, -1, 0, 0.2}, {Field::windowAfter, Problem::negative}, "The window after a marker can't be negative."},
      {{2.0, 0.5, 0, -0.1}, {Field::pairingWindow, Problem::negative}, "The pairing window can't be negative."},
      {{nan, 0.5, 0, 0.2}, {Field::windowBefore, Problem::notFinite},
       "The window before a marker must be a finite number of seconds."},
      {{2.0, std::numeric_limits<double>::infinity(), 0, 0.2}, {Field::windowAfter, Problem::notFinite},
       "The window after a marker must be a finite number of seconds."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.parameters.problem(), c.error);
    EXPECT_EQ(c.error.message(), c.message);
    try {
      c.parameters.check();
      ADD_FAILURE() << c.message;
    } catch (const AnalysisParametersFailure& failure) {
      EXPECT_EQ(failure.error, c.error);
    }
  }
  // Zero widths are fine.
  EXPECT_FALSE((AnalysisParameters{0, 0, 0, 0}.problem()));
}

TEST(AnalysisRecordsTest, OpenCorrelationsKeepReportOrder) {
  AnalysisReport report;
  for (const auto status : {VerificationStatus::candidate, VerificationStatus::rejected, VerificationStatus::observed,
                            VerificationStatus::verified}) {
    CorrelationResult r;
    r.status = status;
    r.label = std::string(rawValue(status));
    report.correlations.push_back(r);
  }
  const auto open = report.openCorrelations();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].label, "candidate");
  EXPECT_EQ(open[1].label, "observed");
}

}  // namespace
}  // namespace pollwick
