// A paired client that floods its session: resyncs, subscriptions and
// credit sent far beyond what a client needs, with ranges at the ends of the
// 64-bit ID space. What the server keeps for it stays bounded, and every
// request still gets its answer.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dispatch_world.hpp"
#include "pollwick/remote_server/request_dispatch.hpp"
#include "pollwick/remote_server/server_transfers.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"

namespace pollwick::hostile_dispatch_test {

using dispatch_world::World;

constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

TEST(HostileDispatch, FloodsOfResyncsCreditAndSubscriptionsKeepEverythingBounded) {
  World world;
  world.capture(20);
  auto client = world.connect(PermissionLevel::viewOnly);
  world.send(client, Subscribe{1, {}, false, std::nullopt, std::nullopt});

  // Without credit, held ranges queue up to 16; each further one is refused.
  for (std::uint32_t i = 0; i < 5000; ++i) world.send(client, ResyncRequest{100 + i, 1, 20});
  EXPECT_EQ(client.session->cursor()->pendingResyncs().size(), StreamCursor::maxPendingResyncs);
  EXPECT_EQ(client.transport->of<Refusal>().size(), 5000 - StreamCursor::maxPendingResyncs);
  EXPECT_LE(world.server->auditLog().size(), AuditLog::capacity);

  // Credit past every limit, many times over, is held at 1024.
  for (int i = 0; i < 100; ++i) world.send(client, Credit{std::numeric_limits<std::uint32_t>::max()});
  EXPECT_LE(client.session->cursor()->credit(), StreamCursor::maxCredit);
  EXPECT_TRUE(client.session->cursor()->pendingResyncs().empty()) << "the queued resyncs were served";
  EXPECT_EQ(client.transport->of<EventBatch>().size(), StreamCursor::maxPendingResyncs);

  // Ranges at the ends of the ID space: beyond the newest, a gap notice;
  // too wide or reversed, a refusal; none of them is held.
  client.transport->sent.clear();
  world.send(client, ResyncRequest{1, top - 1, top});
  world.send(client, ResyncRequest{2, top, top});
  world.send(client, ResyncRequest{3, 1, top});
  world.send(client, ResyncRequest{4, top, 1});
  world.send(client, ResyncRequest{5, 0, 0});
  EXPECT_EQ(client.transport->of<GapNotice>().size(), 2u);
  EXPECT_EQ(client.transport->of<Refusal>().size(), 3u);
  EXPECT_TRUE(client.session->cursor()->pendingResyncs().empty());

  // Resubscribing again and again, with far more devices than are counted
  // and a resume point at the top of the ID space, keeps one cursor with the
  // first 256 keys, its credit carried over, starting at the next event.
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) keys.push_back("k" + std::to_string(i));
  for (std::uint32_t i = 0; i < 600; ++i) {
    world.send(client, Subscribe{i, keys, true, top, world.server->epoch()});
  }
  EXPECT_EQ(client.session->cursor()->filter().deviceKeys.size(), RequestDispatcher::maxSubscribedDevices);
  EXPECT_EQ(client.session->cursor()->coverageStart(), world.server->history().nextID());
  EXPECT_LE(client.session->cursor()->credit(), StreamCursor::maxCredit);
  EXPECT_LE(world.server->auditLog().size(), AuditLog::capacity);
  EXPECT_LE(world.server->events()->takeAll().size(), serverEventBacklog);
}

}  // namespace pollwick::hostile_dispatch_test
