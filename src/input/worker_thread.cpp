#include "input/worker_thread.h"

#include <csignal>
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

void join_worker_thread(std::optional<std::thread>& thread) {
    if (thread && thread->joinable()) thread->join();
    thread.reset();
}
