// Text metadata mapped between LIST INFO and the AIFF text chunks, both
// ways, and the gain tags such text carries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "container/chunk_places.h"
#include "container/text_metadata.h"
#include "support/audio_fixtures.h"

namespace {

void put_le32(Bytes& into, uint32_t v) {
    for (int i = 0; i < 4; ++i) into.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The size counts the text and its closing zero, but not the pad byte that brings the item to an
// even length. "Take one" has size 9 and is padded; "odd" has size 4 and is not.
void put_item(Bytes& into, const char* id, const std::string& text) {
    into.insert(into.end(), id, id + 4);
    put_le32(into, static_cast<uint32_t>(text.size() + 1));
    into.insert(into.end(), text.begin(), text.end());
    into.push_back(0);
    if ((text.size() + 1) & 1u) into.push_back(0);
}

// Gives the body of a LIST chunk from the INFO type on, without the chunk's own id and size.
Bytes info_list(const std::vector<std::pair<const char*, std::string>>& items) {
    Bytes body = {'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : items) put_item(body, id, text);
    return body;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TextMetadata, InfoItemsMapToAiffChunksAndBack) {
    const Bytes list = info_list({{"INAM", "Take one"}, {"IART", "The Band"}, {"ICMT", "odd"},
                                  {"ICOP", "2026 Someone"}, {"ISFT", "writer 1.0"}, {"ICRD", "2026"}});
    const std::optional<InfoText> info = read_info_list(list);
    ASSERT_TRUE(info);
    // ISFT names the program that wrote the file; ICRD has no place in AIFF.
    EXPECT_EQ(info->without_place, (std::vector<std::string>{"ICRD"}));

    const std::vector<MadeChunk> chunks = make_aiff_text_chunks(info->items);
    // The loop below reads four chunks by index, so a different count has to end the test here.
    ASSERT_EQ(chunks.size(), 4u);
    const char* ids[] = {"NAME", "AUTH", "ANNO", "(c) "};
    const char* texts[] = {"Take one", "The Band", "odd", "2026 Someone"};
    std::vector<TextItem> back;
    for (std::size_t i = 0; i < 4; ++i) {
        // The id is taken by its length of four, which needs no closing zero after it.
        EXPECT_EQ(std::string(chunks[i].id.data(), 4), ids[i]);
        // AIFF text goes by the size of its chunk, so the body is the bare text without the zero
        // that closes an INFO item.
        EXPECT_EQ(chunks[i].body, bytes_of(texts[i]));
        const std::vector<TextItem> read = read_aiff_text(chunks[i].id.data(), chunks[i].body);
        back.insert(back.end(), read.begin(), read.end());
    }
    // The way back gives the four items in their first order. ISFT and ICRD were dropped on the
    // way out and cannot return.
    EXPECT_EQ(make_info_list(back), info_list({{"INAM", "Take one"}, {"IART", "The Band"}, {"ICMT", "odd"},
                                               {"ICOP", "2026 Someone"}}));
}

TEST(TextMetadata, CommentsOfComtAndAnnoBecomeOneIcmt) {
    // COMT: two comments with time stamps and markers, the first odd-sized.
    Bytes comt = {0, 2};
    for (const std::string& text : {std::string("Processed by a tool"), std::string("second")}) {
        // Ahead of each text stand a time stamp of four bytes, a marker id of two and the text
        // length of two.
        comt.insert(comt.end(), {0, 0, 0, 1, 0, 0, 0, static_cast<unsigned char>(text.size())});
        comt.insert(comt.end(), text.begin(), text.end());
        // The pad byte is not part of the stated length. The first text has 19 characters, so a
        // reader that did not skip the pad would start the second comment one byte early.
        if (text.size() & 1u) comt.push_back(0);
    }
    std::vector<TextItem> items = read_aiff_text("COMT", comt);
    const std::vector<TextItem> anno = read_aiff_text("ANNO", bytes_of("note"));
    items.insert(items.end(), anno.begin(), anno.end());
    // The texts are joined by line breaks in the order of the items, COMT before ANNO because they
    // were added that way.
    EXPECT_EQ(make_info_list(items), info_list({{"ICMT", "Processed by a tool\nsecond\nnote"}}));
}

TEST(TextMetadata, GainTagsInTextAdjusted) {
    // Turning the samples down by 6 dB leaves 6 dB more to be asked for: +1.00 dB becomes +7.00
    // dB, and an R128 gain of 0 becomes 6 x 256 = 1536.
    const GainTagChange change{-6.0, std::pow(10.0, -6.0 / 20.0)};
    std::vector<std::string> adjusted;
    const std::optional<Bytes> list = adjust_info_list_gain_tags(
        info_list({{"INAM", "x"}, {"ICMT", "REPLAYGAIN_TRACK_GAIN=+1.00 dB"}}), change, adjusted);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, info_list({{"INAM", "x"}, {"ICMT", "REPLAYGAIN_TRACK_GAIN=+7.00 dB"}}));

    const std::optional<Bytes> anno = adjust_aiff_text_gain_tags("ANNO", bytes_of("R128_TRACK_GAIN=0"), change, adjusted);
    ASSERT_TRUE(anno);
    EXPECT_EQ(*anno, bytes_of("R128_TRACK_GAIN=1536"));
    // Both calls add to the same list, so it holds the names in the order of the calls and the
    // first is not lost to the second.
    EXPECT_EQ(adjusted, (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN", "R128_TRACK_GAIN"}));
    // With no gain tag in the list there is no result, which tells the caller that the chunk needs
    // no change.
    EXPECT_FALSE(adjust_info_list_gain_tags(info_list({{"INAM", "x"}}), change, adjusted));
}

struct PlaceCase {
    Container from;
    const char* id;
    ChunkPlace place;
};

// The place depends on the container as well as the id, and ids are case-sensitive: the ID3 chunk
// is "id3 " in WAV and "ID3 " in AIFF. A place of none means that the chunk has no counterpart on
// the other side, as with cue points and markers.
TEST(ChunkPlaces, WhatHasAPlaceInTheOtherContainer) {
    const PlaceCase cases[] = {
        {Container::wav, "fmt ", ChunkPlace::rebuilt}, {Container::wav, "PEAK", ChunkPlace::rebuilt},
        {Container::wav, "JUNK", ChunkPlace::filler},  {Container::wav, "gain", ChunkPlace::own},
        {Container::wav, "LIST", ChunkPlace::text},    {Container::wav, "id3 ", ChunkPlace::id3},
        {Container::wav, "bext", ChunkPlace::none},    {Container::wav, "cue ", ChunkPlace::none},
        {Container::wav, "levl", ChunkPlace::none},    {Container::aiff, "FVER", ChunkPlace::rebuilt},
        {Container::aiff, "COMT", ChunkPlace::text},   {Container::aiff, "(c) ", ChunkPlace::text},
        {Container::aiff, "ID3 ", ChunkPlace::id3},    {Container::aiff, "MARK", ChunkPlace::none},
        {Container::aiff, "APPL", ChunkPlace::none},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(chunk_place(c.from, c.id), c.place);
    }
}

}  // namespace
