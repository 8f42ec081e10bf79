// The album of the BS.1770 modes: which programme its files form (a channel
// set that plays together, or a sequence of tracks), its figures, and the
// gain that takes it to the target within the true-peak ceiling.
#pragma once

#include <cstdint>
#include <span>

#include "run/file_entry.h"
#include "run/loudness_options.h"
#include "audio/bext_loudness.h"
#include "run/options.h"

struct LoudnessGain {
    double gain = 0.0;         // dB
    double lowered_by = 0.0;   // dB the true-peak ceiling took off the wanted gain
};

// target - loudness + manual_gain_db (only manual_gain_db for a loudness of
// -infinity, which nothing can bring to a target), lowered where needed so
// that true_peak (dBTP) plus the gain stays at or below the ceiling.
LoudnessGain loudness_gain(double loudness, double true_peak, const LoudnessOptions& options,
                           double manual_gain_db);

// What decides whether files can play together as one programme.
struct AlbumMember {
    int sample_rate = 0;
    uint64_t frames = 0;
};

struct AlbumShape {
    bool channel_set = false;
    bool set_refused = false;   // --album set, but the rates differ: a sequence
};

// A channel set when asked for (and the rates allow it), or, left to the
// files, when their rates are one and their lengths within a second of
// each other; a sequence otherwise.
AlbumShape album_shape(AlbumForm asked, std::span<const AlbumMember> members);

struct AlbumLoudness {
    bool measured = false;
    bool channel_set = false;
    bool set_refused = false;
    int files = 0;
    LoudnessFigures figures{};
    double true_peak = 0.0;    // dBTP, the highest of the files
    LoudnessGain gain;
};

// The album of the analysed files of list (those with a path and a
// measurement): per 400 ms block the weighted mean squares of all their
// channels summed (a set), or the blocks of each file pooled (a sequence);
// each channel weighs what its speaker position says.
AlbumLoudness measure_album_loudness(const FileList& list, const LoudnessOptions& options,
                                     double manual_gain_db);

// The figures of a file's `bext` chunk once gain_db (the album gain) is
// applied; without a true-peak measurement its field is not in use.
BextLoudness bext_loudness_after_gain(const TrackLoudness& track, double gain_db,
                                      bool true_peak_measured);

// The album's gain as the scale the apply pass takes, after its line (and
// the warning of a lowered gain, or of a set measured as a sequence).
double loudness_album_scale(const FileList& list, const Options& options, AlbumLoudness& album);
