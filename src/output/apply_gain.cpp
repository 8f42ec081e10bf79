#include "output/apply_gain.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "input/audio_input.h"
#include "input/file_checks.h"
#include "audio/file_handle.h"
#include "input/input_stream.h"
#include "input/writer_check.h"
#include "output/apply_pipeline.h"
#include "output/apply_progress.h"
#include "output/dither.h"
#include "output/dither_chain.h"
#include "output/inode_flags.h"
#include "output/output_file.h"
#include "output/owner_change.h"
#include "output/replace_file.h"
#include "output/sample_transform.h"
#include "run/console.h"
#include "run/log.h"

namespace {

constexpr int block_frames = 16384;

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

// Working storage of the dithered quantiser, made once per file.
struct DitherScratch {
    std::vector<double> noise;
    std::vector<std::vector<int64_t>> quantised;
    std::vector<int64_t*> quantised_pointers;
    bool noise_drawn_ahead = false;
};

// Dithers one block, prepared on the quantiser's scale, into the output's
// buffers, with the block's noise when it was drawn ahead. The quantiser's
// position runs on from the end of channel 0 into channel 1, as the noise
// shaper's history rings expect.
void dither_block(std::span<double* const> prepared, std::span<double* const> output, int frames,
                  std::span<const double> drawn_noise, const SampleTransform& transform,
                  DitherState& dither_state, DitherScratch& scratch) {
    if (scratch.noise_drawn_ahead) {
        dither_quantize_drawn_block(dither_state, prepared, frames, transform.noise_shape,
                                    drawn_noise, scratch.quantised_pointers);
    } else {
        dither_quantize_block(dither_state, prepared, frames, transform.dither,
                              transform.noise_shape, scratch.noise, scratch.quantised_pointers);
    }
    for (size_t c = 0; c < output.size(); ++c)
        quantised_to_output(scratch.quantised_pointers[c], output[c], frames, transform.format);
}

// A scale some run can have recorded: the program never changes the level
// by more than 140 dB, and anything else (0, negative values, infinity,
// NaN, a damaged chunk) would turn every sample into noise or clipping.
bool can_undo_scale(double stored_scale) {
    return stored_scale >= 1e-7 && stored_scale <= 1e7;
}

// The message when a write or the final header fails; errno says why when a
// system call set it.
void print_write_failure(const std::string& output_name, const std::string& path, int error) {
    if (error != 0)
        console_printf(" Not able to write output file %s: %s; %s is left unchanged.\n",
                       output_name.c_str(), std::strerror(error), path.c_str());
    else
        console_printf(" Not able to write output file %s; %s is left unchanged.\n",
                       output_name.c_str(), path.c_str());
}

// The pass's per-sample settings. The DC offsets are the album's with -q,
// the file's own otherwise, none with -p (and in undo runs, which pass none).
SampleTransform make_transform(const Options& options, SampleFormat format, double scale,
                               const double* dc_offset, const double* album_dc_offset) {
    SampleTransform transform;
    transform.scale = scale;
    transform.limiter = options.limiter;
    transform.format = format;
    transform.dither = options.dither;
    transform.noise_shape = options.noise_shape;
    if (!options.no_dc_offset) {
        const double* offsets = options.album_dc ? album_dc_offset : dc_offset;
        if (offsets) {
            transform.dc_offset[0] = offsets[0];
            transform.dc_offset[1] = offsets[1];
        }
    }
    return transform;
}

// The output of one rewrite: the input's channels and rate, in the format -b
// asks for or else the one the input's format is rewritten in, with the gain
// chunk the options ask for recording stored_scale.
OutputDescription describe_output(const AudioInfo& info, const Options& options, double stored_scale) {
    OutputDescription description;
    description.format = output_format_for(options.output_format, info.sample_format);
    description.channels = info.channels;
    description.sample_rate = info.sample_rate;
    description.to_stdout = options.to_stdout;
    description.write_gain_chunk = options.write_gain_chunk;
    description.update_gain_chunk = options.force || options.undo_gain;
    description.stored_scale = stored_scale;
    return description;
}

// Streams every block of the input through the transform into the output,
// with the progress line: the steps that depend on nothing but the sample as
// each block is read, then the dither with its feedback, or nothing more.
// false after a message when a write failed.
bool write_all_blocks(AudioInfo& info, OutputFile& out, const SampleTransform& transform,
                      const Options& options, DitherState& dither_state, ApplyProgress& progress,
                      const std::string& output_name, const std::string& path) {
    const size_t channels = static_cast<size_t>(info.channels);
    const bool dithered = transform.dither && !is_float(transform.format);
    DitherScratch scratch;
    if (dithered) {
        scratch.noise.resize(channels * block_frames);
        scratch.quantised.assign(channels, std::vector<int64_t>(block_frames));
        for (auto& q : scratch.quantised) scratch.quantised_pointers.push_back(q.data());
        scratch.noise_drawn_ahead = dither_noise_drawn_ahead(transform.dither, transform.noise_shape);
    }
    ApplySteps steps;
    const double rounding_offset = dither_state.offset;
    steps.prepare = [&transform, rounding_offset](std::span<double* const> samples, int frames) {
        for (size_t c = 0; c < samples.size(); ++c)
            prepare_samples(transform, static_cast<int>(c), samples[c], samples[c], frames, rounding_offset);
    };
    if (dithered) {
        steps.quantise = [&](std::span<double* const> prepared, std::span<double* const> output, int frames,
                             std::span<const double> noise) {
            dither_block(prepared, output, frames, noise, transform, dither_state, scratch);
        };
    }

    const std::size_t progress_file = progress.begin_file(info.frame_count, info.sample_rate);
    steps.progress = [&progress, progress_file](int frames) { progress.advance(progress_file, frames); };
    struct FileDone {
        ApplyProgress& progress;
        std::size_t file;
        ~FileDone() { progress.end_file(file); }
    } file_done{progress, progress_file};
    DitherState* noise_from = scratch.noise_drawn_ahead ? &dither_state : nullptr;
    int error = 0;
    if (!run_apply_pipeline(info, block_frames, steps, noise_from, ApplyOutput{out, options.to_stdout}, error)) {
        print_write_failure(output_name, path, error);
        return false;
    }
    return true;
}

// What the output does to the gain chunk; AIFF outputs have none.
GainChunkChange gain_chunk_change(const Options& options, const AudioInfo& info, SampleFormat format) {
    if (format_row(format).container != Container::wav) return GainChunkChange::none;
    if (info.has_gain_chunk && options.undo_gain) return GainChunkChange::undone;
    if (info.has_gain_chunk && options.force) return GainChunkChange::updated;
    if (!info.has_gain_chunk && options.write_gain_chunk) return GainChunkChange::written;
    return GainChunkChange::none;
}

}  // namespace

int apply_gain_to_file(const std::string& path, double album_gain, const double* dc_offset,
                       const double* album_dc_offset, const Options& options,
                       DitherTurn& dither, ApplyProgress& progress,
                       const FileIdentity* analysed, const BextLoudness* bext, FileFacts* facts) {
    FileFacts unreported;
    FileFacts& noted = facts ? *facts : unreported;
    AudioInfo info;
    info.keep_header = true;

    FileHandle input = open_for_reading(path);
    if (!input) {
        noted.reason = std::string("not able to open the file: ") + std::strerror(errno);
        console_printf(" Not able to open input file %s: %s.\n", path.c_str(), std::strerror(errno));
        return 0;
    }
    if (!options.to_stdout && is_write_protected(input.get())) {
        noted.reason = "not rewritten: it is write-protected";
        console_printf(" Not rewriting %s: it is write-protected.\n", path.c_str());
        return 0;
    }
    if (!options.to_stdout &&
        !inode_flags_allow_rewrite(read_inode_flags(fileno(input.get())).value_or(0), path, noted.reason))
        return 0;
    // The album gain was measured on the analysed file; whatever has taken
    // its name since must not get it.
    const FileIdentity opened_identity = identity_of(input.get());
    if (analysed && !same_file(*analysed, opened_identity)) {
        noted.reason = "not rewritten: it has changed since it was analysed";
        console_printf(" Not able to rewrite %s: it has changed since it was analysed.\n",
                       path.c_str());
        return 0;
    }
    const InputFormat* input_format = open_audio_file(input.get(), info);
    if (!input_format) {
        noted.reason = "unrecognized file format";
        console_printf(" Unrecognized file format for %s.\n", path.c_str());
        return 0;
    }
    OpenedInput opened(*input_format, info);
    noted.sample_rate = info.sample_rate;
    noted.channels = info.channels;
    noted.stored_format = info.sample_format;

    if (options.undo_gain && !info.has_gain_chunk) {
        noted.status = FileStatus::skipped;
        noted.reason = "nothing to undo: no gain chunk";
        print_and_log(options.log, " Skipping file: %s - 'gain' chunk not found.\n", path.c_str());
        return 1;
    }
    if (info.stored_scale == 1.0 && !options.force) {
        noted.status = FileStatus::skipped;
        noted.reason = "nothing to undo: gain already undone";
        print_and_log(options.log, " Skipping file: %s - Gain already undone.\n", path.c_str());
        return 1;
    }
    if (options.undo_gain && !can_undo_scale(info.stored_scale)) {
        noted.reason = format_text("its gain chunk holds %g, not a scale between 1e-7 and 1e7", info.stored_scale);
        console_printf(" Not able to undo the gain of %s: its 'gain' chunk holds %g, which is not "
                       "a scale between 1e-7 and 1e7.\n",
                       path.c_str(), info.stored_scale);
        return 0;
    }
    // The analysis has told of lengths the file does not hold; an undo has none.
    if (options.undo_gain) report_declared_lengths(info, path);
    // The dither state serves two channels, and the analysis (which refuses
    // other counts) does not run before an undo.
    if (info.channels < 1 || info.channels > 2) {
        noted.reason = format_text("unsupported number of channels (%d)", info.channels);
        console_printf(" Not able to process %s: it has %d channels (1 or 2 supported); split it into "
                       "mono files, for example with ffmpeg's channelsplit or sox's remix, and give them "
                       "as one album.\n",
                       path.c_str(), info.channels);
        return 0;
    }

    // Known before the output is opened, so that the header written at once
    // (the only one on standard output) records it too.
    double scale = 1.0;
    double gain = 0.0;
    double stored_scale = 1.0;
    if (options.undo_gain) {
        scale = 1.0 / info.stored_scale;
        gain = 20.0 * std::log10(scale);
    } else {
        gain = album_gain;
        scale = std::pow(10.0, 0.05 * gain);
        // A file rewritten again (--force) keeps the whole change since its
        // original in its chunk, so that one undo goes back all the way.
        stored_scale = info.has_gain_chunk && can_undo_scale(info.stored_scale)
                           ? info.stored_scale * scale
                           : scale;
    }
    OutputDescription description = describe_output(info, options, stored_scale);
    if (bext) description.bext_loudness = *bext;
    // The readers count the frames a regular file holds; a stream can end anywhere.
    if (is_seekable_input(input.get())) description.frames = info.frame_count;

    std::optional<ReplaceTarget> target;
    std::optional<TemporaryFile> temporary;
    std::optional<OutputFile> out;
    std::string output_name = "standard output";
    if (options.to_stdout) {
        out = open_output(std::string(), description, info, input.get(), 0);
        if (!out) {
            noted.reason = "not able to write to standard output";
            console_printf(" Not able to open output file %s: %s.\n", output_name.c_str(), std::strerror(errno));
            return 0;
        }
    } else {
        target = resolve_replace_target(path, input.get());
        if (!target) {
            noted.reason = "not rewritten: its real file or its attributes could not be taken";
            return 0;
        }
        temporary.emplace();
        out = temporary->create(*target, description, info, input.get());
        if (!out) {
            noted.reason = "not able to create the temporary file";
            return 0;
        }
        output_name = temporary->path();
    }

    // Undithered output draws nothing, and needs nothing of the generator
    // but what dither_init sets.
    const bool dithered = options.dither && !is_float(description.format);
    DitherState dither_state = dithered ? dither.start() : DitherState{};
    dither_init(dither_state, format_row(description.format).bits_per_sample, options.noise_shape);
    if (dithered) {
        DitherState after = dither_state;
        dither_skip_file(after, info.frame_count, info.channels, options.noise_shape, block_frames);
        dither.pass_on(after);
    }

    if (progress.on_terminal()) console_printf("                                             \r");
    print_and_log(options.log, " Applying Gain of %+5.2lf dB to file: %s\n", gain, path.c_str());

    const SampleTransform transform =
        make_transform(options, description.format, scale, dc_offset, album_dc_offset);
    if (!write_all_blocks(info, *out, transform, options, dither_state, progress, output_name, path)) {
        noted.reason = "not able to write the rewritten file";
        return 0;
    }
    // A failed read looks like the end of the data; the rewrite would lack the rest.
    if (info.reader_state.read_error != 0) {
        noted.reason = std::string("not able to read the file: ") + std::strerror(info.reader_state.read_error);
        console_printf(" Not able to read input file %s: %s; it is left unchanged.\n",
                       path.c_str(), std::strerror(info.reader_state.read_error));
        return 0;
    }

    if (info.reader_state.nonfinite_replaced > 0)
        console_printf("Warning: %llu NaN or infinite samples in %s were written as 0.0\n",
                       static_cast<unsigned long long>(info.reader_state.nonfinite_replaced),
                       path.c_str());

    // A program that opened the file for writing meanwhile would go on
    // writing into the replaced file, and its recording would end here.
    if (!options.to_stdout && probe_writers(input.get()) == WriterProbe::writers) {
        noted.reason = "not rewritten: another program has it open for writing";
        console_printf(" Not rewriting %s: another program has it open for writing.\n",
                       path.c_str());
        return 0;
    }
    if (!options.to_stdout &&
        !unchecked_writers_allow_rewrite(input.get(), analysed ? *analysed : opened_identity, path, noted.reason, true))
        return 0;
    opened.close();
    errno = 0;
    if (!close_output(input.get(), *out, info)) {
        noted.reason = errno != 0 ? std::string("not able to write the rewritten file: ") + std::strerror(errno)
                                  : std::string("not able to write the rewritten file");
        print_write_failure(output_name, path, errno);
        return 0;
    }
    warn_of_positions_past_end(input.get(), *out, info, path);
    out.reset();
    input.reset();

    noted.output_format = description.format;
    noted.gain_chunk = gain_chunk_change(options, info, description.format);
    if (options.to_stdout) {
        noted.written_to_stdout = true;
        return 1;
    }
    // Renaming over a file that another program put there meanwhile would lose it.
    if (!same_file(opened_identity, identity_at(target->path))) {
        noted.reason = "not rewritten: it changed while it was being rewritten";
        console_printf(" Not able to rewrite %s: it changed while it was being rewritten.\n",
                       path.c_str());
        return 0;
    }
    if (!temporary->commit(*target)) {
        noted.reason = "not able to put the rewritten file in place";
        return 0;
    }
    noted.owner_changed = warn_if_owner_changed(target->path, target->owner);
    noted.rewritten = true;
    return 1;
}
