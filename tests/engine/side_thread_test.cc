// The engine's side thread: both pieces of work are done when runBeside returns, on two threads,
// and a failure of either reaches the caller without leaving the thread unusable.
#include "engine/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zeb {
namespace {

TEST(SideThread, BothPartsFinishAndFailuresReachTheCaller) {
    SideThread side;
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> sideDone{false};
        std::thread::id sideId, hereId;
        side.runBeside(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                sideId = std::this_thread::get_id();
                sideDone = true;
            },
            [&] { hereId = std::this_thread::get_id(); });
        EXPECT_TRUE(sideDone);
        EXPECT_EQ(hereId, std::this_thread::get_id());
        EXPECT_NE(sideId, hereId);
    }

    std::atomic<bool> sideDone{false};
    EXPECT_THROW(side.runBeside(
                     [&] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         sideDone = true;
                     },
                     [] { throw std::runtime_error("here"); }),
                 std::runtime_error);
    EXPECT_TRUE(sideDone);
    EXPECT_THROW(side.runBeside([] { throw std::logic_error("side"); }, [] {}), std::logic_error);
    // Both fail: the caller's own failure comes first.
    EXPECT_THROW(side.runBeside([] { throw std::logic_error("side"); },
                                [] { throw std::runtime_error("here"); }),
                 std::runtime_error);
    bool ran = false;
    side.runBeside([&] { ran = true; }, [] {});
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zeb
