// The grid's rows: intervals per stream, the id index, and deltas that leave
// both as a reload of the new list would.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/transfer_grid_rows.hpp"
#include "transfer_builders.hpp"

namespace pollwick::transfer_grid_rows_test {

using testing::IN;
using testing::OUT;

TransferPointer row(std::uint64_t id, double t, std::optional<std::uint8_t> endpoint = 0x81,
                    TransferDirection direction = IN, std::string device = "A") {
  TransferEvent e = testing::transferAt(t, device);
  e.id = id;
  if (endpoint) e.endpointAddress = *endpoint;
  e.direction = direction;
  return std::make_shared<const TransferEvent>(std::move(e));
}

std::vector<std::optional<double>> intervals(const TransferGridRows& rows) {
  std::vector<std::optional<double>> out;
  for (std::int64_t r = 0; r < rows.count(); ++r) out.push_back(rows.interval(r));
  return out;
}

TEST(TransferGridRows, IntervalsFollowTheStreamAcrossDevicesAndTheFilter) {
  CaptureStore store(100);
  std::vector<TransferEvent> events;
  for (auto [t, device, endpoint] : std::vector<std::tuple<double, std::string, std::uint8_t>>{
           {1.0, "A", 0x81}, {1.5, "B", 0x81}, {1.6, "A", 0x02}, {2.0, "B", 0x81}, {2.25, "A", 0x81}}) {
    TransferEvent e = testing::transferAt(t, device);
    e.endpointAddress = endpoint;
    e.direction = endpoint & 0x80 ? IN : OUT;
    events.push_back(std::move(e));
  }
  store.append(std::move(events));
  InspectorCache cache;
  cache.refresh(std::nullopt, store, {}, {});
  TransferGridRows rows;
  rows.reload(cache.events(), cache.stamp());
  EXPECT_EQ(intervals(rows), (std::vector<std::optional<double>>{std::nullopt, 0.5, std::nullopt, 0.5, 0.25}));

  TransferFilter onlyA;
  onlyA.device = SharedText("A");
  cache.refresh(std::nullopt, store, onlyA, {});
  rows.reload(cache.events(), cache.stamp());
  EXPECT_EQ(intervals(rows), (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 1.25}));

  // The same key with and without a seen endpoint: 0x7F OUT and an unseen OUT endpoint are two streams.
  rows.reload(std::vector<TransferPointer>{row(1, 1, 0x7F, OUT), row(2, 2, std::nullopt, OUT), row(3, 4, 0x7F, OUT)},
              1);
  EXPECT_EQ(intervals(rows), (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 3.0}));
}

TEST(TransferGridRows, EvictingAStreamsFirstRowLeavesTheNextWithout) {
  std::vector<TransferPointer> list{row(1, 1.0), row(2, 1.25, 0x02, OUT), row(3, 1.5), row(4, 2.0, 0x02, OUT),
                                    row(5, 2.5)};
  TransferGridRows rows;
  rows.reload(list, 1);
  const std::vector<TransferPointer> next(list.begin() + 1, list.end());
  ASSERT_EQ(rows.plan(next, 2, ListDelta{1, 0}), TransferGridRows::Step::delta);
  EXPECT_EQ(rows.removeFront(1), (std::vector<std::int64_t>{1}));  // row 3, now row 1
  EXPECT_EQ(intervals(rows), (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 0.75, 1.0}));
}

TEST(TransferGridRows, PlanTrustsOnlyADeltaThatFits) {
  std::vector<TransferPointer> list{row(1, 1), row(2, 2), row(3, 3)};
  TransferGridRows rows;
  EXPECT_EQ(rows.plan(list, 0, ListDelta{0, 3}), TransferGridRows::Step::reload);  // nothing held yet
  rows.reload(list, 1);
  EXPECT_EQ(rows.plan(list, 1, std::nullopt), TransferGridRows::Step::redraw);
  EXPECT_EQ(rows.plan(list, 2, std::nullopt), TransferGridRows::Step::reload);
  const std::vector<TransferPointer> shifted{list[1], list[2], row(4, 4)};
  EXPECT_EQ(rows.plan(shifted, 2, ListDelta{1, 1}), TransferGridRows::Step::delta);
  EXPECT_EQ(rows.plan(shifted, 2, ListDelta{0, 0}), TransferGridRows::Step::reload);  // counts disagree
  const std::vector<TransferPointer> other{row(2, 2), list[2], row(4, 4)};
  EXPECT_EQ(rows.plan(other, 2, ListDelta{1, 1}), TransferGridRows::Step::reload);  // not the rows kept
}

TEST(TransferGridRows, IDsOutOfOrderOrRepeatedNameTheirFirstRow) {
  TransferGridRows rows;
  rows.reload(std::vector<TransferPointer>{row(5, 1), row(7, 2), row(7, 3), row(9, 4)}, 1);
  EXPECT_TRUE(rows.bisects());
  EXPECT_EQ(rows.rowOf(7), 1);
  EXPECT_EQ(rows.rowOf(6), std::nullopt);
  rows.append(std::vector<TransferPointer>{row(3, 5), row(7, 6)});
  EXPECT_FALSE(rows.bisects());
  EXPECT_EQ(rows.rowOf(7), 1);
  EXPECT_EQ(rows.rowOf(3), 4);
  rows.removeFront(2);  // the first 7 leaves: the next 7 is its row now
  EXPECT_EQ(rows.rowOf(7), 0);
  EXPECT_EQ(rows.rowOf(5), std::nullopt);
  rows.removeFront(1);
  EXPECT_EQ(rows.rowOf(7), 2);
  EXPECT_EQ(rows.rowOf(9), 0);
}

// Random lists that lose rows at the front and gain rows at the end, ids
// mostly ascending with repeats and some out of order: after every delta the
// intervals and every id's row are those of a reload.
TEST(TransferGridRows, DeltasGiveWhatAReloadGives) {
  for (const std::size_t size : {1u, 7u, 1000u}) {
    std::mt19937 random(static_cast<std::uint32_t>(size) + 84);
    std::vector<TransferPointer> list;
    std::uint64_t nextID = 1;
    double t = 0;
    auto make = [&] {
      const auto pick = random();
      const std::uint64_t id = pick % 13 == 0 ? pick % 50 : (pick % 7 == 0 ? nextID : nextID++);
      const std::optional<std::uint8_t> endpoint =
          pick % 5 == 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(pick % 3));
      return row(id, t += 0.001 * static_cast<double>(pick % 4), endpoint, pick % 2 ? IN : OUT);
    };
    TransferGridRows rows;
    rows.reload(list, 0);
    TransferGridRows reused;  // reloaded over its previous rows every step
    for (int step = 1; step < 300; ++step) {
      const auto removed = std::min<std::size_t>(list.size(), random() % (size / 2 + 2));
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(removed));
      std::vector<TransferPointer> added;
      for (auto n = random() % (size / 2 + 2); n > 0 && list.size() + added.size() < size; --n) added.push_back(make());
      list.insert(list.end(), added.begin(), added.end());
      const ListDelta delta{static_cast<std::int64_t>(removed), static_cast<std::int64_t>(added.size())};
      ASSERT_EQ(rows.plan(list, step, delta), TransferGridRows::Step::delta);
      const auto before = intervals(rows);
      const auto changed = rows.removeFront(delta.removedFront);
      // The rows whose interval changed are all reported (the view redraws them).
      for (std::int64_t r = 0; r < rows.count(); ++r) {
        if (rows.interval(r) != before[static_cast<std::size_t>(r + delta.removedFront)]) {
          ASSERT_TRUE(std::binary_search(changed.begin(), changed.end(), r)) << "step " << step << " row " << r;
        }
      }
      rows.append(added);
      rows.setRevision(step);

      TransferGridRows reloaded;
      reloaded.reload(list, step);
      reused.reload(list, step);
      ASSERT_EQ(intervals(rows), intervals(reloaded)) << "size " << size << " step " << step;
      ASSERT_EQ(intervals(reused), intervals(reloaded)) << "size " << size << " step " << step;
      std::vector<std::uint64_t> asked{nextID};  // held ids, the repeated range and one never given
      for (const auto& p : list) asked.push_back(p->id);
      for (std::uint64_t id = 0; id < 50; ++id) asked.push_back(id);
      for (const std::uint64_t id : asked) {
        ASSERT_EQ(rows.rowOf(id), reloaded.rowOf(id)) << "size " << size << " step " << step << " id " << id;
        ASSERT_EQ(reused.rowOf(id), reloaded.rowOf(id)) << "size " << size << " step " << step << " id " << id;
      }
    }
  }
}

}  // namespace pollwick::transfer_grid_rows_test
