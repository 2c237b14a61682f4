// The transfer lanes' model: lane order, titles and overflow, the window's
// fit and zoom, the axis, clicks, late transfers and deltas that leave it as
// a rebuild of the new list would.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "../support/comma_locale.hpp"
#include "pollwick/app_inspector/lane_model.hpp"
#include "transfer_builders.hpp"

namespace pollwick::lane_model_test {

using testing::IN;
using testing::OUT;
namespace lg = lane_geometry;

TransferPointer transfer(std::uint64_t id, double t, std::optional<std::uint8_t> endpoint = 0x81,
                         TransferDirection direction = IN, std::optional<TransferType> type = TransferType::bulk,
                         std::int64_t bytes = 8) {
  TransferEvent e = testing::transferAt(t);
  e.id = id;
  e.endpointAddress = endpoint ? Observed<std::uint8_t>(*endpoint) : Observed<std::uint8_t>::unavailable();
  e.direction = direction;
  e.transferType = type ? Observed<TransferType>(*type) : Observed<TransferType>::unavailable();
  e.actualLength = bytes;
  return std::make_shared<const TransferEvent>(std::move(e));
}

std::vector<std::string> titles(const LaneModel& model) {
  std::vector<std::string> out;
  for (const Lane& lane : model.lanes()) out.push_back(lane.title());
  return out;
}

TEST(LaneModel, LaneOrderAndTitles) {
  // Given in an order that differs from lane order in every rule.
  const std::vector<TransferPointer> events{
      transfer(1, 0.1, 0x02, OUT, TransferType::bulk),
      transfer(2, 0.2, std::nullopt, IN, TransferType::bulk),
      transfer(3, 0.3, std::nullopt, OUT, std::nullopt),
      transfer(4, 0.4, 0x00, OUT, TransferType::control),
      transfer(5, 0.5, 0x00, IN, TransferType::control),
      transfer(6, 0.6, 0x81, IN, TransferType::interrupt),
      transfer(7, 0.7, 0x81, IN, std::nullopt),
      transfer(8, 0.8, 0x82, IN, TransferType::isochronous),
      transfer(9, 0.9, 0x81, IN, TransferType::bulk),
  };
  LaneModel model;
  model.rebuild(events, 1);
  EXPECT_EQ(titles(model), (std::vector<std::string>{
                               "EP 0x00  ◆ CTRL  ↓ IN", "EP 0x00  ◆ CTRL  ↑ OUT", "EP 0x81  ? —  ↓ IN",
                               "EP 0x81  ▮ BULK  ↓ IN", "EP 0x81  ● INTR  ↓ IN", "EP 0x02  ▮ BULK  ↑ OUT",
                               "EP 0x82  ■ ISO  ↓ IN", "EP ?  ? —  ↑ OUT", "EP ?  ▮ BULK  ↓ IN"}));
  EXPECT_FALSE(model.hasOverflow());
  EXPECT_EQ(model.row(0), 5);  // 0x02 OUT bulk
  EXPECT_EQ(model.row(4), 0);  // 0x00 IN control
  EXPECT_EQ(model.accessibleName(), "Transfer timeline, 9 transfers in 9 lanes");
  for (const Lane& lane : model.lanes()) EXPECT_EQ(Lane::ofKey(lane.key()), lane);
}

TEST(LaneModel, TwelveLanesFitThirteenOverflowToTheBusiestEleven) {
  // Endpoints 1..n OUT, endpoint k with k transfers: the busiest are the highest.
  const auto lanesOf = [](int n) {
    std::vector<TransferPointer> events;
    std::uint64_t id = 1;
    for (int ep = 1; ep <= n; ++ep) {
      for (int k = 0; k < ep; ++k, ++id) {
        events.push_back(transfer(id, static_cast<double>(id), static_cast<std::uint8_t>(ep), OUT));
      }
    }
    return events;
  };
  LaneModel twelve;
  twelve.rebuild(lanesOf(12), 1);
  EXPECT_EQ(twelve.lanes().size(), 12U);
  EXPECT_FALSE(twelve.hasOverflow());

  LaneModel thirteen;
  const auto events = lanesOf(13);
  thirteen.rebuild(events, 1);
  ASSERT_EQ(thirteen.lanes().size(), 11U);
  EXPECT_TRUE(thirteen.hasOverflow());
  EXPECT_EQ(thirteen.lanes().front().endpoint, 3);  // endpoints 1 and 2 share the overflow row
  EXPECT_EQ(thirteen.lanes().back().endpoint, 13);
  EXPECT_EQ(thirteen.row(0), lg::overflowRow);  // endpoint 1
  EXPECT_EQ(thirteen.row(2), lg::overflowRow);  // endpoint 2
  EXPECT_EQ(thirteen.row(3), 0);                // endpoint 3
  EXPECT_EQ(thirteen.accessibleName(), "Transfer timeline, 91 transfers in 11 lanes");

  // Equal counts competing for the last rows: lane order decides.
  std::vector<TransferPointer> equal;
  for (int ep = 13; ep >= 1; --ep) equal.push_back(transfer(static_cast<std::uint64_t>(14 - ep), 1, static_cast<std::uint8_t>(ep), OUT));
  LaneModel tied;
  tied.rebuild(equal, 1);
  EXPECT_EQ(tied.lanes().front().endpoint, 1);
  EXPECT_EQ(tied.lanes().back().endpoint, 11);
}

TEST(LaneModel, FitAndZoomLimits) {
  LaneModel model;
  EXPECT_EQ(model.viewStart, 0);
  EXPECT_EQ(model.viewSpan, 1);
  model.rebuild({}, 1);
  model.zoom(100, 400, 1000);
  EXPECT_EQ(model.viewSpan, 4);  // no transfers

  // A single transfer: 1 ms of extent, a 0.00102 s window from 0.00001 s before it.
  model.rebuild(std::vector<TransferPointer>{transfer(1, 5)}, 2);
  EXPECT_DOUBLE_EQ(model.viewSpan, 0.00102);
  EXPECT_DOUBLE_EQ(model.viewStart, 5 - 0.00001);
  model.zoom(100, 400, 1000);
  EXPECT_DOUBLE_EQ(model.viewSpan, 0.004);
  for (int i = 0; i < 40; ++i) model.zoom(0.5, 400, 1000);
  EXPECT_DOUBLE_EQ(model.viewSpan, 1e-5);

  // The time under the pointer stays under it; a later rebuild keeps the window.
  LaneModel two;
  two.rebuild(std::vector<TransferPointer>{transfer(1, 10), transfer(2, 20)}, 1);
  EXPECT_DOUBLE_EQ(two.viewStart, 9.9);
  EXPECT_DOUBLE_EQ(two.viewSpan, 10.2);
  const double under = two.timeAt(500, 1000);
  two.zoom(0.8, 500, 1000);
  EXPECT_NEAR(two.timeAt(500, 1000), under, 1e-9);
  EXPECT_DOUBLE_EQ(two.viewSpan, 10.2 * 0.8);
  two.zoom(1000, 500, 1000);
  EXPECT_DOUBLE_EQ(two.viewSpan, 40);
  const double start = two.viewStart;
  two.rebuild(std::vector<TransferPointer>{transfer(1, 10), transfer(2, 20), transfer(3, 90)}, 2);
  EXPECT_EQ(two.viewStart, start);
  // Non-finite factors change nothing.
  two.zoom(std::numeric_limits<double>::quiet_NaN(), 500, 1000);
  EXPECT_DOUBLE_EQ(two.viewSpan, 40);
}

TEST(LaneModel, TickStepsAndLabels) {
  struct Step {
    double span, width, step;
  };
  for (const Step& c : std::vector<Step>{{10, 1058, 1}, {25, 1058, 5}, {0, 1058, 1}, {1, 160, 1}, {0.003, 1058, 0.0005},
                                         {-1, 1058, 1}, {std::numeric_limits<double>::infinity(), 1058, 1}}) {
    EXPECT_DOUBLE_EQ(lg::tickStep(c.span, c.width), c.step) << c.span << " over " << c.width;
  }
  struct Label {
    double t, step;
    const char* text;
  };
  for (const Label& c : std::vector<Label>{{12, 5, "12 s"},
                                           {0.25, 0.05, "0.25 s"},
                                           {0.0005, 0.0005, "0.0005 s"},
                                           {0.000004, 0.000002, "0.000004 s"},
                                           {-1e-12, 0.01, "0.00 s"},
                                           {-2, 1, "-2 s"}}) {
    EXPECT_EQ(lg::tickLabel(c.t, c.step), c.text);
  }
  testing::CommaLocale comma;
  EXPECT_EQ(lg::tickLabel(0.25, 0.05), "0.25 s");
  EXPECT_DOUBLE_EQ(lg::markLength(0), 3);
  EXPECT_DOUBLE_EQ(lg::markLength(-4), 3);
  EXPECT_DOUBLE_EQ(lg::markLength(1), 4.1);
  EXPECT_DOUBLE_EQ(lg::markLength(1 << 20), 15);
}

TEST(LaneModel, ClickPicksTheNearestInTheRow) {
  // Width 1058: W = 900, the window 0 … 9, so 100 points a second, six points 0.06 s.
  const std::vector<TransferPointer> events{
      transfer(1, 1.00, 0x81, IN),  transfer(2, 1.03, 0x02, OUT), transfer(3, 1.04, 0x81, IN),
      transfer(4, 1.04, 0x81, IN),  transfer(5, 5.00, 0x02, OUT),
  };
  LaneModel model;
  model.rebuild(events, 1);
  model.viewStart = 0;
  model.viewSpan = 9;
  const auto xAt = [](double t) { return 150 + t * 100; };
  // Rows: 0 = 0x81 IN (endpoint number 1), 1 = 0x02 OUT.
  EXPECT_EQ(model.nearest(xAt(1.035), 18 + 5, 1058), std::optional<std::uint64_t>(3));  // the earlier of equals
  EXPECT_EQ(model.nearest(xAt(1.035), 18 + 20 + 5, 1058), std::optional<std::uint64_t>(2));
  EXPECT_EQ(model.nearest(xAt(1.035), 5, 1058), std::optional<std::uint64_t>(3));  // the header band is row 0
  EXPECT_EQ(model.nearest(xAt(1.031), -30, 1058), std::optional<std::uint64_t>(2));  // above: every lane
  EXPECT_EQ(model.nearest(xAt(1.012), 18 + 40 + 5, 1058), std::optional<std::uint64_t>(1));  // below the lanes
  EXPECT_EQ(model.nearest(xAt(3), 18 + 5, 1058), std::nullopt);
  EXPECT_EQ(model.nearest(xAt(5.07), 18 + 20 + 5, 1058), std::nullopt);  // 7 points away
  EXPECT_EQ(model.nearest(xAt(5.05), 18 + 20 + 5, 1058), std::optional<std::uint64_t>(5));
}

TEST(LaneModel, RepeatedAndUnorderedIdsAndCentring) {
  LaneModel model;
  model.rebuild(std::vector<TransferPointer>{transfer(1, 1), transfer(2, 2), transfer(2, 30), transfer(3, 40)}, 1);
  EXPECT_EQ(model.indexOf(2), std::optional<std::size_t>(1));
  EXPECT_EQ(model.indexOf(9), std::nullopt);
  model.viewStart = 100;
  model.viewSpan = 10;
  model.centreOn(2);  // the first of the id
  EXPECT_DOUBLE_EQ(model.viewStart, -3);
  model.centreOn(99);
  EXPECT_DOUBLE_EQ(model.viewStart, -3);
  model.centreOn(1);  // already in the window
  EXPECT_DOUBLE_EQ(model.viewStart, -3);

  model.rebuild(std::vector<TransferPointer>{transfer(5, 1), transfer(3, 2), transfer(5, 3), transfer(4, 4)}, 2);
  EXPECT_EQ(model.indexOf(5), std::optional<std::size_t>(0));
  EXPECT_EQ(model.indexOf(4), std::optional<std::size_t>(3));
  EXPECT_EQ(model.indexOf(1), std::nullopt);
}

TEST(LaneModel, LateAndNonFiniteTimesAreNeitherSkippedNorShown) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<TransferPointer> events{transfer(1, 1), transfer(2, 5), transfer(3, 2),  // 3 arrived late
                                            transfer(4, nan), transfer(5, 6), transfer(6, -inf), transfer(7, 7)};
  LaneModel model;
  model.rebuild(events, 1);
  // Every transfer of 1.5 … 2.5 lies in [first, end).
  EXPECT_LE(model.firstIndexAtOrAfter(1.5), 2U);
  EXPECT_GE(model.endIndexAtOrBefore(2.5), 3U);
  EXPECT_EQ(model.firstIndexAtOrAfter(100), events.size());
  EXPECT_EQ(model.endIndexAtOrBefore(0), 0U);
  // The fit covers the finite times only.
  EXPECT_DOUBLE_EQ(model.viewStart, 1 - 0.06);
  EXPECT_DOUBLE_EQ(model.viewSpan, 6.12);
  model.viewStart = 0;
  model.viewSpan = 9;
  EXPECT_EQ(model.nearest(150 + 2 * 100, 18 + 5, 1058), std::optional<std::uint64_t>(3));

  LaneModel silly;
  silly.rebuild(std::vector<TransferPointer>{transfer(1, nan), transfer(2, inf)}, 1);
  EXPECT_DOUBLE_EQ(silly.viewStart, -0.01);  // as without transfers
  EXPECT_DOUBLE_EQ(silly.viewSpan, 1.02);
  EXPECT_EQ(silly.nearest(500, 20, 1058), std::nullopt);
}

// A seeded list of transfers over 16 lanes, ids ascending, times mostly so.
std::vector<TransferPointer> randomTransfers(std::mt19937& random, std::uint64_t firstID, std::size_t n) {
  std::vector<TransferPointer> out;
  std::uniform_int_distribution<int> lane(0, 15);
  std::uniform_int_distribution<int> late(0, 40);
  for (std::size_t i = 0; i < n; ++i) {
    const int l = lane(random);
    const std::uint64_t id = firstID + i;
    const double t = static_cast<double>(id) * 0.01 - (late(random) == 0 ? 0.5 : 0);
    // Uneven: low lanes are busier, so deltas move lanes in and out of the rows.
    const int ep = l < 8 ? l % 3 + 1 : l;
    out.push_back(transfer(id, t, static_cast<std::uint8_t>(ep | (l & 1 ? 0x80 : 0)), l & 1 ? IN : OUT,
                           static_cast<TransferType>(l % 4)));
  }
  return out;
}

void expectSame(const LaneModel& a, const LaneModel& b) {
  ASSERT_EQ(a.count(), b.count());
  EXPECT_EQ(a.lanes(), b.lanes());
  EXPECT_EQ(a.hasOverflow(), b.hasOverflow());
  for (std::size_t i = 0; i < a.count(); ++i) {
    ASSERT_EQ(a.id(i), b.id(i));
    ASSERT_EQ(a.time(i), b.time(i));
    ASSERT_EQ(a.mark(i), b.mark(i));
    ASSERT_EQ(a.row(i), b.row(i)) << i;
  }
  for (const double t : {0.0, 3.3, 7.7, 20.0}) {
    // The walks may begin earlier after a delta (a late transfer that left), never later.
    EXPECT_LE(a.firstIndexAtOrAfter(t), b.firstIndexAtOrAfter(t));
    EXPECT_EQ(a.endIndexAtOrBefore(t), b.endIndexAtOrBefore(t));
  }
  if (a.count() > 0) {
    EXPECT_EQ(a.indexOf(a.id(a.count() / 2)), b.indexOf(a.id(a.count() / 2)));
  }
}

TEST(LaneModel, DeltaMatchesRebuildOnSeededRuns) {
  for (const std::uint32_t seed : {1U, 7U, 42U}) {
    std::mt19937 random(seed);
    std::vector<TransferPointer> list;
    LaneModel live;
    std::uint64_t nextID = 1;
    std::int64_t revision = 0;
    int deltas = 0;
    for (int step = 0; step < 60; ++step) {
      const std::size_t removed = std::min<std::size_t>(list.size(), std::uniform_int_distribution<std::size_t>(0, 40)(random));
      const std::size_t appended = std::uniform_int_distribution<std::size_t>(0, 50)(random);
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(removed));
      for (auto& p : randomTransfers(random, nextID, appended)) list.push_back(std::move(p));
      nextID += appended;
      const ListDelta delta{static_cast<std::int64_t>(removed), static_cast<std::int64_t>(appended)};
      const auto done = live.update(list, ++revision, delta);
      if (done == LaneModel::Step::delta) ++deltas;
      LaneModel rebuilt;
      rebuilt.rebuild(list, revision);
      expectSame(live, rebuilt);
      EXPECT_EQ(live.accessibleName(), rebuilt.accessibleName());
    }
    EXPECT_GT(deltas, 50) << seed;
  }
  // A delta that does not agree with the list held rebuilds.
  LaneModel model;
  const std::vector<TransferPointer> a{transfer(1, 1), transfer(2, 2)};
  model.update(a, 1, std::nullopt);
  EXPECT_EQ(model.update(a, 1, std::nullopt), LaneModel::Step::unchanged);
  const std::vector<TransferPointer> b{transfer(3, 3), transfer(4, 4), transfer(5, 5)};
  EXPECT_EQ(model.update(b, 2, ListDelta{0, 1}), LaneModel::Step::rebuild);
  EXPECT_EQ(model.update(std::vector<TransferPointer>{}, 3, ListDelta{5, 0}), LaneModel::Step::rebuild);
  // From empty, a delta fits the window to its transfers.
  EXPECT_EQ(model.update(b, 4, ListDelta{0, 3}), LaneModel::Step::delta);
  EXPECT_DOUBLE_EQ(model.viewStart, 3 - 0.02);
}

}  // namespace pollwick::lane_model_test
