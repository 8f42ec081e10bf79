// The inode flags of a file (FS_IOC_GETFLAGS, what chattr sets): those its
// owner may set travel to the new version of a rewrite; immutable and
// append-only ones forbid the rewrite.
#pragma once

#include <optional>
#include <string>

// The flags of the open file fd; nullopt where the file system keeps none
// (or they cannot be read).
std::optional<unsigned> read_inode_flags(int fd);

// Flags that a file's owner may set without privilege and that say how the
// file is to be kept (nodump, noatime, compression, copy-on-write, secure
// deletion, project inheritance and the like). The rest are the file
// system's own (extents, inline data, encryption, verity), need privilege
// (journalled data) or forbid the rewrite (immutable, append-only).
unsigned kept_inode_flags(unsigned flags);

// Synchronous updates would make every write of the new version wait for
// the disk: given only once its data is written.
unsigned flags_given_after_data(unsigned flags);

// Gives the open file fd the kept flags among flags (and takes off kept
// ones it has beyond them, where it can), leaving its others as they are.
// false, after a message naming path, when the file system refuses one of
// them.
bool give_inode_flags(int fd, unsigned flags, const std::string& path);

// false, after the message and the reason, when flags forbid replacing the
// file at path (immutable or append-only): a rename over it would fail after
// the whole rewrite.
bool inode_flags_allow_rewrite(unsigned flags, const std::string& path, std::string& reason);
