// What an output is while it is written, and the part of a container that
// writes it: each container file (wav.cpp, aiff.cpp) fills one
// ContainerWriter, which its registry row (container_format) points to, and
// output/output_file.cpp drives it from open to close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "container/metadata_carry.h"
#include "input/audio_input.h"
#include "audio/file_handle.h"
#include "audio/sample_format.h"
#include "audio/bext_loudness.h"

// What one output is to be, made by the apply pass from the input's format
// and the options.
struct OutputDescription {
    SampleFormat format = SampleFormat::wav_signed_16;  // a format can_write accepts
    int channels = 0;
    int sample_rate = 0;
    bool to_stdout = false;          // the output is standard output
    bool write_gain_chunk = false;   // a WAV output whose input has no gain chunk gets one
    bool update_gain_chunk = false;  // a gain chunk the input has takes stored_scale
    double stored_scale = 0.0;       // the value the gain chunk records
    // The frames the output will hold, when that is known before the first
    // sample (a file input): the header written at open then declares the
    // final sizes, which is all standard output ever gets. Unknown, standard
    // output declares 0xFFFFFFFF for the WAV sizes, as streaming writers do.
    std::optional<uint64_t> frames;
    // The loudness figures of the written audio, for the loudness fields of
    // the first kept `bext` chunk of version 2 or later. Set before close:
    // a chunk before the samples is patched at close, one behind them as it
    // is copied. Standard output, whose header is out first, gets none.
    std::optional<BextLoudness> bext_loudness;
    // With -w in the loudness modes: a version 1 `bext` chunk becomes
    // version 2 and gets the fields too.
    bool raise_bext_version = false;
    MetadataRequest metadata;        // what the input's metadata is to follow
};

struct OutputFile {
    OutputDescription description;
    FileHandle file;
    uint64_t samples_written = 0;   // samples of all channels (frames x channels)
    bool write_failed = false;      // some write to this output failed
    uint64_t header_length = 0;     // bytes of the header as written at open
    uint64_t sound_size_at = 0;     // offset of the data (WAV) or SSND (AIFF) size field
    uint64_t frame_count_at = 0;    // offset of the COMM frame count (AIFF; 0 for WAV)
    bool input_chunks = false;      // the header carries the input's chunks, and so does close
    bool rf64 = false;              // WAV: RF64 or BW64, the sizes in ds64
    std::array<char, 4> container_id{'R', 'I', 'F', 'F'};  // WAV: RIFF, RF64 or BW64
    uint64_t ds64_sizes_at = 0;     // RF64: offset of ds64's riffSize, dataSize and sampleCount
    uint64_t fact_frames_at = 0;    // WAV: offset of the fact chunk's frame count; 0 when there is none
    // WAV: the RIFF size past which the output is RF64 (tests make it small).
    uint64_t largest_riff_size = 0xFFFFFFFFu;
    std::vector<unsigned char> encoded; // byte buffer of write_samples, reused per block
    uint64_t unsynced_bytes = 0;    // written since write-back was last started
    MetadataCarry metadata;         // level chunks, gain tags, chunks carried or dropped
    // WAV: the first kept `bext` chunk with room for the loudness fields.
    bool bext_seen = false;         // one was met, before or after the samples
    bool bext_to_fill = false;      // its fields are to be set (version 2 or later, or raised)
    uint64_t bext_body_at = 0;      // offset of its body when it lies before the samples of a file
    uint16_t bext_version = 0;      // the version it is written with
    bool bext_filled = false;       // its fields were set from description.bext_loudness
};

// The sizes a header declares: the container's (RIFF or FORM), the sound
// chunk's (data or SSND), the frame count (of COMM in AIFF, of ds64 in
// RF64), in RF64 the 64-bit sizes of ds64, whose 32-bit fields say
// 0xFFFFFFFF, and the frame count of a WAV fact chunk.
struct DeclaredSizes {
    uint32_t container = 0;
    uint32_t sound = 0;
    uint64_t frames = 0;
    uint64_t riff = 0;
    uint64_t data = 0;
    uint32_t fact_frames = 0;
};

struct ChunkSink;

// Positions in the input's kept chunks that lie past the last frame written:
// cue points, sampler loops and markers of a file cut short. They are kept
// as they are, and the rewrite says so.
struct PositionsPastEnd {
    uint32_t cue_points = 0;
    uint32_t loops = 0;
    uint32_t markers = 0;
    bool any() const { return cue_points + loops + markers > 0; }
};

struct ContainerWriter {
    // Before the header is made: settles what the input decides of the
    // output's container (WAV: an RF64 or BW64 input stays so). kept is the
    // input's layout when the output carries its chunks, else nullptr.
    // false with errno set.
    bool (*begin)(OutputFile& out, const KeptLayout* kept, std::FILE* input);
    // The header at the output's start, declaring sizes: the input's chunks
    // before its samples around the container's own when kept is set, a
    // plain header otherwise. Sets the offsets of the size fields in out.
    bool (*put_header)(ChunkSink& sink, const KeptLayout* kept, const DeclaredSizes& sizes);
    // The sizes of an output of length bytes whose samples take data_bytes;
    // nullopt with errno EFBIG when they do not fit the container's fields.
    std::optional<DeclaredSizes> (*sizes_of)(const OutputFile& out, uint64_t length, uint64_t data_bytes,
                                             uint64_t frames);
    // What a header declares before the frames are known.
    std::optional<DeclaredSizes> (*unknown_sizes)(const OutputFile& out, uint64_t header_length);
    // Writes every size field of the written header.
    bool (*store_sizes)(OutputFile& out, const DeclaredSizes& sizes);
    // The input's chunks behind its samples, appended to the output: bytes
    // copied, or nullopt when reading or writing failed.
    std::optional<uint64_t> (*copy_trailing_chunks)(std::FILE* input, OutputFile& out, const KeptLayout& layout);
    // Turns an output whose sizes do not fit into the container's large
    // form: true when it did (WAV to RF64); nullptr when there is none.
    bool (*promote)(OutputFile& out);
    // The positions of the input's chunks (before and after its samples) at
    // or past frames; what cannot be read counts as none.
    PositionsPastEnd (*positions_past_end)(std::FILE* input, const KeptLayout& layout, uint64_t frames);
};

// length bytes into the output; a failure marks it write_failed.
bool write_all(OutputFile& out, const unsigned char* bytes, std::size_t length);

// Bytes the samples written so far take in the output.
uint64_t sample_bytes(const OutputFile& out);
