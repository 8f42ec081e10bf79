// Replacing a file in place without ever losing it: the new version is written
// to a temporary file next to the real target and renamed over it only once it
// is complete and on disk, with everything the old version had (owner, group,
// permission bits, extended attributes and access control lists).
#pragma once

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <signal.h>
#include <sys/types.h>
#include <vector>

#include "input/audio_input.h"
#include "output/extended_attributes.h"
#include "output/output_file.h"

// The file a rewrite replaces: the one a path names once symbolic links are
// followed, so that a link stays a link and the temporary file lands on the
// same file system as its target.
struct ReplaceTarget {
    std::string path;    // the real file
    std::string folder;  // its folder
    mode_t mode = 0;     // permission bits to give the new version
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 1;   // hard links of the old version
    std::vector<ExtendedAttribute> attributes;  // every one this process can read
    unsigned inode_flags = 0;  // FS_IOC_GETFLAGS of the old version (0 where there are none)
};

// Resolves path and takes the status and the extended attributes of the
// opened input. nullopt, after a message, when the path cannot be resolved,
// is not a regular file, or has an attribute that cannot be read.
std::optional<ReplaceTarget> resolve_replace_target(const std::string& path, std::FILE* input);

// How the output is first created. Unnamed where the file system allows it:
// nothing is left behind however the process ends. Named is what the
// unnamed way falls back to, and what tests ask for to try that way.
enum class TemporaryKind { unnamed_where_possible, named };

// The kind a run's rewrites use: unnamed where possible, named when the
// environment has QUELVANES_NAMED_TEMPORARY_FILES (to try that way in tests).
TemporaryKind temporary_kind_for_run();

// Removes every named temporary file of the process that is still ours, and
// lets no thread name another: for the thread that takes the signals, which
// then ends the process.
void remove_pending_temporary_files();

// The signals that remove the temporary files, blocked on the calling thread
// for the lifetime: what an album's commit holds, so that a signal ends the
// process only once every file of the album is in place.
class RemovingSignalsBlocked {
public:
    RemovingSignalsBlocked();
    ~RemovingSignalsBlocked();
    RemovingSignalsBlocked(const RemovingSignalsBlocked&) = delete;
    RemovingSignalsBlocked& operator=(const RemovingSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// The file path names once symbolic links are followed; nullopt when a link
// or the file cannot be found.
std::optional<std::string> real_file_of(const std::string& path);

// The temporary file of one rewrite, in the target's folder. Unnamed, it
// gets a name ("quelvane.tmp" and a number) only in commit(), for as long as
// the rename over the target takes, with the signals below blocked. Named
// from the start (the fallback), SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGVTALRM, SIGXCPU, SIGUSR1, SIGUSR2 and SIGABRT remove it before
// the process ends with the signal's usual status. Either way SIGXFSZ is
// ignored so that a write beyond the file size limit fails and is reported
// instead of killing the process. The destructor removes the file unless
// commit() has put it in place, and restores the signal dispositions. Only
// the file written is ever removed or renamed, never one that another
// program has put at its name. One rewrite at a time.
struct PendingSlot;

class TemporaryFile {
public:
    explicit TemporaryFile(TemporaryKind kind = TemporaryKind::unnamed_where_possible);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the output in the target's folder, unnamed or exclusively under
    // a freshly drawn name (drawing again while the name is taken), with the
    // target's owner where the user may set it (else still its group, or a
    // warning), its permission bits and its extended attributes. nullopt
    // after a message naming the file.
    std::optional<OutputFile> create(const ReplaceTarget& target, const OutputDescription& description,
                                     const AudioInfo& info, std::FILE* input);

    // Names the finished file, checks that the name still is this file, and
    // renames it over the target in one step; syncs the folder and says when
    // other hard links keep the old version. false after a message; the
    // target is then untouched.
    bool commit(const ReplaceTarget& target);

    // Gives the finished file a name of the temporary kind, as commit would,
    // and closes its descriptor, for an album that holds more finished files
    // than descriptors; commit then renames it by that name. false after a
    // message.
    bool park(const ReplaceTarget& target);

    // The name for messages (of the folder, while the file has none).
    const std::string& path() const { return path_; }

private:
    bool create_named(const ReplaceTarget& target, const OutputDescription& description,
                      const AudioInfo& info, std::FILE* input, std::optional<OutputFile>& out);
    bool give_name(const std::string& folder);
    void remove_if_ours();
    void use_removing_handlers();

    TemporaryKind kind_;
    std::string path_;
    int fd_ = -1;             // the output's own descriptor, kept open until the end
    dev_t device_ = 0;        // what fd_ is, to tell it from a file put at its name
    ino_t inode_ = 0;
    bool exists_ = false;     // path_ names the file written
    bool handlers_ = false;   // the removing signal handlers are installed
    PendingSlot* slot_ = nullptr;   // where the signal handler finds path_ (null: none)
    std::minstd_rand numbers_;      // the numbers of the names drawn
};
