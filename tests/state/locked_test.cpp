/*
 * Tests Locked<T>: lock() returns a guard giving one holder at a time access to the value. A guard
 * released while an exception thrown during its hold is unwinding poisons the value, and any later
 * lock(), on any thread, ends the process with a message containing "poisoned". Early returns and
 * guards taken and released inside a destructor during unrelated unwinding do not poison.
 */
#include "state/locked.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace korvelin::state {
namespace {

TEST(Locked, GivesOneHolderAtATime) {
    Locked<long> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Read, yield, write: without exclusion, the yield invites another thread in and
        // increments are lost. Four threads × 20000 must give exactly 80000.
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                auto value = counter.lock();
                const long seen = *value;
                std::this_thread::yield();
                *value = seen + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(*counter.lock(), 80000);
}

TEST(Locked, NormalExitsDoNotPoison) {
    Locked<int> value(1);
    const auto early_return = [&](bool leave) {
        auto v = value.lock();
        // Leaving early still drops the guard without poisoning. Only the false call adds 1, so
        // the value becomes 2.
        if (leave) return;
        *v += 1;
    };
    early_return(true);
    early_return(false);
    // A guard taken while an exception unwinds (in a destructor) and released
    // before that unwinding ends did not fail while holding the lock.
    struct TakesLockWhileUnwinding {
        Locked<int>& value;
        // This runs during the unwinding of the throw below, but the guard is taken and released
        // within it, so it adds 10, giving 1 + 1 + 10 = 12.
        ~TakesLockWhileUnwinding() { *value.lock() += 10; }
    };
    try {
        TakesLockWhileUnwinding t{value};
        throw std::runtime_error("unrelated failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.poisoned());
    EXPECT_EQ(*value.lock(), 12);
}

TEST(LockedDeathTest, LockAfterAHolderThrewIsFatal) {
    // The threadsafe style re-runs the test binary for the death check, which a test that starts
    // threads needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Locked<int> value(0);
            try {
                // This guard is still held when the throw starts unwinding, so releasing it
                // poisons the value.
                auto v = value.lock();
                *v = 1;
                throw std::runtime_error("failed while holding the lock");
            } catch (const std::runtime_error&) {
            }
            auto again = value.lock();
        },
        "poisoned");
}

TEST(LockedDeathTest, PoisonReachesOtherThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Locked<int> value(0);
            std::thread([&] {
                try {
                    auto v = value.lock();
                    throw std::runtime_error("failed on another thread");
                } catch (const std::runtime_error&) {
                }
            }).join();
            auto v = value.lock();
        },
        "poisoned");
}

}  // namespace
}  // namespace korvelin::state
