#include "output/apply_gain.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/channel_limit.h"
#include "input/audio_input.h"
#include "input/file_checks.h"
#include "audio/file_handle.h"
#include "container/wav.h"
#include "input/input_stream.h"
#include "input/writer_check.h"
#include "loudness/loudness.h"
#include "output/apply_pipeline.h"
#include "output/apply_progress.h"
#include "output/dither.h"
#include "output/dither_chain.h"
#include "output/metadata_outcome.h"
#include "output/inode_flags.h"
#include "output/inode_flags.h"
#include "output/output_file.h"
#include "output/owner_change.h"
#include "output/owner_change.h"
#include "output/replace_file.h"
#include "output/sample_transform.h"
#include "run/console.h"
#include "run/log.h"
#include "run/display_name.h"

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
                       display_name(output_name).c_str(), std::strerror(error), display_name(path).c_str());
    else
        console_printf(" Not able to write output file %s; %s is left unchanged.\n",
                       display_name(output_name).c_str(), display_name(path).c_str());
}

// The pass's per-sample settings.
SampleTransform make_transform(const Options& options, SampleFormat format, double scale,
                               const std::optional<std::vector<double>>& dc_offset) {
    SampleTransform transform;
    transform.scale = scale;
    transform.limiter = options.limiter;
    transform.format = format;
    transform.dither = options.dither;
    transform.noise_shape = options.noise_shape;
    if (dc_offset)
        std::copy_n(dc_offset->begin(), std::min(dc_offset->size(), transform.dc_offset.size()),
                    transform.dc_offset.begin());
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

// What the written true peak may pass the ceiling by: the analysis predicts
// it before DC removal, dither and quantisation, which move it a little.
constexpr double true_peak_tolerance_db = 0.1;

// Tests lower the ceiling the written audio is held to
// (QUELVANES_TEST_CEILING_SHIFT_DB), to show a rewrite that breaks it.
double verified_ceiling_shift() {
    static const double shift = [] {
        const char* text = std::getenv("QUELVANES_TEST_CEILING_SHIFT_DB");
        return text ? std::atof(text) : 0.0;
    }();
    return shift;
}

// What the samples written measure: the highest sample always, in 16-bit
// units; with a loudness measurement started, their loudness and true peak.
// Fed in stream order, on the thread that hands blocks to the encoder.
class WrittenMeasure {
public:
    explicit WrittenMeasure(SampleFormat format)
        : stored_as_float_(is_float(format)),
          full_scale_(stored_as_float_ ? 1.0 : std::ldexp(1.0, 31 - format_row(format).shift)) {}
    // In the loudness modes: false when the measurement cannot be made (a
    // rate or channel count the loudness engine takes no part in).
    bool start_loudness(int sample_rate, int channels, bool true_peak, uint64_t frames) {
        loudness_on_ = loudness_start(loudness_, sample_rate, channels, true_peak, frames);
        return loudness_on_;
    }
    void take(std::span<double* const> block, int frames) {
        double highest = 0.0;
        for (double* channel : block)
            for (int i = 0; i < frames; ++i) highest = std::max(highest, std::fabs(channel[i]));
        // The encoder stores floats in single precision.
        if (stored_as_float_) highest = static_cast<float>(highest);
        highest_ = std::max(highest_, highest / full_scale_);
        if (!loudness_on_) return;
        scaled_.resize(block.size());
        const double* pointers[loudness_most_channels] = {};
        for (std::size_t c = 0; c < block.size() && c < loudness_most_channels; ++c) {
            scaled_[c].resize(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i) scaled_[c][static_cast<std::size_t>(i)] = block[c][i] / full_scale_;
            pointers[c] = scaled_[c].data();
        }
        loudness_feed(loudness_, std::span<const double* const>(pointers, block.size()),
                      static_cast<std::size_t>(frames));
    }
    double peak_16_bit() const { return highest_ * 32768.0; }
    bool loudness_measured() const { return loudness_on_; }
    // The file's own programme: its channels at the front weight.
    LoudnessFigures loudness() const {
        LoudnessProgramme programme;
        for (int c = 0; c < loudness_.channels; ++c)
            loudness_add_channel(programme, loudness_, c, loudness_front_weight);
        LoudnessBlocks blocks;
        loudness_append_blocks(programme, blocks);
        return loudness_figures(blocks);
    }
    double true_peak_dbtp() const {
        double highest = 0.0;
        for (int c = 0; c < loudness_.channels; ++c) highest = std::max(highest, loudness_true_peak(loudness_, c));
        return loudness_decibels(highest);
    }

private:
    const bool stored_as_float_;
    const double full_scale_;
    double highest_ = 0.0;         // full scale 1.0
    bool loudness_on_ = false;
    LoudnessMeasurement loudness_;
    std::vector<std::vector<double>> scaled_;
};

// Whether the output sets the loudness fields of a `bext` chunk the input
// has before or after its samples (the output's header has noted one before).
bool fills_bext_fields(std::FILE* input, const AudioInfo& info, const OutputFile& out) {
    const OutputDescription& description = out.description;
    if (description.to_stdout) return false;
    if (out.bext_seen) return out.bext_to_fill;
    if (!out.input_chunks || format_row(description.format).container != Container::wav) return false;
    const std::optional<uint16_t> version = wav_bext_version(input, info.layout);
    return version && (*version >= 2 || description.raise_bext_version);
}

// The rewritten audio and its bext chunk's loudness fields differ: one warning line, and the report's stale list.
void warn_of_bext_not_filled(const OutputFile& out, const AudioInfo& info, const std::string& path,
                             FileFacts& facts) {
    const std::string why = out.description.to_stdout
                                ? std::string("standard output's header goes out before its audio is measured")
                                : format_text("the loudness of %d channels at %d Hz cannot be measured", info.channels, info.sample_rate);
    console_printf("Warning: the loudness fields of the bext chunk of %s were not set (%s); they no longer "
                   "match its audio.\n",
                   path.c_str(), why.c_str());
    facts.metadata_stale.push_back("bext loudness");
}

// Streams every block of the input through the transform into the output,
// with the progress line: the steps that depend on nothing but the sample as
// each block is read, then the dither with its feedback, or nothing more.
// false after a message when a write failed.
bool write_all_blocks(AudioInfo& info, OutputFile& out, const SampleTransform& transform,
                      const Options& options, DitherState& dither_state, ApplyProgress& progress,
                      const std::string& output_name, const std::string& path, WrittenMeasure& written,
                      int files_at_a_time) {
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
    steps.written = [&written](std::span<double* const> block, int frames) { written.take(block, frames); };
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
    if (!run_apply_pipeline(info, block_frames, steps, noise_from, ApplyOutput{out, options.to_stdout, files_at_a_time}, error)) {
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

// Notes why a rewrite failed (its message is printed already).
StageOutcome failure(FileFacts& facts, std::string reason) {
    facts.reason = std::move(reason);
    return StageOutcome::failed;
}

// A skip by rule, with its notice.
StageOutcome skip(FileFacts& facts, const Options& options, std::string reason, const char* notice,
                  const std::string& path) {
    facts.status = FileStatus::skipped;
    facts.reason = std::move(reason);
    print_and_log(options.log, notice, display_name(path).c_str());
    return StageOutcome::finished;
}

// The input of a rewrite, open with its header read.
struct CheckedInput {
    FileHandle stream;
    AudioInfo info;
    std::optional<OpenedInput> reader;
    FileIdentity identity;
};

// Opens the input and refuses what no rewrite takes: a file that cannot be
// opened, is write-protected, is not the file analysed or is no audio; in an
// undo run one without a gain chunk or with one already undone (skipped) or
// holding no usable scale; one of more channels than the rewrite keeps.
StageOutcome check_input(const RewriteRequest& request, const Options& options, CheckedInput& input,
                         FileFacts& facts) {
    const std::string& path = request.path;
    AudioInfo& info = input.info;
    info.keep_header = true;
    input.stream = open_for_reading(path);
    if (!input.stream) return failure(facts, refuse_unopened(path, errno));
    if (!options.to_stdout)
        if (std::optional<std::string> refusal = refusal_if_write_protected(input.stream.get(), path))
            return failure(facts, std::move(*refusal));
    if (!options.to_stdout &&
        !inode_flags_allow_rewrite(read_inode_flags(fileno(input.stream.get())).value_or(0), path, facts.reason))
        return StageOutcome::failed;
    // The album gain was measured on the analysed file; whatever has taken
    // its name since must not get it.
    input.identity = identity_of(input.stream.get());
    if (request.analysed && !same_file(*request.analysed, input.identity)) {
        console_printf(" Not able to rewrite %s: it has changed since it was analysed.\n", display_name(path).c_str());
        return failure(facts, "not rewritten: it has changed since it was analysed");
    }
    const InputFormat* input_format = open_audio_file(input.stream.get(), info);
    if (!input_format) return failure(facts, refuse_unknown_format(path));
    input.reader.emplace(*input_format, info);
    facts.sample_rate = info.sample_rate;
    facts.channels = info.channels;
    facts.stored_format = info.sample_format;

    if (options.undo_gain && !info.has_gain_chunk)
        return skip(facts, options, "nothing to undo: no gain chunk",
                    " Skipping file: %s - 'gain' chunk not found.\n", path);
    if (info.stored_scale == 1.0 && !options.force)
        return skip(facts, options, "nothing to undo: gain already undone",
                    " Skipping file: %s - Gain already undone.\n", path);
    if (options.undo_gain && !can_undo_scale(info.stored_scale)) {
        console_printf(" Not able to undo the gain of %s: its 'gain' chunk holds %g, which is not "
                       "a scale between 1e-7 and 1e7.\n",
                       display_name(path).c_str(), info.stored_scale);
        return failure(facts, format_text("its gain chunk holds %g, not a scale between 1e-7 and 1e7",
                                          info.stored_scale));
    }
    // The analysis has told of lengths the file does not hold; an undo has none.
    if (options.undo_gain) report_declared_lengths(info, path);
    // The per-channel state of the rewrite has room for max_channels, and the
    // analysis (which refuses more) does not run before an undo.
    if (info.channels < 1 || info.channels > max_channels) {
        console_printf(" Not able to process %s: it has %d channels (at most %d supported).\n",
                       display_name(path).c_str(), info.channels, max_channels);
        return failure(facts, format_text("unsupported number of channels (%d)", info.channels));
    }
    return StageOutcome::staged;
}

// What the output is to be, and the change its samples get.
struct OutputPlan {
    OutputDescription description;
    double gain_db = 0.0;
    double scale = 1.0;
};

// Known before the output is opened, so that the header written at once
// (the only one on standard output) records it too.
OutputPlan plan_output(const RewriteRequest& request, const Options& options, const CheckedInput& input) {
    const AudioInfo& info = input.info;
    OutputPlan plan;
    double stored_scale = 1.0;
    if (options.undo_gain) {
        plan.scale = 1.0 / info.stored_scale;
        plan.gain_db = 20.0 * std::log10(plan.scale);
    } else {
        plan.gain_db = request.gain_db;
        plan.scale = request.scale;
        // A file rewritten again (--force) keeps the whole change since its
        // original in its chunk, so that one undo goes back all the way.
        stored_scale = info.has_gain_chunk && can_undo_scale(info.stored_scale)
                           ? info.stored_scale * plan.scale
                           : plan.scale;
    }
    plan.description = describe_output(info, options, stored_scale);
    plan.description.raise_bext_version = request.raise_bext_version;
    // Tags that tell players the file's level follow the gain.
    if (plan.gain_db != 0.0) plan.description.metadata.gain_tags = GainTagChange{plan.gain_db, plan.scale};
    // The readers count the frames a regular file holds; a stream can end anywhere.
    if (is_seekable_input(input.stream.get())) plan.description.frames = info.frame_count;
    return plan;
}

// Where the output goes: standard output, or a temporary file beside the
// real file that staged keeps.
struct Destination {
    std::optional<OutputFile> out;
    std::string name = "standard output";   // for messages
};

StageOutcome open_destination(const RewriteRequest& request, const Options& options, const CheckedInput& input,
                              const OutputPlan& plan, Destination& destination, FileFacts& facts,
                              std::unique_ptr<StagedRewrite>& staged) {
    if (options.to_stdout) {
        destination.out = open_output(std::string(), plan.description, input.info, input.stream.get(), 0);
        if (!destination.out) {
            console_printf(" Not able to open output file %s: %s.\n", display_name(destination.name).c_str(),
                           std::strerror(errno));
            return failure(facts, "not able to write to standard output");
        }
        return StageOutcome::staged;
    }
    std::optional<ReplaceTarget> target = resolve_replace_target(request.path, input.stream.get());
    if (!target) return failure(facts, "not rewritten: its real file or its attributes could not be taken");
    auto opened = std::make_unique<StagedRewrite>(std::move(*target), input.identity, temporary_kind_for_run());
    destination.out = opened->temporary.create(opened->target, plan.description, input.info, input.stream.get());
    if (!destination.out) return failure(facts, "not able to create the temporary file");
    destination.name = opened->temporary.path();
    staged = std::move(opened);
    return StageOutcome::staged;
}

// Every sample through the transform into the output, which is then closed
// and synced: the dither generator's turn, the apply line, the blocks, the
// checks of the reading and of other writers.
StageOutcome write_output(const RewriteRequest& request, const Options& options, DitherTurn& dither,
                          ApplyProgress& progress, CheckedInput& input, const OutputPlan& plan,
                          Destination& destination, FileFacts& facts) {
    const std::string& path = request.path;
    AudioInfo& info = input.info;
    OutputFile& out = *destination.out;
    // Undithered output draws nothing, and needs nothing of the generator
    // but what dither_init sets.
    const bool dithered = options.dither && !is_float(plan.description.format);
    DitherState dither_state = dithered ? dither.start() : DitherState{};
    dither_init(dither_state, format_row(plan.description.format).bits_per_sample, options.noise_shape);
    if (dithered) {
        DitherState after = dither_state;
        dither_skip_file(after, info.frame_count, info.channels, options.noise_shape, block_frames);
        dither.pass_on(after);
    }

    if (progress.on_terminal()) console_printf("                                             \r");
    print_and_log(options.log, " Applying Gain of %+5.2lf dB to file: %s\n", plan.gain_db, display_name(path).c_str());

    SampleTransform transform = make_transform(options, plan.description.format, plan.scale, request.dc_offset);
    std::atomic<uint64_t> clipped{0};
    transform.clipped = &clipped;
    transform.input_low = lowest_value(info.sample_format);
    transform.input_high = highest_value(info.sample_format);
    // A file whose bext chunk has loudness fields to set is measured in every mode; others cost nothing more.
    const bool fills_bext = fills_bext_fields(input.stream.get(), info, out);
    const bool loudness_mode = bs1770_mode(options.loudness);
    WrittenMeasure written(plan.description.format);
    if (loudness_mode || fills_bext)
        written.start_loudness(info.sample_rate, info.channels, options.loudness.measure_true_peak || fills_bext,
                               info.frame_count);
    if (!write_all_blocks(info, out, transform, options, dither_state, progress, destination.name, path, written,
                          request.files_at_a_time))
        return failure(facts, "not able to write the rewritten file");
    facts.written_peak = written.peak_16_bit();
    if (written.loudness_measured()) {
        const LoudnessFigures figures = written.loudness();
        if (loudness_mode) {
            facts.written_loudness_lufs = figures.integrated;
            facts.written_loudness_range_lu = figures.range;
            if (options.loudness.measure_true_peak) facts.written_true_peak_dbtp = written.true_peak_dbtp();
        }
        if (fills_bext)
            out.description.bext_loudness = BextLoudness{figures.integrated, figures.range, written.true_peak_dbtp(),
                                                         figures.max_momentary, figures.max_short_term};
    }
    if (facts.written_true_peak_dbtp && options.loudness.true_peak_ceiling && request.hold_to_ceiling &&
        !options.to_stdout) {
        const double ceiling = *options.loudness.true_peak_ceiling + verified_ceiling_shift();
        if (*facts.written_true_peak_dbtp > ceiling + true_peak_tolerance_db) {
            console_printf(" Not rewriting %s: its true peak as written is %.2f dBTP, above the ceiling of "
                           "%.2f dBTP; -p (keeping the DC offset) or a lower --true-peak may help.\n",
                           display_name(path).c_str(), *facts.written_true_peak_dbtp, ceiling);
            return failure(facts, format_text("its true peak as written is %.2f dBTP, above the ceiling of %.2f dBTP",
                                              *facts.written_true_peak_dbtp, ceiling));
        }
    }
    // A failed read looks like the end of the data; the rewrite would lack the rest.
    if (info.reader_state.read_error != 0) {
        console_printf(" Not able to read input file %s: %s; it is left unchanged.\n", display_name(path).c_str(),
                       std::strerror(info.reader_state.read_error));
        return failure(facts, std::string("not able to read the file: ") +
                                  std::strerror(info.reader_state.read_error));
    }
    if (info.reader_state.nonfinite_replaced > 0)
        console_printf("Warning: %llu NaN or infinite samples in %s were written as 0.0\n",
                       static_cast<unsigned long long>(info.reader_state.nonfinite_replaced), display_name(path).c_str());
    facts.clipped_samples = clipped.load();
    if (*facts.clipped_samples > 0)
        console_printf("Warning: %llu samples of %s were clipped at full scale.\n",
                       static_cast<unsigned long long>(*facts.clipped_samples), display_name(path).c_str());

    // A program that opened the file for writing meanwhile would go on
    // writing into the replaced file, and its recording would end here.
    if (!options.to_stdout)
        if (std::optional<std::string> refusal = refusal_if_open_for_writing(input.stream.get(), path))
            return failure(facts, std::move(*refusal));
    if (!options.to_stdout &&
        !unchecked_writers_allow_rewrite(input.stream.get(), request.analysed ? *request.analysed : input.identity,
                                         path, facts.reason, true))
        return StageOutcome::failed;
    input.reader->close();
    errno = 0;
    if (!close_output(input.stream.get(), out, info)) {
        const int error = errno;
        print_write_failure(destination.name, path, error);
        return failure(facts, error != 0
                                  ? std::string("not able to write the rewritten file: ") + std::strerror(error)
                                  : std::string("not able to write the rewritten file"));
    }
    warn_of_positions_past_end(input.stream.get(), out, info, path);
    tell_metadata_outcome(out.metadata, path, facts);
    if (out.bext_to_fill && !out.bext_filled) warn_of_bext_not_filled(out, info, path, facts);
    destination.out.reset();
    input.stream.reset();
    facts.output_format = plan.description.format;
    facts.gain_chunk = gain_chunk_change(options, info, plan.description.format);
    return StageOutcome::staged;
}

}  // namespace

StageOutcome stage_rewrite(const RewriteRequest& request, const Options& options, DitherTurn& dither,
                           ApplyProgress& progress, FileFacts& facts, std::unique_ptr<StagedRewrite>& staged) {
    staged.reset();
    CheckedInput input;
    StageOutcome outcome = check_input(request, options, input, facts);
    if (outcome != StageOutcome::staged) return outcome;
    const OutputPlan plan = plan_output(request, options, input);
    // A change of container keeps only what has a place in the new one.
    if (!options.drop_metadata) {
        const std::string lost = chunks_lost_in(input.stream.get(), input.info, plan.description.format);
        if (!lost.empty()) {
            refuse_format_change(request.path, options, lost, facts);
            return StageOutcome::failed;
        }
    }
    Destination destination;
    std::unique_ptr<StagedRewrite> opened;
    outcome = open_destination(request, options, input, plan, destination, facts, opened);
    if (outcome != StageOutcome::staged) return outcome;
    outcome = write_output(request, options, dither, progress, input, plan, destination, facts);
    if (outcome != StageOutcome::staged) return outcome;
    if (options.to_stdout) {
        facts.written_to_stdout = true;
        return StageOutcome::finished;
    }
    staged = std::move(opened);
    return StageOutcome::staged;
}

bool may_commit(const StagedRewrite& staged, const std::string& path, FileFacts& facts) {
    // Renaming over a file that another program put there meanwhile would lose it.
    if (!same_file(staged.opened, identity_at(staged.target.path))) {
        console_printf(" Not able to rewrite %s: it changed while it was being rewritten.\n", display_name(path).c_str());
        facts.reason = "not rewritten: it changed while it was being rewritten";
        return false;
    }
    return true;
}

bool commit_rewrite(StagedRewrite& staged, FileFacts& facts) {
    if (!staged.temporary.commit(staged.target)) {
        facts.reason = "not able to put the rewritten file in place";
        return false;
    }
    facts.owner_changed = warn_if_owner_changed(staged.target.path, staged.target.owner);
    facts.rewritten = true;
    return true;
}
