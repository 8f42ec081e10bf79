#include "run/console.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

thread_local HeldConsole* held_here = nullptr;
// Held texts and progress lines reach standard error whole, never one
// inside the other.
std::mutex printing;

}  // namespace

void console_hold_text(HeldConsole& held, std::string text, const LogFile* log, bool to_stderr) {
    std::lock_guard lock(held.mutex_);
    held.entries_.push_back(HeldConsole::Entry{std::move(text), log, to_stderr, {}});
}

void console_hold_turn(HeldConsole& held, std::function<void()> step) {
    std::lock_guard lock(held.mutex_);
    held.entries_.push_back(HeldConsole::Entry{{}, nullptr, false, std::move(step)});
}

void HeldConsole::print() {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    for (Entry& entry : entries) {
        if (entry.at_turn) {
            entry.at_turn();
            continue;
        }
        if (entry.to_stderr) {
            std::lock_guard lock(printing);
            std::fputs(entry.text.c_str(), stderr);
        }
        if (entry.log) append_log_text(*entry.log, entry.text);
    }
}

ConsoleHold::ConsoleHold(HeldConsole& held) : previous_(held_here) { held_here = &held; }

ConsoleHold::~ConsoleHold() { held_here = previous_; }

HeldConsole* current_console_hold() { return held_here; }

void set_console_hold(HeldConsole* held) { held_here = held; }

void console_text(std::string text, const LogFile* log, bool to_stderr) {
    if (held_here) {
        console_hold_text(*held_here, std::move(text), log, to_stderr);
        return;
    }
    if (to_stderr) std::fputs(text.c_str(), stderr);
    if (log) append_log_text(*log, text);
}

std::function<void()> keeping_console_hold(std::function<void()> work) {
    return [work = std::move(work), held = current_console_hold()] {
        set_console_hold(held);
        work();
    };
}

void console_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!held_here) {
        std::vfprintf(stderr, format, args);
        va_end(args);
        return;
    }
    std::string text = format_text_list(format, args);
    va_end(args);
    console_hold_text(*held_here, std::move(text), nullptr, true);
}

void console_at_turn(std::function<void()> step) {
    if (held_here) {
        console_hold_turn(*held_here, std::move(step));
        return;
    }
    step();
}

void console_progress(const std::string& line) {
    std::lock_guard lock(printing);
    std::fputs(line.c_str(), stderr);
}
