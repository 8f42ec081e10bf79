// The loudness fields of a bext chunk follow every rewrite of the audio:
// after an undo, after a default-mode rewrite, wherever the chunk stands;
// where they cannot be set, the run says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#if QUELVANES_HAVE_LIBEBUR128
#include <ebur128.h>
#endif

namespace {

constexpr int rate = 44100;

// A bext body of the given version: text in the description, a coding
// history behind the fixed part, and loudness fields that no audio has.
Bytes bext_body(uint16_t version) {
    Bytes body(602);
    for (std::size_t i = 0; i < 256; ++i) body[i] = static_cast<unsigned char>('a' + i % 26);
    for (std::size_t i = 348; i < 412; ++i) body[i] = static_cast<unsigned char>(i);
    body[346] = static_cast<unsigned char>(version);
    body[347] = 0;
    if (version >= 2)
        for (std::size_t i = 412; i < 422; i += 2) {
            body[i] = 0x04;  // -23.00 as hundredths: 0xF704
            body[i + 1] = 0xF7;
        }
    const std::string history = "A=PCM,F=44100,W=16,M=stereo\r\n";
    body.insert(body.end(), history.begin(), history.end());
    return body;
}

// Two tones per channel, quiet then four times louder, so that the loudness
// range and the largest momentary and short-term loudness all tell
// something. Tones rather than noise: true-peak meters agree on them.
std::vector<double> two_level_tones() {
    std::vector<double> samples;
    for (int i = 0; i < 8 * rate; ++i) {
        const double level = i < 4 * rate ? 0.05 : 0.2;
        const double t = static_cast<double>(i) / rate;
        samples.push_back(level * (0.7 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 3150 * t)));
        samples.push_back(level * (0.6 * std::sin(2 * M_PI * 660 * t + 1) + 0.4 * std::sin(2 * M_PI * 5010 * t)));
    }
    return samples;
}

Bytes bext_in(const Bytes& file) {
    const std::vector<FileChunk> chunks = list_chunks(file, false);
    const FileChunk* bext = find_chunk(chunks, "bext");
    return bext ? bext->body : Bytes{};
}

double field(const Bytes& body, std::size_t at) {
    return static_cast<int16_t>(body[at] | body[at + 1] << 8) / 100.0;
}

// The bytes of a bext body other than its version and loudness fields.
Bytes outside_the_fields(Bytes body) {
    std::fill(body.begin() + 346, body.begin() + 348, 0);
    std::fill(body.begin() + 412, body.begin() + 422, 0);
    return body;
}

#if QUELVANES_HAVE_LIBEBUR128
struct PeerDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

struct PeerFigures {
    double loudness = 0.0;
    double range = 0.0;
    double true_peak = 0.0;
    double max_momentary = -INFINITY;
    double max_short_term = -INFINITY;
};

// libebur128's figures of a 16-bit stereo file, the momentary and short-term
// loudness taken every 100 ms once their windows are full.
PeerFigures peer_figures(const Bytes& file) {
    const DecodedAudio audio = decode_wav(file);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.bits, 16);
    std::vector<double> interleaved;
    for (double v : audio.samples) interleaved.push_back(v / 32768.0);
    std::unique_ptr<ebur128_state, PeerDeleter> peer(ebur128_init(
        2, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S | EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK));
    PeerFigures figures;
    const std::size_t hop = rate / 10;
    const std::size_t frames = audio.frames();
    for (std::size_t at = 0; at + hop <= frames; at += hop) {
        EXPECT_EQ(ebur128_add_frames_double(peer.get(), interleaved.data() + 2 * at, hop), EBUR128_SUCCESS);
        double value = 0.0;
        if (at + hop >= 4 * hop && ebur128_loudness_momentary(peer.get(), &value) == EBUR128_SUCCESS)
            figures.max_momentary = std::max(figures.max_momentary, value);
        if (at + hop >= 30 * hop && ebur128_loudness_shortterm(peer.get(), &value) == EBUR128_SUCCESS)
            figures.max_short_term = std::max(figures.max_short_term, value);
    }
    const std::size_t rest = frames % hop;
    if (rest > 0) {
        EXPECT_EQ(ebur128_add_frames_double(peer.get(), interleaved.data() + 2 * (frames - rest), rest),
                  EBUR128_SUCCESS);
    }
    double left = 0.0;
    double right = 0.0;
    EXPECT_EQ(ebur128_loudness_global(peer.get(), &figures.loudness), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_loudness_range(peer.get(), &figures.range), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_true_peak(peer.get(), 0, &left), EBUR128_SUCCESS);
    EXPECT_EQ(ebur128_true_peak(peer.get(), 1, &right), EBUR128_SUCCESS);
    figures.true_peak = 20.0 * std::log10(std::max(left, right));
    return figures;
}

// Each row is a sequence of runs on one file; after the last, the bext
// chunk's loudness fields are those of the file's audio as the peer
// measures it, and nothing else of the chunk has changed.
TEST(BextFields, FollowTheWrittenAudioInEveryMode) {
    struct Row {
        const char* name;
        uint16_t version;
        bool after_data;
        std::vector<std::vector<std::string>> runs;
    };
    const Row rows[] = {
        {"undo after a loudness rewrite", 1, false, {{"--loudness", "r128", "-y", "-w"}, {"--undo-gain"}}},
        {"default-mode --force after a loudness rewrite", 1, false,
         {{"--loudness", "r128", "-y", "-w"}, {"-y", "--force"}}},
        {"default mode, version 2", 2, false, {{"-y"}}},
        {"version 3 keeps its version", 3, false, {{"-y", "-w"}}},
        {"after the data, default mode", 2, true, {{"-y"}}},
        {"after the data, raised by a loudness rewrite", 1, true, {{"--loudness", "r128", "-y", "-w"}}},
        {"after the data, undo", 2, true, {{"-y", "-w"}, {"--undo-gain"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const Bytes bext = bext_body(row.version);
        WavBuilder builder;
        builder.channels(2).rate(rate).samples(two_level_tones());
        if (row.after_data)
            builder.chunk_after_data("bext", bext);
        else
            builder.chunk_after_fmt("bext", bext);
        const std::string file = dir.file("take.wav");
        write_file(file, builder.bytes());
        for (std::vector<std::string> args : row.runs) {
            args.push_back(file);
            const RunResult run = run_quelvanes(args);
            ASSERT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(run.err.find("Warning: the loudness fields"), std::string::npos) << run.err;
        }
        const Bytes written = read_file(file);
        const Bytes body = bext_in(written);
        ASSERT_EQ(body.size(), bext.size());
        EXPECT_EQ(outside_the_fields(body), outside_the_fields(bext));
        EXPECT_EQ(body[346] | body[347] << 8, std::max<int>(row.version, 2));
        const PeerFigures peer = peer_figures(written);
        EXPECT_NEAR(field(body, 412), peer.loudness, 0.05);
        EXPECT_NEAR(field(body, 414), peer.range, 0.1);
        EXPECT_NEAR(field(body, 416), peer.true_peak, 0.2);
        EXPECT_NEAR(field(body, 418), peer.max_momentary, 0.05);
        EXPECT_NEAR(field(body, 420), peer.max_short_term, 0.05);
    }
}
#endif

// Fields that the rewrite leaves alone: a version 1 chunk outside -w in the
// loudness modes, and a file the run does not change.
TEST(BextFields, AVersion1ChunkIsRaisedOnlyByWriteInTheLoudnessModes) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-y"},
                                                 std::vector<std::string>{"-y", "-w"},
                                                 std::vector<std::string>{"--loudness", "r128", "-y"},
                                                 std::vector<std::string>{"--loudness", "r128", "-w"}}) {
        SCOPED_TRACE(args.back());
        TempDir dir;
        const Bytes bext = bext_body(1);
        const std::string file = dir.file("take.wav");
        write_file(file, WavBuilder{}.channels(2).rate(rate).chunk_after_fmt("bext", bext).samples(two_level_tones()).bytes());
        std::vector<std::string> run_args = args;
        run_args.push_back(file);
        const RunResult run = run_quelvanes(run_args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(bext_in(read_file(file)), bext);
        EXPECT_EQ(run.err.find("Warning: the loudness fields"), std::string::npos) << run.err;
    }
}

// Standard output gets its header before the audio is measured: the fields
// stay as they were, and one warning line says so.
TEST(BextFields, StandardOutputCannotTakeThemAndSaysSo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-y", "-o"},
                                                 std::vector<std::string>{"--loudness", "r128", "-y", "-w", "-o"}}) {
        SCOPED_TRACE(args.back());
        TempDir dir;
        const Bytes bext = bext_body(2);
        const std::string file = dir.file("take.wav");
        const Bytes original = WavBuilder{}.channels(2).rate(rate).chunk_after_fmt("bext", bext).samples(two_level_tones()).bytes();
        write_file(file, original);
        std::vector<std::string> run_args = args;
        run_args.push_back(file);
        const RunResult run = run_quelvanes(run_args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(bext_in(Bytes(run.out.begin(), run.out.end())), bext);
        EXPECT_EQ(read_file(file), original);
        const std::string warning = "Warning: the loudness fields of the bext chunk of " + file + " were not set";
        const std::size_t first = run.err.find(warning);
        ASSERT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("bext loudness no longer matches"), std::string::npos) << run.err;
    }
}

}  // namespace
