#include "output/inode_flags.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "run/console.h"
#include "run/display_name.h"

namespace {

constexpr unsigned owner_settable_flags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                                          FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                                          FS_DAX_FL | FS_PROJINHERIT_FL;

}  // namespace

std::optional<unsigned> read_inode_flags(int fd) {
    // The kernel reads and writes an int, whatever the request's name says.
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
    return static_cast<unsigned>(flags);
}

unsigned kept_inode_flags(unsigned flags) { return flags & owner_settable_flags; }

unsigned flags_given_after_data(unsigned flags) { return flags & FS_SYNC_FL; }

bool give_inode_flags(int fd, unsigned flags, const std::string& path) {
    const unsigned wanted = kept_inode_flags(flags);
    const std::optional<unsigned> present = read_inode_flags(fd);
    if (!present && wanted == 0) return true;
    if (present) {
        const unsigned given = (*present & ~owner_settable_flags) | wanted;
        if (given == *present) return true;
        int value = static_cast<int>(given);
        if (ioctl(fd, FS_IOC_SETFLAGS, &value) == 0) return true;
        // What the new version took from its folder and cannot lose costs
        // nothing of the old one.
        if ((*present & wanted) == wanted) return true;
    }
    console_printf(" Not able to keep the inode flags of %s: %s; it is left unchanged.\n", display_name(path).c_str(),
                   std::strerror(errno));
    return false;
}

bool inode_flags_allow_rewrite(unsigned flags, const std::string& path, std::string& reason) {
    if (flags & FS_IMMUTABLE_FL) {
        reason = "not rewritten: it is immutable";
        console_printf(" Not rewriting %s: it is immutable.\n", display_name(path).c_str());
        return false;
    }
    if (flags & FS_APPEND_FL) {
        reason = "not rewritten: it is append-only";
        console_printf(" Not rewriting %s: it is append-only.\n", display_name(path).c_str());
        return false;
    }
    return true;
}
