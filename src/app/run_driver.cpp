#include "app/run_driver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/analyze_file.h"
#include "app/log.h"
#include "app/post_run_command.h"
#include "output/apply_gain.h"
#include "selection/file_selection.h"

namespace {

bool is_amendment(const std::string& answer) {
    constexpr std::size_t answer_capacity = 9;  // the answer buffer holds 10 with its terminator
    if (answer.size() > answer_capacity) return false;
    if (answer.empty()) return true;
    if (!std::strchr("0123456789.+-", answer[0])) return false;
    for (std::size_t i = 1; i < answer.size(); ++i)
        if (!std::strchr("0123456789.", answer[i])) return false;
    return true;
}

// Asks for an amendment of the gain; an empty line, or the end of standard
// input, amends by 0.
double ask_gain_amendment() {
    std::fputs(" If you wish to amend the Gain adjustment, enter a floating point\n", stderr);
    std::fputs(" value now. The value entered will be applied directly to the\n", stderr);
    for (;;) {
        std::fputs(" recommended Gain -> ", stderr);
        std::string answer;
        int c;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
        if (c == EOF && answer.empty()) return 0.0;
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        if (is_amendment(answer)) return std::atof(answer.c_str());
        if (c == EOF) return 0.0;
    }
}

int analyse_standard_input(Settings& settings) {
    FileEntry entry;
    return analyze_file("-", entry, settings) == 1 ? 0 : 1;
}

}  // namespace

int process_album(FileList& list, Settings& settings, const std::string& relative_folder) {
    double album_dc_sums[2] = {0.0, 0.0};
    settings.album_peak = -1.0;
    if (list.empty()) return 0;
    settings.first_file = true;
    settings.album_header_printed = false;
    settings.album_mixed_rates = false;
    settings.no_change = false;

    double album_scale = 0.0;
    double recommended_gain = 0.0;
    if (settings.undo_gain) {
        for (const FileEntry& entry : list) {
            if (entry.path.empty()) continue;
            if (apply_gain_to_file(entry.path, 0.0, nullptr, nullptr, settings) == 0)
                std::fprintf(stderr, " Error processing GAIN for file - %s\n", entry.path.c_str());
        }
    } else {
        int analysed = 0;
        for (FileEntry& entry : list) {
            if (entry.path.empty()) continue;
            if (analyze_file(entry.path, entry, settings) == 0) {
                entry.path.clear();
                continue;
            }
            ++analysed;
            int left = dc_in_16bit_steps(entry.dc_offset[0]);
            int right = dc_in_16bit_steps(entry.dc_offset[1]);
            if (left < -1 || left > 1 || right < -1 || right > 1) settings.work_needed = true;
            album_dc_sums[0] += entry.dc_sum[0];
            album_dc_sums[1] += entry.dc_sum[1];
        }

        // An album without an analysed file has no figures to show or apply.
        if (analysed > 0) {
            double album_dc_offset[2] = {album_dc_sums[0] / settings.total_frames,
                                         album_dc_sums[1] / settings.total_frames};
            if (!settings.no_dc_offset && settings.album_dc) {
                print_and_log(settings,
                              " ********************* Album DC Offset | %4d  |  %4d  | ***************\n",
                              dc_in_16bit_steps(album_dc_offset[0]),
                              dc_in_16bit_steps(album_dc_offset[1]));
            }
            print_and_log(settings, "\n");

            album_scale = std::pow(10.0, 0.05 * settings.album_gain);
            if (settings.clip_prevention) {
                double limit = 32767.0 / (settings.album_peak + 1.0);
                if (!(limit > album_scale)) album_scale = album_scale * (limit / album_scale);
            }
            if (settings.print_scale) std::printf("%8.6lf", album_scale);
            recommended_gain = album_scale > 0.0 ? 20.0 * std::log10(album_scale) : 0.0;
            if (recommended_gain < 0.1 && recommended_gain > -0.1 && !settings.work_needed) {
                print_and_log(settings,
                              " No Album Gain adjustment or DC Offset correction required, exiting.\n");
                settings.no_change = true;
            } else {
                print_and_log(settings, " Recommended Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                              recommended_gain, album_scale);
            }

            if (settings.apply) {
                if (settings.modify) {
                    recommended_gain += ask_gain_amendment();
                    album_scale = std::pow(10.0, 0.05 * recommended_gain);
                    std::fprintf(stderr, "\n New Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                                 recommended_gain, album_scale);
                    if (settings.log_enabled)
                        write_log(settings, " New Album Gain: %+6.2f dB\tScale: %6.4f\n\n",
                                  recommended_gain, album_scale);
                }
                settings.progress_seconds = 0.0;
                for (const FileEntry& entry : list) {
                    if (entry.path.empty()) continue;
                    if (settings.no_change) break;
                    if (apply_gain_to_file(entry.path, recommended_gain, entry.dc_offset,
                                           album_dc_offset, settings, &entry.identity) == 0)
                        std::fprintf(stderr, " Error processing GAIN for file - %s\n",
                                     entry.path.c_str());
                }
            }
        }
    }

    std::fputs("\n QuelvaneS Processing completed normally\n", stderr);
    if (settings.log_enabled) write_log(settings, "\n QuelvaneS Processing completed normally\n\n");
    if (!settings.exec_command.empty())
        run_post_command(list, album_scale, recommended_gain, settings, relative_folder);
    return 0;
}

int run_driver(char** argv, int first, int count, Settings& settings) {
    if (std::strcmp(argv[first], "-") == 0) return analyse_standard_input(settings);
    for (int i = first; i < count; ++i) {
        if (add_file_argument(argv[i], settings) < 0) {
            release_file_list(settings.file_list);
            return 1;
        }
    }
    if (!settings.file_list.empty()) {
        process_album(settings.file_list, settings, ".");
        release_file_list(settings.file_list);
    }
    return 0;
}
