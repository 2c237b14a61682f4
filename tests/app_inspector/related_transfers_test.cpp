// The transfers listed beside a shown one: the partner estimated from timing,
// the previous and next transfer on the endpoint, the capped walks and the
// cache keyed by the store's stamp and the shown transfer.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pollwick/app_inspector/related_transfers.hpp"
#include "transfer_builders.hpp"

namespace pollwick::related_transfers_test {

using testing::IN;
using testing::OUT;

TransferEvent at(double t, TransferDirection direction, std::optional<std::uint8_t> endpoint = 0x81,
                 std::size_t bytes = 8, std::string device = "A") {
  TransferEvent e = testing::transferAt(t, std::move(device));
  e.direction = direction;
  if (endpoint) e.endpointAddress = *endpoint;
  e.payload = PayloadState::captured(Bytes(bytes, 0x5A), static_cast<std::int64_t>(bytes));
  return e;
}

// The store, its transfers numbered 1, 2, … in the order given.
std::unique_ptr<CaptureStore> storeOf(std::vector<TransferEvent> events) {
  auto store = std::make_unique<CaptureStore>(300000);
  store->append(std::move(events));
  return store;
}

// "<relation> #<id>" per item.
std::vector<std::string> listed(const CaptureStore& store, std::uint64_t shownID) {
  std::vector<std::string> out;
  for (const auto& item : Related::items(*store.event(shownID), store, Related::detailWindow)) {
    out.push_back(std::string(item.relation) + " #" + std::to_string(item.event->id));
  }
  return out;
}

using Listed = std::vector<std::string>;

// The transfers of a store, the one shown and what is listed beside it.
struct Case {
  const char* name;
  std::vector<TransferEvent> events;
  std::uint64_t shown;
  Listed expected;
};

void expectListed(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto store = storeOf(c.events);
    EXPECT_EQ(listed(*store, c.shown), c.expected) << c.name;
  }
}

TEST(RelatedTransfers, PartnerWindowAndBlocking) {
  const double beyond = std::nextafter(1.0, 0.0);  // a little more than 0.25 s before 1.25
  const std::vector<Case> cases = {
      {"alone on its device", {at(1, OUT, 0x02, 8, "B"), at(1.1, IN, 0x81)}, 2, {}},
      {"request exactly 0.25 s before", {at(1.0, OUT, 0x01), at(1.25, IN)}, 2, {"possible request (estimated) #1"}},
      {"request just beyond the window", {at(beyond, OUT, 0x01), at(1.25, IN)}, 2, {}},
      {"response exactly 0.25 s after", {at(1.0, OUT, 0x01), at(1.25, IN)}, 1, {"possible response (estimated) #2"}},
      {"response just beyond the window",
       {at(1.0, OUT, 0x01), at(std::nextafter(1.25, 2.0), IN)},
       1,
       {}},
      {"a later OUT goes first", {at(1.0, OUT, 0x01), at(1.1, OUT, 0x02), at(1.2, IN)}, 1, {}},
      {"an OUT at the same time does not block",
       {at(1.0, OUT, 0x01), at(1.0, OUT, 0x02), at(1.2, IN)},
       1,
       {"possible response (estimated) #3"}},
      {"an IN skips other INs", {at(1.0, OUT, 0x01), at(1.1, IN, 0x82), at(1.2, IN)}, 3,
       {"possible request (estimated) #1"}},
      {"other devices are skipped",
       {at(1.0, OUT, 0x01), at(1.1, OUT, 0x01, 8, "B"), at(1.2, IN, 0x82)},
       3,
       {"possible request (estimated) #1"}},
      // Of the transfers at the shown time, the IN search looks at the first
      // held (index s) and earlier ones only: #3, held after the shown one,
      // is not its request.
      {"same time, held after", {at(1.9, OUT, 0x01), at(2.0, IN, 0x82), at(2.0, OUT, 0x01)}, 2,
       {"possible request (estimated) #1"}},
  };
  expectListed(cases);
}

TEST(RelatedTransfers, EndpointNeighbours) {
  const std::vector<Case> cases = {
      // A 64-byte report is not previous to an 8-byte one; the next is listed
      // whatever its length.
      {"previous needs the same captured length",
       {at(1, IN, 0x81, 8), at(2, IN, 0x81, 64), at(3, IN, 0x81, 8), at(4, IN, 0x81, 64)},
       3,
       {"previous on this endpoint #1", "next on this endpoint #4"}},
      {"other endpoint, direction or device are not neighbours",
       {at(1, IN, 0x82), at(2, OUT, 0x81), at(3, IN, 0x81, 8, "B"), at(4, IN, 0x81)},
       4,
       {}},
      // Same time: never previous, next only with a greater id.
      {"same time", {at(5, IN), at(5, IN), at(5, IN)}, 2, {"next on this endpoint #3"}},
      {"unobserved addresses are one endpoint per direction",
       {at(1, IN, std::nullopt), at(2, IN, std::nullopt), at(3, OUT, std::nullopt, 4)},
       2,
       {"previous on this endpoint #1"}},
  };
  expectListed(cases);
  TransferEvent withheld = at(1, IN);
  withheld.payload = PayloadState::withheld("policy");
  TransferEvent unavailable = at(2, IN);
  unavailable.payload = PayloadState::unavailable();
  const auto store = storeOf({withheld, at(1.5, IN), unavailable});
  EXPECT_EQ(Related::previousOnEndpoint(*store->event(3), *store)->id, 1u);
}

TEST(RelatedTransfers, PreviousWalksBackThroughTheEndpoint) {
  const auto store = storeOf({at(1, IN, 0x81, 8), at(2, IN, 0x81, 16), at(3, IN, 0x81, 8), at(4, OUT, 0x01, 8),
                              at(5, IN, 0x81, 8)});
  std::vector<std::uint64_t> walked;
  TransferPointer shown = store->event(5);
  while ((shown = Related::previousOnEndpoint(*shown, *store))) walked.push_back(shown->id);
  EXPECT_EQ(walked, (std::vector<std::uint64_t>{3, 1}));
}

TEST(RelatedTransfers, EndpointWalksStopAfterTwentyThousandCandidates) {
  for (const std::int64_t between : {std::int64_t{19998}, std::int64_t{19999}, std::int64_t{20000}}) {
    std::vector<TransferEvent> events;
    events.push_back(at(0, IN, 0x81));
    for (std::int64_t i = 0; i < between; ++i) events.push_back(at(1 + static_cast<double>(i) * 1e-4, IN, 0x82));
    events.push_back(at(10, IN, 0x81));
    for (std::int64_t i = 0; i < between; ++i) events.push_back(at(11 + static_cast<double>(i) * 1e-4, IN, 0x82));
    events.push_back(at(20, IN, 0x81));
    const auto store = storeOf(std::move(events));
    const TransferEvent& shown = *store->event(static_cast<std::uint64_t>(between) + 2);
    // 20,000 transfers back is the last one looked at; 20,001 is too far.
    EXPECT_EQ(Related::previousOnEndpoint(shown, *store) != nullptr, between < 20000) << between;
    // The next walk counts the shown transfer itself among its candidates.
    EXPECT_EQ(Related::nextOnEndpoint(shown, *store) != nullptr, between < 19999) << between;
  }
}

TEST(RelatedTransfers, CacheSearchesAgainOnlyForANewStampOrTransfer) {
  auto store = storeOf({at(1, IN), at(2, IN)});
  RelatedCache cache;
  EXPECT_EQ(cache.items(*store->event(2), *store).size(), 1u);
  EXPECT_EQ(cache.items(*store->event(2), *store).size(), 1u);
  EXPECT_EQ(cache.searches(), 1);
  store->append({at(3, IN)});
  EXPECT_EQ(cache.items(*store->event(2), *store).size(), 2u);
  EXPECT_EQ(cache.items(*store->event(1), *store).size(), 1u);
  EXPECT_EQ(cache.searches(), 3);
}

TEST(RelatedTransfers, RowTexts) {
  const auto store = storeOf({at(1.0, OUT, 0x01, 4), at(1.0015, IN, 0x81, 8)});
  const TransferEvent& out = *store->event(1);
  const TransferEvent& in = *store->event(2);
  EXPECT_EQ(Related::idText(in), "#2");
  EXPECT_EQ(Related::endpointText(in), "↓ EP 0x81 · 8 B");
  EXPECT_EQ(Related::endpointText(out), "↑ EP 0x01 · 4 B");
  EXPECT_EQ(Related::offsetText(in, out), "+1.500 ms");
  EXPECT_EQ(Related::offsetText(out, in), "-1.500 ms");
}

}  // namespace pollwick::related_transfers_test
