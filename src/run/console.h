// Where the passes' messages go. Outside a job they are printed at once. A
// job that works on one file beside others holds its file's messages (and
// what its file adds to the log) until the driver prints them, in the order
// of the album, so that a run prints the same text however many files it
// works on at a time.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "run/log.h"

// The held messages of one file.
class HeldConsole {
public:
    HeldConsole() = default;
    HeldConsole(const HeldConsole&) = delete;
    HeldConsole& operator=(const HeldConsole&) = delete;

    // Prints what is held, in the order it came, and empties it. Called on a
    // thread that holds nothing itself.
    void print();

private:
    friend void console_hold_text(HeldConsole&, std::string, const LogFile*, bool);
    friend void console_hold_turn(HeldConsole&, std::function<void()>);
    struct Entry {
        std::string text;
        const LogFile* log = nullptr;     // the text goes to this log as well
        bool to_stderr = true;
        std::function<void()> at_turn;    // run when the entry is printed, instead of text
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// For its lifetime, what this thread (and the worker threads it starts)
// prints through the functions below is held in held.
class ConsoleHold {
public:
    explicit ConsoleHold(HeldConsole& held);
    ~ConsoleHold();
    ConsoleHold(const ConsoleHold&) = delete;
    ConsoleHold& operator=(const ConsoleHold&) = delete;

private:
    HeldConsole* previous_;
};

// The hold of this thread (nullptr: none), for a worker thread to take on.
HeldConsole* current_console_hold();
void set_console_hold(HeldConsole* held);

// The work, to be run on another thread, holding what it prints where this
// thread holds its own.
std::function<void()> keeping_console_hold(std::function<void()> work);

// A message to standard error, printed now or held.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text for standard error (unless to_stderr is false) and, when log is
// given, for the log.
void console_text(std::string text, const LogFile* log, bool to_stderr);

// Runs what must see the files before this one done (the album's table
// bookkeeping): now, or when the held text before it is printed.
void console_at_turn(std::function<void()> step);

// A transient line (ending in a carriage return) for standard error at
// once, held or not: a progress figure belongs to no file's messages.
void console_progress(const std::string& line);
