// Reading a whole input from start to end on a thread of its own, a few
// blocks ahead of what is done with the samples, so that reading and
// decoding take no time of the thread that uses them. Blocks arrive exactly
// as the reader's calls delivered them, in order.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "input/audio_input.h"
#include "input/channel_block.h"
#include "input/slot_ring.h"

// Called on the reading thread for every block just read, before the block
// is handed on: work on the samples that needs no result of the consumer.
using ReadBlockHook = std::function<void(std::span<double* const> channels, int frames)>;

class ReadAhead {
public:
    // info was opened for reading and is left alone by the caller until this
    // object is gone. Each block holds up to block_frames frames. Without
    // own_thread (or when no thread can be made), next reads each block
    // itself, with the same results.
    ReadAhead(AudioInfo& info, int block_frames, ReadBlockHook hook, bool own_thread);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block (frames > 0), or nullptr at the end of the data. It is
    // the caller's until the next call: its samples may be changed in place,
    // or its storage exchanged for that of another block of the same shape.
    ChannelBlock* next();

private:
    // Fills block from the reader: true with frames > 0, false at the end.
    bool read_into(ChannelBlock& block);
    void read_all();

    AudioInfo& info_;
    const int block_frames_;
    ReadBlockHook hook_;
    SlotRing<ChannelBlock> ring_;
    bool holding_ = false;          // the consumer holds the oldest block
    std::optional<std::thread> thread_;
};
