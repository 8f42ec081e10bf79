#include "selection/file_selection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "container/audio_signature.h"
#include "run/console.h"
#include "run/display_name.h"

namespace {

// 0 with the current directory in folder, -1 with errno set.
int current_directory(std::string& folder) {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return -1;
        buffer.resize(buffer.size() * 2);
    }
    folder = buffer.data();
    return 0;
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder to return to. Where a walk starts it is held open: its name
// may be longer than chdir accepts (PATH_MAX) once the walk has gone deep
// enough, its descriptor never is. Below that, holding one per level would
// run out of descriptors in a deep tree: a sub-folder is left by "..", and
// the folder found there must be the one that was left, or the walk ends
// rather than go on somewhere else.
class SavedFolder {
public:
    explicit SavedFolder(bool held) : held_(held), fd_(held ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1) {
        known_ = stat(".", &here_) == 0;
    }
    ~SavedFolder() {
        if (fd_ >= 0) close(fd_);
    }
    SavedFolder(const SavedFolder&) = delete;
    SavedFolder& operator=(const SavedFolder&) = delete;

    // 0, or -1 with errno set (ESTALE: ".." is no longer the folder left).
    // name is where the walk started, used only when it could not be held.
    int return_to(const std::string& name) const {
        if (held_) return fd_ >= 0 ? fchdir(fd_) : chdir(name.c_str());
        if (!known_) {
            errno = ENOENT;
            return -1;
        }
        if (chdir("..") != 0) return -1;
        struct stat now {};
        if (stat(".", &now) != 0) return -1;
        if (same_inode(now, here_)) return 0;
        errno = ESTALE;
        return -1;
    }

private:
    bool held_;
    int fd_;
    bool known_ = false;
    struct stat here_ {};
};

std::string display_path(const std::string& base, const std::string& folder) {
    if (base.empty()) return folder;
    // A scan of the root must not show its sub-folders as "//name".
    if (base.back() == '/') return base + folder;
    return base + "/" + folder;
}

// Enters folder, the very one that listed describes, without following a
// link unless follow_link: the walk works from an open descriptor, so a
// name swapped for a link or another folder after the listing cannot send
// it elsewhere. 0, or -1 after the reason is printed.
int enter_folder(const std::string& folder, const struct stat& listed, bool follow_link,
                 const std::string& display) {
    // O_PATH: a folder that may be entered but not read fails at the
    // listing, as it would after a chdir.
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        print_errno_message("Couldn't go to folder '%s': ", display_name(display).c_str());
        return -1;
    }
    struct stat opened {};
    int result = 0;
    if (fstat(fd, &opened) != 0) {
        print_errno_message("Couldn't go to folder '%s': ", display_name(display).c_str());
        result = -1;
    } else if (!same_inode(opened, listed)) {
        console_printf("Couldn't go to folder '%s': it was replaced while the walk was reading it\n",
                     display_name(display).c_str());
        result = -1;
    } else if (fchdir(fd) != 0) {
        print_errno_message("Couldn't go to folder '%s': ", display_name(display).c_str());
        result = -1;
    }
    close(fd);
    return result;
}

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using FolderStream = std::unique_ptr<DIR, FolderCloser>;

// Every entry name of the current directory, sorted in byte order so that a
// folder gives the same albums in the same order every time (readdir's order
// depends on the file system). 0, or -1 with the reason printed.
int read_entry_names(std::vector<std::string>& names) {
    FolderStream folder(opendir("."));
    if (!folder) {
        print_errno_message("Couldn't scan directory '%s': ", ".");
        return -1;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                print_errno_message("Couldn't scan directory '%s': ", ".");
                result = -1;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (closedir(folder.release()) != 0) {
        print_errno_message("Couldn't close directory '%s': ", ".");
    }
    // std::string compares as unsigned bytes, which is the C locale's order.
    std::sort(names.begin(), names.end());
    return result;
}

enum class FileKind { audio, not_audio, unknown };

// What the first bytes of the regular file name say it is. The file is
// opened without following a link, without blocking, and only if it is still
// the file listed; anything that cannot be read is left to the analysis,
// which says why.
FileKind kind_of_file(const std::string& name, const struct stat& listed) {
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileKind::unknown;
    FileKind kind = FileKind::unknown;
    struct stat opened {};
    unsigned char bytes[container_signature_bytes];
    if (fstat(fd, &opened) == 0 && same_inode(opened, listed) && S_ISREG(opened.st_mode)) {
        const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
        if (got >= 0)
            kind = begins_as_audio_container({bytes, static_cast<std::size_t>(got)}) ? FileKind::audio
                                                                                    : FileKind::not_audio;
    }
    close(fd);
    return kind;
}

bool is_run_output(const struct stat& listed, const Selection& selection) {
    return std::any_of(selection.run_outputs.begin(), selection.run_outputs.end(),
                       [&](const PassedOverFile& file) {
                           return file.device == listed.st_dev && file.inode == listed.st_ino;
                       });
}

// A file of the album that no pass takes: reported as skipped, with its line
// printed when the album is.
int append_skipped_entry(FileList& list, const std::string& name, const char* reason, std::string message) {
    if (append_file_entry(list, name) != 0) return -1;
    FileEntry& entry = list.back();
    entry.path.clear();
    entry.facts.path = name;
    entry.facts.status = FileStatus::skipped;
    entry.facts.reason = reason;
    entry.skip_message = std::move(message);
    return 0;
}

// Takes in the entries of the current directory: sub-folders are scanned at
// once with recursive set, matching files join list. 0, or -1 on failure.
int scan_entries(const std::string& display, FileList& list, const Selection& selection) {
    std::vector<std::string> names;
    if (read_entry_names(names) != 0) return -1;

    for (const std::string& name : names) {
        struct stat listed {};
        if (lstat(name.c_str(), &listed) != 0) {
            print_errno_message("1-Couldn't find '%s': ", display_name(name).c_str());
            return -1;
        }
        const bool matches = name_matches(name, selection.name_pattern);
        if (S_ISDIR(listed.st_mode)) {
            if (selection.recursive && scan_folder(display, name, listed, false, selection) != 0) return -1;
            continue;
        }
        if (S_ISLNK(listed.st_mode)) {
            // A link is never followed, to a file or a folder: whoever can
            // write into the tree could point it anywhere. Its target is
            // looked at only to know whether the walk would have taken it.
            struct stat target {};
            const bool to_folder = stat(name.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
            if ((to_folder ? selection.recursive : matches) &&
                append_skipped_entry(list, name, "symbolic link",
                                     format_text(" Skipping symbolic link %s\n",
                                                 display_name(display_path(display, name)).c_str())) != 0)
                return -1;
            continue;
        }
        if (!matches || is_run_output(listed, selection)) continue;
        // Left by a rewrite that was killed: never a track of the album.
        if (is_temporary_file_name(name)) {
            console_printf(" Skipping temporary file %s\n", display_name(display_path(display, name)).c_str());
            continue;
        }
        // Cover art, notes and the like share the album's folder; they are
        // no tracks, and must not make the album fail.
        const bool not_audio = !S_ISREG(listed.st_mode) || kind_of_file(name, listed) == FileKind::not_audio;
        if (not_audio) {
            if (append_skipped_entry(list, name, "not a WAV or AIFF file",
                                     format_text(" Skipping %s: not a WAV or AIFF file.\n",
                                                 display_name(display_path(display, name)).c_str())) != 0)
                return -1;
            continue;
        }
        if (append_file_entry(list, name) != 0) return -1;
        FileIdentity& identity = list.back().listed;
        identity.known = true;
        identity.device = listed.st_dev;
        identity.inode = listed.st_ino;
        identity.size = listed.st_size;
        identity.modified = listed.st_mtim;
    }
    return 0;
}

}  // namespace

void pass_over_run_outputs(Selection& selection, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        struct stat status {};
        if (!name.empty() && name != "-" && stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            selection.run_outputs.push_back({status.st_dev, status.st_ino});
    }
}

int scan_folder(const std::string& base, const std::string& folder, const struct stat& listed,
                bool follow_link, const Selection& selection) {
    std::string saved_directory;
    if (current_directory(saved_directory) != 0) {
        print_errno_message("Couldn't get name of current directory: ");
        return -1;
    }
    // Sub-folders are scanned with the display path of their parent as base.
    const SavedFolder saved_folder(base.empty());
    const std::string display = display_path(base, folder);

    // The album is built from bare names, so it is processed from inside the folder.
    if (enter_folder(folder, listed, follow_link, display) != 0) return -1;

    FileList list;
    int result = scan_entries(display, list, selection);
    if (result == 0 && !list.empty()) {
        print_and_log(selection.log, "\nProcessing directory '%s':\n", display_name(display).c_str());
        for (const FileEntry& entry : list)
            if (!entry.skip_message.empty()) print_and_log(selection.log, "%s", entry.skip_message.c_str());
        result = selection.process_album(list, display);
    }
    release_file_list(list);

    // After a failure the run ends, so there is no need to find the way back.
    // Going on from any folder but the one left would walk a tree other
    // than the user's, so that ends the walk too.
    if (result == 0 && saved_folder.return_to(saved_directory) != 0) {
        print_errno_message("Couldn't go back to folder '%s': ", display_name(saved_directory).c_str());
        result = -1;
    }
    return result;
}
