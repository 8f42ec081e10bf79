#include "analysis/loudness_album.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/loudness_table.h"

LoudnessGain loudness_gain(double loudness, double true_peak, const LoudnessOptions& options,
                           double manual_gain_db) {
    LoudnessGain result;
    result.gain = manual_gain_db + (std::isfinite(loudness) ? options.target - loudness : 0.0);
    if (options.true_peak_ceiling && std::isfinite(true_peak)) {
        const double highest = *options.true_peak_ceiling - true_peak;
        if (result.gain > highest) {
            result.lowered_by = result.gain - highest;
            result.gain = highest;
        }
    }
    return result;
}

AlbumShape album_shape(AlbumForm asked, std::span<const AlbumMember> members) {
    AlbumShape shape;
    if (asked == AlbumForm::sequence || members.empty()) return shape;
    const auto [shortest, longest] = std::minmax_element(
        members.begin(), members.end(),
        [](const AlbumMember& a, const AlbumMember& b) { return a.frames < b.frames; });
    const bool one_rate = std::all_of(members.begin(), members.end(), [&](const AlbumMember& m) {
        return m.sample_rate == members.front().sample_rate;
    });
    if (asked == AlbumForm::set) {
        shape.channel_set = one_rate;
        shape.set_refused = !one_rate;
        return shape;
    }
    const auto rate = static_cast<uint64_t>(members.front().sample_rate);
    shape.channel_set = one_rate && longest->frames - shortest->frames <= rate;
    return shape;
}

LoudnessProgramme programme_of_files(std::span<const FileEntry* const> files) {
    LoudnessProgramme programme;
    for (const FileEntry* entry : files) {
        const TrackLoudness& track = entry->loudness;
        for (int c = 0; c < track.measurement.channels; ++c)
            loudness_add_channel(programme, track.measurement, c,
                                 loudness_channel_weight(track.speakers[c]));
    }
    return programme;
}

AlbumLoudness measure_album_loudness(const FileList& list, const LoudnessOptions& options,
                                     double manual_gain_db) {
    AlbumLoudness album;
    std::vector<const FileEntry*> files;
    std::vector<AlbumMember> members;
    for (const FileEntry& entry : list) {
        if (entry.path.empty() || !entry.loudness.measured) continue;
        files.push_back(&entry);
        members.push_back({entry.loudness.measurement.sample_rate, static_cast<uint64_t>(entry.frames)});
    }
    if (files.empty()) return album;
    const AlbumShape shape = album_shape(options.album, members);
    album.channel_set = shape.channel_set;
    album.set_refused = shape.set_refused;
    album.files = static_cast<int>(files.size());

    LoudnessBlocks blocks;
    double true_peak = -INFINITY;
    if (album.channel_set) {
        loudness_append_blocks(programme_of_files(files), blocks);
    } else {
        for (const FileEntry* entry : files) loudness_append_blocks(programme_of_files({&entry, 1}), blocks);
    }
    for (const FileEntry* entry : files) true_peak = std::max(true_peak, entry->loudness.true_peak);
    album.figures = loudness_figures(blocks);
    album.true_peak = true_peak;
    album.gain = loudness_gain(album.figures.integrated, true_peak, options, manual_gain_db);
    album.measured = true;
    return album;
}

BextLoudness bext_loudness_after_gain(const TrackLoudness& track, double gain_db,
                                      bool true_peak_measured) {
    return {track.figures.integrated + gain_db, track.figures.range,
            true_peak_measured ? track.true_peak + gain_db : NAN,
            track.figures.max_momentary + gain_db, track.figures.max_short_term + gain_db};
}

double loudness_album_scale(const FileList& list, const Options& options, AlbumLoudness& album) {
    album = measure_album_loudness(list, options.loudness, options.manual_gain_db);
    if (!album.measured) return 1.0;
    if (album.set_refused)
        std::fprintf(stderr, "Warning: the album's files differ in sample rate and cannot play as one "
                             "channel set; it is measured as a sequence.\n");
    print_loudness_album(options, album);
    if (album.gain.lowered_by > 0.0)
        std::fprintf(stderr, "Warning: the album gain is lowered by %.2f dB to keep its true peak at "
                             "or below %.2f dBTP.\n",
                     album.gain.lowered_by, *options.loudness.true_peak_ceiling);
    return std::pow(10.0, 0.05 * album.gain.gain);
}
