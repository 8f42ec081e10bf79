#include "plot/album_plot.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/file_handle.h"
#include "plot/album_picture.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

namespace {

// The album's files with analysis results, laid on one timeline: from 0
// all of them when they play together, else one after another.
PictureInput picture_input(const FileList& list, const Options& options, const AlbumDecision& album) {
    PictureInput input;
    const bool loudness_mode = album.loudness != nullptr;
    std::vector<AlbumMember> members;
    for (const FileEntry& entry : list) {
        if (loudness_mode ? !entry.loudness.measured : !entry.facts.measured) continue;
        const int rate = entry.facts.sample_rate > 0 ? entry.facts.sample_rate : 1;
        input.files.push_back({&entry, 0.0, entry.frames / rate});
        members.push_back({rate, static_cast<uint64_t>(entry.frames)});
    }
    input.channel_set = loudness_mode ? album.loudness->channel_set
                                      : album_shape(options.loudness.album, members).channel_set;
    for (PictureFile& file : input.files) {
        file.start_seconds = input.channel_set ? 0.0 : input.timeline_seconds;
        input.timeline_seconds = input.channel_set ? std::max(input.timeline_seconds, file.seconds)
                                                   : input.timeline_seconds + file.seconds;
    }
    return input;
}

// The folder the album's first file is in, by its own name ("album" for the root).
std::string album_folder_name(const FileList& list) {
    std::string folder = ".";
    for (const FileEntry& entry : list) {
        const std::string& path = entry.facts.path;
        const std::size_t slash = path.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        break;
    }
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return "album";
    const std::string name = std::filesystem::path(resolved).filename().string();
    return name.empty() ? "album" : name;
}

// The picture's file name: the folder's name, cut so that the whole stays
// within a file name's limit, and the album's number.
std::string picture_name(const std::string& folder, int number) {
    const std::string suffix = format_text("-%d.svg", number);
    constexpr std::size_t name_limit = 255;
    std::string name = folder;
    if (name.size() + suffix.size() > name_limit) {
        std::size_t cut = name_limit - suffix.size();
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name + suffix;
}

// An existing file may be replaced only when it is a picture: a regular
// file whose start names an SVG document.
bool replaceable(const std::string& path, std::string& why) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return true;
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "it exists and is not a regular file";
        return false;
    }
    const FileHandle file = open_for_reading(path);
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    char start[1024];
    const std::size_t got = std::fread(start, 1, sizeof start, file.get());
    if (std::string_view(start, got).find("<svg") == std::string_view::npos) {
        why = "it exists and is not an SVG file";
        return false;
    }
    return true;
}

// The temporary name of a picture being written, removed unless kept.
class PictureInProgress {
public:
    explicit PictureInProgress(std::string path) : path_(std::move(path)) {}
    ~PictureInProgress() {
        if (!kept_) unlink(path_.c_str());
    }
    PictureInProgress(const PictureInProgress&) = delete;
    PictureInProgress& operator=(const PictureInProgress&) = delete;
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// Writes text to path through a temporary file of the same folder, so that
// a picture is either whole or not there. false with why.
bool write_whole(const std::string& folder, const std::string& path, const std::string& text, std::string& why) {
    std::string temporary = folder + "/.quelvanes-plot-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    PictureInProgress in_progress(temporary);
    FileHandle file(fdopen(fd, "wb"));
    if (!file) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // mkstemp makes the file for its owner alone; a picture is for anyone to see.
    fchmod(fd, 0644);
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                         std::fflush(file.get()) == 0;
    const int write_errno = errno;
    if (std::fclose(file.release()) != 0 || !written) {
        why = std::strerror(written ? errno : write_errno);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    in_progress.keep();
    return true;
}

}  // namespace

bool plot_album(const FileList& list, const Options& options, const AlbumDecision& album) {
    if (options.plot_folder.empty()) return true;
    PictureInput input = picture_input(list, options, album);
    if (input.files.empty()) return true;
    const std::string folder_name = album_folder_name(list);
    input.title = folder_name;
    const std::string svg =
        album.loudness != nullptr ? loudness_picture(input, options, album) : window_picture(input, options, album);

    const std::string& folder = options.plot_folder;
    const std::string path = folder + "/" + picture_name(folder_name, album.number);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string why;
    if (error) {
        why = error.message();
    } else if (replaceable(path, why) && write_whole(folder, path, svg, why)) {
        print_and_log(options.log, " Picture of the album: %s\n", display_name(path).c_str());
        return true;
    }
    console_printf(" Not writing the picture %s: %s.\n", display_name(path).c_str(), why.c_str());
    return false;
}
