// What the BS.1770 measurement of one file keeps for its album and its row.
#pragma once

#include <cmath>
#include <cstdint>

#include "loudness/loudness.h"

struct TrackLoudness {
    bool measured = false;            // set by the loudness pass
    LoudnessMeasurement measurement;  // the file's 100 ms hops, for the album's blocks
    uint32_t speakers[loudness_most_channels] = {};  // each channel's speaker bit of the channel mask (0: none)
    // The file as a programme of its own, every channel weighing 1.0 (its
    // role counts only in the album); a file of more than two channels is
    // one programme of speakers, each weighing what its role says.
    LoudnessFigures figures{-INFINITY, 0.0, -INFINITY, -INFINITY};
    double true_peak = -INFINITY;     // dBTP, highest of its channels
};
