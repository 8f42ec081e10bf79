// The loudness standard a run measures by (--loudness) and its figures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

enum class LoudnessMode {
    rg1,     // the classic ReplayGain analysis (the default)
    rg2,     // ReplayGain 2.0: -18 LUFS, true peak at most 0 dBTP
    r128,    // EBU R128: -23 LUFS, true peak at most -1 dBTP
    atsc,    // ATSC A/85: -24 LKFS, true peak at most -2 dBTP
};

// How an album's files form its programme.
enum class AlbumForm {
    automatic,   // a channel set where the files allow it, else a sequence
    set,         // --album set: the files play together, one programme
    sequence,    // --album sequence: tracks one after the other, blocks pooled
};

struct LoudnessOptions {
    LoudnessMode mode = LoudnessMode::rg1;
    double target = 0.0;                    // LUFS
    // The ceiling of the album's true peak after the gain (dBTP); none
    // after -n or --true-peak off.
    std::optional<double> true_peak_ceiling;
    bool measure_true_peak = true;          // false after --true-peak off
    AlbumForm album = AlbumForm::automatic;
    // --roles: the speaker bit of each file of the album, in file order
    // (empty: the masks and names decide).
    std::vector<uint32_t> roles;
};

// Any of the BS.1770 modes (the others than rg1).
inline bool bs1770_mode(const LoudnessOptions& loudness) {
    return loudness.mode != LoudnessMode::rg1;
}
