/*
 * Checks how audio files are told from others, first by their leading bytes alone and then by
 * path. The byte check gets short literals, among them ones that are too short or nearly right.
 * The path check gets real files built in a temporary folder, which must exist before
 * is_audio_file is asked about them, along with paths that are no regular files.
 */
#include "container/audio_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace {

TEST(ContainerSignature, OnlyTheFourContainerIdsAtTheStartCount) {
    const struct {
        const char* bytes;
        bool audio;
    } cases[] = {
        {"RIFF\x24\0\0\0WAVE", true}, {"RF64", true}, {"BW64", true}, {"FORM", true},
        // Byte for byte: another case, another order, a short start are not them.
        {"riff", false}, {"RIFX", false}, {"FFIR", false}, {"RIF", false}, {"", false},
        {"\xFF\xD8\xFF\xE0", false}, {"ID3\x04", false}, {" RIFF", false},
    };
    for (const auto& c : cases) {
        const std::string text(c.bytes);
        SCOPED_TRACE(text);
        const Bytes bytes(text.begin(), text.end());
        EXPECT_EQ(begins_as_audio_container(bytes), c.audio);
    }
}

TEST(AudioFile, IsAWavOrAiffThatTheReadersKnow) {
    TempDir dir;
    write_file(dir.file("a.wav"), WavBuilder{}.samples(noise(0.1, 100)).bytes());
    write_file(dir.file("a.aiff"), AiffBuilder{}.samples(noise(0.1, 100)).bytes());
    write_file(dir.file("b.rf64"), WavBuilder{}.rf64().samples(noise(0.1, 100)).bytes());
    // This begins with a valid container id, so it is refused only if the check by path looks
    // further than the first four bytes.
    write_file(dir.file("notes.txt"), ascii("RIFF but no wave\n"));
    // Opening a pipe that has no writer blocks a reader, so a check that opened it plainly would
    // hang here.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);

    EXPECT_TRUE(is_audio_file(dir.file("a.wav")));
    EXPECT_TRUE(is_audio_file(dir.file("a.aiff")));
    EXPECT_TRUE(is_audio_file(dir.file("b.rf64")));
    EXPECT_FALSE(is_audio_file(dir.file("notes.txt")));
    EXPECT_FALSE(is_audio_file(dir.file("missing.wav")));
    // Never read, so never waited on.
    EXPECT_FALSE(is_audio_file(dir.file("pipe")));
    EXPECT_FALSE(is_audio_file(dir.path()));
}

}  // namespace
