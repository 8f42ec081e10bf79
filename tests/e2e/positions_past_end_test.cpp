// Chunks that point into the audio (WAV cue points and sampler loops, AIFF
// markers) are kept byte for byte when the rewrite holds fewer frames than
// they count on, as with a file cut short; one warning line says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

Bytes le32(uint32_t value) {
    Bytes bytes;
    put_le32(bytes, value);
    return bytes;
}

// A cue chunk: each point (id, position, "data", chunk start, block start,
// sample offset).
Bytes cue_points(const std::vector<uint32_t>& offsets) {
    Bytes body = le32(static_cast<uint32_t>(offsets.size()));
    uint32_t id = 1;
    for (uint32_t offset : offsets) {
        for (uint32_t field : {id++, offset}) put_le32(body, field);
        body.insert(body.end(), {'d', 'a', 't', 'a'});
        for (uint32_t field : {0u, 0u, offset}) put_le32(body, field);
    }
    return body;
}

// A smpl chunk: 36 fixed bytes (the loop count at 28), then each loop
// (cue id, type, start, end, fraction, play count).
Bytes sampler_loops(const std::vector<std::pair<uint32_t, uint32_t>>& loops) {
    Bytes body(36, 0);
    const Bytes count = le32(static_cast<uint32_t>(loops.size()));
    std::copy(count.begin(), count.end(), body.begin() + 28);
    for (const auto& [start, end] : loops)
        for (uint32_t field : {0u, 0u, start, end, 0u, 0u}) put_le32(body, field);
    return body;
}

// A MARK chunk: count, then each marker (id, position, Pascal-string name
// padded to an even length).
Bytes markers(const std::vector<uint32_t>& positions) {
    Bytes body;
    put_be16(body, static_cast<uint32_t>(positions.size()));
    uint32_t id = 1;
    for (uint32_t position : positions) {
        put_be16(body, id++);
        put_be32(body, position);
        body.insert(body.end(), {2, 'm', 'k', 0});  // "mk" and the pad to an even length
    }
    return body;
}

std::vector<double> quiet_ramp(size_t frames) {
    std::vector<double> samples;
    for (size_t i = 0; i < frames; ++i) samples.push_back(0.1 * (static_cast<int>(i % 50) - 25) / 25.0);
    return samples;
}

struct PositionsCase {
    const char* name;
    Bytes file;
    const char* file_name;
    std::string warning;  // "" when none
};

std::ostream& operator<<(std::ostream& out, const PositionsCase& c) { return out << c.name; }

class PositionsPastEnd : public testing::TestWithParam<PositionsCase> {};

// Chunks other than those the rewrite makes (format, gain, fact, sound).
std::vector<FileChunk> kept(const Bytes& file, bool big_endian) {
    std::vector<FileChunk> chunks;
    for (FileChunk& chunk : list_chunks(file, big_endian))
        if (chunk.id != "fmt " && chunk.id != "fact" && chunk.id != "data" && chunk.id != "COMM" && chunk.id != "SSND")
            chunks.push_back(chunk);
    return chunks;
}

TEST_P(PositionsPastEnd, AreKeptAndWarnedAboutOnOneLine) {
    const PositionsCase& c = GetParam();
    TempDir dir;
    write_file(dir.file(c.file_name), c.file);
    const RunResult run = run_quelvanes({"-y", c.file_name}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_TRUE(contains(run.err, "Applying Gain of")) << run.err;
    if (c.warning.empty()) {
        EXPECT_FALSE(contains(run.err, "past the end of its audio")) << run.err;
    } else {
        EXPECT_TRUE(contains(run.err, c.warning)) << run.err;
    }

    const bool aiff = std::string(c.file_name).find(".aif") != std::string::npos;
    const std::vector<FileChunk> before = kept(c.file, aiff);
    const std::vector<FileChunk> after = kept(read_file(dir.file(c.file_name)), aiff);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].body, before[i].body) << before[i].id << " kept byte for byte";
    }
}

// A float file declaring 5000 frames and holding 4500: the data is cut
// behind RIFF (12), fmt (26), fact (12), cue (8 + 4 + 2 * 24), smpl (8 + 36
// + 2 * 24) and the data header (8).
const size_t cut_float_length = 12 + 26 + 12 + 60 + 92 + 8 + 4500 * 4;

const PositionsCase positions_cases[] = {
    {"wav_cut_short", WavBuilder{}.float_format()
         .chunk_after_fmt("fact", le32(5000))
         .chunk_after_fmt("cue ", cue_points({100, 4800}))
         .chunk_after_fmt("smpl", sampler_loops({{1000, 2000}, {1000, 4900}}))
         .samples(quiet_ramp(5000)).truncate(cut_float_length).bytes(),
     "cut.wav", "Warning: cut.wav: 1 cue point, 1 loop past the end of its audio (frame 4500), kept as they are.\n"},
    // The cue chunk behind odd 8-bit data and its pad byte.
    {"wav_cue_after_odd_data", WavBuilder{}.bits(8).samples(quiet_ramp(4999)).chunk_after_data("cue ", cue_points({4999, 5200, 6000})).bytes(),
     "odd.wav", "Warning: odd.wav: 2 cue points past the end of its audio (frame 4999), kept as they are.\n"},
    {"wav_all_inside", WavBuilder{}.samples(quiet_ramp(5000)).chunk_after_fmt("cue ", cue_points({0, 5000}))
         .chunk_after_fmt("smpl", sampler_loops({{0, 4999}})).bytes(),
     "inside.wav", ""},
    // COMM declares 5000 frames, the sound data holds 4500.
    {"aiff_cut_short", AiffBuilder{}.frames(5000).chunk_after_comm("MARK", markers({100, 4500, 4501, 4999}))
         .samples(quiet_ramp(4500)).bytes(),
     "cut.aiff", "Warning: cut.aiff: 2 markers past the end of its audio (frame 4500), kept as they are.\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, PositionsPastEnd, testing::ValuesIn(positions_cases),
                         [](const testing::TestParamInfo<PositionsCase>& info) { return info.param.name; });

}  // namespace
