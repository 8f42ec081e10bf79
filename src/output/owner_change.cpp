/*
 * Looks up who owns the path now and prints one warning if that differs from the earlier owner.
 */
#include "output/owner_change.h"

#include <sys/stat.h>

#include "run/console.h"
#include "run/display_name.h"

bool warn_if_owner_changed(const std::string& path, uid_t previous_owner) {
    struct stat status;
    // A failed lstat also returns false, without a message; a symbolic link is judged by its own
    // owner, not its target's.
    if (lstat(path.c_str(), &status) != 0 || status.st_uid == previous_owner) return false;
    console_printf("Warning: %s belonged to uid %u; the new version belongs to uid %u.\n", display_name(path).c_str(),
                   static_cast<unsigned>(previous_owner), static_cast<unsigned>(status.st_uid));
    return true;
}
