// A fixed ring of reusable slots handed in order from one producer thread to
// one consumer thread. Either side can end the exchange: the producer when it
// has nothing more (finish), the consumer when it wants nothing more
// (cancel). The other side's next wait then returns nullptr.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

template <typename Slot>
class SlotRing {
public:
    explicit SlotRing(std::vector<Slot> slots) : slots_(std::move(slots)) {}
    SlotRing(const SlotRing&) = delete;
    SlotRing& operator=(const SlotRing&) = delete;

    // Producer: the next slot to fill, once one is free; nullptr after cancel.
    Slot* acquire_empty() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || filled_ < slots_.size(); });
        if (cancelled_) return nullptr;
        return &slots_[(head_ + filled_) % slots_.size()];
    }

    // Producer: the slot from acquire_empty is ready for the consumer.
    void publish() { update([&] { ++filled_; }); }

    // Producer: nothing more will come.
    void finish() { update([&] { finished_ = true; }); }

    // Consumer: the oldest filled slot, once there is one; nullptr when the
    // producer has finished and every slot was consumed, or after cancel.
    Slot* acquire_full() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || filled_ > 0 || finished_; });
        if (cancelled_ || filled_ == 0) return nullptr;
        return &slots_[head_];
    }

    // Consumer: the slot from acquire_full may be filled again.
    void release() {
        update([&] {
            head_ = (head_ + 1) % slots_.size();
            --filled_;
        });
    }

    // Either side: stop the exchange; every later wait returns nullptr.
    void cancel() { update([&] { cancelled_ = true; }); }

    // With no thread on the other side, slots are used one at a time.
    Slot& first() { return slots_.front(); }

private:
    template <typename Change>
    void update(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t head_ = 0;    // oldest filled slot
    std::size_t filled_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
};
