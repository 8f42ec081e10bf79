// The per-file pass of the BS.1770 modes (--loudness rg2, r128, atsc): the
// file's loudness, loudness range and true peak, with its peak and DC
// offsets as the default pass keeps them, so that the album and the
// rewrite work as they do there.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/analyze_file.h"
#include "run/file_entry.h"
#include "run/options.h"

// Measures one file ("-" is standard input) and prints its row (the table
// header before the album's first). Results go to entry, entry.loudness
// among them. With rewrite set, a file that may not be rewritten fails
// before it is read. Outcomes as analyze_file's; a file with less than one
// 400 ms block is skipped.
AnalysisOutcome analyze_loudness_file(const std::string& path, FileEntry& entry,
                                      const Options& options, AlbumTable& table, bool rewrite,
                                      int files_at_a_time = 1);

// The speaker bit of each channel from a WAV channel mask: the one bit of a
// mono file's mask, the lowest bits of a file of more channels in channel
// order; 0 where the mask names no single position for the channel.
// speakers holds channels entries.
void speakers_of_mask(uint32_t mask, int channels, uint32_t* speakers);
