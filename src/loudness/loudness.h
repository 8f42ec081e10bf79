// Loudness, loudness range and true peak of the loudness standards (K-weighted
// mean square, gated), for programmes made of one file or of several.
//
// A measurement takes the samples of one file (one or two channels) and
// keeps, per channel, the sum of squares of the K-weighted signal over every
// 100 ms hop. It knows nothing of the other files, so the files of an album
// are measured independently, each on a thread of its own if wished. A
// programme then sums the hops of its channels with their weights: one
// file's channels, or the channels of several files of the same rate that
// play together (a channel set). Blocks of 400 ms (every 100 ms) and of 3 s
// (every 100 ms, for the loudness range too) are formed from a
// programme's hops; the blocks of several programmes can be pooled (a
// sequence of tracks). The figures come from the blocks.
//
// Every result is the same, to the bit, however the samples were cut into
// feed calls and whichever thread measured which file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "loudness/k_weighting.h"
#include "loudness/loudness_kernels.h"

inline constexpr int loudness_lowest_rate = 8000;
inline constexpr int loudness_highest_rate = 192000;
inline constexpr int loudness_most_channels = 64;

// Channel weights: front and centre 1.0, surrounds 1.41; the LFE channel
// takes no part (weight 0).
inline constexpr double loudness_front_weight = 1.0;
inline constexpr double loudness_surround_weight = 1.41;

// The weight of the speaker position given by one bit of a WAV extensible
// channel mask (0 for none: front weight): 0 for the LFE (0x8), the surround
// weight for the back and side surrounds (0x10, 0x20, 0x200, 0x400), the
// front weight for any other position.
double loudness_channel_weight(uint32_t speaker_bit);

struct LoudnessMeasurement {
    int sample_rate = 0;
    int channels = 0;
    int hop_frames = 0;          // frames per 100 ms hop
    bool true_peak = false;      // whether the true-peak scan runs
    KWeighting weighting;
    KWeightingState filters[loudness_most_channels];
    TruePeakState peaks[loudness_most_channels];
    int hop_fill = 0;            // frames of the hop not yet complete
    double open_hop[loudness_most_channels] = {};   // its sums of squares so far
    // Per complete hop, the sum of squares of each channel:
    // hop_energy[hop * channels + channel].
    std::vector<double> hop_energy;
};

// Starts a measurement of channels (1 to loudness_most_channels) at sample_rate (Hz), with the
// true-peak scan or without it, and its storage sized for expected_frames
// (the file's length; a longer feed grows the storage). true when started;
// false when the rate is outside loudness_lowest_rate ..
// loudness_highest_rate or channels is outside 1 .. loudness_most_channels
// (nothing changes then).
bool loudness_start(LoudnessMeasurement& m, int sample_rate, int channels, bool true_peak,
                    uint64_t expected_frames);

// Feeds frames samples of every channel: channel_samples[c] points at those
// of channel c (full scale 1.0, finite values), for each of m.channels.
// Samples of a hop not yet complete when the file ends take no part. A
// measurement that was never started takes nothing.
void loudness_feed(LoudnessMeasurement& m, std::span<const double* const> channel_samples,
                   std::size_t frames);

// Complete hops so far.
std::size_t loudness_hops(const LoudnessMeasurement& m);

// The largest absolute value of the channel's samples and of the values
// interpolated between them (16 a sample), full scale 1.0 (0 without the
// true-peak scan).
double loudness_true_peak(const LoudnessMeasurement& m, int channel);

// The same for the channel less offset (full scale 1.0): the true peak of
// the signal once a DC offset is taken off, without a second reading.
double loudness_true_peak_less_offset(const LoudnessMeasurement& m, int channel, double offset);

// The hops of one programme: per 100 ms hop, the weighted sum over its
// channels of their sums of squares.
struct LoudnessProgramme {
    int hop_frames = 0;
    std::vector<double> hop_energy;
};

// Adds weight times the hop sums of one channel of m to programme, hop by
// hop, in the order of the calls; hops beyond the end of the shorter side
// count as silence there. An empty programme takes m's hop length. false
// (nothing added) when the hop lengths differ, that is when the rates do.
bool loudness_add_channel(LoudnessProgramme& programme, const LoudnessMeasurement& m,
                          int channel, double weight);

// Mean squares (the weighted sums over channels) of blocks, in time order.
struct LoudnessBlocks {
    std::vector<double> momentary;    // 400 ms, one every 100 ms
    std::vector<double> short_term;   // 3 s, one every 100 ms: also those of the loudness range
};

// Appends the blocks of programme to pool: the blocks of a sequence of
// tracks are those of every track, none across the end of one track and the
// start of the next.
void loudness_append_blocks(const LoudnessProgramme& programme, LoudnessBlocks& pool);

// LUFS of a mean square (-infinity for 0).
double loudness_of(double mean_square);

// Integrated loudness (LUFS) of momentary blocks: gated at -70 LUFS, then
// 10 LU below the loudness of the blocks above that. -infinity when no
// block passes the absolute gate.
double loudness_integrated(std::span<const double> momentary);

// Loudness range (LU) of short-term blocks (3 s, every 100 ms): gated at
// -70 LUFS, then 20 LU below the loudness of the blocks above that; the 95th
// less the 10th percentile of the rest, each the block of nearest rank
// (rank round((count - 1) p) of the sorted blocks, from 0). 0 when no block
// passes.
double loudness_range(std::span<const double> short_term);

// The relative gate of loudness_integrated (LUFS): 10 LU below the loudness
// of the momentary blocks above the absolute gate; -infinity when none is.
double loudness_relative_gate(std::span<const double> momentary);

// The two short-term loudnesses (LUFS) whose difference is loudness_range:
// the 10th and the 95th percentile of the blocks that pass its gates; both
// -infinity when no block passes.
struct LoudnessRangeBand {
    double low;
    double high;
};
LoudnessRangeBand loudness_range_band(std::span<const double> short_term);

struct LoudnessFigures {
    double integrated;       // LUFS, -infinity when nothing passes the gates
    double range;            // LU
    double max_momentary;    // LUFS, -infinity without blocks
    double max_short_term;   // LUFS, -infinity without blocks
};

LoudnessFigures loudness_figures(const LoudnessBlocks& blocks);

// dB of a linear level (dBTP of a true peak); -infinity for 0.
double loudness_decibels(double linear);
