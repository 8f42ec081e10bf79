#include "analysis/loudness_album.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/album_gain.h"
#include "analysis/loudness_table.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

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

double rewrite_true_peak(const TrackLoudness& track, const Options& options, const double* offsets) {
    if (options.no_dc_offset) return track.true_peak;
    double peak = 0.0;
    for (int c = 0; c < track.measurement.channels; ++c)
        peak = std::max(peak, loudness_true_peak_less_offset(track.measurement, c, offsets[c]));
    return loudness_decibels(peak);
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

namespace {

// A file's channels, each weighing what the album gave it.
void add_channels(LoudnessProgramme& programme, const TrackLoudness& track) {
    for (int c = 0; c < track.measurement.channels; ++c)
        loudness_add_channel(programme, track.measurement, c, track.weights[c]);
}

// How many roles of --roles a file takes: one for each channel of a file
// measured per channel (its speakers in channel order), one for a file of
// one or two channels.
std::size_t roles_of_file(const FileEntry& entry) {
    return measured_per_channel(entry.channels) ? static_cast<std::size_t>(entry.channels) : 1;
}

// The place of entry's first role in --roles, given in the order of the album's list.
std::size_t first_role_of(const FileList& list, const FileEntry& entry) {
    std::size_t first = 0;
    for (const FileEntry& before : list) {
        if (&before == &entry) break;
        first += roles_of_file(before);
    }
    return first;
}

// A file of more than two channels is one programme of speakers, in a set
// and in a sequence alike: each channel weighs what its role says, the role
// from --roles (in channel order) or else its mask.
void give_speaker_roles(const FileList& list, FileEntry& entry, const LoudnessOptions& options) {
    TrackLoudness& track = entry.loudness;
    const bool given = !options.roles.empty();
    const std::size_t first = given ? first_role_of(list, entry) : 0;
    track.role_source = given ? RoleSource::option : RoleSource::none;
    for (int c = 0; c < track.measurement.channels; ++c) {
        const auto at = static_cast<std::size_t>(c);
        track.roles[at] = given ? options.roles[first + at] : track.speakers[at];
        if (!given && track.roles[at] != 0) track.role_source = RoleSource::mask;
        track.weights[at] = loudness_channel_weight(track.roles[at]);
        if (at < entry.channel_figures.size()) {
            entry.channel_figures[at].speaker = track.roles[at];
            entry.channel_figures[at].weight = track.weights[at];
        }
    }
}

// The roles of a set's files (--roles given by position in the album's
// list), with any clashes for the album; a sequence keeps the masks' roles
// and counts every channel at 1.0.
void give_roles(const FileList& list, std::span<FileEntry* const> files, const LoudnessOptions& options,
                bool channel_set, AlbumLoudness& album) {
    std::vector<FileEntry*> tracks;
    for (FileEntry* entry : files) {
        if (measured_per_channel(entry->channels))
            give_speaker_roles(list, *entry, options);
        else
            tracks.push_back(entry);
    }
    if (!channel_set) {
        for (FileEntry* entry : tracks) {
            TrackLoudness& track = entry->loudness;
            track.roles[0] = track.speakers[0];
            track.roles[1] = track.speakers[1];
            track.weights[0] = track.weights[1] = 1.0;
            track.role_source = track.speakers[0] != 0 ? RoleSource::mask : RoleSource::none;
        }
        return;
    }
    files = tracks;
    std::vector<RoleInput> inputs;
    std::vector<uint32_t> given;
    for (FileEntry* entry : files) {
        RoleInput input;
        input.path = entry->path;
        input.channels = entry->loudness.measurement.channels;
        input.mask_speakers[0] = entry->loudness.speakers[0];
        input.mask_speakers[1] = entry->loudness.speakers[1];
        inputs.push_back(input);
        if (!options.roles.empty()) given.push_back(options.roles[first_role_of(list, *entry)]);
    }
    const SetRoles roles = assign_set_roles(inputs, given);
    for (std::size_t f = 0; f < files.size(); ++f) {
        TrackLoudness& track = files[f]->loudness;
        const RoleAssignment& role = roles.files[f];
        track.roles[0] = role.speakers[0];
        track.roles[1] = role.speakers[1];
        track.weights[0] = role.weights[0];
        track.weights[1] = role.weights[1];
        track.role_source = role.source;
    }
    for (const RoleClash& clash : roles.clashes)
        album.clashes.push_back({files[clash.first]->path, files[clash.second]->path, clash.speaker});
}

// How a role counts, as the table says it: "FL", "BR x1.41", "LFE, not counted".
std::string role_text(uint32_t speaker, double weight) {
    std::string text = speaker_name(speaker);
    if (weight == 0.0) return text + ", not counted";
    if (weight != 1.0) text += format_text(" x%.2f", weight);
    return text;
}

const char* role_origin(RoleSource source) {
    switch (source) {
    case RoleSource::mask: return "its channel mask";
    case RoleSource::name: return "its name";
    case RoleSource::option: return "--roles";
    case RoleSource::none: break;
    }
    return "nothing (no mask, no role in its name)";
}

}  // namespace

LoudnessProgramme programme_of_files(std::span<const FileEntry* const> files) {
    LoudnessProgramme programme;
    for (const FileEntry* entry : files) add_channels(programme, entry->loudness);
    return programme;
}

AlbumLoudness measure_album_loudness(FileList& list, const Options& run_options) {
    const LoudnessOptions& options = run_options.loudness;
    AlbumLoudness album;
    std::vector<FileEntry*> files;
    std::vector<AlbumMember> members;
    for (FileEntry& entry : list) {
        if (entry.path.empty() || !entry.loudness.measured) continue;
        files.push_back(&entry);
        members.push_back({entry.loudness.measurement.sample_rate, static_cast<uint64_t>(entry.frames)});
    }
    if (files.empty()) return album;
    const AlbumShape shape = album_shape(options.album, members);
    album.channel_set = shape.channel_set;
    album.set_refused = shape.set_refused;
    album.files = static_cast<int>(files.size());

    give_roles(list, files, options, album.channel_set, album);
    LoudnessBlocks blocks;
    double true_peak = -INFINITY;
    if (album.channel_set) {
        loudness_append_blocks(programme_of_files(files), blocks);
    } else {
        for (const FileEntry* entry : files) loudness_append_blocks(programme_of_files({&entry, 1}), blocks);
    }
    if (run_options.album_dc && !run_options.no_dc_offset) {
        // The album's offset, as the rewrite takes it off every file.
        AlbumResults sums;
        for (const FileEntry* entry : files) add_track(sums, *entry);
        double offsets[2];
        album_dc_offset(sums, offsets);
        for (FileEntry* entry : files) {
            const PerChannel of_file = album_dc_of_file(offsets, entry->channels);
            entry->loudness.rewrite_true_peak = rewrite_true_peak(entry->loudness, run_options, of_file.data());
        }
    }
    double rewrite_peak = -INFINITY;
    for (const FileEntry* entry : files) {
        true_peak = std::max(true_peak, entry->loudness.true_peak);
        rewrite_peak = std::max(rewrite_peak, entry->loudness.rewrite_true_peak);
    }
    album.figures = loudness_figures(blocks);
    album.true_peak = true_peak;
    album.rewrite_true_peak = rewrite_peak;
    album.gain = loudness_gain(album.figures.integrated, rewrite_peak, options, run_options.manual_gain_db);
    album.measured = true;
    return album;
}

double loudness_album_scale(FileList& list, const Options& options, AlbumLoudness& album) {
    const std::vector<uint32_t>& roles = options.loudness.roles;
    std::size_t roles_wanted = 0;
    for (const FileEntry& entry : list) roles_wanted += roles_of_file(entry);
    if (!roles.empty() && roles.size() != roles_wanted && roles_wanted == list.size()) {
        album = AlbumLoudness{};
        album.refusal = format_text("--roles gives %zu roles for its %zu files", roles.size(), list.size());
        console_printf(
                     " Not measuring this album: --roles gives %zu roles for its %zu files; give one "
                     "role per file, in the order of the files.\n",
                     roles.size(), list.size());
        return 1.0;
    }
    if (!roles.empty() && roles.size() != roles_wanted) {
        album = AlbumLoudness{};
        album.refusal = format_text("--roles gives %zu roles where its files take %zu", roles.size(), roles_wanted);
        std::fprintf(stderr,
                     " Not measuring this album: --roles gives %zu roles where its files take %zu; give one "
                     "role per file of one or two channels and one per channel of a file of more, in the "
                     "order of the files.\n",
                     roles.size(), roles_wanted);
        return 1.0;
    }
    album = measure_album_loudness(list, options);
    if (!album.measured) return 1.0;
    if (album.set_refused)
        console_printf("Warning: the album's files differ in sample rate and cannot play as one "
                             "channel set; it is measured as a sequence.\n");
    if (album.channel_set && album.files > 1)
        for (const FileEntry& entry : list) {
            if (entry.path.empty() || !entry.loudness.measured) continue;
            const TrackLoudness& track = entry.loudness;
            std::string role;
            for (int c = 0; c < track.measurement.channels; ++c)
                role += (c > 0 ? " + " : "") + role_text(track.roles[c], track.weights[static_cast<std::size_t>(c)]);
            print_and_log(options.log, " Role in the set: %s, from %s: %s\n", role.c_str(),
                          role_origin(track.role_source), display_name(entry.path).c_str());
        }
    for (const AlbumLoudness::Clash& clash : album.clashes)
        console_printf("Warning: %s and %s both claim %s; both count at 1.0 — name the files or give --roles.\n",
                     display_name(clash.first).c_str(), display_name(clash.second).c_str(), speaker_name(clash.speaker));
    print_loudness_album(options, album);
    if (album.gain.lowered_by > 0.0)
        console_printf("Warning: the album gain is lowered by %.2f dB to keep its true peak at "
                             "or below %.2f dBTP.\n",
                     album.gain.lowered_by, *options.loudness.true_peak_ceiling);
    return std::pow(10.0, 0.05 * album.gain.gain);
}
