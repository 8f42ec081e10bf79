#include "input/worker_thread.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sched.h>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace {

// Nice values are per thread on Linux; raising one needs no privilege. Five
// steps give the thread about a third of the weight of its starter's.
void lower_own_priority() {
    constexpr int nicer_by = 5;
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(now + nicer_by, 19));
}

}  // namespace

std::optional<std::thread> start_worker_thread(std::function<void()> work, WorkerPriority priority) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::optional<std::thread> thread;
    try {
        thread.emplace([work = std::move(work), priority] {
            if (priority == WorkerPriority::with_slack) lower_own_priority();
            work();
        });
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
