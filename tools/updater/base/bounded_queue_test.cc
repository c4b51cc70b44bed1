#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace qu {
namespace {

// A fast producer against a slow consumer: never more than the capacity
// waits, and items leave in the order they came, single or in batches.
TEST(BoundedQueue, HoldsAtMostItsCapacityInOrder) {
  for (bool batches : {false, true}) {
    SCOPED_TRACE(batches);
    BoundedQueue<int> q(4);
    std::atomic<size_t> most{0};
    std::thread producer([&] {
      std::vector<int> batch;
      for (int i = 0; i < 2000; ++i) {
        if (!batches) {
          ASSERT_TRUE(q.Push(i));
        } else {
          batch.push_back(i);
          if (batch.size() == 7) {
            ASSERT_TRUE(q.PushAll(batch));
          }
        }
        most = std::max(most.load(), q.size());
      }
      if (!batch.empty()) {
        ASSERT_TRUE(q.PushAll(batch));
      }
      q.Close();
    });
    std::vector<int> got;
    while (q.Pop(got, 3)) {
      most = std::max(most.load(), q.size());
      std::this_thread::yield();
    }
    producer.join();
    std::vector<int> want(2000);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(got, want);
    EXPECT_LE(most.load(), 4u);
  }
}

// Closing: what is queued is still taken, then the end; a producer waiting
// for room gives up, and later pushes are refused.
TEST(BoundedQueue, CloseDrainsThenEnds) {
  BoundedQueue<int> q(2);
  ASSERT_TRUE(q.Push(1));
  ASSERT_TRUE(q.Push(2));
  std::atomic<int> blocked{-1};
  std::thread producer([&] { blocked = q.Push(3) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(blocked.load(), -1);  // waiting for room
  q.Close();
  producer.join();
  EXPECT_EQ(blocked.load(), 0);
  EXPECT_FALSE(q.Push(4));
  std::vector<int> more = {5, 6};
  EXPECT_FALSE(q.PushAll(more));
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(q.Pop(), 1);
  std::vector<int> rest;
  EXPECT_EQ(q.TryPop(rest, 10), 1u);
  EXPECT_EQ(rest, std::vector<int>{2});
  EXPECT_EQ(q.Pop(), std::nullopt);
  EXPECT_FALSE(q.Pop(rest, 1));
  // A consumer asleep on an empty queue wakes at the close.
  BoundedQueue<int> empty(1);
  std::thread consumer([&] { EXPECT_EQ(empty.Pop(), std::nullopt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  empty.Close();
  consumer.join();
}

// Several producers and consumers at once: every item taken exactly once
// (the run under ThreadSanitizer checks the locking).
TEST(BoundedQueue, ManyProducersAndConsumers) {
  BoundedQueue<int> q(16);
  constexpr int kPerProducer = 5000;
  std::vector<std::thread> producers, consumers;
  std::atomic<long long> sum{0};
  std::atomic<int> count{0};
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(q.Push(p * kPerProducer + i + 1));
    });
  }
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&, c] {
      std::vector<int> mine;
      for (;;) {
        mine.clear();
        if (c == 0) {
          auto one = q.Pop();
          if (!one) return;
          mine.push_back(*one);
        } else if (!q.Pop(mine, 5)) {
          return;
        }
        for (int v : mine) sum += v;
        count += static_cast<int>(mine.size());
      }
    });
  }
  for (std::thread& t : producers) t.join();
  q.Close();
  for (std::thread& t : consumers) t.join();
  const long long n = 3LL * kPerProducer;
  EXPECT_EQ(count.load(), n);
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

}  // namespace
}  // namespace qu
