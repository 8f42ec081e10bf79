// Owning stream handle: the stream is closed when the handle goes.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for binary reading like fopen(path, "rb"), except that a FIFO
// nobody writes into reads as empty instead of blocking the run at the open.
// Null with errno set on failure.
FileHandle open_for_reading(const std::string& path);

// Which file an open stream is, and how it stood: a file replaced, rewritten
// or truncated since differs in at least one field.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

FileIdentity identity_of(std::FILE* file);
// The file a path names now, symbolic links followed.
FileIdentity identity_at(const std::string& path);
bool same_file(const FileIdentity& a, const FileIdentity& b);
