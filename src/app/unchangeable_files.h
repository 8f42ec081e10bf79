// Files that no rewrite can replace, found before their album is analysed.
#pragma once

#include "run/file_entry.h"

// With a rewrite ahead: every file of the list whose inode flags forbid
// replacing it (immutable, append-only) is refused, with its message and
// reason, before anything of the album is measured. When any is, no file of
// the album takes further part (the others are skipped, their reason says
// why). The number of files refused.
int refuse_unchangeable_files(FileList& list);
