// The writer hands what it wrote to the kernel, and starts the write-back,
// every 8 MiB; a failure to hand it over is reported.
#include "output/disk_flush.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "audio/file_handle.h"

namespace {

constexpr uint64_t mebibyte = uint64_t{1} << 20;

// A stream buffer larger than any interval, so that only the flush puts
// bytes into the file.
constexpr std::size_t stream_buffer = 16 * mebibyte;

uint64_t bytes_in_file(std::FILE* file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

TEST(DiskFlush, WriteBackStartsEveryEightMebibytes) {
    std::vector<char> buffer(stream_buffer);
    FileHandle file(std::tmpfile());
    ASSERT_TRUE(file);
    ASSERT_EQ(setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size()), 0);
    const std::vector<char> piece(mebibyte, 'x');
    uint64_t unflushed = 0;
    for (uint64_t written = 1; written <= 20; ++written) {
        SCOPED_TRACE(written);
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file.get()), piece.size());
        ASSERT_TRUE(start_write_back_when_due(file.get(), unflushed, piece.size()));
        EXPECT_EQ(bytes_in_file(file.get()), written / 8 * 8 * mebibyte);
        EXPECT_EQ(unflushed, written % 8 * mebibyte);
    }
}

TEST(DiskFlush, BufferThatCannotBeHandedOverFails) {
    std::vector<char> buffer(stream_buffer);
    FileHandle full(std::fopen("/dev/full", "wb"));
    if (!full) GTEST_SKIP() << "/dev/full is missing";
    ASSERT_EQ(setvbuf(full.get(), buffer.data(), _IOFBF, buffer.size()), 0);
    const std::vector<char> piece(8 * mebibyte, 'x');
    ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), full.get()), piece.size());
    uint64_t unflushed = 0;
    EXPECT_FALSE(start_write_back_when_due(full.get(), unflushed, piece.size()));
}

}  // namespace
