// The loudness modes of --loudness, one row each: the argument parser, the
// table header and the usage text read them from here, so that a standard
// is added as one row (and its name in LoudnessMode).
#pragma once

#include <span>
#include <string>

#include "run/loudness_options.h"

// What a mode measures by.
enum class LoudnessMethod {
    replaygain,   // the ReplayGain engine: a track gain per file, no target of its own
    bs1770,       // the BS.1770 engine: loudness, loudness range and true peak
};

struct LoudnessModeRow {
    LoudnessMode mode;
    const char* name;        // the argument of --loudness
    const char* title;       // the standard's name, as the table header gives it
    double target;           // LUFS (BS.1770 modes)
    double ceiling;          // dBTP: the album's true peak after the gain at most (BS.1770 modes)
    const char* unit;        // what the standard calls its loudness unit, for the usage text
    LoudnessMethod method;
};

// In the order the usage text lists them; the first is the default.
inline constexpr LoudnessModeRow loudness_modes[] = {
    {LoudnessMode::rg1, "rg1", "ReplayGain", 0.0, 0.0, "dB", LoudnessMethod::replaygain},
    {LoudnessMode::rg2, "rg2", "ReplayGain 2.0", -18.0, 0.0, "LUFS", LoudnessMethod::bs1770},
    {LoudnessMode::r128, "r128", "EBU R128", -23.0, -1.0, "LUFS", LoudnessMethod::bs1770},
    {LoudnessMode::atsc, "atsc", "ATSC A/85", -24.0, -2.0, "LKFS", LoudnessMethod::bs1770},
};

const LoudnessModeRow& loudness_mode_row(LoudnessMode mode);

// The row whose name is name; nullptr for none.
const LoudnessModeRow* loudness_mode_named(const char* name);

// The names of the modes (all of them, or those of one method) as a list
// for a message: "rg2, r128 or atsc" with last_word "or".
std::string loudness_mode_names(const char* last_word);
std::string loudness_mode_names(LoudnessMethod method, const char* last_word);
