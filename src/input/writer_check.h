// The check of a file's writers where the read lease cannot tell them: only
// the file's owner and a privileged user may take one, so anyone else sees
// only when the file last changed.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "audio/file_handle.h"

// How long a file whose writers cannot be checked must have been left alone
// before it is rewritten: a recorder writes far more often than this.
constexpr int quiet_seconds_needed = 60;

struct QuietCheck {
    bool quiet = false;      // unchanged since reference, and for quiet_seconds_needed
    long seconds_ago = 0;    // since its last change (0 when the change lies ahead of now)
};

// Whether a file that stands as now has been left alone: the same size and
// modification time as reference (how it stood when it was measured), the
// latter at least quiet_seconds_needed before clock.
QuietCheck quiet_since(const FileIdentity& now, const FileIdentity& reference, timespec clock);

// For a rewrite of the open file: where the lease cannot be taken, refuses
// (after the message, with reason set) a file that changed within the last
// quiet_seconds_needed or since reference; warn says, once, that the rewrite
// goes on unchecked. Files whose writers the lease checks pass untouched
// (their probe is the caller's). true when the rewrite may go on.
bool unchecked_writers_allow_rewrite(std::FILE* file, const FileIdentity& reference, const std::string& path,
                                     std::string& reason, bool warn);
