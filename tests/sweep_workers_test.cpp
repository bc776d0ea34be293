// The helper threads of the Jacobi sweeps under stress: workers started and
// stopped many times, each woken for many short sweeps whose pieces are
// shared out among the threads.  Every piece of every sweep must be done
// exactly once and be complete when run() returns.  The test is also meant
// for the ThreadSanitizer build, which reports any access to the pieces'
// results that run() does not order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "methods/sweep_workers.hpp"

namespace itersolve {
namespace sweep_workers_test {
namespace {

// A little arithmetic that depends on both arguments, so that a piece
// takes long enough for helpers to take some of the others.
std::uint64_t piece_value(int sweep, int piece) {
    std::uint64_t v = static_cast<std::uint64_t>(sweep) * 1000003u + static_cast<std::uint64_t>(piece);
    for (int t = 0; t < 1000; ++t) v = v * 6364136223846793005u + 1442695040888963407u;
    return v;
}

TEST(SweepWorkers, ManyShortSweepsDoEveryPieceOnceBeforeRunReturns) {
    constexpr int kPieces = 48;
    for (int round = 0; round < 120; ++round) {
        const int threads = 1 + round % 4;
        SweepWorkers workers(threads);
        ASSERT_GE(workers.size(), 1);
        ASSERT_LE(workers.size(), threads);
        // Every fifth set of workers is stopped without ever being woken.
        const int sweeps = round % 5 == 0 ? 0 : 1 + round % 23;
        std::vector<std::uint64_t> value(kPieces, 0);
        std::vector<int> times_done(kPieces, 0);
        std::atomic<int> next_piece{0};
        int sweep = 0;
        const std::function<void()> job = [&] {
            for (int p = next_piece.fetch_add(1, std::memory_order_relaxed); p < kPieces;
                 p = next_piece.fetch_add(1, std::memory_order_relaxed)) {
                value[static_cast<std::size_t>(p)] = piece_value(sweep, p);
                ++times_done[static_cast<std::size_t>(p)];
            }
        };
        for (sweep = 0; sweep < sweeps; ++sweep) {
            next_piece.store(0, std::memory_order_relaxed);
            workers.run(job);
            for (int p = 0; p < kPieces; ++p) {
                ASSERT_EQ(times_done[static_cast<std::size_t>(p)], sweep + 1) << "round " << round << ", piece " << p;
                ASSERT_EQ(value[static_cast<std::size_t>(p)], piece_value(sweep, p)) << "round " << round;
            }
        }
    }
}

TEST(SweepWorkers, EveryHelperJoinsARunThatWaitsForIt) {
    for (int threads : {2, 3}) {
        SweepWorkers workers(threads);
        if (workers.size() < 2) GTEST_SKIP() << "no helper thread could be started";
        const std::thread::id caller = std::this_thread::get_id();
        for (int sweep = 0; sweep < 20; ++sweep) {
            std::atomic<int> helpers_in{0};
            bool all_joined = false;
            workers.run([&] {
                if (std::this_thread::get_id() != caller) {
                    helpers_in.fetch_add(1);
                    return;
                }
                // The run admits helpers as long as the caller's share lasts.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (helpers_in.load() < workers.size() - 1 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                all_joined = helpers_in.load() == workers.size() - 1;
            });
            ASSERT_TRUE(all_joined) << threads << " threads, sweep " << sweep;
            EXPECT_EQ(helpers_in.load(), workers.size() - 1);
        }
    }
}

TEST(SweepWorkers, ASweepIsSharedOnlyWhenLargeAndNeverOverTheLimit) {
    const struct {
        std::int64_t n;
        int max_threads;
        int threads;
    } cases[] = {{0, 4, 1}, {255, 4, 1}, {511, 4, 1}, {512, 4, 2}, {512, 1, 1}, {4096, 3, 3},
                 {4096, 0, 1}, {4096, -2, 1}, {1 << 20, 64, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(sweep_threads_for(c.n, c.max_threads), c.threads) << "n " << c.n << ", at most " << c.max_threads;
}

}  // namespace
}  // namespace sweep_workers_test
}  // namespace itersolve
