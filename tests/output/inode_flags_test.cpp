// The inode flags a rewrite gives its new version: the owner's, and only
// those; and the flags that forbid a rewrite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <string>
#include <unistd.h>

#include "output/inode_flags.h"
#include "support/temp_dir.h"

namespace {

// An open scratch file on the disk; fd -1 where it cannot be made.
struct ScratchFile {
    explicit ScratchFile(const TempDir& dir, const char* name)
        : fd(open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {}
    ~ScratchFile() {
        if (fd >= 0) close(fd);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd;
};

// Whether the file system of fd keeps flags its owner may set.
bool keeps_owner_flags(int fd) {
    const std::optional<unsigned> flags = read_inode_flags(fd);
    if (!flags) return false;
    int with_nodump = static_cast<int>(*flags | FS_NODUMP_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &with_nodump) != 0) return false;
    int back = static_cast<int>(*flags);
    return ioctl(fd, FS_IOC_SETFLAGS, &back) == 0;
}

TEST(InodeFlags, OnlyTheOwnersFlagsTravel) {
    struct Case {
        const char* name;
        unsigned flag;
        bool kept;
    };
    const Case cases[] = {
        {"nodump", FS_NODUMP_FL, true},         {"noatime", FS_NOATIME_FL, true},
        {"compression", FS_COMPR_FL, true},     {"no compression", FS_NOCOMP_FL, true},
        {"no copy on write", FS_NOCOW_FL, true}, {"project inheritance", FS_PROJINHERIT_FL, true},
        {"synchronous updates", FS_SYNC_FL, true},
        {"immutable", FS_IMMUTABLE_FL, false},  {"append-only", FS_APPEND_FL, false},
        {"journalled data (privileged)", FS_JOURNAL_DATA_FL, false},
        {"extents (the file system's)", FS_EXTENT_FL, false},
        {"inline data (the file system's)", FS_INLINE_DATA_FL, false},
        {"encrypted (the file system's)", FS_ENCRYPT_FL, false},
        {"verity (the file system's)", FS_VERITY_FL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kept_inode_flags(c.flag | FS_NODUMP_FL), c.kept ? c.flag | FS_NODUMP_FL : FS_NODUMP_FL);
    }
    // Written synchronously, the new version would wait for the disk at every write.
    EXPECT_EQ(flags_given_after_data(FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL), unsigned{FS_SYNC_FL});
}

TEST(InodeFlags, ANewVersionGetsTheOldOnesFlagsAndKeepsItsOwn) {
    TempDir dir(disk_scratch_parent());
    ScratchFile old_version(dir, "old.wav");
    ScratchFile new_version(dir, "new.wav");
    ASSERT_GE(old_version.fd, 0);
    ASSERT_GE(new_version.fd, 0);
    if (!keeps_owner_flags(new_version.fd)) GTEST_SKIP() << "the file system at " << dir.path() << " keeps no flags";
    const unsigned own = read_inode_flags(new_version.fd).value();

    // What a rewrite reads from an old version that was made nodump and
    // noatime and later immutable: the immutable flag stays behind.
    ASSERT_TRUE(give_inode_flags(new_version.fd, FS_NODUMP_FL | FS_NOATIME_FL | FS_IMMUTABLE_FL, "a.wav"));
    EXPECT_EQ(read_inode_flags(new_version.fd), own | FS_NODUMP_FL | FS_NOATIME_FL);

    // A new version with flags the old one lacked (inherited, say) loses them.
    ASSERT_TRUE(give_inode_flags(new_version.fd, 0, "a.wav"));
    EXPECT_EQ(read_inode_flags(new_version.fd), own);
}

}  // namespace
