#include "analysis/analysis_input.h"

#include <cerrno>
#include <cstring>

#include "input/file_checks.h"
#include "input/writer_check.h"
#include "run/channel_limit.h"
#include "run/console.h"
#include "run/log.h"

AnalysisInput::~AnalysisInput() {
    if (format_) format_->close(info.reader_state);
}

AnalysisOutcome open_for_analysis(const std::string& path, FileEntry& entry, const Options& options,
                                  bool rewrite, AnalysisInput& input) {
    AudioInfo& info = input.info;
    if (path == "-") {
        input.stream = stdin;
        info.from_stdin = true;
    } else {
        input.opened_ = open_for_reading(path);
        if (!input.opened_) {
            entry.facts.reason = std::string("not able to open the file: ") + std::strerror(errno);
            console_printf(" Not able to open input file %s: %s.\n", path.c_str(), std::strerror(errno));
            return AnalysisOutcome::failed;
        }
        input.stream = input.opened_.get();
        entry.identity = identity_of(input.stream);
    }

    input.format_ = open_audio_file(input.stream, info);
    if (!input.format_) {
        entry.facts.reason = "unrecognized file format";
        console_printf(" Unrecognized file format for %s.\n", path.c_str());
        return AnalysisOutcome::failed;
    }
    entry.facts.sample_rate = info.sample_rate;
    entry.facts.channels = info.channels;
    entry.facts.stored_format = info.sample_format;

    if (info.has_gain_chunk && !options.force) {
        entry.facts.reason = "already processed: it has a gain chunk";
        console_printf(" Skipping File %s, it has already been processed.\n", path.c_str());
        return AnalysisOutcome::already_processed;
    }
    if (info.channels < 1 || info.channels > max_channels) {
        entry.facts.reason = format_text("unsupported number of channels (%d)", info.channels);
        console_printf(" Not able to analyse %s: it has %d channels (at most %d supported).\n", path.c_str(),
                       info.channels, max_channels);
        return AnalysisOutcome::failed;
    }
    // The rewrite takes one or two channels until the output side takes
    // more (issue 29); refused here, a file of more fails before anything of
    // its album is written.
    if (rewrite && measured_per_channel(info.channels)) {
        entry.facts.reason = format_text("not rewritten: it has %d channels, and a rewrite takes 1 or 2", info.channels);
        console_printf(" Not rewriting %s: it has %d channels, and a rewrite takes 1 or 2.\n", path.c_str(),
                       info.channels);
        return AnalysisOutcome::failed;
    }
    if (rewrite && is_write_protected(input.stream)) {
        entry.facts.reason = "not rewritten: it is write-protected";
        console_printf(" Not rewriting %s: it is write-protected.\n", path.c_str());
        return AnalysisOutcome::failed;
    }
    if (rewrite && probe_writers(input.stream) == WriterProbe::writers) {
        entry.facts.reason = "not rewritten: another program has it open for writing";
        console_printf(" Not rewriting %s: another program has it open for writing.\n", path.c_str());
        return AnalysisOutcome::failed;
    }
    if (rewrite && !unchecked_writers_allow_rewrite(input.stream, entry.identity, path, entry.facts.reason, false))
        return AnalysisOutcome::failed;
    report_declared_lengths(info, path);
    return AnalysisOutcome::analysed;
}

bool reading_went_through(const AudioInfo& info, const std::string& path, FileEntry& entry) {
    if (info.reader_state.read_error != 0) {
        entry.facts.reason = std::string("not able to read the file: ") + std::strerror(info.reader_state.read_error);
        console_printf(" Not able to read input file %s: %s; skipping it.\n", path.c_str(),
                       std::strerror(info.reader_state.read_error));
        return false;
    }
    if (info.reader_state.nonfinite_replaced > 0) {
        console_printf("Warning: %llu samples of %s were not finite numbers and were read as 0.0\n",
                       static_cast<unsigned long long>(info.reader_state.nonfinite_replaced), path.c_str());
    }
    return true;
}
