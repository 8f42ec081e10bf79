// What the BS.1770 measurement of one file keeps for its album and its row.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "loudness/channel_roles.h"
#include "loudness/loudness.h"

inline std::array<double, loudness_most_channels> all_channels_at_one() {
    std::array<double, loudness_most_channels> weights;
    weights.fill(1.0);
    return weights;
}

struct TrackLoudness {
    bool asked = false;               // the file was given to the loudness pass (a loudness mode)
    bool measured = false;            // set by the loudness pass
    LoudnessMeasurement measurement;  // the file's 100 ms hops, for the album's blocks
    uint32_t speakers[loudness_most_channels] = {};  // each channel's speaker bit of the channel mask (0: none)
    // How the album counts each channel, set when the album is measured: in
    // a set the role (from the mask, the name or --roles) and its weight; in
    // a sequence the mask's role, every channel at 1.0.
    uint32_t roles[loudness_most_channels] = {};
    std::array<double, loudness_most_channels> weights = all_channels_at_one();
    RoleSource role_source = RoleSource::none;
    // The file as a programme of its own, every channel weighing 1.0 (its
    // role counts only in the album); a file of more than two channels is
    // one programme of speakers, each weighing what its role says.
    LoudnessFigures figures{-INFINITY, 0.0, -INFINITY, -INFINITY};
    double true_peak = -INFINITY;     // dBTP, highest of its channels
    // dBTP once the rewrite has taken the DC offset off: the file's own, or
    // the album's with -q; true_peak itself with -p.
    double rewrite_true_peak = -INFINITY;
};
