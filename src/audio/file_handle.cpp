/*
 * Opens input files without waiting on a FIFO, and takes snapshots of device, inode, size and
 * modification time, from an open stream or a path, which same_file compares to tell whether both
 * are the same unchanged file.
 */
#include "audio/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileIdentity identity_from(const struct stat& status) {
    FileIdentity identity;
    identity.known = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    return identity;
}

}  // namespace

FileHandle open_for_reading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Reads wait again as usual: a FIFO with a writer is read, not polled.
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* file = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    // Until fdopen succeeds no stream owns the descriptor, so it is closed here; afterwards the
    // handle's fclose closes it.
    if (!file) close(fd);
    return FileHandle(file);
}

FileIdentity identity_of(std::FILE* file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 ? identity_from(status) : FileIdentity{};
}

FileIdentity identity_at(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? identity_from(status) : FileIdentity{};
}

// A failed stat leaves known false, and such an identity matches nothing, not even itself.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}
