// How the run ends on a signal. Every thread blocks the signals that end a
// run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGXCPU, SIGUSR1,
// SIGUSR2), and one thread of its own takes them: it waits for an album's
// commit under way to end, prints the held text of the files that are done,
// removes the temporary files and ends the process with the signal's usual
// status. SIGPIPE and SIGABRT, which a thread brings on itself, stay with the
// handlers of the temporary files (output/replace_file.h). SIGIO, which
// another program's open breaks the probing lease with, is caught and does
// nothing.
#pragma once

#include <csignal>
#include <mutex>

// Call first in main, before any other thread is started.
void start_signal_watch();

// Held for the whole commit of an album: a signal that comes meanwhile is
// taken once the album is in place.
std::mutex& album_commit_lock();

// The signal mask the process started with, for the programs it runs (-e):
// they must not inherit the run's blocked signals, or an interrupt would not
// reach them.
sigset_t signal_mask_at_start();
