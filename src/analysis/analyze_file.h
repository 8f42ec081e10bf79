// The per-file analysis pass.
#pragma once

#include <string>

#include "app/settings.h"

// Measures one file ("-" is standard input), prints its row and keeps the
// album figures in settings. Results go to entry. 1 analysed, 0 failed or
// skipped (reason already printed).
int analyze_file(const std::string& path, FileEntry& entry, Settings& settings);
