// The limited child itself: each call of a test is answered by its own child, also from a process
// whose other threads hold locks, and a child that crashes, swells or hangs is reported.
#include "support/limited_child.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace orbel::test {
namespace {

namespace fs = std::filesystem;

const ChildLimits kQuick{rlim_t{1} << 30, std::chrono::seconds(20)};

TEST(LimitedChild, EachCallIsAnsweredByItsOwnChildWorkingOnItsOwnFiles) {
    TempDir dir;
    write_file(dir / "made.txt", "made by the test");
    const std::string words[] = {"one", "two", "three"};
    std::vector<ChildOutcome> outcomes;
    for (const auto& word : words) {
        outcomes.push_back(run_limited(
            [&] {
                const std::string text = read_file(dir / "made.txt") + " " + word;
                write_file(dir / "made.txt", "changed by a child");
                return text + " in " + std::to_string(getpid());
            },
            kQuick));
    }
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_TRUE(outcomes[i].finished) << outcomes[i].describe();
        EXPECT_TRUE(outcomes[i].output.starts_with("made by the test " + words[i] + " in "))
            << outcomes[i].output;
        EXPECT_NE(outcomes[i].output,
                  "made by the test " + words[i] + " in " + std::to_string(getpid()));
    }
    EXPECT_EQ(read_file(dir / "made.txt"), "made by the test");
}

// The fault a bare fork had: a lock another thread holds stays held in the child for ever.
TEST(LimitedChild, RunsWhileAnotherThreadHoldsALock) {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, done = false;
    std::thread holder([&] {
        std::unique_lock guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return done; });
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    // `lock` is free again in the child: it is a new run of the program, not a copy of this one.
    const auto outcome = run_limited(
        [&] {
            const std::lock_guard guard(lock);
            return std::string("locked");
        },
        kQuick);
    {
        const std::lock_guard guard(lock);
        done = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(outcome.finished) << outcome.describe();
    EXPECT_EQ(outcome.output, "locked");
}

TEST(LimitedChild, ReportsWhatWentWrong) {
    const auto thrown = run_limited([]() -> std::string { throw std::runtime_error("no way"); });
    EXPECT_TRUE(thrown.finished) << thrown.describe();
    EXPECT_EQ(thrown.output, "exception: no way");

    // An abort, which the sanitizers leave to the signal.
    const auto crashed = run_limited([]() -> std::string { std::abort(); });
    EXPECT_FALSE(crashed.finished);
    EXPECT_EQ(crashed.signal, SIGABRT) << crashed.describe();

    const auto hung = run_limited(
        [] {
            pause();
            return std::string("woke");
        },
        ChildLimits{0, std::chrono::seconds(2)});
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.finished);
    EXPECT_EQ(hung.output, "");
}

TEST(LimitedChild, HoldsTheChildToItsAddressSpace) {
    if (!address_space_limit_available())
        GTEST_SKIP() << "the address-space limit cannot be set here";
    const auto swollen = run_limited(
        [] {
            std::vector<char> block(size_t{2} << 30, 1);
            return std::to_string(block.back());
        },
        kQuick);
    EXPECT_TRUE(swollen.finished) << swollen.describe();
    EXPECT_EQ(swollen.output, "exception: std::bad_alloc");
    EXPECT_GT(swollen.peak_kib, 0);
    EXPECT_LT(swollen.peak_kib, 1L << 20);
}

class LimitedChildRows : public testing::TestWithParam<int> {};

TEST_P(LimitedChildRows, EachRowFindsItselfAgain) {
    const auto outcome = run_limited([] { return std::to_string(GetParam() * 10); }, kQuick);
    EXPECT_TRUE(outcome.finished) << outcome.describe();
    EXPECT_EQ(outcome.output, std::to_string(GetParam() * 10));
}

INSTANTIATE_TEST_SUITE_P(Numbers, LimitedChildRows, testing::Values(1, 2));

}  // namespace
}  // namespace orbel::test
