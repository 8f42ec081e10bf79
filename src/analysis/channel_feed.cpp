/*
 * Feeds each channel to its own mono engine, spreading the channels over the calling thread and
 * helper threads. Each feed call sets the block, starts the helpers, works on share 0 and waits.
 */
#include "analysis/channel_feed.h"

#include <algorithm>

ChannelFeed::ChannelFeed(std::span<GainAnalysisState> engines, int helpers) : engines_(engines) {
    const std::size_t wanted = static_cast<std::size_t>(std::max(helpers, 0));
    // Six engines and two helpers make three shares: channels 0 and 3, 1 and 4, 2 and 5. Helpers
    // beyond the engines would have no channel.
    shares_ = 1 + std::min(wanted, engines.empty() ? 0 : engines.size() - 1);
    // One element per share, so no two threads write the same one.
    refused_.assign(shares_, 0);
    for (std::size_t share = 1; share < shares_; ++share)
        helpers_.emplace_back([this, share] { feed_share(share); }, true);
}

void ChannelFeed::feed_share(std::size_t share) {
    refused_[share] = 0;
    for (std::size_t c = share; c < engines_.size() && c < channels_.size(); c += shares_)
        if (gain_analysis_feed(engines_[c], channels_[c], nullptr, static_cast<std::size_t>(frames_), 1) != 1)
            refused_[share] = 1;
}

bool ChannelFeed::feed(std::span<double* const> channels, int frames) {
    // Set before the helpers start, since they read both.
    channels_ = channels;
    frames_ = frames;
    for (SideThread& helper : helpers_) helper.start();
    feed_share(0);
    // refused_ is complete only after every wait.
    for (SideThread& helper : helpers_) helper.wait();
    return std::none_of(refused_.begin(), refused_.end(), [](char refused) { return refused != 0; });
}
