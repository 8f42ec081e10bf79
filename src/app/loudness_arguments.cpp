#include "app/loudness_arguments.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/console.h"
#include "run/loudness_modes.h"

namespace {

constexpr double lowest_target = -70.0;
constexpr double highest_target = 0.0;
constexpr double lowest_ceiling = -20.0;
constexpr double highest_ceiling = 0.0;

// The whole argument as a finite number within low .. high.
std::optional<double> number_within(const char* argument, double low, double high) {
    char* end = nullptr;
    const double value = std::strtod(argument, &end);
    if (end == argument || *end != '\0' || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace

bool is_loudness_option(const char* option_name) {
    return std::strcmp(option_name, "loudness") == 0 || std::strcmp(option_name, "target") == 0 ||
           std::strcmp(option_name, "true-peak") == 0 || std::strcmp(option_name, "album") == 0;
}

bool take_loudness_argument(const char* option_name, const char* argument,
                            LoudnessArguments& arguments) {
    if (std::strcmp(option_name, "loudness") == 0) {
        if (const LoudnessModeRow* row = loudness_mode_named(argument)) {
            arguments.mode = row->mode;
            return true;
        }
        console_printf("Unknown loudness mode %s: use %s.\n", argument, loudness_mode_names("or").c_str());
        return false;
    }
    if (std::strcmp(option_name, "target") == 0) {
        arguments.target = number_within(argument, lowest_target, highest_target);
        if (!arguments.target)
            console_printf("--target takes a loudness in LUFS from -70 to 0, not %s.\n", argument);
        return arguments.target.has_value();
    }
    if (std::strcmp(option_name, "true-peak") == 0) {
        arguments.true_peak_off = std::strcmp(argument, "off") == 0;
        arguments.true_peak = arguments.true_peak_off
                                  ? std::nullopt
                                  : number_within(argument, lowest_ceiling, highest_ceiling);
        if (!arguments.true_peak_off && !arguments.true_peak)
            console_printf("--true-peak takes a level in dBTP from -20 to 0, or off, not %s.\n",
                         argument);
        return arguments.true_peak_off || arguments.true_peak.has_value();
    }
    if (std::strcmp(argument, "set") == 0) {
        arguments.album = AlbumForm::set;
    } else if (std::strcmp(argument, "sequence") == 0) {
        arguments.album = AlbumForm::sequence;
    } else {
        console_printf("--album takes set or sequence, not %s.\n", argument);
        return false;
    }
    return true;
}

bool settle_loudness_options(const LoudnessArguments& arguments, Options& options) {
    LoudnessOptions& loudness = options.loudness;
    loudness.mode = arguments.mode.value_or(loudness_modes[0].mode);
    const LoudnessModeRow& row = loudness_mode_row(loudness.mode);
    if (row.method != LoudnessMethod::bs1770) {
        if (arguments.target || arguments.true_peak || arguments.true_peak_off || arguments.album) {
            console_printf("--target, --true-peak and --album need --loudness %s.\n",
                         loudness_mode_names(LoudnessMethod::bs1770, "or").c_str());
            return false;
        }
        return true;
    }
    loudness.target = arguments.target.value_or(row.target);
    loudness.album = arguments.album.value_or(AlbumForm::automatic);
    loudness.measure_true_peak = !arguments.true_peak_off;
    if (arguments.true_peak_off) {
        loudness.true_peak_ceiling.reset();
    } else if (!options.clip_prevention) {
        if (arguments.true_peak)
            console_printf("Warning: -n leaves the true peak unlimited; --true-peak is ignored.\n");
        loudness.true_peak_ceiling.reset();
    } else {
        loudness.true_peak_ceiling = arguments.true_peak.value_or(row.ceiling);
    }
    // Every block is needed for the gating, and every sample for the true peak.
    if (options.fast) {
        console_printf("Warning: -s is ignored with --loudness %s; files are measured in full.\n",
                     row.name);
        options.fast = false;
    }
    return true;
}
