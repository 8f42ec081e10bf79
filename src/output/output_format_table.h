// The output formats of the apply pass: what each output code means for the
// AudioInfo fields and for the quantiser's shift and clamp range.
#pragma once

#include <cstdint>

struct OutputFormat {
    int code;                 // output code 1..6 (-b)
    int bits_per_sample;
    int big_endian;           // -1: kept as the input had it (8-bit data has no byte order)
    int shift;                // right shift from the 2^31 scale to the output's integer scale
    int64_t clamp_low;        // range after the shift (float output: -1 .. 1 full scale)
    int64_t clamp_high;
    bool is_float;            // no quantiser: the scaled value is clamped and stored as it is
};

// 32-bit output keeps a range symmetric around 0: -2147483648 is never written.
inline constexpr OutputFormat output_formats[] = {
    {1, 8, -1, 24, -128, 127, false},
    {2, 16, 0, 16, -32768, 32767, false},
    {3, 24, 0, 8, -8388608, 8388607, false},
    {4, 32, 0, 0, -2147483647, 2147483647, false},
    {5, 32, 0, 0, -1, 1, true},
    {6, 16, 1, 16, -32768, 32767, false},
};

// The row for the requested output code (Settings output_format); 0 keeps the
// input's WAV format, and every AIFF input (codes 6, 7, 8) becomes 16-bit
// AIFF whatever its sample size or byte order. nullptr when neither names a row.
constexpr const OutputFormat* output_format_for(int requested_code, int input_code) {
    int code = requested_code;
    if (code == 0) code = input_code >= 6 && input_code <= 8 ? 6 : input_code;
    for (const OutputFormat& row : output_formats)
        if (row.code == code) return &row;
    return nullptr;
}
