// What the apply pass does to every sample on its way to the output, apart
// from dither: DC removal and scale, the limiter, and the clamp or rounding
// to the output's range. None of it depends on earlier samples, so it can
// run anywhere in the stream.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/channel_limit.h"
#include "audio/sample_format.h"

struct SampleTransform {
    // Subtracted per channel (0 without DC removal). A fixed array: the
    // transform is a plain value each reading thread reads, and the offset is
    // taken once per channel and block, not per sample.
    std::array<double, max_channels> dc_offset{};
    double scale = 1.0;
    bool limiter = false;
    SampleFormat format = SampleFormat::wav_signed_16;  // of the output
    bool dither = false;
    int noise_shape = 0;
    // Where the samples clipped at the output's full scale are counted, when
    // the input's own sample was not at or beyond the input's extremes
    // (input_low, input_high at full scale 1.0); null: not counted.
    std::atomic<uint64_t>* clipped = nullptr;
    double input_low = -1.0;
    double input_high = 1.0;
};

// The extremes of a format at full scale 1.0: its lowest and highest value.
double lowest_value(SampleFormat format);
double highest_value(SampleFormat format);

// One channel's samples from in to out (which may be the same buffer):
// scaled, limited with the limiter, then clamped to -1 .. 1 for float
// output, rounded to the output's integer range without dither, or brought
// to the quantiser's 2^31 scale (within twice full scale) for dither. The
// rounding adds rounding_offset (DitherState::offset), as dither_quantize does.
// channel is 0 .. max_channels - 1.
void prepare_samples(const SampleTransform& transform, int channel, const double* in, double* out,
                     int frames, double rounding_offset);

// Quantiser results (2^31 scale) to the output's integer range.
void quantised_to_output(const int64_t* quantised, double* out, int frames, SampleFormat format);
