// Which chunk of one container has a place in the other, for a rewrite that
// changes the container (-b 6 on a WAV file, -b 1 to 5 on an AIFF file).
#pragma once

#include "audio/sample_format.h"

enum class ChunkPlace {
    rebuilt,   // the writer makes it for the output: format, sound, fact, ds64, version, PEAK
    filler,    // reserved space, which holds nothing
    own,       // this program's gain chunk, which AIFF outputs do not carry
    text,      // text with a place in both: LIST INFO and the AIFF text chunks
    id3,       // an ID3 tag, carried byte for byte under the other container's id
    none,      // no place: a rewrite into the other container would lose it
};

// The place in the other container of a chunk of container from with this id.
ChunkPlace chunk_place(Container from, const char id[4]);
