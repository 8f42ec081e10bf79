// What a rewrite does to a file's metadata, as the user and the report
// learn it: the refusal of a change of container that would lose chunks,
// and after a rewrite the chunks it left out and the loudness metadata that
// no longer matches.
#pragma once

#include <cstdio>
#include <string>

#include "container/metadata_carry.h"
#include "input/audio_input.h"
#include "run/file_facts.h"
#include "run/options.h"

// The chunks of the opened input (keep_header) that an output in format
// would lose, joined by ", "; empty when it keeps its container or loses
// nothing.
std::string chunks_lost_in(std::FILE* input, const AudioInfo& info, SampleFormat format);

// The same for the file at path, opened here; empty when it cannot be
// opened as audio (its rewrite then says why) or with --drop-metadata.
std::string chunks_lost_by_rewrite(const std::string& path, const Options& options);

// " Not rewriting %s: -b %d would drop its %s chunk(s); ..." and the reason
// in facts.
void refuse_format_change(const std::string& path, const Options& options, const std::string& lost,
                          FileFacts& facts);

// After a rewrite: a warning for the chunks left out, one for the loudness
// metadata that no longer matches, and all of it in facts.
void tell_metadata_outcome(const MetadataCarry& metadata, const std::string& path, FileFacts& facts);
