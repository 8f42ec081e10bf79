// The files of an album worked on up to a number at a time, with what each
// prints coming out in the album's order, as one at a time would print it.
#pragma once

#include <cstddef>
#include <functional>

// Runs work(item, job) for items 0 .. count-1, handed out in order to up to
// jobs threads of their own (job 0 .. jobs-1 names the thread, so that each
// can keep working state of its own). done(item) runs on the calling thread
// in item order, once work(item) has ended and the text it printed (held
// meanwhile, see console.h) is out. With jobs 1, or when no thread can be
// made, each item is worked and done in turn on the calling thread, printing
// as it goes.
void run_album_jobs(std::size_t count, int jobs, const std::function<void(std::size_t item, int job)>& work,
                    const std::function<void(std::size_t item)>& done);

// The files an album is worked on at a time: -j (0: every processor the
// process may use), at most the album's file count and what the descriptor
// limit allows, at least 1.
int jobs_for_album(int jobs_option, std::size_t files);

// For the thread that takes the signals: prints, in album order, the held
// text of every file of the running album jobs whose work has ended and
// whose text is not out yet. Nothing more is printed of those jobs after it.
void print_finished_held_text();

// The files an album may hold open for writing while it waits for its
// commit: what the descriptor limit leaves once each job has what a rewrite
// needs meanwhile.
std::size_t descriptors_for_waiting_files(int jobs);
