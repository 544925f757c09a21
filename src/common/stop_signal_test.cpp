#include "common/stop_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace varevo {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, BroadcastsOnceToEveryWaiter) {
  stopSignal signal;
  EXPECT_FALSE(signal.raised());
  EXPECT_FALSE(signal.wait_for(1ms));
  std::vector<std::jthread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (signal.wait_for(10s)) ++woken;
    });
  }
  signal.raise();
  signal.raise();
  waiters.clear();
  EXPECT_EQ(woken, 4);
  EXPECT_TRUE(signal.token().stop_requested());
}

TEST(StopSignal, SleepEndsWhenStopped) {
  stopSignal signal;
  std::jthread raiser([&] {
    std::this_thread::sleep_for(20ms);
    signal.raise();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepUnlessStopped(signal.token(), 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(sleepUnlessStopped(std::stop_token(), 1ms));
}

}  // namespace
}  // namespace varevo
