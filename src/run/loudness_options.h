// The loudness standard a run measures by (--loudness) and its figures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The standard a run measures by; what each is, is its row in
// run/loudness_modes.h.
enum class LoudnessMode { rg1, rg2, r128, atsc };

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

// A mode that measures by BS.1770 (the others than rg1; run/loudness_modes.h).
bool bs1770_mode(const LoudnessOptions& loudness);
