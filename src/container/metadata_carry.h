// The input's metadata as a rewrite carries it: chunks that describe the
// level (PEAK, levl) made again from the samples written, gain tags (ID3,
// LIST INFO, AIFF text) adjusted by the gain applied, and, when the output
// is of the other container, the chunks that have a place there mapped into
// it. Loudness metadata that cannot be made again is told of as stale.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "container/gain_tags.h"
#include "container/levl_chunk.h"
#include "input/audio_input.h"
#include "container/written_levels.h"

struct ChunkHeader;
struct ChunkSink;
struct OutputFile;

// What the apply pass asks of the metadata (part of OutputDescription).
struct MetadataRequest {
    std::optional<GainTagChange> gain_tags;   // the gain applied, when tags are to follow it
};

// A level chunk of the output, placed with the header or the trailing
// chunks and filled at close from the samples written.
struct LevelSlot {
    uint64_t body_at = 0;            // output offset of the body
    std::size_t body_size = 0;
    bool envelope = false;           // levl; else PEAK
    bool big_endian = false;         // PEAK of an AIFF output
    std::vector<unsigned char> old_body;   // levl: the header kept
    LevlParameters parameters;
};

// What the writer does with the metadata of one output (part of OutputFile).
struct MetadataCarry {
    // The input's layout when the output is of the other container.
    const KeptLayout* carried_from = nullptr;
    std::optional<WrittenLevels> levels;   // taken as the samples are written
    std::vector<LevelSlot> slots;
    // For the messages and the report, as the header and the trailing chunks are written.
    std::vector<std::string> updated;     // "PEAK", "levl", "ID3 REPLAYGAIN_TRACK_GAIN", ...
    std::vector<std::string> dropped;     // chunks the other container has no place for
    std::vector<std::string> stale;       // loudness metadata that no longer matches
};

// The names of the input's chunks that an output of the other container has
// no place for ("bext", "cue", "LIST INFO ICRD", ...), in file order.
std::vector<std::string> chunks_without_place(std::FILE* input, const KeptLayout& layout);

// Before the header is made: what the level chunks of the input need from
// the samples to be written (out's description set; layout: the input's,
// or null when the output carries nothing of it).
void prepare_metadata(OutputFile& out, std::FILE* input, const KeptLayout* layout);

// One chunk of the input (header at at, the next chunk at next) into an
// output of the same container: copied, or made anew when it describes the
// level or carries gain tags to adjust.
bool put_input_chunk(ChunkSink& sink, const ChunkHeader& chunk, int64_t at, int64_t next, bool big_endian);

// An output of the other container: the input's PEAK (made again), its text
// (mapped) and its ID3 tags (under the container's id), all before the sound
// chunk, so that standard output carries them too.
bool put_carried_chunks(ChunkSink& sink);

// At close, before the sizes are written: the level chunks' bodies. false
// with errno set when a write failed or the samples written do not fill
// the chunks placed for them.
bool fill_level_slots(OutputFile& out);
