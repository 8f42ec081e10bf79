#include "output/sample_transform.h"

#include <cmath>
#include <emmintrin.h>
#include <vector>

namespace {

constexpr double quantiser_scale = 2147483648.0;  // 2^31: full scale of the quantiser
// Twice full scale: beyond every output's range, yet far inside what a 64-bit
// integer and the noise-shaping error feedback can hold, whatever a float
// input carries.
constexpr double quantiser_limit = 4294967296.0;

// Half of full scale is -6 dB; above it the curve bends smoothly (slope 1 at
// the knee) toward full scale, which it never reaches.
double limit_softly(double x) {
    if (x < -0.5) return 0.5 * std::tanh(2.0 * (x + 0.5)) - 0.5;
    if (x > 0.5) return 0.5 * std::tanh(2.0 * (x - 0.5)) + 0.5;
    return x;
}

void scale_samples(const double* in, double* out, int frames, double dc, double scale) {
    for (int i = 0; i < frames; ++i) out[i] = (in[i] - dc) * scale;
}

void limit_samples(double* samples, int frames) {
    for (int i = 0; i < frames; ++i) samples[i] = limit_softly(samples[i]);
}

// To -1.0 .. 1.0. A NaN (which no reader delivers, but a DC offset of an
// album without frames could carry) becomes silence. Selections, not
// branches, so that the loop needs no decision per sample.
void clamp_float_samples(double* samples, int frames) {
    for (int i = 0; i < frames; ++i) {
        double x = samples[i];
        x = x > 1.0 ? 1.0 : x;
        x = x < -1.0 ? -1.0 : x;
        samples[i] = x == x ? x : 0.0;
    }
}

// On the 2^31 scale, within twice full scale; a NaN becomes silence.
double to_quantiser_scale(double x) {
    double y = x * quantiser_scale;
    y = y > quantiser_limit ? quantiser_limit : y;
    y = y < -quantiser_limit ? -quantiser_limit : y;
    return y == y ? y : 0.0;
}

int64_t to_output_range(int64_t v, const SampleFormatRow& format) {
    v >>= format.shift;
    v = v < format.clamp_low ? format.clamp_low : v;
    return v > format.clamp_high ? format.clamp_high : v;
}

// Rounding without dither, two samples at a time. Every step is exact in
// double precision, so the results are those of rounding to a 64-bit integer
// (ties to even), shifting right and clamping: the values stay within
// 2^33, where adding and taking away 1.5 x 2^52 rounds to an integer, and
// scaling by a power of two loses nothing.
void round_to_output(double* samples, int frames, const SampleFormatRow& format, double offset) {
    const __m128d full_scale = _mm_set1_pd(quantiser_scale);
    const __m128d high_limit = _mm_set1_pd(quantiser_limit);
    const __m128d low_limit = _mm_set1_pd(-quantiser_limit);
    const __m128d quantiser_offset = _mm_set1_pd(offset);
    const __m128d rounding_bias = _mm_set1_pd(6755399441055744.0);
    const __m128d step = _mm_set1_pd(std::ldexp(1.0, -format.shift));
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d low = _mm_set1_pd(static_cast<double>(format.clamp_low));
    const __m128d high = _mm_set1_pd(static_cast<double>(format.clamp_high));
    int i = 0;
    for (; i + 2 <= frames; i += 2) {
        __m128d y = _mm_mul_pd(_mm_loadu_pd(samples + i), full_scale);
        y = _mm_and_pd(y, _mm_cmpord_pd(y, y));  // NaN to 0
        y = _mm_max_pd(_mm_min_pd(y, high_limit), low_limit);
        const __m128d rounded = _mm_sub_pd(_mm_add_pd(_mm_add_pd(y, quantiser_offset), rounding_bias), rounding_bias);
        // An arithmetic right shift is the floor of the quotient.
        const __m128d quotient = _mm_mul_pd(rounded, step);
        __m128d floor = _mm_sub_pd(_mm_add_pd(quotient, rounding_bias), rounding_bias);
        floor = _mm_sub_pd(floor, _mm_and_pd(_mm_cmpgt_pd(floor, quotient), one));
        _mm_storeu_pd(samples + i, _mm_min_pd(_mm_max_pd(floor, low), high));
    }
    for (; i < frames; ++i) {
        const int64_t v = _mm_cvtsd_si64(_mm_set_sd(to_quantiser_scale(samples[i]) + offset));
        samples[i] = static_cast<double>(to_output_range(v, format));
    }
}

double full_scale_of(const SampleFormatRow& format) { return std::ldexp(1.0, 31 - format.shift); }

// The samples beyond the output's range once rounded, whose input was within
// its own: those the rewrite clips. Rounding takes a value within half a
// step of the extreme to the extreme itself.
uint64_t count_new_clips(const double* in_range, const double* out, int frames, const SampleTransform& transform) {
    const SampleFormatRow& format = format_row(transform.format);
    double high = 1.0;
    double low = -1.0;
    if (!is_float(transform.format)) {
        high = (static_cast<double>(format.clamp_high) + 0.5) / full_scale_of(format);
        low = (static_cast<double>(format.clamp_low) - 0.5) / full_scale_of(format);
    }
    uint64_t clipped = 0;
    for (int i = 0; i < frames; ++i) clipped += in_range[i] != 0.0 && (out[i] > high || out[i] < low) ? 1 : 0;
    return clipped;
}

}  // namespace

double lowest_value(SampleFormat format) {
    const SampleFormatRow& row = format_row(format);
    return is_float(format) ? -1.0 : static_cast<double>(row.clamp_low) / full_scale_of(row);
}

double highest_value(SampleFormat format) {
    const SampleFormatRow& row = format_row(format);
    return is_float(format) ? 1.0 : static_cast<double>(row.clamp_high) / full_scale_of(row);
}

void prepare_samples(const SampleTransform& transform, int channel, const double* in, double* out,
                     int frames, double rounding_offset) {
    const SampleFormatRow& format = format_row(transform.format);
    // in may be out: which inputs were within range is taken first.
    thread_local std::vector<double> in_range;
    if (transform.clipped) {
        in_range.resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            in_range[static_cast<std::size_t>(i)] = in[i] > transform.input_low && in[i] < transform.input_high;
    }
    scale_samples(in, out, frames, transform.dc_offset[static_cast<std::size_t>(channel)], transform.scale);
    if (transform.limiter) limit_samples(out, frames);
    if (transform.clipped) {
        const uint64_t clipped = count_new_clips(in_range.data(), out, frames, transform);
        if (clipped > 0) transform.clipped->fetch_add(clipped, std::memory_order_relaxed);
    }
    if (is_float(transform.format)) {
        clamp_float_samples(out, frames);
    } else if (!transform.dither) {
        round_to_output(out, frames, format, rounding_offset);
    } else {
        for (int i = 0; i < frames; ++i) out[i] = to_quantiser_scale(out[i]);
    }
}

void quantised_to_output(const int64_t* quantised, double* out, int frames, SampleFormat format) {
    const SampleFormatRow& row = format_row(format);
    for (int i = 0; i < frames; ++i) out[i] = static_cast<double>(to_output_range(quantised[i], row));
}
