#include "analysis/analysis_input.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "input/file_checks.h"
#include "input/writer_check.h"
#include "audio/channel_limit.h"
#include "run/console.h"
#include "run/display_name.h"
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
            entry.facts.reason = refuse_unopened(path, errno);
            return AnalysisOutcome::failed;
        }
        input.stream = input.opened_.get();
        entry.identity = identity_of(input.stream);
    }

    input.format_ = open_audio_file(input.stream, info);
    if (!input.format_) {
        entry.facts.reason = refuse_unknown_format(path);
        return AnalysisOutcome::failed;
    }
    entry.facts.sample_rate = info.sample_rate;
    entry.facts.channels = info.channels;
    entry.facts.stored_format = info.sample_format;

    if (info.has_gain_chunk && !options.force) {
        entry.facts.reason = "already processed: it has a gain chunk";
        console_printf(" Skipping File %s, it has already been processed.\n", display_name(path).c_str());
        return AnalysisOutcome::already_processed;
    }
    if (info.channels < 1 || info.channels > max_channels) {
        entry.facts.reason = format_text("unsupported number of channels (%d)", info.channels);
        console_printf(" Not able to analyse %s: it has %d channels (at most %d supported).\n",
                       display_name(path).c_str(), info.channels, max_channels);
        return AnalysisOutcome::failed;
    }
    if (rewrite) {
        std::optional<std::string> refusal = refusal_if_write_protected(input.stream, path);
        if (!refusal) refusal = refusal_if_open_for_writing(input.stream, path);
        if (refusal) {
            entry.facts.reason = std::move(*refusal);
            return AnalysisOutcome::failed;
        }
    }
    if (rewrite && !unchecked_writers_allow_rewrite(input.stream, entry.identity, path, entry.facts.reason, false))
        return AnalysisOutcome::failed;
    report_declared_lengths(info, path);
    return AnalysisOutcome::analysed;
}

bool reading_went_through(const AudioInfo& info, const std::string& path, FileEntry& entry) {
    if (info.reader_state.read_error != 0) {
        entry.facts.reason = std::string("not able to read the file: ") + std::strerror(info.reader_state.read_error);
        console_printf(" Not able to read input file %s: %s; skipping it.\n", display_name(path).c_str(),
                       std::strerror(info.reader_state.read_error));
        return false;
    }
    if (info.reader_state.nonfinite_replaced > 0) {
        console_printf("Warning: %llu samples of %s were not finite numbers and were read as 0.0\n",
                       static_cast<unsigned long long>(info.reader_state.nonfinite_replaced), display_name(path).c_str());
    }
    return true;
}
