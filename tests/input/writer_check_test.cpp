// A file whose writers cannot be checked is rewritten only once it has been
// left alone: unchanged since it was measured, and for long enough.
#include <gtest/gtest.h>

#include "input/writer_check.h"

namespace {

// Device and inode are fixed, so two states differ only in size and modification time, the things
// the cases vary.
FileIdentity state(off_t size, time_t seconds, long nanoseconds = 0) {
    FileIdentity identity;
    identity.known = true;
    identity.device = 8;
    identity.inode = 1234;
    identity.size = size;
    identity.modified = {seconds, nanoseconds};
    return identity;
}

TEST(WriterCheck, QuietOnlyWhenUnchangedSinceMeasuredAndLongEnough) {
    constexpr time_t measured_at = 1'700'000'000;
    // The 500 nanoseconds let a case fall one nanosecond short of the limit, or change the file
    // within the same second.
    const FileIdentity measured = state(44100, measured_at, 500);
    struct Case {
        const char* name;
        FileIdentity now;
        // The present time is passed in, so an hour of quiet needs no waiting.
        timespec clock;
        bool quiet;
        long seconds_ago;  // -1: no figure to check
    };
    // Ages are whole seconds, rounded down: two seconds less 500 nanoseconds count as 1. A
    // modification time ahead of the clock gives 0 and is not quiet. A changed size or time is not
    // quiet even after an hour.
    const Case cases[] = {
        {"left alone for exactly the time needed", measured, {measured_at + quiet_seconds_needed, 500}, true,
         quiet_seconds_needed},
        {"a nanosecond short of it", measured, {measured_at + quiet_seconds_needed, 499}, false,
         quiet_seconds_needed - 1},
        {"changed a moment ago", measured, {measured_at + 2, 0}, false, 1},
        {"an hour quiet", measured, {measured_at + 3600, 0}, true, 3599},
        {"grown since it was measured", state(48000, measured_at, 500), {measured_at + 3600, 0}, false, 3599},
        {"touched since it was measured", state(44100, measured_at + 30), {measured_at + 3600, 0}, false, 3570},
        {"rewritten within the same second", state(44100, measured_at, 900), {measured_at + 3600, 0}, false, 3599},
        {"changed in the future (a clock set back)", measured, {measured_at - 10, 0}, false, 0},
        {"not known", FileIdentity{}, {measured_at + 3600, 0}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuietCheck check = quiet_since(c.now, measured, c.clock);
        EXPECT_EQ(check.quiet, c.quiet);
        // The age is left unchecked when the file's identity is not known.
        if (c.seconds_ago >= 0) {
            EXPECT_EQ(check.seconds_ago, c.seconds_ago);
        }
    }
}

}  // namespace
