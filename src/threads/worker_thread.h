// Threads that work alongside the main one on a stream of blocks.
#pragma once

#include <functional>
#include <optional>
#include <thread>

// How a worker stands against the thread that starts it. Work done ahead of
// or behind that thread, through a ring of blocks, has slack; work done in
// step with it (each side waiting for the other) has none. When processors
// are short, the scheduler should give them to the work without slack.
enum class WorkerPriority { in_step, with_slack };

// Starts work on a new thread with every signal blocked, so that SIGINT and
// the like always reach the main thread (whose handler cleans up temporary
// files). A worker with slack runs a few steps nicer than its starter. A
// worker whose messages belong with its starter's is given work wrapped by
// keeping_console_hold (run/console.h).
// nullopt when no thread could be made; the caller then does the work itself.
std::optional<std::thread> start_worker_thread(std::function<void()> work, WorkerPriority priority);

// Joins the thread, if there is one.
void join_worker_thread(std::optional<std::thread>& thread);
