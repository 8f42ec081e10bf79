// The loudness figures that a Broadcast Wave `bext` chunk records (its
// version 2 fields), as the apply pass measures them on the audio it
// writes. The WAV writer stores them at close for a chunk before the
// samples, and as it copies one behind them.
#pragma once

// Figures of the rewritten file; a figure that is not finite (silence) is
// stored as 0x7FFF, the value of a field not in use.
struct BextLoudness {
    double loudness;         // LUFS
    double range;            // LU
    double true_peak;        // dBTP
    double max_momentary;    // LUFS
    double max_short_term;   // LUFS
};
