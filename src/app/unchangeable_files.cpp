#include "app/unchangeable_files.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "output/inode_flags.h"

namespace {

// The flags of the regular file at path; 0 when it cannot be opened (its
// analysis says why) or keeps none.
unsigned inode_flags_at(const std::string& path) {
    // Not blocking on a FIFO, nor taking a terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat status;
    std::optional<unsigned> flags;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) flags = read_inode_flags(fd);
    close(fd);
    return flags.value_or(0);
}

}  // namespace

int refuse_unchangeable_files(FileList& list) {
    int refused = 0;
    for (FileEntry& entry : list) {
        if (entry.path.empty()) continue;
        if (inode_flags_allow_rewrite(inode_flags_at(entry.path), entry.path, entry.facts.reason)) continue;
        entry.facts.status = FileStatus::failed;
        entry.path.clear();
        ++refused;
    }
    if (refused == 0) return 0;
    for (FileEntry& entry : list) {
        if (entry.path.empty()) continue;
        entry.facts.status = FileStatus::skipped;
        entry.facts.reason = "not analysed: a file of its album cannot be replaced";
        entry.path.clear();
    }
    return refused;
}
