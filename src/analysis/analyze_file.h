// The per-file analysis pass.
#pragma once

#include <string>

#include "app/settings.h"

// Measures one file ("-" is standard input), prints its row and keeps the
// album figures in settings. Results go to entry. 1 analysed, 0 failed or
// skipped (reason already printed).
int analyze_file(const std::string& path, FileEntry& entry, Settings& settings);

// A DC offset (full scale 1.0) as the DC columns show it: negated, in 16-bit
// steps, truncated toward zero. A float file may hold values far beyond full
// scale, and with them an offset no int can hold: it is clamped.
int dc_in_16bit_steps(double offset);
