// Cost per output sample of quantising and encoding, the two steps the apply
// pass runs for every sample it writes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "output/dither.h"
#include "output/output_file.h"
#include "output/sample_encoder.h"
#include "output/sample_transform.h"

namespace {

constexpr int block_frames = 16384;

std::vector<double> signal_on_quantiser_scale() {
    std::vector<double> values(block_frames);
    for (int i = 0; i < block_frames; ++i)
        values[static_cast<size_t>(i)] = 2147483648.0 * 0.7 * std::sin(0.013 * i);
    return values;
}

// range(0): -1 dither off, else the noise shape with dither on.
void BM_DitherQuantize(benchmark::State& state) {
    const bool dither = state.range(0) >= 0;
    const int shape = dither ? static_cast<int>(state.range(0)) : 0;
    const std::vector<double> values = signal_on_quantiser_scale();
    DitherState dither_state;
    dither_init(dither_state, 16, shape);
    for (auto _ : state) {
        int position = 0;
        for (int i = 0; i < block_frames; ++i) {
            if (position > 31) position = 0;
            benchmark::DoNotOptimize(dither_quantize(dither_state, 0, position, values[static_cast<size_t>(i)],
                                                     dither, shape));
            ++position;
        }
    }
    state.SetItemsProcessed(state.iterations() * block_frames);
}
BENCHMARK(BM_DitherQuantize)->ArgName("shape")->Arg(-1)->Arg(0)->Arg(3);

// One block of every channel through the per-sample steps, as the reading
// threads run them: range(0) channels; range(1) 0 rounds to 16 bits without
// dither, 1 brings the samples to the quantiser for dither.
void BM_PrepareSamples(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    SampleTransform transform;
    transform.scale = 0.8;
    transform.dither = state.range(1) != 0;
    for (int c = 0; c < channels; ++c) transform.dc_offset[static_cast<size_t>(c)] = 0.001 * c;
    std::vector<double> source(block_frames);
    for (int i = 0; i < block_frames; ++i) source[static_cast<size_t>(i)] = 0.7 * std::sin(0.013 * i);
    std::vector<std::vector<double>> blocks(static_cast<size_t>(channels), std::vector<double>(block_frames));
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c)
            prepare_samples(transform, c, source.data(), blocks[static_cast<size_t>(c)].data(), block_frames, 0.0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * block_frames);
}
BENCHMARK(BM_PrepareSamples)->ArgNames({"channels", "dither"})->Args({2, 0})->Args({2, 1})->Args({6, 0});

// A block of every channel through the dithered quantiser as the apply pass
// calls it: range(0) channels, range(1) the noise shape.
void BM_DitherBlock(benchmark::State& state) {
    const auto channels = static_cast<size_t>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    std::vector<std::vector<double>> values(channels, signal_on_quantiser_scale());
    std::vector<std::vector<int64_t>> quantised(channels, std::vector<int64_t>(block_frames));
    std::vector<double*> value_pointers;
    std::vector<int64_t*> quantised_pointers;
    for (size_t c = 0; c < channels; ++c) {
        value_pointers.push_back(values[c].data());
        quantised_pointers.push_back(quantised[c].data());
    }
    std::vector<double> noise(channels * block_frames);
    DitherState dither_state;
    dither_init(dither_state, 16, shape);
    for (auto _ : state) {
        dither_quantize_block(dither_state, value_pointers, block_frames, true, shape, noise, quantised_pointers);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(channels) * block_frames);
}
BENCHMARK(BM_DitherBlock)->ArgNames({"channels", "shape"})->Args({2, 0})->Args({2, 3})->Args({6, 0})->Args({6, 3});

// Values as the apply pass hands them on: whole numbers inside the format's
// range, or full-scale fractions for float output.
std::vector<double> encoder_input(SampleFormat format) {
    std::vector<double> values(block_frames);
    for (int i = 0; i < block_frames; ++i) {
        double x = 0.7 * std::sin(0.013 * i);
        values[static_cast<size_t>(i)] =
            is_float(format) ? x : std::trunc(x * (format == SampleFormat::wav_signed_24 ? 8388607.0 : 32767.0));
    }
    return values;
}

// range(0): channels, each with the same values.
void BM_InterleaveSamples(benchmark::State& state, SampleFormat format) {
    const int channel_count = static_cast<int>(state.range(0));
    const std::vector<double> values = encoder_input(format);
    const std::vector<const double*> channels(static_cast<size_t>(channel_count), values.data());
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        auto filled = interleave_samples(channels, buffer, channel_count, block_frames, format);
        benchmark::DoNotOptimize(filled.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channel_count * block_frames);
}
BENCHMARK_CAPTURE(BM_InterleaveSamples, pcm16, SampleFormat::wav_signed_16)->ArgName("channels")->Arg(2)->Arg(6)->Arg(64);
BENCHMARK_CAPTURE(BM_InterleaveSamples, pcm24, SampleFormat::wav_signed_24)->ArgName("channels")->Arg(2)->Arg(6)->Arg(64);
BENCHMARK_CAPTURE(BM_InterleaveSamples, float32, SampleFormat::wav_float_32)->ArgName("channels")->Arg(2)->Arg(6)->Arg(64);

void BM_WriteSamples(benchmark::State& state, SampleFormat format) {
    const std::vector<double> left = encoder_input(format), right = encoder_input(format);
    const double* channels[] = {left.data(), right.data()};
    std::vector<unsigned char> buffer;
    auto interleaved = interleave_samples(channels, buffer, 2, block_frames, format);

    OutputFile out;
    out.description.format = format;
    out.description.channels = 2;
    out.file.reset(std::fopen("/dev/null", "wb"));
    if (!out.file) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        out.samples_written = 0;
        benchmark::DoNotOptimize(write_samples(out, interleaved, 2 * block_frames));
    }
    state.SetItemsProcessed(state.iterations() * 2 * block_frames);
}
BENCHMARK_CAPTURE(BM_WriteSamples, pcm16, SampleFormat::wav_signed_16);
BENCHMARK_CAPTURE(BM_WriteSamples, pcm24, SampleFormat::wav_signed_24);
BENCHMARK_CAPTURE(BM_WriteSamples, float32, SampleFormat::wav_float_32);

}  // namespace

BENCHMARK_MAIN();
