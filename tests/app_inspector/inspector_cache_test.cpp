// The inspector cache: when it filters again, what it keeps, its lanes, and
// that growing a live store by deltas gives what a full pass gives.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pollwick/app_inspector/inspector_cache.hpp"
#include "transfer_builders.hpp"

namespace pollwick::inspector_cache_test {

using testing::IN;
using testing::OUT;

TransferEvent transfer(double t, std::optional<std::uint8_t> endpoint, TransferDirection direction,
                       std::optional<TransferType> type, std::string device = "A") {
  TransferEvent e = testing::transferAt(t, device);
  if (endpoint) e.endpointAddress = *endpoint;
  e.direction = direction;
  if (type) e.transferType = *type;
  return e;
}

std::vector<std::uint64_t> ids(std::span<const TransferPointer> events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e->id);
  return out;
}

TEST(InspectorCache, RebuildsOnlyWhenItsKeyChanges) {
  InspectorCache cache;
  EXPECT_FALSE(cache.key().has_value());
  EXPECT_EQ(cache.laneCount(), 1);
  EXPECT_EQ(cache.stamp(), 0);

  CaptureStore store(10);
  EXPECT_EQ(cache.refresh(std::nullopt, store, {}, {}).change, InspectorCache::Change::reset);
  EXPECT_EQ(cache.stamp(), 1);  // an empty store still counts
  store.append({transfer(1, 0x81, IN, TransferType::interrupt), transfer(2, 0x81, IN, TransferType::interrupt)});

  TransferFilter filter;
  filter.search = "";
  cache.refresh(std::nullopt, store, filter, {});
  EXPECT_EQ(cache.refresh(std::nullopt, store, filter, TransferBookmarks({99})).change,
            InspectorCache::Change::reset);  // one bookmark more
  const auto stamp = cache.stamp();
  EXPECT_EQ(cache.refresh(std::nullopt, store, filter, TransferBookmarks({98})).change,
            InspectorCache::Change::unchanged);  // as many bookmarks: kept
  EXPECT_EQ(cache.stamp(), stamp);

  filter.search = " ";
  EXPECT_EQ(cache.refresh(std::nullopt, store, filter, TransferBookmarks({98})).change,
            InspectorCache::Change::reset);
  EXPECT_EQ(cache.stamp(), stamp + 1);
  EXPECT_EQ(ids(cache.events()), (std::vector<std::uint64_t>{1, 2}));

  // Another capture whose store stands at the same revision.
  CaptureStore saved(10);
  saved.append({transfer(5, 0x02, OUT, TransferType::bulk)});
  while (saved.revision() < store.revision()) saved.addMarker({UUID::random(), 0, "m", ""});
  ASSERT_EQ(saved.revision(), store.revision());
  const UUID savedID = UUID::random();
  EXPECT_EQ(cache.refresh(savedID, saved, filter, TransferBookmarks({98})).change, InspectorCache::Change::reset);
  EXPECT_EQ(cache.events().size(), 1u);
}

// A saved capture's store rebuilt under the same capture id can reach the
// revision of the store it replaced; its generation still tells them apart.
TEST(InspectorCache, ANewGenerationAtAnEqualRevisionRebuilds) {
  const UUID captureID = UUID::random();
  CaptureStore first(10);
  first.append({transfer(1, 0x81, IN, TransferType::interrupt)});
  InspectorCache cache;
  cache.refresh(captureID, first, {}, {});
  ASSERT_EQ(ids(cache.events()), (std::vector<std::uint64_t>{1}));

  CaptureStore rebuilt(10);
  rebuilt.append({transfer(7, 0x02, OUT, TransferType::bulk), transfer(8, 0x02, OUT, TransferType::bulk)});
  rebuilt.append({transfer(9, 0x02, OUT, TransferType::bulk)});  // ids 1 to 3, at another revision...
  CaptureStore same(10);
  same.append({transfer(7, 0x02, OUT, TransferType::bulk)});
  ASSERT_EQ(same.revision(), first.revision());  // ...and one at the same revision
  EXPECT_EQ(cache.refresh(captureID, same, {}, {}).change, InspectorCache::Change::reset);
  EXPECT_EQ(cache.events().front()->timestamp, 7);

  same.reset();
  same.append({transfer(4, 0x02, OUT, TransferType::bulk)});
  EXPECT_EQ(cache.refresh(captureID, same, {}, {}).change, InspectorCache::Change::reset);
  EXPECT_EQ(cache.events().front()->timestamp, 4);
}

TEST(InspectorCache, AWrappedRingComesOldestFirst) {
  CaptureStore store(3);
  for (int t = 1; t <= 5; ++t) store.append({transfer(t, 0x81, IN, TransferType::interrupt)});
  InspectorCache cache;
  cache.refresh(std::nullopt, store, {}, {});
  EXPECT_EQ(ids(cache.events()), (std::vector<std::uint64_t>{3, 4, 5}));
}

// Lanes are endpoint, direction and type; a transfer of unknown type is a
// lane of its own.
TEST(InspectorCache, LanesCountEndpointDirectionAndType) {
  struct Case {
    std::vector<TransferEvent> events;
    std::int64_t lanes;
  };
  const auto interruptIn = [](double t) { return transfer(t, 0x81, IN, TransferType::interrupt); };
  const std::vector<Case> cases = {
      {{}, 1},
      {{interruptIn(1), interruptIn(2)}, 1},
      {{interruptIn(1), transfer(2, 0x01, OUT, TransferType::interrupt)}, 2},
      {{interruptIn(1), transfer(2, 0x01, OUT, TransferType::interrupt), transfer(3, 0x81, IN, std::nullopt)}, 3},
      {{transfer(1, 0x81, IN, TransferType::interrupt, "A"), transfer(2, 0x81, IN, TransferType::interrupt, "B")}, 1},
      {{transfer(1, std::nullopt, IN, std::nullopt), transfer(2, std::nullopt, OUT, std::nullopt)}, 2},
  };
  for (const auto& c : cases) {
    CaptureStore store(10);
    auto events = c.events;
    store.append(std::move(events));
    InspectorCache cache;
    cache.refresh(std::nullopt, store, {}, {});
    EXPECT_EQ(cache.laneCount(), c.lanes) << c.events.size();
  }

  CaptureStore store(10);
  store.append({interruptIn(1), transfer(2, 0x01, OUT, TransferType::bulk)});
  TransferFilter nothing;
  nothing.search = "FF";
  InspectorCache cache;
  cache.refresh(std::nullopt, store, nothing, {});
  EXPECT_TRUE(cache.events().empty());
  EXPECT_EQ(cache.laneCount(), 1);
}

// A live store grows, evicts and gets bookmarks while the user changes the
// filter now and then: after every step the cache holds what a new cache's
// full pass gives, and only growth under an unchanged filter and unchanged
// bookmarks is a delta.
TEST(InspectorCache, DeltasGiveWhatAFullPassGives) {
  for (const std::int64_t capacity : {1, 7, 1000}) {
    std::mt19937 random(static_cast<std::uint32_t>(capacity));
    CaptureStore store(capacity);
    InspectorCache cache;
    TransferFilter filter;
    std::vector<UUID> bookmarkMarkers;
    std::optional<std::pair<TransferFilter, TransferBookmarks>> last;
    double t = 0;
    for (int step = 0; step < 400; ++step) {
      const auto action = random() % 10;
      if (action < 6) {
        std::vector<TransferEvent> batch;
        for (auto n = random() % (capacity > 100 ? 300 : 4); n > 0; --n) {
          const auto pick = random();
          TransferEvent e = transfer(t += 0.001, static_cast<std::uint8_t>(pick % 3 == 0 ? 0x81 : 0x02),
                                     pick % 3 == 0 ? IN : OUT,
                                     pick % 5 == 0 ? std::nullopt : std::optional(TransferType::bulk),
                                     pick % 2 ? "A" : "B");
          e.payload = PayloadState::captured({static_cast<std::uint8_t>(pick % 7), 0xA5}, 2);
          if (pick % 11 == 0) e.status = CompletionStatus::stall;
          batch.push_back(std::move(e));
        }
        store.append(std::move(batch));
      } else if (action < 8 && store.count() > 0) {
        const auto& target = store[static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(store.count()))];
        const UUID id = UUID::random();
        store.addMarker({id, target.timestamp, bookmarkLabel(target.id), ""});
        bookmarkMarkers.push_back(id);
      } else if (action == 8 && !bookmarkMarkers.empty()) {
        store.removeMarker(bookmarkMarkers.back());
        bookmarkMarkers.pop_back();
      } else {
        switch (random() % 5) {
          case 0: filter = {}; break;
          case 1: filter.search = random() % 2 ? "05 A5" : "06"; break;
          case 2: filter.errorsOnly = !filter.errorsOnly; break;
          case 3: filter.bookmarksOnly = !filter.bookmarksOnly; break;
          case 4: filter.device = random() % 2 ? std::optional<SharedText>("B") : std::nullopt; break;
        }
      }
      const auto bookmarks = TransferBookmarks::fromMarkers(store.markers());
      const auto before = cache.stamp();
      const auto refresh = cache.refresh(std::nullopt, store, filter, bookmarks);
      const bool sameInputs = last && last->first == filter && last->second == bookmarks;
      EXPECT_NE(refresh.change, sameInputs ? InspectorCache::Change::reset : InspectorCache::Change::delta)
          << "step " << step;
      last = {filter, bookmarks};
      EXPECT_EQ(cache.stamp(), before + (refresh.change == InspectorCache::Change::unchanged ? 0 : 1));

      InspectorCache full;
      full.refresh(std::nullopt, store, filter, bookmarks);
      ASSERT_EQ(ids(cache.events()), ids(full.events())) << "capacity " << capacity << " step " << step;
      ASSERT_EQ(cache.laneCount(), full.laneCount()) << "capacity " << capacity << " step " << step;
    }
  }
}

}  // namespace pollwick::inspector_cache_test
