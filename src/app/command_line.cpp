#include "app/command_line.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <getopt.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/loudness_arguments.h"
#include "app/usage.h"
#include "audio/sample_format.h"
#include "container/audio_signature.h"
#include "loudness/channel_roles.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

namespace {

constexpr const char* short_options = "hqmpcxywsozlf:nd:tg:b:e:j:";

constexpr option option_table[] = {
    {"help", no_argument, nullptr, 'h'},
    {"adc", no_argument, nullptr, 'q'},
    {"modify", no_argument, nullptr, 'm'},
    {"no_offset", no_argument, nullptr, 'p'},
    {"calculate", no_argument, nullptr, 'c'},
    {"scale", no_argument, nullptr, 'x'},
    {"apply", no_argument, nullptr, 'y'},
    {"write", no_argument, nullptr, 'w'},
    {"force", no_argument, nullptr, 0},
    {"undo-gain", no_argument, nullptr, 0},
    {"drop-metadata", no_argument, nullptr, 0},
    {"fast", no_argument, nullptr, 's'},
    {"stdout", no_argument, nullptr, 'o'},
    {"recursive", no_argument, nullptr, 'z'},
    {"log", no_argument, nullptr, 'l'},
    {"logfile", required_argument, nullptr, 'f'},
    {"noclip", no_argument, nullptr, 'n'},
    {"dither", required_argument, nullptr, 'd'},
    {"limiter", no_argument, nullptr, 't'},
    {"gain", required_argument, nullptr, 'g'},
    {"bits", required_argument, nullptr, 'b'},
    {"exec", required_argument, nullptr, 'e'},
    {"loudness", required_argument, nullptr, 0},
    {"target", required_argument, nullptr, 0},
    {"true-peak", required_argument, nullptr, 0},
    {"album", required_argument, nullptr, 0},
    {"report", required_argument, nullptr, 0},
    {"roles", required_argument, nullptr, 0},
    {"jobs", required_argument, nullptr, 'j'},
    {"plot", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

void set_manual_gain(const char* argument, Options& options) {
    double gain = 0.0;
    if (std::sscanf(argument, "%lf", &gain) != 1) {
        console_printf("Warning: manual gain %s not recognised, ignoring\n", argument);
    } else if (gain < -20.0) {
        console_printf("Warning: manual gain %s is out of range, applying gain of -20.0dB\n",
                     argument);
        options.manual_gain_db = -20.0;
    } else if (gain > 12.0) {
        console_printf("Warning: manual gain %s is out of range, applying gain of +12.0dB\n",
                     argument);
        options.manual_gain_db = 12.0;
    } else {
        options.manual_gain_db = gain;
    }
}

void set_dither(const char* argument, Options& options) {
    options.dither = true;
    options.work_needed = true;
    int type = 0;
    if (std::sscanf(argument, "%d", &type) != 1) {
        console_printf("Warning: dither type %s not recognised, using default\n", argument);
    } else if (type == 0) {
        options.dither = false;
    } else if (type >= 1 && type <= 4) {
        options.noise_shape = type - 1;
    } else {
        options.noise_shape = type;
    }
}

void set_output_format(const char* argument, Options& options) {
    options.work_needed = true;
    int value = 0;
    if (std::sscanf(argument, "%d", &value) == 1) {
        if (const std::optional<SampleFormat> format = format_for_bits_option(value)) {
            options.output_format = *format;
            return;
        }
    }
    console_printf("Warning: output format %s not recognised, using default\n", argument);
}

// More files at a time than this gain nothing on any machine the program
// meets, and each costs a thread and its buffers.
constexpr int most_jobs = 256;

void set_jobs(const char* argument, Options& options) {
    int jobs = 0;
    char rest = '\0';
    if (std::sscanf(argument, "%d%c", &jobs, &rest) != 1 || jobs < 1) {
        console_printf("Warning: job count %s not recognised, using default\n", argument);
        options.jobs = 0;
        return;
    }
    options.jobs = std::min(jobs, most_jobs);
}

// A relative name as absolute from the current folder, which while the
// options are parsed is the folder the run starts in.
std::string absolute_from_start(const char* name) {
    if (name[0] == '\0' || name[0] == '/') return name;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? std::string(name) : absolute.string();
}

// The command word is found as a shell finds it: a word with a "/" names a
// file from the starting folder, made absolute because the folder walk
// changes directory; a bare word is looked up on PATH when the command runs,
// never in the current folder.
std::string resolve_command_word(const char* word) {
    if (std::strchr(word, '/') == nullptr) return word;
    // Only the leading "./" goes: ".." must stay for the file system to resolve.
    while (word[0] == '.' && word[1] == '/') {
        word += 2;
        while (word[0] == '/') ++word;
    }
    return absolute_from_start(word);
}

}  // namespace

std::string program_folder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    return exe.parent_path().string() + "/";
}

int parse_command_line(int argc, char** argv, Options& options, CommandLine& command_line) {
    // As typed, for the log: getopt_long reorders argv.
    const std::vector<std::string> typed(argv, argv + argc);
    int option_index = 0;
    int option;
    LoudnessArguments loudness_arguments;
    while ((option = getopt_long(argc, argv, short_options, option_table, &option_index)) != -1) {
        switch (option) {
        case 'h':
            print_usage();
            return 0;
        case 'q': options.album_dc = true; break;
        case 'm': options.modify = true; break;
        case 'p': options.no_dc_offset = true; break;
        case 'c': options.apply = false; break;
        case 'x': options.print_scale = true; break;
        case 'y':
            options.apply = true;
            options.print_scale = false;
            break;
        case 'w': options.write_gain_chunk = true; break;
        case 's': options.fast = true; break;
        case 'o': options.to_stdout = true; break;
        case 'z': options.recursive = true; break;
        case 'l':
            options.log.log_enabled = true;
            options.log.log_file_name = program_folder() + "QVLog.txt";
            break;
        case 'f':
            options.log.log_enabled = true;
            // The folder walk changes directory; the log stays one file.
            options.log.log_file_name = absolute_from_start(optarg);
            break;
        case 'n': options.clip_prevention = false; break;
        case 'd': set_dither(optarg, options); break;
        case 't': options.limiter = true; break;
        case 'g': set_manual_gain(optarg, options); break;
        case 'b': set_output_format(optarg, options); break;
        case 'j': set_jobs(optarg, options); break;
        case 'e':
            // Everything after the command word belongs to the command; cutting
            // the count here ends option parsing after the word.
            options.exec_command.assign(1, resolve_command_word(optarg));
            for (int i = optind; i < argc; ++i) options.exec_command.emplace_back(argv[i]);
            argc = optind;
            break;
        case 0:
            if (std::strcmp(option_table[option_index].name, "force") == 0) {
                options.force = true;
            } else if (std::strcmp(option_table[option_index].name, "undo-gain") == 0) {
                options.undo_gain = true;
            } else if (std::strcmp(option_table[option_index].name, "drop-metadata") == 0) {
                options.drop_metadata = true;
            } else if (is_loudness_option(option_table[option_index].name)) {
                if (!take_loudness_argument(option_table[option_index].name, optarg, loudness_arguments))
                    return 1;
            } else if (std::strcmp(option_table[option_index].name, "roles") == 0) {
                if (!parse_role_list(optarg, options.loudness.roles)) {
                    console_printf("--roles takes one role per file, separated by commas (FL, FR, FC, "
                                         "LFE, BL, BR, SL, SR, or L, R, C, LFE, Ls, Rs, ...), not %s.\n",
                                 optarg);
                    return 1;
                }
            } else if (std::strcmp(option_table[option_index].name, "report") == 0) {
                if (optarg[0] == '\0') {
                    console_printf("--report needs the name of a file, or - for standard output.\n");
                    return 1;
                }
                options.report_file = optarg;
            } else if (std::strcmp(option_table[option_index].name, "plot") == 0) {
                if (optarg[0] == '\0') {
                    console_printf("--plot needs the name of a folder for the pictures.\n");
                    return 1;
                }
                // The folder walk changes directory; the pictures stay in one folder.
                options.plot_folder = absolute_from_start(optarg);
            } else {
                console_printf("Internal error parsing command line options\n");
                return 1;
            }
            break;
        default:
            // getopt_long has reported the unknown option or missing argument.
            break;
        }
    }

    if (!settle_loudness_options(loudness_arguments, options)) return 1;
    if (!options.loudness.roles.empty() && !bs1770_mode(options.loudness)) {
        console_printf("--roles needs --loudness rg2, r128 or atsc: the default analysis has no roles.\n");
        return 1;
    }
    if (options.undo_gain) {
        options.write_gain_chunk = false;
        options.no_dc_offset = true;
    }
    // A sampled measurement misses peaks: what is written is measured in full.
    if (options.fast && (options.apply || options.to_stdout || options.undo_gain)) {
        console_printf("Warning: -s is ignored when files are written (-y, -o, --undo-gain); "
                             "they are analysed in full.\n");
        options.fast = false;
    }
    if (options.report_file == "-" && (options.to_stdout || options.print_scale)) {
        console_printf("--report - cannot be used with -o or -x: they write to standard output too.\n");
        return 1;
    }
    if (optind >= argc) {
        console_printf("No files specified.\n");
        print_usage();
        return 0;
    }
    if (options.log.log_enabled && !log_file_usable(options.log.log_file_name)) {
        console_printf("Warning: the log file %s is not a regular file; the run goes on without a log.\n",
                     display_name(options.log.log_file_name).c_str());
        options.log.log_enabled = false;
    }
    // "-f FL.wav", a slip for --force, must not append text to the audio.
    if (options.log.log_enabled && is_audio_file(options.log.log_file_name)) {
        console_printf(" Not writing the log to %s: it is an audio file.\n", display_name(options.log.log_file_name).c_str());
        options.log.log_enabled = false;
    }
    if (options.log.log_enabled) {
        std::string typed_line;
        for (const std::string& word : typed) typed_line += (typed_line.empty() ? "" : " ") + word;
        write_log(options.log, "%s Command line: %s\n", iso_8601_local_time(std::time(nullptr)).c_str(),
                  display_name(typed_line).c_str());
    }
    command_line.first_file_argument = optind;
    command_line.argument_count = argc;
    return -1;
}
