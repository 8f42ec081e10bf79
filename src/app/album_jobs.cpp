#include "app/album_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "run/console.h"
#include "threads/thread_policy.h"
#include "threads/worker_thread.h"

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable finished_one;
    std::size_t next = 0;               // the next item to hand out
    std::vector<char> finished;         // by item
    // Held while the text of an item is printed; the signal thread takes
    // it for good.
    std::mutex printing;
    std::vector<char> printed;          // by item; guarded by printing
    std::vector<HeldConsole>* held = nullptr;
};

// The album jobs under way, for the signal thread.
std::mutex running_lock;
Shared* running = nullptr;              // guarded by running_lock

// Descriptors a job may have open at once: the input, the output and its
// copy, a folder, the log and the report, with room to spare.
constexpr std::size_t descriptors_per_job = 8;
// Standard streams, the report, the log, the signal and side threads' needs.
constexpr std::size_t descriptors_kept = 32;

std::size_t descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

void print_finished_held_text() {
    std::lock_guard lock(running_lock);
    if (!running) return;
    running->printing.lock();   // never released: the process ends
    for (std::size_t item = 0; item < running->printed.size(); ++item) {
        bool finished = false;
        {
            std::lock_guard state(running->mutex);
            finished = running->finished[item] != 0;
        }
        if (finished && !running->printed[item]) (*running->held)[item].print();
    }
}

std::size_t descriptors_for_waiting_files(int jobs) {
    const std::size_t needed = descriptors_kept + descriptors_per_job * static_cast<std::size_t>(std::max(jobs, 1));
    const std::size_t limit = descriptor_limit();
    return limit > needed ? limit - needed : 0;
}

int jobs_for_album(int jobs_option, std::size_t files) {
    const std::size_t wanted = jobs_option > 0 ? static_cast<std::size_t>(jobs_option)
                                               : static_cast<std::size_t>(available_processors());
    const std::size_t limit = descriptor_limit();
    const std::size_t allowed = limit > descriptors_kept ? (limit - descriptors_kept) / descriptors_per_job : 1;
    return static_cast<int>(std::max<std::size_t>(1, std::min({wanted, files, allowed})));
}

void run_album_jobs(std::size_t count, int jobs, const std::function<void(std::size_t, int)>& work,
                    const std::function<void(std::size_t)>& done) {
    const auto alone = [&] {
        for (std::size_t item = 0; item < count; ++item) {
            work(item, 0);
            done(item);
        }
    };
    jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), count));
    if (jobs <= 1) {
        alone();
        return;
    }

    Shared shared;
    shared.finished.assign(count, 0);
    shared.printed.assign(count, 0);
    std::vector<HeldConsole> held(count);
    shared.held = &held;
    const auto serve = [&](int job) {
        for (;;) {
            std::size_t item;
            {
                std::lock_guard lock(shared.mutex);
                if (shared.next >= count) return;
                item = shared.next++;
            }
            {
                ConsoleHold hold(held[item]);
                work(item, job);
            }
            {
                std::lock_guard lock(shared.mutex);
                shared.finished[item] = 1;
            }
            shared.finished_one.notify_all();
        }
    };
    {
        std::lock_guard lock(running_lock);
        running = &shared;
    }
    std::vector<std::optional<std::thread>> threads;
    for (int job = 0; job < jobs; ++job) {
        std::optional<std::thread> thread = start_worker_thread([&serve, job] { serve(job); }, WorkerPriority::in_step);
        if (!thread) break;
        threads.push_back(std::move(thread));
    }
    if (threads.empty()) {
        {
            std::lock_guard lock(running_lock);
            running = nullptr;
        }
        alone();
        return;
    }
    for (std::size_t item = 0; item < count; ++item) {
        {
            std::unique_lock lock(shared.mutex);
            shared.finished_one.wait(lock, [&] { return shared.finished[item] != 0; });
        }
        {
            std::lock_guard lock(shared.printing);
            held[item].print();
            shared.printed[item] = 1;
        }
        done(item);
    }
    for (std::optional<std::thread>& thread : threads) join_worker_thread(thread);
    {
        std::lock_guard lock(running_lock);
        running = nullptr;
    }
}
