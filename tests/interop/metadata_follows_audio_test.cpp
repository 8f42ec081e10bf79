// Metadata that describes the audio follows a rewrite, as other tools read
// it: PEAK chunks hold the peaks of the samples written, a levl envelope is
// the one a peer computes from them, ReplayGain tags in ID3 lose the gain
// applied and get it back with an undo, and a change of container carries
// the text both containers have a place for and refuses to lose the rest.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// ---- PEAK

struct ChannelPeakFound {
    double value = 0.0;
    // Counted in frames, not in interleaved samples, as the PEAK chunk and sndfile-info count it.
    uint64_t position = 0;
};

// Each channel's largest magnitude (full scale 1.0) and its first frame.
std::vector<ChannelPeakFound> peaks_of(const DecodedAudio& audio) {
    // There is one entry per channel, and the size of this vector serves as the channel count
    // below, so a decoded file with samples must have at least one channel.
    std::vector<ChannelPeakFound> peaks(static_cast<size_t>(audio.channels));
    // Integer samples are scaled by 2^(bits-1): at 16 bits that is 32768, so a sample of -32768
    // has the magnitude 1.0 and 32767 stays just below it.
    const double full_scale = audio.is_float ? 1.0 : std::ldexp(1.0, audio.bits - 1);
    for (size_t i = 0; i < audio.samples.size(); ++i) {
        ChannelPeakFound& peak = peaks[i % peaks.size()];
        const double magnitude = std::fabs(audio.samples[i]) / full_scale;
        // The strict comparison keeps the first of several equal peaks, and leaves a silent
        // channel at value 0, position 0.
        if (magnitude > peak.value) {
            peak.value = magnitude;
            // The samples are interleaved: in stereo, index 7 belongs to channel 1 (7 % 2) and
            // frame 3 (7 / 2).
            peak.position = i / peaks.size();
        }
    }
    return peaks;
}

// The peaks python3-soundfile reads from the file (libsndfile's decoding),
// when a python on the path, or the system's, has it; empty otherwise.
std::vector<double> soundfile_peaks(const std::string& path) {
    std::string python;
    // The python on the path comes first, then the system's, since a virtual environment may hide
    // the soundfile module. The import decides: an interpreter without the module is passed over.
    for (const char* candidate : {"python3", "/usr/bin/python3"})
        if (python.empty() && (candidate[0] == '/' || command_available(candidate)) &&
            run_command({candidate, "-c", "import soundfile"}).exit_status == 0)
            python = candidate;
    if (python.empty()) return {};
    const RunResult read = run_command(
        {python, "-c",
         "import sys, soundfile\n"
         "d, _ = soundfile.read(sys.argv[1], always_2d=True)\n"
         "print(' '.join('%.9f' % abs(d[:, c]).max() for c in range(d.shape[1])))\n",
         path});
    // A failed read gives the same empty result as a missing module, and the caller then leaves
    // out this comparison.
    if (read.exit_status != 0) return {};
    std::istringstream words(read.out);
    std::vector<double> peaks;
    for (double value = 0.0; words >> value;) peaks.push_back(value);
    return peaks;
}

// The PEAK chunk as libsndfile's sndfile-info lists it: per channel its
// position and value (six digits). Empty without the tool.
std::vector<ChannelPeakFound> listed_peaks(const std::string& path) {
    if (!command_available("sndfile-info")) return {};
    const RunResult info = run_command({"sndfile-info", path});
    std::istringstream lines(info.out);
    std::vector<ChannelPeakFound> peaks;
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        // Lines are skipped up to the table header, the first one with both "Position" and
        // "Value"; the rows of the channels follow it.
        if (!in_table) {
            in_table = line.find("Position") != std::string::npos && line.find("Value") != std::string::npos;
            continue;
        }
        std::istringstream words(line);
        size_t channel = 0;
        ChannelPeakFound peak;
        // The table ends at the first line that is not three numbers or whose channel is not the
        // next one in order, so the index in the result is the channel number.
        if (!(words >> channel >> peak.position >> peak.value) || channel != peaks.size()) break;
        peaks.push_back(peak);
    }
    return peaks;
}

struct PeakCase {
    const char* name;
    bool from_libsndfile;           // else a hand-made file with a stale PEAK after the data
    // The path of the file is added after these, as the last argument.
    std::vector<std::string> options;
};

// GoogleTest prints the parameter of a failed test with this operator; the name is easier to read
// than a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const PeakCase& c) { return out << c.name; }

const PeakCase peak_cases[] = {
    {"libsndfile_float", true, {"-y"}},
    {"libsndfile_float_to_16_bit", true, {"-y", "-b", "2"}},
    {"libsndfile_float_with_the_limiter", true, {"-y", "-t", "-g", "12"}},
    {"stale_peak_after_24_bit_data", false, {"-y", "-w"}},
};

class PeakChunkRewrite : public testing::TestWithParam<PeakCase> {};

// The test compares the rewritten PEAK chunk with peaks computed from the decoded samples of the
// same file, then with two readers based on libsndfile where they are installed. The peaks thus
// have to match the samples as stored, after gain, limiter and conversion, and not those before
// the conversion.
TEST_P(PeakChunkRewrite, HoldsThePeaksOfTheWrittenSamples) {
    const PeakCase& c = GetParam();
    if (c.from_libsndfile) SKIP_WITHOUT_TOOL("sndfile-convert");
    TempDir dir;
    const std::string path = dir.file("take.wav");
    if (c.from_libsndfile) {
        const std::string source = dir.file("source.wav");
        write_file(source, WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 44100, 0.05)).bytes());
        const RunResult made = run_command({"sndfile-convert", "-float32", source, path});
        ASSERT_EQ(made.exit_status, 0) << made.err;
        // Without this check a source that has no PEAK chunk would make the test say nothing about
        // updating one.
        ASSERT_NE(find_chunk(list_chunks(read_file(path), false), "PEAK"), nullptr) << "libsndfile wrote no PEAK";
    } else {
        Bytes stale;
        // The four words are version 1, time stamp 12345, the value 0.05 and position 7 for the
        // single channel. The old time stamp shows below whether the chunk was made again.
        for (uint32_t v : {1u, 12345u, 0x3D4CCCCDu /* 0.05f */, 7u}) put_le32(stale, v);
        write_file(path, WavBuilder{}.bits(24).int_samples(music_like_samples(24, 1, 44100, 44100, 0.05))
                             .chunk_after_data("PEAK", stale).bytes());
    }
    // Taken before the run, so that the chunk's time stamp can be held between this moment and the
    // time of the check.
    const auto started = static_cast<uint32_t>(std::time(nullptr));
    std::vector<std::string> args = c.options;
    args.push_back(path);
    const RunResult run = run_quelvanes(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;

    const Bytes file = read_file(path);
    const DecodedAudio audio = decode_wav(file);
    ASSERT_GT(audio.channels, 0);
    const std::vector<FileChunk> chunks = list_chunks(file, false);
    const FileChunk* peak = find_chunk(chunks, "PEAK");
    ASSERT_NE(peak, nullptr);
    // Version and time stamp take 8 bytes, and each channel adds 8 more, a 32-bit float and a
    // 32-bit position: 16 bytes for mono, 24 for stereo.
    ASSERT_EQ(peak->body.size(), 8u + 8u * static_cast<size_t>(audio.channels));
    EXPECT_EQ(get_le32(peak->body, 0), 1u);
    EXPECT_GE(get_le32(peak->body, 4), started);
    EXPECT_LE(get_le32(peak->body, 4), static_cast<uint32_t>(std::time(nullptr)));
    const std::vector<ChannelPeakFound> expected = peaks_of(audio);
    const std::vector<double> peer = soundfile_peaks(path);
    const std::vector<ChannelPeakFound> listed = listed_peaks(path);
    // An empty list is a failure only if the tool is there; without it the list is empty as well,
    // and the comparisons per channel are skipped.
    if (command_available("sndfile-info")) {
        EXPECT_EQ(listed.size(), expected.size()) << "sndfile-info lists no PEAK";
    }
    for (size_t ch = 0; ch < expected.size(); ++ch) {
        SCOPED_TRACE(ch);
        // The value of channel ch is at 8 + 8 * ch and its position 4 bytes later, so channel 1
        // has them at 16 and 20.
        const float value = std::bit_cast<float>(get_le32(peak->body, 8 + 8 * ch));
        // No tolerance is needed: the chunk has to hold the float nearest to the peak computed in
        // double precision.
        EXPECT_EQ(value, static_cast<float>(expected[ch].value));
        EXPECT_EQ(get_le32(peak->body, 12 + 8 * ch), expected[ch].position);
        if (!peer.empty()) {
            EXPECT_NEAR(value, peer[ch], 1e-6) << "python3-soundfile";
        }
        if (ch < listed.size()) {
            EXPECT_EQ(listed[ch].position, expected[ch].position) << "sndfile-info";
            // The tool prints the value with six digits, so the tolerance is relative to the
            // value.
            EXPECT_NEAR(listed[ch].value, expected[ch].value, 5e-6 * expected[ch].value) << "sndfile-info";
        }
    }
    EXPECT_TRUE(contains(run.err, "Applying Gain of")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Rewrites, PeakChunkRewrite, testing::ValuesIn(peak_cases),
                         [](const testing::TestParamInfo<PeakCase>& info) { return info.param.name; });

// A float file written as AIFF: its PEAK chunk, made again in the AIFF's
// byte order, holds the peaks of the 16-bit samples written.
TEST(PeakChunkAcrossContainers, FollowsTheSamplesIntoAiff) {
    SKIP_WITHOUT_TOOL("sndfile-convert");
    TempDir dir;
    const std::string source = dir.file("source.wav");
    const std::string path = dir.file("take.wav");
    write_file(source, WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 44100, 0.05)).bytes());
    ASSERT_EQ(run_command({"sndfile-convert", "-float32", source, path}).exit_status, 0);
    // -b 6 changes the container but not the path: take.wav holds AIFF after this run, so it is
    // decoded and walked as AIFF from here on.
    const RunResult run = run_quelvanes({"-y", "-b", "6", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Bytes file = read_file(path);
    const DecodedAudio audio = decode_aiff(file);
    ASSERT_EQ(audio.channels, 2);
    const std::vector<FileChunk> chunks = list_chunks(file, true);
    const FileChunk* peak = find_chunk(chunks, "PEAK");
    ASSERT_NE(peak, nullptr);
    // The layout is that of the WAV chunk, 8 bytes and then 8 for each of the two channels, with
    // every field big-endian.
    ASSERT_EQ(peak->body.size(), 24u);
    EXPECT_EQ(get_be32(peak->body, 0), 1u);
    const std::vector<ChannelPeakFound> expected = peaks_of(audio);
    for (size_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(std::bit_cast<float>(get_be32(peak->body, 8 + 8 * ch)), static_cast<float>(expected[ch].value));
        EXPECT_EQ(get_be32(peak->body, 12 + 8 * ch), expected[ch].position);
    }
}

// Standard output gets its header once, before the samples: a PEAK chunk
// there keeps its old figures, and a warning says so.
TEST(PeakChunkOnStandardOutput, IsToldOfAsNoLongerMatching) {
    TempDir dir;
    const std::string path = dir.file("take.wav");
    Bytes stale;
    for (uint32_t v : {1u, 12345u, 0x3D4CCCCDu, 7u}) put_le32(stale, v);
    write_file(path, WavBuilder{}.int_samples(music_like_samples(16, 1, 44100, 44100, 0.05))
                         .chunk_after_fmt("PEAK", stale).bytes());
    // With -o the rewritten file arrives on standard output, so the chunks are read from run.out
    // and not from the path.
    const RunResult run = run_quelvanes({"-y", "-o", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "Warning: " + path + ": its PEAK no longer matches the rewritten audio.\n"))
        << run.err;
    const Bytes out(run.out.begin(), run.out.end());
    const std::vector<FileChunk> chunks = list_chunks(out, false);
    const FileChunk* peak = find_chunk(chunks, "PEAK");
    ASSERT_NE(peak, nullptr);
    // The whole body is compared, so the old time stamp has to survive along with the old peak and
    // position.
    EXPECT_TRUE(peak->body == stale);
}

// ---- levl

struct EnvelopeCase {
    const char* name;
    int block_size;
    int format;
    // With 2, a block has a positive and a negative point; with 1, only the larger magnitude of
    // the two.
    int points_per_value;
    int channels;
};

// ffmpeg serves twice: it writes the input with a levl chunk, and after the rewrite it computes a
// reference envelope from the rewritten audio. The program's chunk has to agree with the reference
// and differ from the one it started with.
TEST(PeakEnvelope, IsTheOnePeerComputesFromTheWrittenSamples) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    const EnvelopeCase cases[] = {
        {"16-bit points, both signs, blocks of 100", 100, 2, 2, 2},
        {"8-bit points, the larger, blocks of 256", 256, 1, 1, 1},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // 48037 frames make 480 blocks of 100 and a last one of 37, or 187 blocks of 256 and a
        // last one of 165.
        const std::string source = dir.file("source.wav");
        // Frames not a whole number of blocks: the last block is short.
        write_file(source, WavBuilder{}.channels(c.channels)
                               .int_samples(music_like_samples(16, c.channels, 48000, 48000 + 37, 0.1)).bytes());
        const auto peak_options = [&](const std::string& in, const std::string& out) {
            return std::vector<std::string>{"-i", in, "-c:a", "pcm_s16le", "-write_peak", "on",
                                            "-peak_block_size", std::to_string(c.block_size),
                                            "-peak_format", std::to_string(c.format),
                                            "-peak_ppv", std::to_string(c.points_per_value), out};
        };
        const std::string path = dir.file("bwf.wav");
        const RunResult made = run_ffmpeg(peak_options(source, path));
        ASSERT_EQ(made.exit_status, 0) << made.err;
        const std::vector<FileChunk> chunks_before = list_chunks(read_file(path), false);
        const FileChunk* before = find_chunk(chunks_before, "levl");
        ASSERT_NE(before, nullptr) << "ffmpeg wrote no levl chunk";

        const RunResult run = run_quelvanes({"-y", "-w", path});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Bytes file = read_file(path);
        const std::vector<FileChunk> chunks_after = list_chunks(file, false);
        const FileChunk* after = find_chunk(chunks_after, "levl");
        ASSERT_NE(after, nullptr);

        // The peer's envelope of the rewritten audio, with the same parameters.
        const std::string reference = dir.file("reference.wav");
        // The input here is the rewritten file, and the options are those that made the first
        // envelope; with other parameters the two chunks could not be compared byte for byte.
        const RunResult peer = run_ffmpeg(peak_options(path, reference));
        ASSERT_EQ(peer.exit_status, 0) << peer.err;
        const std::vector<FileChunk> chunks_expected = list_chunks(read_file(reference), false);
        const FileChunk* expected = find_chunk(chunks_expected, "levl");
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(after->body.size(), expected->body.size());
        // These are the six fields from 0 to 20. The position of the loudest sample, at 24, is
        // checked against the decoded audio further down, and the time stamp is left out because
        // it depends on when each file was written.
        for (size_t field = 0; field < 24; field += 4)   // version, format, points, block, channels, blocks
            EXPECT_EQ(get_le32(after->body, field), get_le32(expected->body, field)) << "field at " << field;
        // The offset to the points counts from the start of the chunk, including its 8 bytes of id
        // and size. The body here begins after those, so the points start at 128 - 8 = 120.
        EXPECT_EQ(get_le32(after->body, 28), 128u);
        EXPECT_TRUE(Bytes(after->body.begin() + 120, after->body.end()) ==
                    Bytes(expected->body.begin() + 120, expected->body.end()))
            << "the envelope points differ from the peer's";
        // The gain changes the points, so an envelope equal to the old one would mean that it had
        // only been copied.
        EXPECT_FALSE(Bytes(after->body.begin() + 120, after->body.end()) ==
                     Bytes(before->body.begin() + 120, before->body.end()))
            << "the envelope was not made again";
        // The peak of peaks is the frame of the loudest sample.
        const DecodedAudio audio = decode_wav(file);
        // The strict comparison finds the first of equally loud samples over both signs and all
        // channels; dividing its index by the channel count then gives the frame.
        uint64_t loudest = 0;
        for (size_t i = 0; i < audio.samples.size(); ++i)
            if (std::fabs(audio.samples[i]) > std::fabs(audio.samples[loudest])) loudest = i;
        EXPECT_EQ(get_le32(after->body, 24), loudest / static_cast<size_t>(c.channels));
    }
}

// ---- ReplayGain and R128 tags

void put_sync_safe(Bytes& b, uint32_t v) {
    // ID3v2.4 sizes carry seven bits per byte with the top bit clear, the highest bits first: 200
    // becomes 0, 0, 1, 72. Four such bytes hold values below 2^28.
    for (int shift : {21, 14, 7, 0}) b.push_back(static_cast<unsigned char>((v >> shift) & 0x7F));
}

// An ID3v2.4 tag with a title and TXXX frames (Latin-1, as tag scanners
// write them), and some padding.
Bytes id3_with(const std::vector<std::pair<std::string, std::string>>& tags) {
    // The frames are gathered first because the tag header in front of them states their total
    // size.
    Bytes frames;
    const auto frame = [&](const std::string& id, const Bytes& body) {
        frames.insert(frames.end(), id.begin(), id.end());
        put_sync_safe(frames, static_cast<uint32_t>(body.size()));
        // The two flag bytes, which stand between a frame's size and its body.
        frames.insert(frames.end(), {0, 0});
        frames.insert(frames.end(), body.begin(), body.end());
    };
    frame("TIT2", Bytes{0, 'T', 'a', 'k', 'e'});
    for (const auto& [name, value] : tags) {
        // A TXXX body is the encoding byte 0 for Latin-1, the name, a zero that ends it, and the
        // value without a terminator. For "REPLAYGAIN_TRACK_GAIN" and "-3.20 dB" that makes 1 + 21
        // + 1 + 8 = 31 bytes.
        Bytes body{0};
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
        frame("TXXX", body);
    }
    Bytes tag{'I', 'D', '3', 4, 0, 0};
    // The size covers the frames and the 32 bytes of padding, but not the 10-byte tag header
    // itself.
    put_sync_safe(tag, static_cast<uint32_t>(frames.size() + 32));
    tag.insert(tag.end(), frames.begin(), frames.end());
    tag.insert(tag.end(), 32, 0);
    return tag;
}

// Reads the tags as ffprobe prints them, one "TAG:name=value" line each. If the probe fails the
// map is just empty, and looking up an absent name with [] gives "", so the comparisons in the
// callers are what reveals a missing tag.
std::map<std::string, std::string> probed_tags(const std::string& path) {
    const RunResult probe = run_command({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                                         "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> tags;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        // The first equals sign splits the line, so a value may contain others. In
        // "TAG:title=Take" it is at 9, and the name is the 9 - 4 = 5 characters from index 4.
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos)
            tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
    return tags;
}

// Stops at the first character that does not belong to the number, so "-3.20 dB" gives -3.2; an
// empty text gives 0.
double leading_number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The number follows the 17 characters of the label. NAN for a missing line makes every later
// comparison with the gain fail.
double applied_gain(const std::string& err) {
    const size_t at = err.find("Applying Gain of ");
    return at == std::string::npos ? NAN : leading_number(err.substr(at + 17));
}

struct TagCase {
    const char* name;
    bool aiff;
};

// The audio gets louder by the gain, so the gain tags must fall by as many dB and the peak tags
// rise by the matching factor. In the WAV case an undo must then bring the starting values back.
TEST(GainTags, Id3TagsFollowTheGainAndTheUndo) {
    SKIP_WITHOUT_TOOL("ffprobe");
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"REPLAYGAIN_TRACK_GAIN", "-3.20 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.250000"},
        {"REPLAYGAIN_ALBUM_GAIN", "-2.75 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.300000"},
        {"R128_TRACK_GAIN", "-1280"},          {"R128_ALBUM_GAIN", "-1024"}};
    for (const TagCase& c : {TagCase{"WAV, id3 chunk after the data", false}, TagCase{"AIFF, ID3 chunk", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.aiff ? "take.aif" : "take.wav");
        const std::vector<int32_t> samples = music_like_samples(16, 2, 44100, 44100, 0.1);
        // The same tag goes into both containers, but the chunk id is spelled "ID3 " in AIFF and
        // "id3 " in WAV.
        write_file(path, c.aiff ? AiffBuilder{}.channels(2).int_samples(samples).chunk_after_ssnd("ID3 ", id3_with(tags)).bytes()
                                : WavBuilder{}.channels(2).int_samples(samples).chunk_after_data("id3 ", id3_with(tags)).bytes());
        std::map<std::string, std::string> before = probed_tags(path);
        ASSERT_EQ(before["REPLAYGAIN_TRACK_GAIN"], "-3.20 dB") << "ffprobe does not read the hand-made tag";

        const RunResult run = run_quelvanes({"-y", "-w", path});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // The WAV gain chunk holds the scale exactly; AIFF has only the console's two decimals.
        const std::optional<double> scale = c.aiff ? std::nullopt : decode_wav(read_file(path)).gain;
        // A scale factor of 2 corresponds to about 6.02 dB.
        const double gain = scale ? 20.0 * std::log10(*scale) : applied_gain(run.err);
        // Rounding the tag to two decimals may cost 0.005 dB. For AIFF the gain read from the
        // console is rounded in the same way, which doubles the error; the last 0.0001 is slack.
        const double tolerance = scale ? 0.0051 : 0.0101;
        // Makes sure that the gain is far larger than the tolerance, so that tags left as they
        // were cannot pass the checks below.
        ASSERT_GT(gain, 1.0) << run.err;
        std::map<std::string, std::string> after = probed_tags(path);
        EXPECT_NEAR(leading_number(after["REPLAYGAIN_TRACK_GAIN"]), -3.20 - gain, tolerance);
        EXPECT_NEAR(leading_number(after["REPLAYGAIN_ALBUM_GAIN"]), -2.75 - gain, tolerance);
        EXPECT_NE(after["REPLAYGAIN_TRACK_GAIN"].find(" dB"), std::string::npos);
        const double factor = std::pow(10.0, gain / 20.0);
        // An error of 1 dB changes a factor by about 1/8.7 of its value, so dividing the dB
        // tolerance by 8 gives a slightly wider relative one. The 1e-6 covers the rounding to six
        // decimals.
        EXPECT_NEAR(leading_number(after["REPLAYGAIN_TRACK_PEAK"]), 0.25 * factor, 0.25 * factor * tolerance / 8.0 + 1e-6);
        EXPECT_NEAR(leading_number(after["REPLAYGAIN_ALBUM_PEAK"]), 0.30 * factor, 0.30 * factor * tolerance / 8.0 + 1e-6);
        // R128 tags count in steps of 1/256 dB as whole numbers: a gain of 6 dB takes -1280 to
        // -1280 - 1536 = -2816. The 0.5 allows for rounding to an integer.
        EXPECT_NEAR(leading_number(after["R128_TRACK_GAIN"]), -1280 - 256.0 * gain, 256.0 * tolerance + 0.5);
        EXPECT_NEAR(leading_number(after["R128_ALBUM_GAIN"]), -1024 - 256.0 * gain, 256.0 * tolerance + 0.5);
        EXPECT_EQ(after["title"], "Take");
        // The undo is tried on the WAV case only, where -w has recorded the scale in a gain chunk.
        if (c.aiff) continue;

        const RunResult undo = run_quelvanes({"--undo-gain", path});
        ASSERT_EQ(undo.exit_status, 0) << undo.err;
        std::map<std::string, std::string> undone = probed_tags(path);
        // The tag has been rounded to two decimals twice by now, after the gain and after the
        // undo, hence 0.01 dB.
        EXPECT_NEAR(leading_number(undone["REPLAYGAIN_TRACK_GAIN"]), -3.20, 0.01);
        EXPECT_NEAR(leading_number(undone["REPLAYGAIN_ALBUM_GAIN"]), -2.75, 0.01);
        EXPECT_NEAR(leading_number(undone["REPLAYGAIN_TRACK_PEAK"]), 0.25, 0.25 * 0.01 / 8.0);
        EXPECT_NEAR(leading_number(undone["R128_TRACK_GAIN"]), -1280, 256.0 * 0.01);
    }
}

// ---- A change of container

TEST(ContainerChange, TextMapsFromWavToAiffAndBack) {
    SKIP_WITHOUT_TOOL("ffprobe");
    SKIP_WITHOUT_TOOL("sox");
    TempDir dir;
    const std::string path = dir.file("take.wav");
    const RunResult made = run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1:f=440", "-ac", "2", "-af", "volume=0.2",
                                       "-metadata", "title=Night Take", "-metadata", "artist=The Quartet",
                                       "-metadata", "comment=Room two", "-metadata", "copyright=2026 Someone",
                                       "-c:a", "pcm_s16le", path});
    ASSERT_EQ(made.exit_status, 0) << made.err;

    const RunResult to_aiff = run_quelvanes({"-y", "-b", "6", path});
    ASSERT_EQ(to_aiff.exit_status, 0) << to_aiff.err;
    // The first byte tells the containers apart, 'F' of FORM for AIFF and 'R' of RIFF for WAV; the
    // name keeps its .wav ending throughout.
    ASSERT_EQ(read_file(path)[0], 'F') << "not AIFF";
    std::map<std::string, std::string> tags = probed_tags(path);
    EXPECT_EQ(tags["title"], "Night Take");
    EXPECT_EQ(tags["author"], "The Quartet");   // ffmpeg's name for AUTH
    EXPECT_EQ(tags["comment"], "Room two");
    EXPECT_EQ(tags["copyright"], "2026 Someone");
    // sox reads the annotation as the file's comment.
    EXPECT_EQ(run_command({"sox", "--i", "-a", path}).out, "Room two\n");

    const RunResult to_wav = run_quelvanes({"-y", "-b", "2", path});
    ASSERT_EQ(to_wav.exit_status, 0) << to_wav.err;
    ASSERT_EQ(read_file(path)[0], 'R') << "not WAV";
    tags = probed_tags(path);
    EXPECT_EQ(tags["title"], "Night Take");
    // What ffprobe called author in the AIFF has to be the artist again, so the name chunk of one
    // container maps back to the right entry of the other.
    EXPECT_EQ(tags["artist"], "The Quartet");
    EXPECT_EQ(tags["comment"], "Room two");
    EXPECT_EQ(tags["copyright"], "2026 Someone");
}

TEST(ContainerChange, SoxCommentOfAnAiffBecomesTheWavComment) {
    SKIP_WITHOUT_TOOL("ffprobe");
    SKIP_WITHOUT_TOOL("sox");
    TempDir dir;
    const std::string path = dir.file("take.aiff");
    ASSERT_EQ(run_command({"sox", "-n", "-r", "44100", "-b", "16", path, "synth", "1", "sine", "300", "vol", "0.2"})
                  .exit_status, 0);
    // sox prints the comment with a newline after it, which is why one is added to the tag in the
    // comparison below.
    const std::string comment = run_command({"sox", "--i", "-a", path}).out;
    ASSERT_FALSE(comment.empty()) << "sox wrote no comment";
    const RunResult run = run_quelvanes({"-y", "-b", "3", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(probed_tags(path)["comment"] + "\n", comment);
}

TEST(ContainerChange, ChunksWithoutAPlaceRefuseTheAlbumUnlessDropped) {
    SKIP_WITHOUT_TOOL("ffprobe");
    TempDir dir;
    const std::string path = dir.file("take.wav");
    const std::string other = dir.file("other.wav");
    Bytes bext(602, 0);
    // One byte of the description is set, so the chunk is not blank; the 602 bytes are its fixed
    // part, without a coding history.
    bext[0] = 'S';
    const std::vector<int32_t> samples = music_like_samples(16, 1, 44100, 44100, 0.1);
    const Bytes original = WavBuilder{}.int_samples(samples).chunk_before_fmt("bext", bext).bytes();
    const Bytes plain = WavBuilder{}.int_samples(samples).bytes();
    write_file(path, original);
    write_file(other, plain);

    // The file without a bext chunk comes first, so a program that checked each file only when its
    // turn came would have rewritten it before refusing the second. Both files must still have
    // their original bytes.
    const RunResult refused = run_quelvanes({"-y", "-b", "6", other, path});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.err, " Not rewriting " + path +
                                          ": -b 6 would drop its bext chunk(s); add --drop-metadata to rewrite "
                                          "it without them.\n"))
        << refused.err;
    EXPECT_TRUE(read_file(path) == original);
    EXPECT_TRUE(read_file(other) == plain) << "the album was rewritten in part";

    const RunResult dropped = run_quelvanes({"-y", "-b", "6", "--drop-metadata", other, path});
    ASSERT_EQ(dropped.exit_status, 0) << dropped.err;
    // Only the file that loses a chunk may be warned about; a second warning would mean that the
    // plain one was reported too.
    size_t warnings = 0;
    for (size_t at = dropped.err.find("Warning: "); at != std::string::npos; at = dropped.err.find("Warning: ", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << dropped.err;
    EXPECT_TRUE(contains(dropped.err, "Warning: " + path + " was rewritten without its bext chunk(s)")) << dropped.err;
    const Bytes aiff = read_file(path);
    const DecodedAudio audio = decode_aiff(aiff);
    EXPECT_EQ(audio.frames(), 44100u);
    for (const FileChunk& chunk : list_chunks(aiff, true)) EXPECT_NE(chunk.id, "bext");
    // A peer has to recognise the result as big-endian 16-bit audio, not just the test's own
    // decoder.
    const RunResult probe = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                         "default=noprint_wrappers=1", path});
    EXPECT_EQ(probe.out, "codec_name=pcm_s16be\n") << probe.err;
}

// ---- What no longer matches, and the report

TEST(StaleLoudness, AxmlLoudnessIsToldOfAndTheReportListsWhatChanged) {
    TempDir dir;
    const std::string path = dir.file("take.wav");
    const std::string report = dir.file("run.jsonl");
    const std::string axml = "<ebuCoreMain><audioFormatExtended><loudnessMetadata><integratedLoudness>-23.0"
                             "</integratedLoudness></loudnessMetadata></audioFormatExtended></ebuCoreMain>";
    Bytes stale_peak;
    for (uint32_t v : {1u, 12345u, 0x3D4CCCCDu, 7u}) put_le32(stale_peak, v);
    write_file(path, WavBuilder{}.int_samples(music_like_samples(16, 1, 44100, 44100, 0.1))
                         .chunk_after_fmt("PEAK", stale_peak)
                         .chunk_after_data("axml", Bytes(axml.begin(), axml.end()))
                         .chunk_after_data("id3 ", id3_with({{"REPLAYGAIN_TRACK_GAIN", "-3.20 dB"}}))
                         .bytes());
    const RunResult run = run_quelvanes({"-y", "--report", report, path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "Warning: " + path + ": its axml loudnessMetadata no longer matches the "
                                                       "rewritten audio.\n"))
        << run.err;
    // If the first and the last occurrence are at the same place there is no second warning; the
    // check above has already required the one about axml.
    EXPECT_EQ(run.err.find("Warning: "), run.err.rfind("Warning: ")) << "one warning line: " << run.err;
    const std::vector<FileChunk> chunks = list_chunks(read_file(path), false);
    const FileChunk* kept = find_chunk(chunks, "axml");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(kept->body.begin(), kept->body.end()), axml);

    const Bytes lines = read_file(report);
    std::istringstream text(std::string(lines.begin(), lines.end()));
    // Records of other types are passed over in the loop, so this flag is needed to fail a report
    // that has no line for the file.
    bool file_line = false;
    for (std::string line; std::getline(text, line);) {
        const std::optional<JsonValue> object = parse_json(line);
        ASSERT_TRUE(object) << line;
        if ((*object)["type"].string != "file") continue;
        file_line = true;
        // The order of the names is part of what is compared: the PEAK chunk first, then the ID3
        // tag with its field name.
        EXPECT_EQ((*object)["metadata_updated"].string, "PEAK, ID3 REPLAYGAIN_TRACK_GAIN") << line;
        EXPECT_EQ((*object)["metadata_stale"].string, "axml loudnessMetadata") << line;
        EXPECT_TRUE((*object)["metadata_dropped"].is_null()) << line;
    }
    EXPECT_TRUE(file_line);
}

}  // namespace
