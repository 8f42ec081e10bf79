// A gain chunk that other tools moved away from fmt (a LIST put between
// them) is still this program's record: the file counts as processed, a
// forced run updates the chunk where it stands, and an undo goes back to
// the original samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// 1.0 as a little-endian IEEE 754 double: a file processed and undone.
const Bytes unity_scale = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};

std::vector<std::string> chunk_ids(const Bytes& file) {
    std::vector<std::string> ids;
    for (const FileChunk& chunk : list_chunks(file, false)) ids.push_back(chunk.id);
    return ids;
}

double gain_value(const Bytes& file) {
    const std::vector<FileChunk> chunks = list_chunks(file, false);
    const FileChunk* gain = find_chunk(chunks, "gain");
    if (!gain || gain->body.size() != 8) return -1.0;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | gain->body[static_cast<size_t>(i)];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(GainChunkPlacement, BehindALISTTheFileIsProcessedAndUndoneInPlace) {
    TempDir dir;
    const std::string file = dir.file("take.wav");
    const Bytes list_body = {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 0};
    const Bytes original = WavBuilder{}
                               .chunk_after_fmt("LIST", list_body)
                               .chunk_after_fmt("gain", unity_scale)
                               .samples(sine_wave(1000.0, 0.05, 44100, 44100))
                               .bytes();
    write_file(file, original);
    const std::vector<std::string> layout = {"fmt ", "LIST", "gain", "data"};
    ASSERT_EQ(chunk_ids(original), layout);

    RunResult skipped = run_quelvanes({"-y", "-w", "take.wav"}, in_folder(dir.path()));
    EXPECT_EQ(skipped.exit_status, 0) << skipped.err;
    EXPECT_TRUE(contains(skipped.err, " Skipping File take.wav, it has already been processed.\n")) << skipped.err;
    EXPECT_EQ(read_file(file), original);

    RunResult forced = run_quelvanes({"-y", "-w", "-p", "--force", "take.wav"}, in_folder(dir.path()));
    ASSERT_EQ(forced.exit_status, 0) << forced.err;
    const Bytes applied = read_file(file);
    EXPECT_EQ(chunk_ids(applied), layout) << "updated where it stands, not doubled";
    const double scale = gain_value(applied);
    ASSERT_GT(scale, 1.0) << "a quiet sine is raised";
    char applying[64];
    std::snprintf(applying, sizeof applying, " Applying Gain of %+5.2f dB to file: take.wav\n", 20.0 * std::log10(scale));
    EXPECT_TRUE(contains(forced.err, applying)) << forced.err;

    RunResult undone = run_quelvanes({"--undo-gain", "take.wav"}, in_folder(dir.path()));
    ASSERT_EQ(undone.exit_status, 0) << undone.err;
    const Bytes back = read_file(file);
    ASSERT_EQ(back.size(), original.size());
    const DecodedAudio before = decode_wav(original);
    const DecodedAudio after = decode_wav(back);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(after.header_length)),
              Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(before.header_length)))
        << "the header as it was, the gain chunk holding 1.0 again";
    ASSERT_EQ(after.samples.size(), before.samples.size());
    double largest_difference = 0.0;
    for (size_t i = 0; i < before.samples.size(); ++i)
        largest_difference = std::fmax(largest_difference, std::fabs(after.samples[i] - before.samples[i]));
    EXPECT_LE(largest_difference, 1.0) << "within one quantisation step";
}

}  // namespace
