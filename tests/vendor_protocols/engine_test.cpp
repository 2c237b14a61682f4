#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <vector>

#include "pollwick/vendor_protocols/vendor_protocol_engine.hpp"
#include "vendor_test_support.hpp"

namespace pollwick {
namespace {

using testing::Definition;
using testing::vendorMessage;
using testing::vendorTransfer;
using Pair = VendorProtocolApplication::Pair;

bool accepts(const Definition::Match& match, const TransferEvent& e) {
  return VendorProtocolEngine::CompiledMatch::compile(match).matches(e);
}

TEST(VendorEngine, RefusesDefinitionsWithErrorsAndKeepsEveryIssue) {
  Definition d = Definition::makeTemplate();
  d.source.reset();
  d.messages.push_back(vendorMessage("message-1", {.direction = TransferDirection::hostToDevice}));
  try {
    const VendorProtocolEngine engine(d);
    FAIL() << "built";
  } catch (const VendorProtocolFailure& f) {
    EXPECT_EQ(f.error, VendorProtocolError::invalid(d.validate()));
    EXPECT_EQ(f.error.as<VendorProtocolError::Invalid>()->issues.size(), 2u);
    EXPECT_STREQ(f.what(), "The definition has 1 error.");
  }
  d.messages.pop_back();
  EXPECT_NO_THROW(VendorProtocolEngine{d}) << "warnings only";
}

TEST(VendorEngine, Compiling) {
  const Definition::Match m{.endpoint = DefinitionNumber(0x81),
                            .prefix = "AA 55",
                            .setup = Definition::SetupMatch{DefinitionNumber(0xC0), std::nullopt, DefinitionNumber(0x1234),
                                                            std::nullopt}};
  const auto c = VendorProtocolEngine::CompiledMatch::compile(m);
  EXPECT_EQ(c.endpoint, 0x81);
  EXPECT_EQ(c.prefix, (Bytes{0xAA, 0x55}));
  EXPECT_EQ(c.mask, (Bytes{0xFF, 0xFF}));
  ASSERT_TRUE(c.setup);
  EXPECT_EQ(c.setup->bmRequestType, 0xC0);
  EXPECT_EQ(c.setup->bRequest, std::nullopt);
  EXPECT_EQ(c.setup->wValue, 0x1234);
  EXPECT_TRUE(VendorProtocolEngine::CompiledMatch::compile({}).mask.empty());
}

TEST(VendorEngine, MatchSteps) {
  TransferEvent e = vendorTransfer(1, 0, {0xAA, 0x57, 0x00});
  e.direction = TransferDirection::deviceToHost;
  e.endpointAddress = std::uint8_t{0x81};
  e.transferType = TransferType::interrupt;

  EXPECT_TRUE(accepts({}, e));
  EXPECT_TRUE(accepts({.direction = TransferDirection::deviceToHost}, e));
  EXPECT_FALSE(accepts({.direction = TransferDirection::hostToDevice}, e));
  EXPECT_TRUE(accepts({.endpoint = DefinitionNumber(0x81)}, e));
  EXPECT_FALSE(accepts({.endpoint = DefinitionNumber(0x01)}, e));
  EXPECT_TRUE(accepts({.transferType = TransferType::interrupt}, e));
  EXPECT_FALSE(accepts({.transferType = TransferType::bulk}, e));
  // Lengths count the captured bytes.
  EXPECT_FALSE(accepts({.minLength = 4}, e));
  EXPECT_TRUE(accepts({.minLength = 3}, e));
  EXPECT_FALSE(accepts({.maxLength = 2}, e));
  EXPECT_TRUE(accepts({.maxLength = 3}, e));
  EXPECT_FALSE(accepts({.prefix = "AA 55"}, e));
  EXPECT_TRUE(accepts({.prefix = "AA 55", .mask = "FF F0"}, e));
  EXPECT_FALSE(accepts({.prefix = "AA 57 00 00"}, e)) << "payload shorter than the prefix";
  EXPECT_TRUE(accepts({.prefix = ""}, e));

  // Unobserved facts match nothing that asks for them.
  TransferEvent unseen = e;
  unseen.endpointAddress = Observed<std::uint8_t>::notSupported();
  unseen.transferType = Observed<TransferType>::unavailable();
  EXPECT_FALSE(accepts({.endpoint = DefinitionNumber(0x81)}, unseen));
  EXPECT_FALSE(accepts({.transferType = TransferType::interrupt}, unseen));

  // A withheld payload only matches messages that don't look at it.
  TransferEvent withheld = e;
  withheld.payload = PayloadState::withheld("Biometric device");
  EXPECT_TRUE(accepts({.endpoint = DefinitionNumber(0x81)}, withheld));
  EXPECT_FALSE(accepts({.prefix = "AA"}, withheld));
  EXPECT_FALSE(accepts({.minLength = 0}, withheld));
  EXPECT_FALSE(accepts({.maxLength = 100}, withheld));

  // Setup packets: only the numbers given are compared.
  const Definition::Match vendorRequest{.setup = Definition::SetupMatch{DefinitionNumber(0xC0), DefinitionNumber(1),
                                                                        std::nullopt, std::nullopt}};
  EXPECT_FALSE(accepts(vendorRequest, e)) << "no setup packet";
  e.setup = SetupPacket{0xC0, 1, 0x55, 7, 64};
  EXPECT_TRUE(accepts(vendorRequest, e));
  e.setup->bRequest = 2;
  EXPECT_FALSE(accepts(vendorRequest, e));
}

TEST(VendorEngine, MaskRange) {
  const Definition::Match m{.prefix = "AA 55", .mask = "FF F0"};
  for (int second = 0; second < 256; ++second) {
    const bool expected = second >= 0x50 && second <= 0x5F;
    EXPECT_EQ(accepts(m, vendorTransfer(1, 0, {0xAA, static_cast<std::uint8_t>(second)})), expected) << second;
  }
}

TEST(VendorEngine, FirstMatchingMessageWins) {
  const VendorProtocolEngine engine(testing::vendorDefinition(
      {vendorMessage("short", {.maxLength = 1}), vendorMessage("aa", {.prefix = "AA"}), vendorMessage("any", {})}));
  EXPECT_EQ(engine.firstMatchingMessage(vendorTransfer(1, 0, {0xAA})), 0u);
  EXPECT_EQ(engine.firstMatchingMessage(vendorTransfer(1, 0, {0xAA, 0})), 1u);
  EXPECT_EQ(engine.firstMatchingMessage(vendorTransfer(1, 0, {0xAB, 0})), 2u);

  const VendorProtocolEngine catchAll(testing::vendorDefinition({vendorMessage("any"), vendorMessage("aa", {.prefix = "AA"})}));
  std::vector<TransferEvent> transfers{vendorTransfer(1, 0, {0xAA}), vendorTransfer(2, 0)};
  transfers[1].payload = PayloadState::unavailable();
  const VendorProtocolApplication r = catchAll.apply(transfers);
  EXPECT_EQ(r.counts, (std::vector<std::int64_t>{2, 0}));
  EXPECT_EQ(r.unmatched, 0);
}

// Requests "q" (OUT, prefix 01) answered by "r" (IN, prefix 81), with the
// given window.
VendorProtocolEngine requestResponse(std::optional<std::int64_t> maxDelayMs) {
  return VendorProtocolEngine(testing::vendorDefinition(
      {vendorMessage("q", {.prefix = "01"}), vendorMessage("r", {.prefix = "81"}), vendorMessage("other", {.prefix = "FF"})},
      std::vector<Definition::Pairing>{{"q", "r", maxDelayMs}}));
}

TransferEvent request(std::uint64_t id, double t, std::string device = "A") {
  return vendorTransfer(id, t, {0x01}, std::move(device));
}
TransferEvent response(std::uint64_t id, double t, std::string device = "A") {
  return vendorTransfer(id, t, {0x81}, std::move(device));
}

TEST(VendorEngine, ApplyCountsAndLabels) {
  const VendorProtocolEngine engine = requestResponse(std::nullopt);
  std::vector<TransferEvent> transfers{request(1, 0), vendorTransfer(2, 0, {0x33}), response(3, 0.5),
                                       vendorTransfer(4, 0, {0xFF}), response(4, 0.6)};
  const VendorProtocolApplication r = engine.apply(transfers);
  EXPECT_EQ(r.definitionID, engine.definition().id);
  EXPECT_EQ(r.counts, (std::vector<std::int64_t>{1, 2, 1}));
  EXPECT_EQ(r.unmatched, 1);
  EXPECT_EQ(r.matches, (std::unordered_map<std::uint64_t, std::int64_t>{{1, 0}, {3, 1}, {4, 1}}))
      << "a repeated id keeps the later message";
  ASSERT_EQ(r.pairs.size(), 1u);
  EXPECT_EQ(r.pairs[0], (Pair{1, 3, 500, 0}));
  EXPECT_EQ(r.unansweredRequests, 0);
  EXPECT_FALSE(r.cancelled);

  const VendorProtocolApplication empty = engine.apply(std::span<const TransferEvent>{});
  EXPECT_EQ(empty.counts, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_TRUE(empty.pairs.empty());
  EXPECT_EQ(empty.unansweredRequests, 0);
  EXPECT_EQ(empty.unmatched, 0);
  EXPECT_FALSE(empty.cancelled);
}

TEST(VendorEngine, PairingRules) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> maxDelayMs;
    std::vector<TransferEvent> transfers;
    std::vector<Pair> pairs;
    std::int64_t unanswered;
  };
  const Case cases[] = {
      {"second request replaces the first", {}, {request(1, 0), request(2, 0.1), response(3, 0.2)}, {{2, 3, 100, 0}}, 1},
      {"too late, then nothing pending", 400, {request(1, 1.0), response(2, 1.5), response(3, 1.6)}, {}, 1},
      {"window inclusive", {}, {request(1, 1.0), response(2, 2.0)}, {{1, 2, 1000, 0}}, 0},
      {"just past the window", {}, {request(1, 1.0), response(2, 2.001)}, {}, 1},
      {"devices pair independently",
       {},
       {request(1, 0, "A"), request(2, 0.1, "B"), response(3, 0.2, "A"), response(4, 0.3, "B")},
       {{1, 3, 200, 0}, {2, 4, 200, 0}},
       0},
      {"response before its request in time", {}, {request(1, 5.0), response(2, 4.0)}, {}, 1},
      {"response with nothing pending", {}, {response(1, 0)}, {}, 0},
      {"requests left waiting", {}, {request(1, 0, "A"), request(2, 0, "B")}, {}, 2},
  };
  for (const Case& c : cases) {
    const VendorProtocolApplication r = requestResponse(c.maxDelayMs).apply(c.transfers);
    ASSERT_EQ(r.pairs.size(), c.pairs.size()) << c.name;
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(r.pairs[i].requestEventID, c.pairs[i].requestEventID) << c.name;
      EXPECT_EQ(r.pairs[i].responseEventID, c.pairs[i].responseEventID) << c.name;
      EXPECT_NEAR(r.pairs[i].delayMs, c.pairs[i].delayMs, 1e-9) << c.name;
    }
    EXPECT_EQ(r.unansweredRequests, c.unanswered) << c.name;
  }
}

TEST(VendorEngine, SeveralRulesShareAMessage) {
  // "q" is answered by "r" within 1 s and by "s" within 10 ms; a pairing
  // naming a message that doesn't exist is ignored.
  Definition d = testing::vendorDefinition(
      {vendorMessage("q", {.prefix = "01"}), vendorMessage("r", {.prefix = "81"}), vendorMessage("s", {.prefix = "82"})},
      std::vector<Definition::Pairing>{{"q", "r", {}}, {"q", "s", 10}});
  const VendorProtocolEngine engine(d);
  const std::vector<TransferEvent> transfers{request(1, 0), vendorTransfer(2, 0.005, {0x82}), response(3, 0.5)};
  const VendorProtocolApplication r = engine.apply(transfers);
  ASSERT_EQ(r.pairs.size(), 2u);
  EXPECT_EQ(r.pairs[0].pairingIndex, 1);
  EXPECT_EQ(r.pairs[0].responseEventID, 2u);
  EXPECT_EQ(r.pairs[1].pairingIndex, 0);
  EXPECT_EQ(r.pairs[1].responseEventID, 3u);
  EXPECT_EQ(r.unansweredRequests, 0);
}

TEST(VendorEngine, DeviceFilter) {
  const VendorProtocolEngine engine = requestResponse(std::nullopt);
  const std::vector<TransferEvent> transfers{request(1, 0, "A"), response(2, 0.1, "B"), vendorTransfer(3, 0, {}, "B")};
  const VendorProtocolApplication onlyB = engine.apply(transfers, VendorProtocolEngine::DeviceKeySet{"B"});
  EXPECT_EQ(onlyB.counts, (std::vector<std::int64_t>{0, 1, 0}));
  EXPECT_EQ(onlyB.unmatched, 1);
  EXPECT_EQ(onlyB.unansweredRequests, 0);

  const VendorProtocolApplication none = engine.apply(transfers, VendorProtocolEngine::DeviceKeySet{"C"});
  EXPECT_EQ(none.counts, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(none.unmatched, 0);
  EXPECT_TRUE(none.matches.empty());
  EXPECT_EQ(engine.apply(transfers, VendorProtocolEngine::DeviceKeySet{}).unmatched, 0) << "an empty set skips all";
}

TEST(VendorEngine, SharedTransfersGiveTheSameResult) {
  const VendorProtocolEngine engine = requestResponse(250);
  std::vector<TransferEvent> transfers{request(1, 0), response(2, 0.1), vendorTransfer(3, 0, {0x33})};
  std::vector<std::shared_ptr<const TransferEvent>> shared;
  for (const auto& t : transfers) shared.push_back(std::make_shared<const TransferEvent>(t));
  shared.push_back(nullptr);
  EXPECT_EQ(engine.apply(shared), engine.apply(transfers));
  EXPECT_EQ(hashValue(engine.apply(shared)), hashValue(engine.apply(transfers)));
  EXPECT_EQ(engine.apply(shared, VendorProtocolEngine::DeviceKeySet{"A"}), engine.apply(transfers));
}

TEST(VendorEngine, Cancellation) {
  const VendorProtocolEngine engine = requestResponse(std::nullopt);
  std::vector<TransferEvent> transfers;
  for (std::uint64_t i = 0; i < 5000; ++i) transfers.push_back(request(i + 1, static_cast<double>(i)));
  std::stop_source source;
  source.request_stop();
  const VendorProtocolApplication stopped = engine.apply(transfers, source.get_token());
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.counts, (std::vector<std::int64_t>{0, 0, 0}));

  // A token that is never stopped lets the run finish.
  std::stop_source later;
  std::vector<std::shared_ptr<const TransferEvent>> shared;
  for (const auto& t : transfers) shared.push_back(std::make_shared<const TransferEvent>(t));
  const VendorProtocolApplication full = engine.apply(shared, later.get_token());
  EXPECT_FALSE(full.cancelled);
  EXPECT_EQ(full.counts[0], 5000);
  EXPECT_EQ(full.unansweredRequests, 5000) << "each request replaced, the last left waiting";
}

}  // namespace
}  // namespace pollwick
