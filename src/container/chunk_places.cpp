/*
 * Looks up what becomes of a chunk when the container changes, by its container and its four id
 * bytes. A fixed table gives the answer, except for AIFF ID3 chunks, which chunk_place settles
 * first; an id found in neither comes out as none.
 */
#include "container/chunk_places.h"

#include <array>
#include <cstring>

namespace {

// The size given for the array must match its rows: a larger one would leave rows with a null id,
// which memcmp must not be given.
struct PlaceRow {
    Container from;
    const char* id;
    ChunkPlace place;
};

// Chunks not listed have no place in the other container.
constexpr std::array<PlaceRow, 22> place_rows = {{
    {Container::wav, "fmt ", ChunkPlace::rebuilt},
    {Container::wav, "data", ChunkPlace::rebuilt},
    {Container::wav, "fact", ChunkPlace::rebuilt},
    {Container::wav, "ds64", ChunkPlace::rebuilt},
    {Container::wav, "PEAK", ChunkPlace::rebuilt},
    {Container::wav, "JUNK", ChunkPlace::filler},
    {Container::wav, "junk", ChunkPlace::filler},
    {Container::wav, "PAD ", ChunkPlace::filler},
    {Container::wav, "FLLR", ChunkPlace::filler},
    {Container::wav, "gain", ChunkPlace::own},
    {Container::wav, "LIST", ChunkPlace::text},
    {Container::wav, "id3 ", ChunkPlace::id3},
    {Container::wav, "ID3 ", ChunkPlace::id3},
    {Container::aiff, "COMM", ChunkPlace::rebuilt},
    {Container::aiff, "SSND", ChunkPlace::rebuilt},
    {Container::aiff, "FVER", ChunkPlace::rebuilt},
    {Container::aiff, "PEAK", ChunkPlace::rebuilt},
    {Container::aiff, "NAME", ChunkPlace::text},
    {Container::aiff, "AUTH", ChunkPlace::text},
    {Container::aiff, "ANNO", ChunkPlace::text},
    {Container::aiff, "COMT", ChunkPlace::text},
    {Container::aiff, "(c) ", ChunkPlace::text},
}};

}  // namespace

ChunkPlace chunk_place(Container from, const char id[4]) {
    if (from == Container::aiff && (std::memcmp(id, "ID3 ", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0))
        return ChunkPlace::id3;
    // Ids match byte for byte, blanks and letter case included, so "junk" in a WAV file is filler
    // while "Junk" is none.
    for (const PlaceRow& row : place_rows)
        if (row.from == from && std::memcmp(row.id, id, 4) == 0) return row.place;
    return ChunkPlace::none;
}
