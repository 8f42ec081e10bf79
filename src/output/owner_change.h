// A rewrite by a user who is not the file's owner: only a privileged user can
// give the new version back to the old owner, so anyone else ends up owning
// the file, and says so.
#pragma once

#include <string>
#include <sys/types.h>

// After the rewrite of path, which belonged to previous_owner: the warning
// when the new version belongs to someone else. true when it does.
bool warn_if_owner_changed(const std::string& path, uid_t previous_owner);
