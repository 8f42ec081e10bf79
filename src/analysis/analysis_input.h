// Opening a file for analysis, and the refusals every analysis shares.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/analyze_file.h"
#include "input/audio_input.h"
#include "audio/file_handle.h"
#include "run/file_entry.h"
#include "run/options.h"

// One input opened for an analysis: its stream, what its header says and
// its reader, which is released with it.
class AnalysisInput {
public:
    AnalysisInput() = default;
    ~AnalysisInput();
    AnalysisInput(const AnalysisInput&) = delete;
    AnalysisInput& operator=(const AnalysisInput&) = delete;

    AudioInfo info;
    std::FILE* stream = nullptr;

private:
    friend AnalysisOutcome open_for_analysis(const std::string&, FileEntry&, const Options&, bool, AnalysisInput&);
    FileHandle opened_;
    const InputFormat* format_ = nullptr;
};

// Opens path ("-" is standard input) into input and refuses, with the
// message and the entry's reason, what no analysis takes: a file that cannot
// be opened or is no audio it reads, one already processed (unless
// --force), one of more channels than max_channels and, with rewrite, one that may
// not be rewritten. analysed when the file is ready to be measured.
AnalysisOutcome open_for_analysis(const std::string& path, FileEntry& entry, const Options& options,
                                  bool rewrite, AnalysisInput& input);

// Once the samples are read: false, after the message and the entry's
// reason, when a read failed; a warning for samples that were not finite.
bool reading_went_through(const AudioInfo& info, const std::string& path, FileEntry& entry);
