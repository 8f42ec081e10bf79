#include "output/data_sync.h"

#include "output/disk_flush.h"
#include "run/console.h"
#include "threads/worker_thread.h"

DataSync::DataSync(int fd, bool own_thread) : fd_(fd) {
    if (own_thread) thread_ = start_worker_thread(keeping_console_hold([this] { serve(); }), WorkerPriority::with_slack);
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
        const int error = sync_file_data(fd_);
        lock.lock();
        if (error != 0 && error_ == 0) error_ = error;
        requested_ = false;
    }
}

void DataSync::written(uint64_t bytes) {
    if (!thread_) return;
    unsynced_ += bytes;
    if (!data_sync_due(unsynced_)) return;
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
