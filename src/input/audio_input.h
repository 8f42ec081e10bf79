// Audio input: the registry of input formats, the description of one opened
// input, and the sample readers. Readers take a FILE* positioned at the
// file's start; tests and fuzz targets hand them memory streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_format.h"

// Per-reader state: created by an opener, advanced by the sample readers.
struct ReaderState {
    int16_t channels = 0;
    int16_t bits_per_sample = 0;
    uint64_t frame_count = 0;       // frames the file holds; 0 = read to the end
    bool holds_no_frames = false;   // frame_count 0 means no frames rather than "to the end"
    uint64_t frames_delivered = 0;
    uint64_t next_frame = 0;        // frame of the data the next read begins at
    std::FILE* file = nullptr;      // not owned: the caller closes it
    int16_t big_endian = 0;
    bool signed_8bit = false;       // AIFF 8-bit samples are two's complement
    int64_t data_start = 0;         // offset of the first sample byte (frame grid of seeks)
    uint64_t nonfinite_replaced = 0; // float samples that were NaN or infinite, delivered as 0.0
    int read_error = 0;             // errno of the first failed read (EIO when it set none)
    std::vector<unsigned char> scratch; // bulk-read buffer, reused between calls
};

// A sample reader: fills channel_buffers[c][0 .. result-1] at full scale 1.0.
// With seek set it first moves to the frame holding byte offset position.
// Result: frames delivered, never more than remain from where the read
// began to the end of the data; 0 at the end of the data (or after an error
// message). Never negative.
using ReadFrames = int (*)(ReaderState& state, std::span<double* const> channel_buffers,
                           int frames, bool seek, int64_t position);

// Where the parts of a seekable input's container lie, for the writer, which
// makes its own fmt/COMM, gain, data/SSND headers and copies every other byte
// of the input around them. Offsets are of chunk headers; sizes are the
// bodies as declared.
struct KeptLayout {
    bool kept = false;             // the fields below describe the input
    Container container = Container::wav;
    int64_t format_chunk = 0;      // fmt or COMM
    uint32_t format_size = 0;
    bool extensible = false;       // WAV: format tag 0xFFFE, 40-byte fmt layout
    int64_t gain_chunk = -1;       // WAV: the gain chunk, wherever it stands before the data; -1 when none
    int64_t fact_chunk = -1;       // WAV: the first fact chunk before the data; -1 when none
    int64_t sound_chunk = 0;       // data or SSND
    uint64_t sound_size = 0;       // WAV: from ds64 in an RF64 or BW64 file
    bool rf64 = false;             // WAV: an RF64 or BW64 file, its sizes in ds64
    int64_t first_sample_byte = 0;
    // WAV: the first byte after the sample data (the end of the input when
    // the data size is 0); AIFF: the first byte after the SSND chunk and its pad.
    int64_t sound_end = 0;
};

struct AudioInfo {
    ReadFrames read = nullptr;
    ReaderState reader_state;
    uint64_t frame_count = 0;       // frames per channel; 0 when the file does not say
    int channels = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
    bool big_endian = false;
    SampleFormat sample_format{};   // as stored in the file
    // The speaker positions of a WAV extensible fmt (dwChannelMask); 0 for
    // every other header.
    uint32_t channel_mask = 0;
    bool has_gain_chunk = false;
    double stored_scale = 0.0;      // value of the gain chunk (0.0 when none)
    // Request flags, set by the caller before open_audio_file.
    bool from_stdin = false;
    bool keep_header = false;
    // With keep_header: where the container's parts lie (layout.kept set
    // for seekable inputs only).
    KeptLayout layout;
    // Lengths the header declares that the file does not hold, for the pass
    // that opened it to report (report_declared_lengths): bytes of sample
    // data missing from a regular file cut short, and the frames an AIFF
    // common chunk declares when its sound data holds fewer (0 otherwise).
    // frame_count counts only the frames that are there.
    uint64_t missing_data_bytes = 0;
    uint32_t declared_frames = 0;
};

struct ContainerWriter;  // container/container_writer.h

// One row of the format registry: a container's opener and its writer,
// both in the container's own file (container/wav.cpp, container/aiff.cpp).
struct InputFormat {
    Container container;
    int (*identify)(std::span<const unsigned char> bytes);
    int header_bytes;
    int (*open)(std::FILE* file, AudioInfo& info, std::span<const unsigned char> bytes);
    void (*close)(ReaderState& state);
    const ContainerWriter* writer;
};

extern const std::span<const InputFormat> input_formats;

// The registry row of a container.
const InputFormat& container_format(Container container);

// Identifies the stream's format and opens it. Returns the matching row (the
// stream then stands at the first sample byte), or nullptr when no format
// accepts it (the openers have printed their warnings).
const InputFormat* open_audio_file(std::FILE* file, AudioInfo& info);

// Releases the reader state; neither closes the stream nor touches AudioInfo.
void close_audio_file(ReaderState& state);

// One "Warning: " line for each declared length the opened file does not
// hold (missing_data_bytes, declared_frames), naming it by path.
void report_declared_lengths(const AudioInfo& info, const std::string& path);

// Moves the stream n bytes on: seeks on regular files, reads through pipes.
// true on success, false when the stream ended first.
bool skip_forward(std::FILE* file, uint64_t n);

int read_pcm_frames(ReaderState& state, std::span<double* const> channel_buffers, int frames,
                    bool seek, int64_t position);
int read_float_frames(ReaderState& state, std::span<double* const> channel_buffers, int frames,
                      bool seek, int64_t position);
