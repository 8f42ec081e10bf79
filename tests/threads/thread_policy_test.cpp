// The passes spread a file over threads only when it is long enough to pay
// for starting them, and give work that goes in step a thread only when
// there are processors for both sides.
#include "threads/thread_policy.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace {

constexpr int block_frames = 16384;

// Leaves the calling thread only the first count processors of its mask,
// which is what the policy counts; the mask is restored on the way out.
class OnProcessors {
public:
    explicit OnProcessors(int count) {
        CPU_ZERO(&saved_);
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        pinned_ = taken == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~OnProcessors() {
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OnProcessors(const OnProcessors&) = delete;
    OnProcessors& operator=(const OnProcessors&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

TEST(ThreadPolicy, OnlyFilesLongerThanFourBlocksGetThreads) {
    struct Row {
        const char* name;
        uint32_t frames;
        bool threaded;
    };
    const Row rows[] = {
        {"length not declared", 0, true},
        {"one frame", 1, false},
        {"four blocks", 4 * block_frames, false},
        {"four blocks and a frame", 4 * block_frames + 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool to_stdout : {false, true}) {
            const ApplyThreads apply = apply_threads(row.frames, block_frames, to_stdout);
            EXPECT_EQ(apply.reading > 0, row.threaded);
            EXPECT_EQ(apply.noise_ahead, row.threaded);
            EXPECT_EQ(apply.write_behind, row.threaded);
            EXPECT_EQ(apply.data_sync, row.threaded && !to_stdout) << "nothing to sync on standard output";
        }
        EXPECT_EQ(analysis_threads(row.frames, block_frames, 2).reading, row.threaded ? 1 : 0);
        EXPECT_EQ(analysis_threads(row.frames, block_frames, 1).reading, row.threaded ? 1 : 0);
    }
}

// Reading ahead does not go in step with the quantiser, so a second reading
// thread helps on two processors already; the filter halves go in step and
// need a processor each beside the reading thread.
TEST(ThreadPolicy, WorkInStepWaitsForProcessorsOfItsOwn) {
    struct Row {
        int processors;
        int apply_reading;
        bool stereo_split;
    };
    const Row rows[] = {{1, 1, false}, {2, 2, false}, {3, 2, true}};
    const uint32_t long_file = 100 * block_frames;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.processors);
        const OnProcessors pinned(row.processors);
        if (!pinned.pinned()) GTEST_SKIP() << "fewer than " << row.processors << " processors to run on";
        EXPECT_EQ(apply_threads(long_file, block_frames, false).reading, row.apply_reading);
        EXPECT_EQ(analysis_threads(long_file, block_frames, 2).split_filter, row.stereo_split);
        EXPECT_FALSE(analysis_threads(long_file, block_frames, 1).split_filter)
            << "one channel has nothing to split";
    }
}

// Files worked on beside each other share the processors: with one each,
// a file gets no threads in step, and its rewrite only the sync thread that
// keeps the disk busy.
TEST(ThreadPolicy, FilesSideBySideShareTheProcessors) {
    const OnProcessors pinned(4);
    if (!pinned.pinned()) GTEST_SKIP() << "fewer than 4 processors to run on";
    const uint32_t long_file = 100 * block_frames;
    EXPECT_TRUE(analysis_threads(long_file, block_frames, 2, 1).split_filter);
    EXPECT_EQ(analysis_threads(long_file, block_frames, 2, 2).reading, 1);
    EXPECT_FALSE(analysis_threads(long_file, block_frames, 2, 2).split_filter);
    EXPECT_EQ(analysis_threads(long_file, block_frames, 2, 4).reading, 0);

    EXPECT_EQ(apply_threads(long_file, block_frames, false, 2).reading, 2);
    const ApplyThreads crowded = apply_threads(long_file, block_frames, false, 4);
    EXPECT_EQ(crowded.reading, 0);
    EXPECT_FALSE(crowded.noise_ahead);
    EXPECT_FALSE(crowded.write_behind);
    EXPECT_TRUE(crowded.data_sync);
    EXPECT_FALSE(apply_threads(long_file, block_frames, true, 4).data_sync) << "standard output cannot be synced";
}

}  // namespace
