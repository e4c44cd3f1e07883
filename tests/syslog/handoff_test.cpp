/*
 * Checks HandOff<T> from both ends: three threads put 2000 numbered strings each while the main
 * thread takes every one and checks each producer's sequence, and a single Put of 42 is shown to
 * stay blocked until the matching Take.
 */
#include "syslog/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::syslog {
namespace {

TEST(HandOff, PutReturnsOnlyOnceTakenAndKeepsEachProducersOrder) {
  HandOff<std::string> handOff;
  constexpr int kProducers = 3, kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::string item;
      for (int i = 0; i < kPerProducer; ++i) {
        item = std::to_string(p) + ":" + std::to_string(i);
        handOff.Put(&item);
        // The consumer swapped its own (older) string in: ours is gone.
        EXPECT_NE(item, std::to_string(p) + ":" + std::to_string(i));
      }
    });
  }
  // next[p] is the index due from producer p: producers may interleave freely, but each one's
  // items must arrive as 0, 1, 2 and so on.
  std::vector<int> next(kProducers, 0);
  std::string got;
  for (int n = 0; n < kProducers * kPerProducer; ++n) {
    handOff.Take(&got);
    int p = std::stoi(got.substr(0, got.find(':')));
    int i = std::stoi(got.substr(got.find(':') + 1));
    ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
    ++next[p];
  }
  for (auto& t : producers) t.join();
}

TEST(HandOff, ProducerWaitsForTheConsumer) {
  HandOff<int> handOff;
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    int v = 42;
    handOff.Put(&v);
    returned = true;
  });
  // After 50 ms with no Take, returned must still be false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  int out = 0;
  handOff.Take(&out);
  producer.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(out, 42);
}

}  // namespace
}  // namespace orvanta::syslog
