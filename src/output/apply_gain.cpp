#include "output/apply_gain.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "app/log.h"
#include "input/audio_input.h"
#include "input/file_handle.h"
#include "output/dither.h"
#include "output/output_file.h"
#include "output/output_format_table.h"
#include "output/replace_file.h"
#include "output/sample_encoder.h"

namespace {

constexpr int block_frames = 16384;
constexpr double quantiser_scale = 2147483648.0;  // 2^31: full scale of the quantiser
// Twice full scale: beyond every output's range, yet far inside what a 64-bit
// integer and the noise-shaping error feedback can hold, whatever a float
// input carries.
constexpr double quantiser_limit = 4294967296.0;

// Releases the reader state on every path out of the pass.
class OpenedInput {
public:
    OpenedInput(const InputFormat& format, AudioInfo& info) : format_(format), info_(info) {}
    ~OpenedInput() { close(); }
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;
    void close() {
        if (open_) format_.close(info_.reader_state);
        open_ = false;
    }

private:
    const InputFormat& format_;
    AudioInfo& info_;
    bool open_ = true;
};

// What one block's samples go through, fixed for the whole file.
struct SampleTransform {
    double dc_offset[2] = {0.0, 0.0};  // subtracted per channel (0 without DC removal)
    double scale = 1.0;
    bool limiter = false;
    const OutputFormat* format = nullptr;
    bool dither = false;
    int noise_shape = 0;
};

// Half of full scale is -6 dB; above it the curve bends smoothly (slope 1 at
// the knee) toward full scale, which it never reaches.
double limit_softly(double x) {
    if (x < -0.5) return 0.5 * std::tanh(2.0 * (x + 0.5)) - 0.5;
    if (x > 0.5) return 0.5 * std::tanh(2.0 * (x - 0.5)) + 0.5;
    return x;
}

void scale_samples(double* samples, int frames, double dc, double scale) {
    for (int i = 0; i < frames; ++i) samples[i] = (samples[i] - dc) * scale;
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

int64_t to_output_range(int64_t v, const OutputFormat& format) {
    v >>= format.shift;
    v = v < format.clamp_low ? format.clamp_low : v;
    return v > format.clamp_high ? format.clamp_high : v;
}

// Without dither the quantiser only rounds, the same for every sample.
void quantize_plain(double* samples, int frames, const OutputFormat& format,
                    const DitherState& dither_state) {
    for (int i = 0; i < frames; ++i) {
        const int64_t v = dither_round(dither_state, to_quantiser_scale(samples[i]));
        samples[i] = static_cast<double>(to_output_range(v, format));
    }
}

// Working storage of the dithered quantiser, made once per file.
struct DitherScratch {
    std::vector<double> noise;
    std::vector<std::vector<int64_t>> quantised;
    std::vector<int64_t*> quantised_pointers;
};

// Transforms one block in place: scale, limiter and clamp per channel, each
// a loop of its own, then the quantiser. With dither, the quantiser's
// position runs on from the end of channel 0 into channel 1, as the noise
// shaper's history rings expect.
void transform_block(std::span<double* const> channel_buffers, int frames,
                     const SampleTransform& transform, DitherState& dither_state,
                     DitherScratch& scratch) {
    const OutputFormat& format = *transform.format;
    for (size_t c = 0; c < channel_buffers.size(); ++c) {
        double* samples = channel_buffers[c];
        scale_samples(samples, frames, transform.dc_offset[c], transform.scale);
        if (transform.limiter) limit_samples(samples, frames);
        if (format.is_float) {
            clamp_float_samples(samples, frames);
        } else if (!transform.dither) {
            quantize_plain(samples, frames, format, dither_state);
        } else {
            for (int i = 0; i < frames; ++i) samples[i] = to_quantiser_scale(samples[i]);
        }
    }
    if (format.is_float || !transform.dither) return;
    dither_quantize_block(dither_state, channel_buffers, frames, transform.dither,
                          transform.noise_shape, scratch.noise, scratch.quantised_pointers);
    for (size_t c = 0; c < channel_buffers.size(); ++c) {
        double* samples = channel_buffers[c];
        const int64_t* q = scratch.quantised_pointers[c];
        for (int i = 0; i < frames; ++i)
            samples[i] = static_cast<double>(to_output_range(q[i], format));
    }
}

double percent_of(double part, double whole) { return whole > 0.0 ? part / whole * 100.0 : 0.0; }

// A positive normal number whose reciprocal is finite: 0, negative values,
// denormals, infinity and NaN would turn every sample into noise or clipping.
bool can_undo_scale(double stored_scale) {
    return std::isnormal(stored_scale) && stored_scale > 0.0 && std::isfinite(1.0 / stored_scale);
}

// The message when a write or the final header fails; errno says why when a
// system call set it.
void print_write_failure(const std::string& output_name, const std::string& path, int error) {
    if (error != 0)
        std::fprintf(stderr, " Not able to write output file %s: %s; %s is left unchanged.\n",
                     output_name.c_str(), std::strerror(error), path.c_str());
    else
        std::fprintf(stderr, " Not able to write output file %s; %s is left unchanged.\n",
                     output_name.c_str(), path.c_str());
}

// The pass's per-sample settings. The DC offsets are the album's with -q,
// the file's own otherwise, none with -p (and in undo runs, which pass none).
SampleTransform make_transform(const Settings& settings, const OutputFormat& format, double scale,
                               const double* dc_offset, const double* album_dc_offset) {
    SampleTransform transform;
    transform.scale = scale;
    transform.limiter = settings.limiter;
    transform.format = &format;
    transform.dither = settings.dither;
    transform.noise_shape = settings.noise_shape;
    if (!settings.no_dc_offset) {
        const double* offsets = settings.album_dc ? album_dc_offset : dc_offset;
        if (offsets) {
            transform.dc_offset[0] = offsets[0];
            transform.dc_offset[1] = offsets[1];
        }
    }
    return transform;
}

// Streams every block of the input through the transform into the output,
// with the progress line. The buffers are made once per file. false after a
// message when a write failed.
bool write_all_blocks(AudioInfo& info, OutputFile& out, const SampleTransform& transform,
                      Settings& settings, const std::string& output_name, const std::string& path) {
    const size_t channels = static_cast<size_t>(info.channels);
    std::vector<std::vector<double>> channel_storage(channels, std::vector<double>(block_frames));
    std::vector<double*> channel_buffers;
    for (auto& storage : channel_storage) channel_buffers.push_back(storage.data());
    const std::vector<const double*> encoder_inputs(channel_buffers.begin(), channel_buffers.end());
    DitherScratch scratch;
    if (settings.dither && !transform.format->is_float) {
        scratch.noise.resize(channels * block_frames);
        scratch.quantised.assign(channels, std::vector<int64_t>(block_frames));
        for (auto& q : scratch.quantised) scratch.quantised_pointers.push_back(q.data());
    }
    std::vector<unsigned char> interleaved;
    interleaved.reserve(channels * block_frames * 8);

    // The album figure uses this file's rate, whatever the others had.
    const double sample_rate = info.sample_rate;
    const double file_seconds = sample_rate > 0 ? info.frame_count / sample_rate : 0.0;
    const double all_seconds = sample_rate > 0 ? settings.total_frames / sample_rate : 0.0;
    double seconds_done = 0.0;
    for (;;) {
        int frames = info.read(info.reader_state, channel_buffers, block_frames, false, 0);
        if (sample_rate > 0) {
            double seconds = frames / sample_rate;
            settings.progress_seconds += seconds;
            seconds_done += seconds;
        }
        // Shown during the first second of every four, so a long album
        // gets a live figure without a line for every block.
        if (static_cast<long long>(settings.progress_seconds) % 4 == 0) {
            if (settings.undo_gain)
                std::fprintf(stderr, "This file %3.0lf%% done\r", percent_of(seconds_done, file_seconds));
            else
                std::fprintf(stderr, "This file %3.0lf%% done\tAll files %3.0lf%% done\r",
                             percent_of(seconds_done, file_seconds),
                             percent_of(settings.progress_seconds, all_seconds));
        }
        if (frames == 0) return true;
        if (frames < 0) continue;

        transform_block(channel_buffers, frames, transform, settings.dither_state, scratch);
        std::span<const unsigned char> block =
            interleave_samples(encoder_inputs, interleaved, info.channels, frames, transform.format->code);
        errno = 0;
        if (write_samples(out, block, static_cast<uint32_t>(frames) * info.channels) == 0) {
            print_write_failure(output_name, path, errno);
            return false;
        }
    }
}

}  // namespace

int apply_gain_to_file(const std::string& path, double album_gain, const double* dc_offset,
                       const double* album_dc_offset, Settings& settings,
                       const FileIdentity* analysed) {
    AudioInfo info;
    info.keep_header = true;
    info.write_gain_chunk = settings.write_gain_chunk;
    info.force = settings.force;
    info.undo_gain = settings.undo_gain;

    FileHandle input = open_for_reading(path);
    if (!input) {
        std::fprintf(stderr, " Not able to open input file %s.\n", path.c_str());
        return 0;
    }
    // The album gain was measured on the analysed file; whatever has taken
    // its name since must not get it.
    const FileIdentity opened_identity = identity_of(input.get());
    if (analysed && !same_file(*analysed, opened_identity)) {
        std::fprintf(stderr, " Not able to rewrite %s: it has changed since it was analysed.\n",
                     path.c_str());
        return 0;
    }
    const InputFormat* input_format = open_audio_file(input.get(), info);
    if (!input_format) {
        std::fprintf(stderr, " Unrecognized file format for %s.\n", path.c_str());
        return 0;
    }
    OpenedInput opened(*input_format, info);

    if (settings.undo_gain && !info.has_gain_chunk) {
        print_and_log(settings, " Skipping file: %s - 'gain' chunk not found.\n", path.c_str());
        return 1;
    }
    if (info.stored_scale == 1.0 && !settings.force) {
        print_and_log(settings, " Skipping file: %s - Gain already undone.\n", path.c_str());
        return 1;
    }
    if (settings.undo_gain && !can_undo_scale(info.stored_scale)) {
        std::fprintf(stderr,
                     " Not able to undo the gain of %s: its 'gain' chunk holds %g, which is not "
                     "a positive number with a finite inverse.\n",
                     path.c_str(), info.stored_scale);
        return 0;
    }
    // The dither state serves two channels, and the analysis (which refuses
    // other counts) does not run before an undo.
    if (info.channels < 1 || info.channels > 2) {
        std::fprintf(stderr, " Not able to process %s: it has %d channels (1 or 2 supported).\n",
                     path.c_str(), info.channels);
        return 0;
    }

    const OutputFormat* format = output_format_for(settings.output_format, info.format_code);
    if (!format) {
        std::fprintf(stderr, " Not able to process %s: no output format for sample format %d.\n",
                     path.c_str(), info.format_code);
        return 0;
    }
    info.format_code = format->code;
    info.bits_per_sample = format->bits_per_sample;
    if (format->big_endian >= 0) info.big_endian = format->big_endian != 0;
    info.to_stdout = settings.to_stdout;

    // Known before the output is opened, so that the header written at once
    // (the only one on standard output) records it too.
    double scale = 1.0;
    double gain = 0.0;
    if (settings.undo_gain) {
        scale = 1.0 / info.stored_scale;
        gain = 20.0 * std::log10(scale);
        info.stored_scale = 1.0;
    } else {
        gain = album_gain;
        scale = std::pow(10.0, 0.05 * gain);
        info.stored_scale = scale;
    }

    std::optional<ReplaceTarget> target;
    std::optional<TemporaryFile> temporary;
    std::optional<OutputFile> out;
    std::string output_name = "standard output";
    if (settings.to_stdout) {
        out = open_output(std::string(), info, 0);
        if (!out) {
            std::fprintf(stderr, " Not able to open output file %s.\n", output_name.c_str());
            return 0;
        }
    } else {
        target = resolve_replace_target(path, input.get());
        if (!target) return 0;
        temporary.emplace();
        out = temporary->create(*target, info);
        if (!out) return 0;
        output_name = temporary->path();
    }

    dither_init(settings.dither_state, info.bits_per_sample, settings.noise_shape);

    std::fprintf(stderr, "                                             \r");
    print_and_log(settings, " Applying Gain of %+5.2lf dB to file: %s\n", gain, path.c_str());

    const SampleTransform transform = make_transform(settings, *format, scale, dc_offset, album_dc_offset);
    if (!write_all_blocks(info, *out, transform, settings, output_name, path)) return 0;

    if (info.reader_state.nonfinite_replaced > 0)
        std::fprintf(stderr, "Warning: %llu NaN or infinite samples in %s were written as 0.0\n",
                     static_cast<unsigned long long>(info.reader_state.nonfinite_replaced),
                     path.c_str());

    opened.close();
    errno = 0;
    if (!close_output(input.get(), *out, info)) {
        print_write_failure(output_name, path, errno);
        return 0;
    }
    out.reset();
    input.reset();

    if (settings.to_stdout) return 1;
    // Renaming over a file that another program put there meanwhile would lose it.
    if (!same_file(opened_identity, identity_at(target->path))) {
        std::fprintf(stderr, " Not able to rewrite %s: it changed while it was being rewritten.\n",
                     path.c_str());
        return 0;
    }
    return temporary->commit(*target) ? 1 : 0;
}
