#include "output/data_sync.h"

#include <cerrno>
#include <unistd.h>

#include "input/worker_thread.h"

namespace {

// Often enough that the final sync waits for little, seldom enough that
// the journal commits stay few (about twenty for an hour of CD audio).
constexpr uint64_t sync_interval_bytes = 32u << 20;

}  // namespace

DataSync::DataSync(int fd, bool own_thread) : fd_(fd) {
    if (own_thread) thread_ = start_worker_thread([this] { serve(); }, WorkerPriority::with_slack);
}

DataSync::~DataSync() {
    int unused = 0;
    finish(unused);
}

void DataSync::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return requested_ || stopping_; });
        // A sync asked for is made even when finish came right after: the
        // final sync would have that much to do otherwise.
        if (!requested_) return;
        lock.unlock();
        const int result = fdatasync(fd_);
        const int error = result != 0 ? errno : 0;
        lock.lock();
        if (result != 0 && error_ == 0) error_ = error != 0 ? error : EIO;
        requested_ = false;
    }
}

void DataSync::written(uint64_t bytes) {
    if (!thread_) return;
    unsynced_ += bytes;
    if (unsynced_ < sync_interval_bytes) return;
    {
        std::lock_guard lock(mutex_);
        if (requested_) return;
        requested_ = true;
    }
    unsynced_ = 0;
    wake_.notify_one();
}

bool DataSync::finish(int& error) {
    if (thread_) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        join_worker_thread(thread_);
    }
    std::lock_guard lock(mutex_);
    error = error_;
    return error_ == 0;
}
