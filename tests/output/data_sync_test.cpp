#include "output/data_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "audio/file_handle.h"

namespace {

constexpr uint64_t block_bytes = uint64_t{1} << 20;
constexpr int blocks = 100;  // several syncs' worth

struct Case {
    const char* name;
    const char* path;      // nullptr: an anonymous regular file
    bool own_thread;
    bool succeeds;
    int error;
};

// Every sync asked for is made before finish returns, so a device that
// refuses them is always found out.
TEST(DataSync, ReportsWhatTheSyncsAlongTheWayGot) {
    const Case cases[] = {
        {"regular file", nullptr, true, true, 0},
        {"device refusing syncs", "/dev/null", true, false, EINVAL},
        {"no thread: nothing synced", "/dev/null", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle file(c.path ? std::fopen(c.path, "wb") : std::tmpfile());
        ASSERT_TRUE(file);
        DataSync sync(fileno(file.get()), c.own_thread);
        for (int b = 0; b < blocks; ++b) {
            ASSERT_EQ(std::fputc('x', file.get()), 'x');
            ASSERT_EQ(std::fflush(file.get()), 0);
            sync.written(block_bytes);
        }
        int error = -1;
        EXPECT_EQ(sync.finish(error), c.succeeds);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
