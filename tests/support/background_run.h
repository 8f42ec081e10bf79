// The program started in the background, for tests that act while it runs:
// answer its prompt, change its files, or signal it. Its standard error goes
// to a file the test watches; standard output is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/run_program.h"

class BackgroundRun {
public:
    // A held run is forked but waits before it starts the program, so that
    // the test knows its process id first; its standard input is empty.
    // as_user: the user to run as (the test must be root).
    BackgroundRun(const std::vector<std::string>& args, const std::string& cwd,
                  std::string err_path, bool held = false, std::optional<RunAs> as_user = std::nullopt);
    ~BackgroundRun();  // a run still going is killed
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    void release();                         // lets a held run start the program
    void answer(const std::string& line);   // writes to standard input, then closes it
    std::string messages() const;           // standard error so far

    // True once the program has printed text; false when it ended or the time ran out first.
    bool wait_for_text(const std::string& text, std::chrono::seconds limit);
    // The wait status, or nullopt when it was still running at the deadline.
    std::optional<int> wait(std::chrono::seconds limit);
    int wait();                             // the wait status, however long it takes

private:
    bool finished();
    void close_input();

    std::string err_path_;
    pid_t pid_ = -1;
    int input_ = -1;
    int gate_ = -1;
    std::optional<int> status_;
};

// The text of a file that may not exist yet (empty then).
std::string text_of(const std::string& path);

// The size of the new version that the process is writing into folder: a
// file it holds open there that has no name yet, or a "quelvane.tmp" one.
// nullopt while it holds none.
std::optional<uint64_t> rewrite_output_size(pid_t pid, const std::string& folder);
