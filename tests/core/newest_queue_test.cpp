#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pollwick/core/newest_queue.hpp"

namespace pollwick::newest_queue_test {

TEST(NewestQueue, APushIntoAFullQueueGivesBackTheValueItPushedOut) {
  NewestQueue<std::string> queue(2);
  EXPECT_EQ(queue.pushEvicting("a").evicted, std::nullopt);
  EXPECT_TRUE(queue.pushEvicting("b").kept);
  const auto third = queue.pushEvicting("c");
  EXPECT_TRUE(third.kept);
  EXPECT_EQ(third.evicted, "a");
  EXPECT_EQ(queue.droppedCount(), 1u);
  EXPECT_EQ(queue.pop(), "b");
  EXPECT_EQ(queue.pushEvicting("d").evicted, std::nullopt);
  queue.finish();
  const auto late = queue.pushEvicting("e");
  EXPECT_FALSE(late.kept);
  EXPECT_EQ(late.evicted, std::nullopt);
  EXPECT_EQ(queue.takeAll(), (std::vector<std::string>{"c", "d"}));
}

}  // namespace pollwick::newest_queue_test
