// Builders for WAV and AIFF test files, made from sample arrays in code.
// A case states exactly what is unusual about its file, for instance
//   WavBuilder{}.bits(24).channels(1).extensible(0x4).chunk_before_fmt("LIST", odd).samples(s).bytes()
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/file_handle.h"

using Bytes = std::vector<unsigned char>;

struct Chunk {
    std::string id;   // 4 characters
    Bytes body;       // a pad byte is added after an odd-sized body
};

class WavBuilder {
public:
    WavBuilder& channels(int n);                 // default 1
    WavBuilder& rate(int hz);                    // default 44100
    WavBuilder& bits(int n);                     // default 16
    WavBuilder& float_format();                  // tag 3, 32 bits, 18-byte fmt (cbSize 0) as sox writes it
    WavBuilder& format_tag(uint16_t tag);        // any tag, written as is
    WavBuilder& extensible(uint32_t channel_mask, bool float_subformat = false); // tag 0xFFFE, 40-byte fmt
    WavBuilder& fmt_size(uint32_t size);         // fmt body size (body padded or cut to it)
    WavBuilder& block_align(uint16_t value);     // override the computed value
    WavBuilder& chunk_before_fmt(const std::string& id, const Bytes& body);
    WavBuilder& chunk_after_fmt(const std::string& id, const Bytes& body);
    WavBuilder& chunk_after_data(const std::string& id, const Bytes& body);
    WavBuilder& gain_chunk(double scale);        // right after fmt (ahead of chunk_after_fmt chunks)
    WavBuilder& gain_chunk_bytes(const Bytes& eight_bytes);
    // Interleaved samples at full scale 1.0, rounded to the integer format
    // (clamped to its range); float formats store them as floats.
    WavBuilder& samples(const std::vector<double>& interleaved);
    // Interleaved integer sample values stored as they are (8-bit: -128..127,
    // written with the WAV offset of 128; float formats store the value as a float).
    WavBuilder& int_samples(const std::vector<int32_t>& interleaved);
    WavBuilder& raw_data(const Bytes& data);     // the data chunk body as given
    WavBuilder& data_size(uint32_t declared);    // declared data size (default: actual)
    WavBuilder& riff_size(uint32_t declared);    // declared RIFF size (default: actual)
    WavBuilder& truncate(size_t length);         // cut the finished file to length bytes
    // "RF64" or "BW64" with a ds64 chunk first: the RIFF and data size fields
    // say 0xFFFFFFFF and ds64 holds the sizes and the sample count.
    WavBuilder& rf64(const std::string& form = "RF64");
    WavBuilder& ds64_data_size(uint64_t declared); // ds64's data size (default: actual)
    // Chunks of this id get 0xFFFFFFFF as their size and an entry of the
    // ds64 table with the real one.
    WavBuilder& size_in_ds64(const std::string& id);
    Bytes bytes() const;
    // Offset of the first sample byte in bytes().
    size_t data_offset() const;

private:
    int channels_ = 1, rate_ = 44100, bits_ = 16;
    uint16_t tag_ = 1;
    bool extensible_ = false, extensible_float_ = false;
    uint32_t mask_ = 0;
    int64_t fmt_size_ = -1, block_align_ = -1, data_size_ = -1, riff_size_ = -1;
    int64_t truncate_ = -1;
    std::string rf64_form_;
    int64_t ds64_data_size_ = -1;
    std::vector<std::string> sizes_in_ds64_;
    std::vector<Chunk> before_fmt_, after_fmt_, after_data_;
    Bytes data_;
    // Samples are encoded when bytes() runs, so the format may be set after them.
    enum class SampleSource { raw, real, integer } source_ = SampleSource::raw;
    std::vector<double> real_samples_;
    std::vector<int32_t> int_samples_;
    Bytes build(size_t* first_sample_byte) const;
};

class AiffBuilder {
public:
    AiffBuilder& channels(int n);                // default 1
    AiffBuilder& rate(double hz);                // default 44100
    AiffBuilder& rate_bytes(const Bytes& ten);   // the 80-bit rate as given
    AiffBuilder& bits(int n);                    // default 16
    // FORM AIFC, FVER, COMM with type and name ("not compressed" for NONE, empty
    // otherwise); "sowt" stores the samples little-endian.
    AiffBuilder& aifc(const std::string& compression = "NONE");
    AiffBuilder& comm_size(uint32_t size);       // declared COMM size (body padded or cut)
    AiffBuilder& chunk_before_comm(const std::string& id, const Bytes& body);
    AiffBuilder& chunk_after_comm(const std::string& id, const Bytes& body);
    AiffBuilder& chunk_after_ssnd(const std::string& id, const Bytes& body);
    AiffBuilder& ssnd_before_comm();             // the sound data first, as the format allows
    AiffBuilder& ssnd_offset(uint32_t offset);   // that many filler bytes precede the samples
    AiffBuilder& block_size(uint32_t size);
    AiffBuilder& samples(const std::vector<double>& interleaved); // full scale 1.0
    AiffBuilder& int_samples(const std::vector<int32_t>& interleaved); // 8-bit: -128..127, two's complement
    AiffBuilder& frames(uint32_t declared);      // declared sample frames (default: actual)
    AiffBuilder& no_ssnd();
    Bytes bytes() const;
    // Offset of the first sample byte in bytes().
    size_t data_offset() const;

private:
    int channels_ = 1, bits_ = 16;
    double rate_ = 44100;
    Bytes rate_bytes_;
    bool aifc_ = false, no_ssnd_ = false, ssnd_first_ = false;
    std::string compression_ = "NONE";
    int64_t comm_size_ = -1, frames_ = -1;
    uint32_t ssnd_offset_ = 0, block_size_ = 0;
    std::vector<Chunk> before_comm_, after_comm_, after_ssnd_;
    std::vector<int32_t> samples_;
    std::vector<double> real_samples_;
    bool real_ = false;     // samples() was used: encoded when bytes() runs
    Bytes build(size_t* first_sample_byte) const;
};

// The 80-bit extended value of a sample rate as AIFF stores it (big-endian).
Bytes extended_rate_bytes(double hz);

// The characters of text as bytes (no terminator), for hand-made cases.
Bytes ascii(const char* text);

// Little- and big-endian byte helpers for hand-made cases.
void put_le16(Bytes& b, uint32_t v);
void put_le32(Bytes& b, uint32_t v);
void put_be16(Bytes& b, uint32_t v);
void put_be32(Bytes& b, uint32_t v);
uint32_t get_le16(const Bytes& b, size_t at);
uint32_t get_le32(const Bytes& b, size_t at);
uint32_t get_be16(const Bytes& b, size_t at);
uint32_t get_be32(const Bytes& b, size_t at);

// Signals, interleaved when channels is 2.
std::vector<double> sine_wave(double hz, double amplitude, int rate, size_t frames, int channels = 1);
// Deterministic white noise in [-amplitude, amplitude].
std::vector<double> noise(double amplitude, size_t frames, int channels = 1, uint32_t seed = 1);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
// A stream positioned at the start of bytes: an anonymous temporary file, so
// it seeks and reports a regular file as a file on disk does.
FileHandle memory_stream(const Bytes& bytes);
// A stream reading bytes through a pipe (no seeking), fed by a thread of its own.
FileHandle pipe_stream(const Bytes& bytes);
