// The loudness figures that a Broadcast Wave `bext` chunk records (its
// version 2 fields), as the loudness modes measure them for a rewritten
// file. The WAV writer fills them in as it copies the chunk.
#pragma once

// Figures of the rewritten file; a figure that is not finite (silence, or
// a true peak not measured) is stored as 0x7FFF, the value of a field not
// in use.
struct BextLoudness {
    double loudness;         // LUFS
    double range;            // LU
    double true_peak;        // dBTP
    double max_momentary;    // LUFS
    double max_short_term;   // LUFS
};
