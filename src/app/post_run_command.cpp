#include "app/post_run_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <vector>

#include "analysis/album_gain.h"
#include "app/interruption.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

extern char** environ;

namespace {

// The command inherits the program's own environment.
void set_variable(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

std::string_view without_leading_dot_slash(std::string_view path) {
    if (path.substr(0, 2) == "./") path.remove_prefix(2);
    return path;
}

void set_album_variables(double album_scale, double recommended_gain, double album_peak) {
    set_variable("ALBUM_GAIN", format_text("%.2lf", recommended_gain));
    set_variable("ALBUM_SCALE", format_text("%.5lf", album_scale));
    set_variable("ALBUM_NEW_PEAK", format_text("%.0lf", album_scale * album_peak));
    set_variable("ALBUM_PEAK", format_text("%.0lf", album_peak));
}

// The channel whose gain is the file's (the first of the lowest); past the
// end when the file was not measured per channel.
std::size_t loudest_channel(const FileEntry& entry) {
    std::size_t loudest = entry.channel_figures.size();
    for (std::size_t c = 0; c < entry.channel_figures.size(); ++c)
        if (loudest == entry.channel_figures.size() ||
            entry.channel_figures[c].track_gain < entry.channel_figures[loudest].track_gain)
            loudest = c;
    return loudest;
}

void set_file_variables(const FileEntry& entry, std::string_view relative_folder, bool dc_removed) {
    const std::string input_file(without_leading_dot_slash(entry.path));
    set_variable("INPUT_FILE", input_file);

    std::string name = input_file;
    const std::size_t slash = input_file.rfind('/');
    if (slash != std::string::npos) {
        const std::string folder = input_file.substr(0, slash);
        set_variable("INPUT_FDIR", folder);
        set_variable("INPUT_RDIR", folder);
        name = input_file.substr(slash + 1);
    } else {
        set_variable("INPUT_FDIR", ".");
        set_variable("INPUT_RDIR", std::string(relative_folder));
    }
    const std::size_t point = name.rfind('.');
    if (point != std::string::npos) name.resize(point);
    set_variable("INPUT_NAME", name);

    const double track_scale = std::pow(10.0, 0.05 * entry.track_gain);
    set_variable("TRACK_SCALE", format_text("%.5lf", track_scale));
    set_variable("TRACK_GAIN", format_text("%.2lf", entry.track_gain));
    set_variable("TRACK_NEW_PEAK", format_text("%.0lf", entry.new_peak));
    // A file measured per channel is seen through its loudest channel, the
    // one whose gain is its own, as that channel's mono file would be.
    const std::size_t loudest = loudest_channel(entry);
    const bool per_channel = loudest < entry.channel_figures.size();
    // An unanalysed file (undo run) has a scale of 0 and no peak: -inf, as
    // the new peak over the scale has always given.
    const bool analysed = entry.new_peak >= 0.0;
    const double peak = per_channel ? entry.channel_figures[loudest].peak : entry.peak;
    set_variable("TRACK_PEAK", format_text("%.0lf", analysed ? peak : entry.new_peak / track_scale));
    // The first two channels' offsets, as the report's left and right.
    set_variable("DC_OFFSET_L", format_text("%.0lf", dc_removed ? dc_steps(entry.dc_offset[0]) : 0.0));
    set_variable("DC_OFFSET_R", format_text("%.0lf", dc_removed ? dc_steps(entry.dc_offset[1]) : 0.0));

    if (entry.channels > 0)
        set_variable("CHANNELS", std::to_string(entry.channels));
    else
        unsetenv("CHANNELS");
    // Only a file measured per channel has a gain for each; the list must
    // not stay behind from an earlier file.
    if (per_channel) {
        std::string gains;
        for (const ChannelFigures& figures : entry.channel_figures)
            gains += (gains.empty() ? "" : ",") + format_text("%.2lf", figures.track_gain);
        set_variable("TRACK_GAINS", gains);
    } else {
        unsetenv("TRACK_GAINS");
    }
}

void set_loudness_variables(const char* prefix, const LoudnessFigures& figures, double true_peak) {
    set_variable((std::string(prefix) + "_LOUDNESS").c_str(), format_text("%.2lf", figures.integrated));
    set_variable((std::string(prefix) + "_LOUDNESS_RANGE").c_str(), format_text("%.2lf", figures.range));
    set_variable((std::string(prefix) + "_TRUE_PEAK").c_str(), format_text("%.2lf", true_peak));
}

// Runs the command with its arguments exactly as typed (no shell, so nothing
// in them is interpreted) and waits for it. Its result does not matter to
// the run; a command that cannot be started is reported as a shell would.
void run_command(const std::vector<std::string>& command) {
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The child writes to the same console; what is buffered here goes first.
    std::fflush(stdout);
    std::fflush(stderr);

    // The command gets the signal mask the program was started with, not the
    // one that holds the run's signals for the thread that takes them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t mask = signal_mask_at_start();
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        if (error == ENOENT) {
            console_printf("%s: not found\n", argv[0]);
        } else {
            console_printf("%s: %s\n", argv[0], std::strerror(error));
        }
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void run_post_command(const std::vector<std::string>& command, const FileList& list,
                      double album_scale, double recommended_gain, double album_peak,
                      bool dc_removed, const std::string& relative_folder,
                      const AlbumLoudness* loudness) {
    if (command.empty()) return;
    set_album_variables(album_scale, recommended_gain, album_peak);
    if (loudness) set_loudness_variables("ALBUM", loudness->figures, loudness->true_peak);
    const std::string_view folder = without_leading_dot_slash(relative_folder);
    for (const FileEntry& entry : list) {
        if (entry.path.empty()) continue;
        set_file_variables(entry, folder, dc_removed);
        if (loudness && entry.loudness.measured)
            set_loudness_variables("TRACK", entry.loudness.figures, entry.loudness.true_peak);
        console_printf("\n Executing command on \"%s\":\n\n", display_name(entry.path).c_str());
        run_command(command);
    }
}
