#include "input/worker_thread.h"

#include <algorithm>
#include <csignal>
#include <sched.h>
#include <pthread.h>
#include <system_error>

std::optional<std::thread> start_worker_thread(std::function<void()> work) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::optional<std::thread> thread;
    try {
        thread.emplace(std::move(work));
    } catch (const std::system_error&) {
        thread.reset();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

bool worth_worker_threads(uint32_t frame_count, int block_frames) {
    constexpr uint64_t fewest_blocks = 4;
    return frame_count == 0 || frame_count > fewest_blocks * static_cast<uint64_t>(block_frames);
}

int available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void join_worker_thread(std::optional<std::thread>& thread) {
    if (thread && thread->joinable()) thread->join();
    thread.reset();
}
