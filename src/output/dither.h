// Quantisation to the output resolution with optional dither and 16-tap
// error-feedback noise shaping. Values work on the 2^31 scale.
#pragma once

#include <cstdint>

struct DitherState {
    float coefficients[48] = {};       // the selected set, three copies in a row
    int64_t mask = 0;
    double offset = 0.0;
    float amplitude = 0.0f;
    float error_history[2][16] = {};
    float dither_history[2][16] = {};
    int32_t last_uniform_noise[2] = {};
    // The noise generator runs on across files and channels; never reset.
    uint32_t register_a = 1;
    uint32_t register_b = 1;
};

// Once per output file: bits is 8, 16, 24 or 32; shape is Settings noise_shape.
void dither_init(DitherState& state, int bits, int shape);

// One sample on the 2^31 scale (|value| <= 2^32) to a 64-bit integer on the
// same scale, rounded (and dithered and shaped when dither is set).
int64_t dither_quantize(DitherState& state, int channel, int position, double value,
                        bool dither, int shape);
