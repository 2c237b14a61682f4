// The protocol inspector pane's Qt-free half: the endpoint choices (over the
// newest 50,000 of the store, sliding with live growth as a fresh count
// would), the pane's texts and sizes, the export comment for each kind of
// capture id, and what a refresh reads of the Lab (the shown store, its
// bookmarks, the capture change).

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app_model_world.hpp"
#include "pollwick/app_inspector/endpoint_choices.hpp"
#include "pollwick/app_inspector/inspector_pane.hpp"
#include "pollwick/app_inspector/inspector_pane_texts.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "transfer_builders.hpp"

namespace pollwick::inspector_pane_test {

using testing::IN;
using testing::OUT;

TransferEvent onEndpoint(double t, std::optional<std::uint8_t> endpoint, TransferDirection direction) {
  TransferEvent e = testing::transferAt(t);
  if (endpoint) e.endpointAddress = *endpoint;
  e.direction = direction;
  e.transferType = TransferType::bulk;
  return e;
}

std::vector<std::string> titles(const std::vector<std::uint16_t>& keys) {
  std::vector<std::string> out{std::string(inspector_pane::allEndpointsTitle)};
  for (const auto key : keys) out.push_back(inspector_pane::endpointChoiceTitle(key));
  return out;
}

TEST(EndpointChoices, AscendingKeysWithTheUnseenEndpointsLast) {
  CaptureStore store(10);
  store.append({onEndpoint(1, 0x81, IN), onEndpoint(2, std::nullopt, IN), onEndpoint(3, 0x02, OUT),
                onEndpoint(4, std::nullopt, OUT), onEndpoint(5, 0x81, IN)});
  EndpointChoices choices;
  EXPECT_TRUE(choices.refresh(store));
  EXPECT_EQ(choices.keys(), (std::vector<std::uint16_t>{0x02, 0x81, 0x17F, 0x1FF}));
  EXPECT_EQ(titles(choices.keys()), (std::vector<std::string>{"All Endpoints", "EP 0x02", "EP 0x81", "EP ?", "EP ?"}));
  EXPECT_EQ(inspector_pane::endpointChoiceTitle(0x00), "EP 0x00");
  EXPECT_EQ(inspector_pane::endpointChoiceTitle(0xFF), "EP 0xFF");
  // Nothing new: nothing changes.
  EXPECT_FALSE(choices.refresh(store));
}

TEST(EndpointChoices, AnEndpointSeenOnlyBeforeTheNewest50000IsNotOffered) {
  CaptureStore store(EndpointChoices::window + 10);
  std::vector<TransferEvent> events{onEndpoint(0, 0x05, OUT)};
  for (std::int64_t i = 1; i <= EndpointChoices::window; ++i) events.push_back(onEndpoint(static_cast<double>(i), 0x81, IN));
  store.append(std::move(events));
  EndpointChoices choices;
  choices.refresh(store);
  EXPECT_EQ(choices.keys(), std::vector<std::uint16_t>{0x81});
  // A new endpoint is offered as it arrives.
  store.append({onEndpoint(1e6, 0x02, OUT)});
  EXPECT_TRUE(choices.refresh(store));
  EXPECT_EQ(choices.keys(), (std::vector<std::uint16_t>{0x02, 0x81}));
}

// Live growth: batches of random streams into a store that evicts, the
// choices sliding batch after batch, equal each time to a fresh count; a
// reset of the store (a new generation) is counted afresh.
TEST(EndpointChoices, ASlideEqualsAFreshCount) {
  std::mt19937 random(85);
  CaptureStore store(EndpointChoices::window + 7000);
  EndpointChoices sliding;
  double t = 0;
  const auto batch = [&](std::size_t n, int streams) {
    std::vector<TransferEvent> events;
    for (std::size_t i = 0; i < n; ++i) {
      const auto pick = random() % static_cast<unsigned>(streams);
      events.push_back(pick == 0 ? onEndpoint(t += 0.001, std::nullopt, IN)
                                 : onEndpoint(t += 0.001, static_cast<std::uint8_t>(pick), OUT));
    }
    store.append(std::move(events));
  };
  // A rare stream that arrives only at the start, then leaves the window.
  store.append({onEndpoint(0, 0x7E, OUT)});
  for (std::size_t size : {9000u, 20000u, 1u, 0u, 30000u, 6000u, 49999u, 50000u, 70000u, 3u}) {
    batch(size, size == 3 ? 4 : 40);
    sliding.refresh(store);
    EndpointChoices fresh;
    fresh.refresh(store);
    ASSERT_EQ(sliding.keys(), fresh.keys()) << "after a batch of " << size;
  }
  EXPECT_EQ(std::count(sliding.keys().begin(), sliding.keys().end(), 0x7E), 0);

  store.reset();
  store.append({onEndpoint(1, 0x83, IN)});
  EXPECT_TRUE(sliding.refresh(store));
  EXPECT_EQ(sliding.keys(), std::vector<std::uint16_t>{0x83});
}

TEST(InspectorPaneTexts, LanesRangeAndCounts) {
  for (const auto& [lanes, height] : std::vector<std::pair<std::int64_t, int>>{
           {0, 42}, {1, 42}, {2, 62}, {11, 242}, {12, 262}, {13, 262}, {4000, 262}}) {
    EXPECT_EQ(inspector_pane::lanesHeight(lanes), height) << lanes;
  }
  EXPECT_EQ(inspector_pane::rangeText({0.5, 12.25}), "0.500000 \u2013 12.250000 s");
  EXPECT_EQ(inspector_pane::rangeText({-0.0000004, 1e-7}), "-0.000000 \u2013 0.000000 s");
  EXPECT_EQ(inspector_pane::transferCountText(0, 2240), "0 of 2240 transfers");
  EXPECT_EQ(inspector_pane::importingText("a b.pcapng"), "Importing a b.pcapng");

  TransferEvent withheld = testing::transferAt(1);
  withheld.payload = PayloadState::withheld("biometric device");
  TransferEvent captured = testing::transferAt(2);
  captured.payload = PayloadState::captured({0x0A, 0xFF, 0x00}, 3);
  EXPECT_EQ(inspector_pane::payloadHexText(withheld), "");
  EXPECT_EQ(inspector_pane::payloadHexText(TransferEvent{}), "");
  EXPECT_EQ(inspector_pane::payloadHexText(captured), "0A FF 00");
}

class InspectorPaneLab : public ::testing::Test {
 protected:
  Lab& lab() { return world_.model->lab(); }
  // A capture saved in memory only, with these events and markers.
  UUID saved(std::string name, std::vector<TransferEvent> events, std::vector<CaptureMarker> markers = {}) {
    return testing::storeSavedCapture(lab(), std::move(name), std::move(events), std::move(markers));
  }

  testing::AppModelWorld world_;
};

TEST_F(InspectorPaneLab, TheCommentNamesTheShownCapture) {
  const UUID id = saved("Bench run", {});
  const auto comment = [&](const std::optional<UUID>& captureID) {
    return inspector_pane::exportComment(lab().captureName(captureID));
  };
  const std::string version(appVersionText());
  EXPECT_EQ(comment(std::nullopt),
            "Exported by Pollwick " + version + " from Live Capture. Payloads that weren't captured are empty.");
  EXPECT_EQ(comment(id), "Exported by Pollwick " + version + " from Bench run. Payloads that weren't captured are empty.");
  EXPECT_EQ(comment(UUID::random()),
            "Exported by Pollwick " + version + " from Missing Capture. Payloads that weren't captured are empty.");
}

TEST_F(InspectorPaneLab, ARefreshReadsTheShownStoreAndItsBookmarks) {
  const UUID id = saved("Keys", {onEndpoint(1, 0x81, IN), onEndpoint(2, 0x02, OUT), onEndpoint(3, 0x81, IN)},
                        {{UUID::random(), 2.5, "Bookmark #abc", ""},
                         {UUID::random(), 1.5, "Bookmark #2", ""},
                         {UUID::random(), 0.5, "Start", ""},
                         {UUID::random(), 3.5, "Bookmark #3", ""}});
  lab().inspectorCaptureID.set(id);
  InspectorPane pane(lab());
  TransferFilter onIN;
  onIN.endpoint = 0x81;
  pane.filter.set(onIN);
  // The first refresh keeps the filter: the capture was shown already.
  auto turn = pane.refresh();
  EXPECT_FALSE(turn.captureChanged);
  EXPECT_EQ(pane.filter().endpoint, 0x81);
  EXPECT_EQ(pane.storeCount(), 3);
  EXPECT_EQ(pane.cache().events().size(), 2u);
  EXPECT_EQ(pane.bookmarks().ids(), (std::vector<std::uint64_t>{2, 3}));
  // Every marker labelled as a bookmark, a number or not, in marker order.
  EXPECT_EQ(pane.bookmarkTimes(), (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(pane.endpointChoices(), (std::vector<std::uint16_t>{0x02, 0x81}));
  EXPECT_FALSE(pane.showsLive());

  // An id no saved capture has shows the live store, and empties the filter.
  lab().inspectorCaptureID.set(UUID::random());
  turn = pane.refresh();
  EXPECT_TRUE(turn.captureChanged);
  EXPECT_TRUE(pane.filter().isEmpty());
  EXPECT_EQ(pane.storeCount(), 0);
  EXPECT_TRUE(pane.bookmarks().empty());
  EXPECT_TRUE(pane.endpointChoices().empty());
  EXPECT_EQ(turn.list.change, InspectorCache::Change::reset);
  EXPECT_FALSE(pane.refresh().captureChanged);
}

}  // namespace pollwick::inspector_pane_test
