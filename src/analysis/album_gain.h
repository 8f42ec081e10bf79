// The album rules: how track gains, peaks and DC offsets become one gain for
// the whole album. Pure functions of the analysis results.
#pragma once

#include "run/file_entry.h"

// The largest magnitude of the samples (0 with none), 16-bit units.
double peak_of(const SampleExtremes& extremes, int channels);

// The largest magnitude once each channel's offset (full scale 1.0) has
// been subtracted, as the rewrite subtracts it; offset holds one per channel.
double peak_after_dc_removal(const SampleExtremes& extremes, int channels, const double* offset);

// What -q removes from each channel of a file: the album's offset of its
// channel (left, right) for one and two channels; a file measured per
// channel loses what each of its mono files would, the first.
PerChannel album_dc_of_file(const double album_offset[2], int channels);

// The highest rewrite peak of the analysed files of list when every file
// has the album's offset (full scale 1.0) removed, as -q does.
double rewrite_peak_with_album_dc(const FileList& list, const double album_offset[2]);

// The running results of one album's analysis.
struct AlbumResults {
    int analysed = 0;                   // files analysed so far
    double album_gain = 0.0;            // lowest track gain, dB
    double album_peak = -1.0;           // highest track peak, 16-bit units (-1: none yet)
    double rewrite_peak = -1.0;         // highest peak once the rewrite has removed DC
    double total_frames = 0.0;          // frames of the analysed files
    double dc_sums[2] = {0.0, 0.0};     // channel sums of all files, full scale 1.0
    // The frames behind dc_sums: a file measured per channel counts its
    // frames once for each channel, all in the first sum, as its mono files would.
    double dc_frames = 0.0;
};

// Takes in one analysed file.
void add_track(AlbumResults& album, const FileEntry& entry);

// The largest scale that keeps a peak (16-bit units) below full scale.
inline double clip_limit(double peak) { return 32767.0 / (peak + 1.0); }

// scale, lowered to the clipping limit of peak where it reaches it.
double clip_limited_scale(double scale, double peak);

// The scale of a gain in dB, with clipping prevention when asked.
double scale_for_gain(double gain_db, double peak, bool clip_prevention);

// The album's scale: its lowest track gain, limited by its highest peak as
// the rewrite will produce it.
double limited_album_scale(const AlbumResults& album, bool clip_prevention);

// The gain in dB of a scale; 0 for a scale that is not positive.
double gain_of_scale(double scale);

// Within 0.1 dB and nothing else to do: the album is left alone.
bool needs_no_adjustment(double recommended_gain, bool work_needed);

// The album's DC offset per channel (full scale 1.0).
void album_dc_offset(const AlbumResults& album, double offset[2]);

// A DC offset (full scale 1.0) in 16-bit steps, negated and truncated toward
// zero, as the tables and the post-run command show it.
double dc_steps(double offset);

// dc_steps as the DC columns print it. A float file may hold values far
// beyond full scale, and with them an offset no int can hold: it is clamped.
int dc_in_16bit_steps(double offset);

// An offset of more than one 16-bit step in any of the channels is worth removing.
bool dc_needs_correction(const double* offset, int channels);
