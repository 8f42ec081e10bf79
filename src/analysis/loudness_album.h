// The album of the BS.1770 modes: which programme its files form (a channel
// set that plays together, or a sequence of tracks), its figures, and the
// gain that takes it to the target within the true-peak ceiling.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "run/file_entry.h"
#include "run/loudness_options.h"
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

// The true peak (dBTP) of track once the rewrite has taken its DC off:
// offsets (full scale 1.0, one per channel) unless options say -p.
double rewrite_true_peak(const TrackLoudness& track, const Options& options, const double* offsets);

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

// The programme of files that play together: every channel of each file,
// weighted by its speaker position (one file: a track of a sequence).
LoudnessProgramme programme_of_files(std::span<const FileEntry* const> files);

struct AlbumLoudness {
    bool measured = false;
    std::string refusal;       // why the album is not measured (nor rewritten); empty when it is
    bool channel_set = false;
    bool set_refused = false;
    int files = 0;
    LoudnessFigures figures{};
    double true_peak = 0.0;    // dBTP, the highest of the files
    double rewrite_true_peak = 0.0;   // dBTP, the same once the rewrite has taken DC off
    LoudnessGain gain;
    // Set only: where two files claim one role, their paths and the role.
    struct Clash {
        std::string first, second;
        uint32_t speaker;
    };
    std::vector<Clash> clashes;
};

// The album of the analysed files of list (those with a path and a
// measurement): per 400 ms block the weighted mean squares of all their
// channels summed (a set), each channel weighing what its role says; or the
// blocks of each file pooled (a sequence), every channel at 1.0. With -q each file's
// rewrite true peak is set anew for the album's DC offset, which is what
// its rewrite takes off.
AlbumLoudness measure_album_loudness(FileList& list, const Options& options);

// The album's gain as the scale the apply pass takes, after its line (and
// the warning of a lowered gain, or of a set measured as a sequence), and
// in a set of several files a line per file with its role and where the
// role came from. With --roles of another count than the album's files the
// album is refused: 1.0, after saying why (album.refusal).
double loudness_album_scale(FileList& list, const Options& options, AlbumLoudness& album);
