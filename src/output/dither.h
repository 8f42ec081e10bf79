// Quantisation to the output resolution with optional dither and 16-tap
// error-feedback noise shaping. Values work on the 2^31 scale.
#pragma once

#include <cstdint>
#include <span>

#include "audio/channel_limit.h"

// Each channel has its own histories and last uniform value; one noise
// generator serves them all, drawn channel after channel.
struct DitherState {
    float coefficients[48] = {};       // the selected set, three copies in a row
    int64_t mask = 0;
    double offset = 0.0;
    float amplitude = 0.0f;
    float error_history[max_channels][16] = {};
    float dither_history[max_channels][16] = {};
    int32_t last_uniform_noise[max_channels] = {};
    // The noise generator runs on across files and channels; never reset.
    uint32_t register_a = 1;
    uint32_t register_b = 1;
};

// Once per output file: bits is 8, 16, 24 or 32; shape is the noise shaping
// of -d (Options::noise_shape).
void dither_init(DitherState& state, int bits, int shape);

// One sample on the 2^31 scale (|value| <= 2^32) to a 64-bit integer on the
// same scale, rounded (and dithered and shaped when dither is set). channel
// is 0 .. max_channels - 1; any other is only rounded.
int64_t dither_quantize(DitherState& state, int channel, int position, double value,
                        bool dither, int shape);

// A block of channels with the results of dither_quantize called for each
// sample of channel 0, then of channel 1, and so on, the position counting
// 0..31 over and over and running on from each channel into the next:
// quantised[c][i] for values[c][i] (2^31 scale; read only). noise is working
// storage for channels x frames values; with less, the block takes the
// sample-by-sample path.
void dither_quantize_block(DitherState& state, std::span<double* const> values, int frames,
                           bool dither, int shape, std::span<double> noise,
                           std::span<int64_t* const> quantised);

// Shaped dither (shapes 1 to 3) takes two generator steps per sample, which
// do not depend on the samples, so they can be drawn ahead.
inline bool dither_noise_drawn_ahead(bool dither, int shape) { return dither && shape != 0; }

// The next noise.size() noise values of shaped dither, as
// dither_quantize_block draws them (channel 0's block, then channel 1's, and
// so on), advancing the generator past them.
void dither_draw_noise(DitherState& state, std::span<double> noise);

// dither_quantize_block for shaped dither with the block's channels x frames
// noise values drawn beforehand by dither_draw_noise; the generator is left
// where it stands.
void dither_quantize_drawn_block(DitherState& state, std::span<double* const> values, int frames,
                                 int shape, std::span<const double> noise,
                                 std::span<int64_t* const> quantised);

// Moves the generator past the draws of a whole file of frames per channel
// (channels 1 .. max_channels), quantised in blocks of block_frames with dither of the
// given shape, on the state dither_init set up for it: exactly where
// quantising the file leaves the generator and last_uniform_noise, without
// drawing every value.
void dither_skip_file(DitherState& state, uint64_t frames, int channels, int shape, int block_frames);
