// The feed of a file measured one channel at a time: every channel to a
// ReplayGain engine of its own as the one channel of its mono file, the
// channels shared out between the calling thread and helper threads. Each
// engine sees its channel's samples in stream order whatever the sharing,
// so the results are the same to the bit.
#pragma once

#include <deque>
#include <span>
#include <vector>

#include "replaygain/gain_analysis.h"
#include "threads/side_thread.h"

class ChannelFeed {
public:
    // engines holds one engine per channel, each set up for the file's rate.
    // With helpers above 0, that many threads filter channels beside the caller.
    ChannelFeed(std::span<GainAnalysisState> engines, int helpers);
    ChannelFeed(const ChannelFeed&) = delete;
    ChannelFeed& operator=(const ChannelFeed&) = delete;

    // Feeds frames samples of every channel (channels[c] to engine c).
    // false when an engine refused its channel.
    bool feed(std::span<double* const> channels, int frames);

private:
    // Channels share, share + shares, ... of the current block.
    void feed_share(std::size_t share);

    std::span<GainAnalysisState> engines_;
    std::size_t shares_ = 1;
    std::span<double* const> channels_;
    int frames_ = 0;
    std::vector<char> refused_;     // per share, for the current block
    std::deque<SideThread> helpers_;  // share i + 1 on helpers_[i]
};
