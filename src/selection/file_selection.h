// File selection: file arguments, wildcards and the folder walk.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "run/file_entry.h"
#include "run/log.h"

// Runs one album found by the selection: relative_folder is the album's
// folder relative to the starting folder ("." for files named on the command
// line). 0 to go on; anything else ends the selection with a failure.
using AlbumHandler = std::function<int(FileList& list, const std::string& relative_folder)>;

// A file the walk never takes as a track.
struct PassedOverFile {
    dev_t device = 0;
    ino_t inode = 0;
};

// How the file arguments are taken in.
struct Selection {
    bool recursive = false;            // -z: sub-folders are albums too
    std::string name_pattern;          // wildcard pattern of the folder argument being expanded
    AlbumHandler process_album;
    LogFile log;                       // where the folder lines are logged
    std::vector<PassedOverFile> run_outputs;   // the run's own log and report
};

// Adds those of names that exist (the log, the report) to the files a walk
// or wildcard passes over, so that a run never takes its own output as audio.
void pass_over_run_outputs(Selection& selection, const std::vector<std::string>& names);

// 0 on success, -1 on failure (the reason is already printed). A plain file
// joins pending; a folder or wildcard argument first hands pending over as an
// album, then scans the folder.
int add_file_argument(const std::string& argument, FileList& pending, Selection& selection);

// Scans folder (relative to the current directory) as one album, sub-folders
// first with recursive set. base is the display path of the enclosing folder;
// listed is what the folder was when it was found (by lstat in a walk, by
// stat for a folder argument), and the scan enters only that very folder.
// A symbolic link is followed only for a folder argument (follow_link).
int scan_folder(const std::string& base, const std::string& folder, const struct stat& listed,
                bool follow_link, const Selection& selection);

// false, after saying so and recording why, when entry was listed by a walk
// or wildcard and the file since opened under its name (entry.identity) is
// another one: the name was swapped for a link or another file, and nothing
// may be done to what it leads to now. true otherwise.
bool is_the_listed_file(FileEntry& entry);

// 0, or -1 when memory runs out ("Out of memory" printed).
int append_file_entry(FileList& list, const std::string& path);
void release_file_list(FileList& list);

// The part of path after its last "/" (all of it when there is none).
std::string_view path_file_name(std::string_view path);

// Wildcard match of a name against a pattern ("*", "?", letters without regard to case).
bool name_matches(std::string_view name, std::string_view pattern);

// A name of the form the rewrite gives its temporary files: "quelvane.tmp"
// and one or more digits. A walk passes over such files.
bool is_temporary_file_name(std::string_view name);

// The formatted text, then the text of the current errno, then "\n", on standard error.
void print_errno_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
