#include "app/interruption.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <thread>

#include "app/album_jobs.h"
#include "output/replace_file.h"

namespace {

constexpr int watched_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                   SIGVTALRM, SIGXCPU, SIGUSR1, SIGUSR2};

std::mutex commit_lock;
sigset_t mask_at_start;
bool mask_taken = false;

void ignore_lease_break(int) {}

[[noreturn]] void end_on(const sigset_t& watched) {
    int signal_number = 0;
    while (sigwait(&watched, &signal_number) != 0) {
    }
    // Never released: the process ends here, after the album under way is in place.
    commit_lock.lock();
    print_finished_held_text();
    remove_pending_temporary_files();
    std::fflush(nullptr);
    std::signal(signal_number, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    std::raise(signal_number);
    // A signal whose default action does not end the process (none of those
    // watched) would come back here.
    std::_Exit(128 + signal_number);
}

}  // namespace

std::mutex& album_commit_lock() { return commit_lock; }

sigset_t signal_mask_at_start() {
    sigset_t mask;
    if (mask_taken) return mask_at_start;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

void start_signal_watch() {
    struct sigaction lease_break {};
    lease_break.sa_handler = ignore_lease_break;
    sigemptyset(&lease_break.sa_mask);
    lease_break.sa_flags = SA_RESTART;
    sigaction(SIGIO, &lease_break, nullptr);

    sigset_t watched;
    sigset_t blocked;
    sigemptyset(&watched);
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGIO);
    for (int signal_number : watched_signals) {
        sigaddset(&blocked, signal_number);
        // A signal the user's shell has us ignore (nohup, background jobs)
        // stays ignored.
        struct sigaction action {};
        sigaction(signal_number, nullptr, &action);
        if (action.sa_handler != SIG_IGN) sigaddset(&watched, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &mask_at_start);
    mask_taken = true;
    try {
        std::thread([watched] { end_on(watched); }).detach();
    } catch (const std::system_error&) {
        // Without the thread, the signals end the run as the temporary
        // files' handlers let them.
        pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    }
}
