// The inspector's transfer filter: each condition at its edges, the search
// text read as bytes or text, the two-part search against a search over the
// joined bytes, and the transfers that bookmark markers name.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pollwick/app_inspector/transfer_filter.hpp"
#include "transfer_builders.hpp"

namespace pollwick::transfer_filter_test {

using testing::IN;
using testing::OUT;

TransferEvent on(std::optional<std::uint8_t> endpoint, TransferDirection direction) {
  TransferEvent e = testing::transferAt(1.5);
  if (endpoint) e.endpointAddress = *endpoint;
  e.direction = direction;
  return e;
}

TransferEvent withPayload(Bytes bytes, std::optional<SetupPacket> setup = std::nullopt) {
  TransferEvent e = testing::transferAt(1);
  const auto n = static_cast<std::int64_t>(bytes.size());
  e.payload = PayloadState::captured(std::move(bytes), n);
  e.setup = setup;
  return e;
}

bool passes(const TransferFilter& filter, const TransferEvent& event, const TransferBookmarks& bookmarks = {}) {
  return filter.matches(event, filter.searchPattern(), bookmarks);
}

TEST(TransferFilter, TheEmptyFilterPassesEvenTransfersWithNothingObserved) {
  TransferEvent bare = testing::transferAt(0);
  bare.endpointAddress = Observed<std::uint8_t>::notSupported();
  EXPECT_TRUE(TransferFilter{}.isEmpty());
  EXPECT_TRUE(passes(TransferFilter{}, bare));
}

TEST(TransferFilter, EndpointKeysKeepUnseenEndpointsApart) {
  struct Case {
    std::uint16_t key;
    TransferEvent event;
    bool passes;
  };
  const std::vector<Case> cases = {
      {0x17F, on(std::nullopt, OUT), true},  {0x17F, on(std::nullopt, IN), false},
      {0x1FF, on(std::nullopt, IN), true},   {0x1FF, on(std::nullopt, OUT), false},
      {0x17F, on(0x7F, OUT), false},         {0x1FF, on(0xFF, IN), false},
      {0x81, on(0x81, IN), true},            {0x01, on(0x81, IN), false},
  };
  for (const auto& c : cases) {
    TransferFilter filter;
    filter.endpoint = c.key;
    EXPECT_EQ(passes(filter, c.event), c.passes) << c.key << " " << c.event.endpointText();
  }
}

TEST(TransferFilter, KindErrorsDirectionDeviceAndRange) {
  TransferEvent typeless = testing::transferAt(1);
  TransferEvent interrupt = testing::transferAt(1);
  interrupt.transferType = TransferType::interrupt;
  TransferFilter kind;
  kind.kind = TransferFilter::Kind::interrupt;
  EXPECT_TRUE(passes(kind, interrupt));
  EXPECT_FALSE(passes(kind, typeless));
  EXPECT_TRUE(passes(TransferFilter{}, typeless));

  TransferFilter errors;
  errors.errorsOnly = true;
  for (auto [status, fails] : std::vector<std::pair<Observed<CompletionStatus>, bool>>{
           {CompletionStatus::stall, true},
           {CompletionStatus::timeout, true},
           {CompletionStatus::overrun, true},
           {CompletionStatus::error, true},
           {CompletionStatus::cancelled, false},
           {CompletionStatus::pending, false},
           {CompletionStatus::success, false},
           {Observed<CompletionStatus>::unavailable(), false},
       }) {
    TransferEvent e = testing::transferAt(1);
    e.status = status;
    EXPECT_EQ(passes(errors, e), fails);
  }

  TransferFilter in;
  in.direction = TransferFilter::Direction::in;
  EXPECT_TRUE(passes(in, on(0x81, IN)));
  EXPECT_FALSE(passes(in, on(0x01, OUT)));

  TransferFilter device;
  device.device = SharedText("0001:0002");
  EXPECT_TRUE(passes(device, testing::transferAt(1, "0001:0002")));
  EXPECT_FALSE(passes(device, testing::transferAt(1, "0001:0002 ")));

  TransferFilter range;
  range.range = std::pair{1.0, 2.0};
  for (auto [t, inside] : std::vector<std::pair<double, bool>>{{1.0, true}, {2.0, true}, {0.999, false}, {2.001, false}}) {
    EXPECT_EQ(passes(range, testing::transferAt(t)), inside) << t;
  }
}

TEST(TransferFilter, BookmarksOnlyNeedsTheTransferAmongTheBookmarks) {
  TransferFilter filter;
  filter.bookmarksOnly = true;
  TransferEvent e = testing::transferAt(1);
  e.id = 12;
  EXPECT_FALSE(passes(filter, e));
  EXPECT_TRUE(passes(filter, e, TransferBookmarks({12, 3})));
  EXPECT_FALSE(passes(filter, e, TransferBookmarks({13})));
}

TEST(TransferFilter, SearchTextIsHexWhenItParsesElseExactText) {
  const SetupPacket setupEndingInA5{0x80, 0x06, 0x0100, 0x0000, 0xA500};  // wLength high byte last
  struct Case {
    std::string search;
    TransferEvent event;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"A5 ?? 01", withPayload({0x00, 0xA5, 0x7F, 0x01}), true},
      {"A5 ?? 01", withPayload({0x7F, 0x01}, setupEndingInA5), true},  // across setup and payload
      {"A5 ?? 01", withPayload({0x7F, 0x02}, setupEndingInA5), false},
      {"cafe", withPayload({0xCA, 0xFE}), true},
      {"CAFE", withPayload({0xCA, 0xFE}), true},
      {"cafe", withPayload({'c', 'a', 'f', 'e'}), false},
      {"cafes", withPayload({'x', 'c', 'a', 'f', 'e', 's'}), true},  // odd length: text
      {"Hello", withPayload({'h', 'e', 'l', 'l', 'o'}), false},
      {"  A5\t", withPayload({0xA5}), true},
      {"\xC2\xA0" "A5\xE3\x80\x80", withPayload({0xA5}), true},  // no-break and ideographic spaces
      {"x\n", withPayload({'x'}), false},                       // a line break is not trimmed
      {"x\n", withPayload({'x', '\n'}), true},
      {"   ", withPayload({}), true},  // blank: no search
  };
  for (const auto& c : cases) {
    TransferFilter filter;
    filter.search = c.search;
    EXPECT_EQ(passes(filter, c.event), c.passes) << c.search;
  }

  TransferEvent withheld = withPayload({}, setupEndingInA5);
  withheld.payload = PayloadState::withheld("biometric device");
  TransferFilter setup;
  setup.search = "80 06";
  EXPECT_TRUE(passes(setup, withheld));
  setup.search = "withheld";
  EXPECT_FALSE(passes(setup, withheld));
}

TEST(TransferFilter, TrailingSpacesMakeAnotherFilterButTheSameSearch) {
  TransferFilter a;
  a.search = "A5";
  TransferFilter b = a;
  b.search = "A5 ";
  EXPECT_NE(a, b);
  EXPECT_EQ(a.searchPattern(), b.searchPattern());
  TransferFilter c = a;
  EXPECT_EQ(hashValue(a), hashValue(c));
  c.range = std::pair{0.0, 1.0};
  TransferFilter d = a;
  d.range = std::pair{-0.0, 1.0};
  EXPECT_EQ(c, d);
  EXPECT_EQ(hashValue(c), hashValue(d));
}

// The search over setup bytes and payload finds exactly what a search over
// the joined bytes finds, wildcards and matches across the seam included.
TEST(TransferFilter, TwoPartSearchAgreesWithTheJoinedBytes) {
  std::mt19937 random(84);
  auto byte = [&] { return static_cast<std::uint8_t>(random() % 4); };  // few values: many matches
  for (int round = 0; round < 4000; ++round) {
    Bytes head(random() % 9);
    Bytes tail(random() % 12);
    for (auto& b : head) b = byte();
    for (auto& b : tail) b = byte();
    BytePattern pattern;
    pattern.elements.resize(random() % 5);
    for (auto& e : pattern.elements) {
      if (random() % 4 != 0) e = byte();
    }
    Bytes joined = head;
    joined.insert(joined.end(), tail.begin(), tail.end());
    ASSERT_EQ(occursIn(pattern, head, tail), !pattern.offsets(joined, 1).empty()) << "round " << round;
  }
}

TEST(TransferFilter, BookmarkLabelsNameOnlyPlainDecimalIDs) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"Bookmark #12", 12},
      {"Bookmark #007", 7},
      {"Bookmark #18446744073709551615", 18446744073709551615u},
      {"Bookmark #", std::nullopt},
      {"Bookmark #+7", std::nullopt},
      {"Bookmark # 7", std::nullopt},
      {"Bookmark #7a", std::nullopt},
      {"Bookmark #-7", std::nullopt},
      {"Bookmark #18446744073709551616", std::nullopt},
      {"bookmark #7", std::nullopt},
      {"Marker", std::nullopt},
  };
  std::vector<CaptureMarker> markers;
  for (const auto& [label, id] : cases) {
    EXPECT_EQ(bookmarkedID(label), id) << label;
    markers.push_back({UUID::random(), 1, label, ""});
  }
  markers.push_back({UUID::random(), 2, bookmarkLabel(12), ""});  // twice: counted once
  EXPECT_EQ(TransferBookmarks::fromMarkers(markers).ids(), (std::vector<std::uint64_t>{7, 12, 18446744073709551615u}));
}

}  // namespace pollwick::transfer_filter_test
