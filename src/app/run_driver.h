// The run driver: standard input, or the file arguments as albums.
#pragma once

#include <string>

#include "app/settings.h"

// Runs the file arguments argv[first .. count-1]; the result is the exit status.
int run_driver(char** argv, int first, int count, Settings& settings);

// Runs one album: track pass, album result, apply pass, completion message and
// post-run command. relative_folder is the album's folder relative to the
// starting folder ("." for albums from the command line). Returns 0.
int process_album(FileList& list, Settings& settings, const std::string& relative_folder);
