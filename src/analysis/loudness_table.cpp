#include "analysis/loudness_table.h"

#include <cmath>

#include "analysis/album_gain.h"
#include "input/channel_mask.h"
#include "run/log.h"
#include "run/loudness_modes.h"
#include "run/display_name.h"

namespace {

const char* name_of(uint32_t speaker) {
    const char* name = speaker_label(speaker);
    return *name != '\0' ? name : "no mask";
}

// A true peak, or "-" when none was measured.
std::string true_peak_text(const Options& options, double dbtp, int width) {
    if (!options.loudness.measure_true_peak) return format_text("%*s", width, "-");
    return format_text("%*.2lf", width, dbtp);
}

}  // namespace

std::string loudness_role(const TrackLoudness& track, int channels) {
    std::string role;
    for (int c = 0; c < channels; ++c) {
        const double weight = loudness_channel_weight(track.speakers[c]);
        if (c > 0) role += " + ";
        role += name_of(track.speakers[c]);
        if (weight == 0.0) {
            role += ", not counted";
        } else if (weight != 1.0) {
            role += format_text(" x%.2f", weight);
        }
    }
    return role;
}

void print_loudness_table_header(const Options& options) {
    std::string ceiling = "no true-peak limit";
    if (!options.loudness.measure_true_peak) {
        ceiling = "true peak not measured";
    } else if (options.loudness.true_peak_ceiling) {
        ceiling = format_text("true peak at most %.2f dBTP", *options.loudness.true_peak_ceiling);
    }
    print_and_log(options.log, "\n Analyzing by %s (target %.2f LUFS, %s)...\n\n",
                  loudness_mode_row(options.loudness.mode).title, options.loudness.target, ceiling.c_str());
    print_and_log(options.log, "  Loudness |  Range |  True Peak |    Gain   | New True Peak |Left DC|Right DC| Role              | Track\n");
    print_and_log(options.log, "    (LUFS) |   (LU) |     (dBTP) |           |        (dBTP) |Offset | Offset |                   |\n");
    print_and_log(options.log, " ---------------------------------------------------------------------------------------------------\n");
}

void print_loudness_row(const Options& options, const FileEntry& entry, int channels) {
    const TrackLoudness& track = entry.loudness;
    int left_dc = 0, right_dc = 0;
    if (!options.no_dc_offset) {
        left_dc = dc_in_16bit_steps(entry.dc_offset[0]);
        right_dc = dc_in_16bit_steps(entry.dc_offset[1]);
    }
    print_and_log(options.log, " %9.2lf | %6.2lf | %s | %+6.2lf dB | %s | %4d  |  %4d  | %-17s | %s\n",
                  track.figures.integrated, track.figures.range,
                  true_peak_text(options, track.true_peak, 10).c_str(), entry.track_gain,
                  true_peak_text(options, track.rewrite_true_peak + entry.track_gain, 13).c_str(), left_dc,
                  right_dc, loudness_role(track, channels).c_str(), display_name(entry.path).c_str());
}

std::string loudness_album_line(const Options& options, const AlbumLoudness& album) {
    return format_text("Album as a %s of %d file%s: %.2lf LUFS | range %.2lf LU | true peak %s dBTP | "
                       "gain %+.2lf dB | new true peak %s dBTP",
                       album.channel_set ? "channel set" : "sequence", album.files,
                       album.files == 1 ? "" : "s", album.figures.integrated, album.figures.range,
                       true_peak_text(options, album.true_peak, 0).c_str(), album.gain.gain,
                       true_peak_text(options, album.rewrite_true_peak + album.gain.gain, 0).c_str());
}

void print_loudness_album(const Options& options, const AlbumLoudness& album) {
    print_and_log(options.log, " %s\n", loudness_album_line(options, album).c_str());
}
