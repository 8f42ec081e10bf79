// The console table of the BS.1770 modes: the header, a row per file, the
// album line. Columns as the default table's, separated by " | ".
#pragma once

#include <string>

#include "analysis/loudness_album.h"
#include "run/file_entry.h"
#include "run/options.h"

void print_loudness_table_header(const Options& options);

// The row of an analysed file of channels channels.
void print_loudness_row(const Options& options, const FileEntry& entry, int channels);

void print_loudness_album(const Options& options, const AlbumLoudness& album);

// The album line's text, without its leading blank and line end.
std::string loudness_album_line(const Options& options, const AlbumLoudness& album);

// How the file's channels count in the album: their speaker positions and
// weights, "LFE, not counted" for the LFE.
std::string loudness_role(const TrackLoudness& track, int channels);
