#include "support/background_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

BackgroundRun::BackgroundRun(const std::vector<std::string>& args, const std::string& cwd,
                             std::string err_path, bool held, std::optional<RunAs> as_user)
    : err_path_(std::move(err_path)) {
    std::vector<std::string> argv{QUELVANES_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int input[2];
    int gate[2];
    if (pipe(input) != 0 || pipe(gate) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
        close(input[1]);
        close(gate[1]);
        char go;
        if (held && read(gate[0], &go, 1) != 1) _exit(125);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        if (err < 0 || null < 0) _exit(126);
        if (as_user && (setgroups(as_user->groups.size(), as_user->groups.data()) != 0 ||
                        setgid(as_user->gid) != 0 || setuid(as_user->uid) != 0))
            _exit(126);
        dup2(input[0], 0);
        dup2(null, 1);
        dup2(err, 2);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    close(input[0]);
    close(gate[0]);
    input_ = input[1];
    gate_ = gate[1];
    if (held) close_input();
}

BackgroundRun::~BackgroundRun() {
    close_input();
    if (gate_ >= 0) close(gate_);
    if (!status_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

void BackgroundRun::release() {
    const char go = 1;
    if (write(gate_, &go, 1) != 1) std::abort();
    close(gate_);
    gate_ = -1;
}

void BackgroundRun::answer(const std::string& line) {
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    close_input();
}

std::string BackgroundRun::messages() const { return text_of(err_path_); }

bool BackgroundRun::wait_for_text(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (messages().find(text) != std::string::npos) return true;
        if (finished()) return messages().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::optional<int> BackgroundRun::wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
}

int BackgroundRun::wait() {
    if (!status_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

bool BackgroundRun::finished() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
}

void BackgroundRun::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<uint64_t> rewrite_output_size(pid_t pid, const std::string& folder) {
    struct stat folder_status;
    if (stat(folder.c_str(), &folder_status) != 0) return std::nullopt;
    std::optional<uint64_t> size;
    std::error_code ended;  // the process may end while its descriptors are read
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(descriptors, ended), end; !ended && it != end;
         it.increment(ended)) {
        const std::filesystem::directory_entry& entry = *it;
        struct stat status;
        if (stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_dev != folder_status.st_dev)
            continue;
        std::error_code gone;
        const std::string name = std::filesystem::read_symlink(entry.path(), gone).filename().string();
        if (status.st_nlink != 0 && name.rfind("quelvane.tmp", 0) != 0) continue;
        size = std::max<uint64_t>(size.value_or(0), static_cast<uint64_t>(status.st_size));
    }
    return size;
}
