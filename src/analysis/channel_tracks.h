// The ReplayGain pass of a file of more than two channels: each channel
// measured as its mono file would be (one track, its own DC offset, its own
// clipping limit), with a row of its own named "take.wav [3 FC]" (its index
// from 1 and the role its channel mask gives it), and the file as one
// member of its album: its lowest channel gain and its highest peaks.
#pragma once

#include <string>

#include "analysis/pass_steps.h"
#include "input/audio_input.h"
#include "run/file_entry.h"
#include "run/options.h"

// info is opened and its engine rate checked (start_file). Results go to
// entry, entry.channel_figures among them. Outcomes as analyze_file's;
// files_at_a_time as there.
AnalysisOutcome analyze_channel_tracks(const std::string& path, FileEntry& entry, const Options& options,
                                       AudioInfo& info, AlbumTable& table, int files_at_a_time);

// The name of channel (from 0) of path in the rows and the report: "path [3 FC]",
// or "path [3]" when speaker is 0.
std::string channel_track_name(const std::string& path, int channel, uint32_t speaker);

// One row of the ReplayGain table.
void print_track_row(const Options& options, double gain, double peak, double scale, double new_peak,
                     int left_dc, int right_dc, const std::string& name, bool clip_limited);
