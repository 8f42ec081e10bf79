#include "threads/worker_thread.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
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

void join_worker_thread(std::optional<std::thread>& thread) {
    if (thread && thread->joinable()) thread->join();
    thread.reset();
}
