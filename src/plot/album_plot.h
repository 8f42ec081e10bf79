// The picture of an album (--plot): one SVG file per album in the folder the
// option names, drawn from what the analysis kept. The loudness modes show
// the programme's momentary and short-term loudness, the integrated
// loudness, the target, the relative gate, the loudness range and each
// file's true peak against the ceiling; the default mode each file's window
// loudness, the album gain and the file that sets it.
#pragma once

#include <string>

#include "analysis/album_gain.h"
#include "analysis/loudness_album.h"
#include "run/file_entry.h"
#include "run/options.h"

// What the run decided for the album.
struct AlbumDecision {
    int number = 0;                       // the album's number in the run, as the report's
    const AlbumResults* results = nullptr;
    const AlbumLoudness* loudness = nullptr;   // the loudness modes' figures (measured)
    double gain_db = 0.0;                 // the album gain, amended by -m where it was
    double scale = 0.0;
    bool refused = false;
    std::string refusal;
    bool no_change = false;
};

// Writes the album's picture into options.plot_folder and says where; does
// nothing without --plot or without an analysed file. false after saying
// why the picture could not be written (the album itself is not affected).
bool plot_album(const FileList& list, const Options& options, const AlbumDecision& album);
