// The loudness fields of a `bext` chunk: where they go, in what unit, and
// that nothing else of the file's header changes as the writer copies it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/wav.h"
#include "input/audio_input.h"
#include "audio/bext_loudness.h"
#include "output/output_file.h"
#include "output/sample_encoder.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

// A bext body of the given size: every byte a pattern, version 1.
Bytes bext_body(std::size_t size) {
    Bytes body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<unsigned char>(i * 7 + 3);
    if (size >= 348) {
        body[346] = 1;
        body[347] = 0;
    }
    return body;
}

// A 16-bit mono WAV file with the chunk after fmt.
WavBuilder file_with(const std::string& id, const Bytes& body) {
    WavBuilder builder;
    builder.chunk_after_fmt(id, body).samples({0.0, 0.1});
    return builder;
}

// The header (up to the data chunk's header) of the file rewritten by the
// writer with the figures, in the same format.
Bytes rewritten_header(const WavBuilder& builder, const BextLoudness& figures) {
    const Bytes file = builder.bytes();
    FileHandle stream = memory_stream(file);
    AudioInfo info;
    info.keep_header = true;
    testing::internal::CaptureStderr();
    const bool opened = open_audio_file(stream.get(), info) != nullptr;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    close_audio_file(info.reader_state);
    OutputDescription description;
    description.format = SampleFormat::wav_signed_16;
    description.channels = 1;
    description.sample_rate = 44100;
    description.frames = 2;
    description.raise_bext_version = true;
    TempDir dir;
    std::optional<OutputFile> out = open_output(dir.file("out.wav"), description, info, stream.get(), 0600);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    // The input's own two samples, so that the sizes stay as they were.
    const std::size_t samples_at = builder.data_offset() + 8;
    EXPECT_EQ(write_samples(*out, std::span<const unsigned char>(file.data() + samples_at, 4), 2), 1);
    // The figures come as the audio is measured, after the header is out.
    out->description.bext_loudness = figures;
    EXPECT_TRUE(close_output(stream.get(), *out, info));
    Bytes header = read_file(dir.file("out.wav"));
    header.resize(builder.data_offset());
    return header;
}

Bytes header_of(const WavBuilder& builder) {
    Bytes header = builder.bytes();
    header.resize(builder.data_offset());
    return header;
}

int16_t field(const Bytes& header, std::size_t body_at, std::size_t offset) {
    return static_cast<int16_t>(header[body_at + offset] | header[body_at + offset + 1] << 8);
}

TEST(BextLoudness, FillsTheVersion2FieldsInHundredths) {
    const WavBuilder builder = file_with("bext", bext_body(602 + 9));
    const Bytes before = header_of(builder);
    const Bytes header = rewritten_header(builder, {-23.004, 7.456, -1.006, -18.2, -20.999});
    ASSERT_EQ(header.size(), before.size());
    std::size_t body_at = 0;
    for (std::size_t i = 0; i + 4 <= header.size(); ++i)
        if (std::string(header.begin() + static_cast<long>(i), header.begin() + static_cast<long>(i) + 4) == "bext")
            body_at = i + 8;
    ASSERT_NE(body_at, 0u);
    EXPECT_EQ(field(header, body_at, 346), 2);
    EXPECT_EQ(field(header, body_at, 412), -2300);
    EXPECT_EQ(field(header, body_at, 414), 746);
    EXPECT_EQ(field(header, body_at, 416), -101);
    EXPECT_EQ(field(header, body_at, 418), -1820);
    EXPECT_EQ(field(header, body_at, 420), -2100);
    for (std::size_t i = 0; i < header.size(); ++i) {
        const bool changed_field = (i >= body_at + 346 && i < body_at + 348) || (i >= body_at + 412 && i < body_at + 422);
        if (!changed_field) {
            EXPECT_EQ(header[i], before[i]) << i;
        }
    }
}

TEST(BextLoudness, FiguresNotKnownOrBeyondTheFieldsRange) {
    Bytes body = bext_body(602);
    patch_bext_body(body.data(), {-INFINITY, 0.0, NAN, -400.0, 400.0});
    EXPECT_EQ(field(body, 0, 412), 0x7FFF);
    EXPECT_EQ(field(body, 0, 414), 0);
    EXPECT_EQ(field(body, 0, 416), 0x7FFF);
    EXPECT_EQ(field(body, 0, 418), -32768);
    EXPECT_EQ(field(body, 0, 420), 32767);
}

TEST(BextLoudness, LeavesHeadersWithoutRoomForThemAlone) {
    for (const WavBuilder& builder : {file_with("bext", bext_body(601)), file_with("LIST", bext_body(602))}) {
        EXPECT_EQ(rewritten_header(builder, {-23.0, 5.0, -1.0, -20.0, -21.0}), header_of(builder));
    }
}

}  // namespace
