#include "run/log.h"

#include "run/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Format texts longer than this are logged unformatted.
constexpr std::size_t max_format_length = 750;

}  // namespace

// Opened without blocking, and only ever written when it is a regular file:
// a FIFO with no reader would hold the run at the open, one with a reader
// would take the log away from the file.
void append_log_text(const LogFile& log, const std::string& text) {
    const int fd = open(log.log_file_name.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return;
    struct stat status {};
    std::FILE* file = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? fdopen(fd, "a") : nullptr;
    if (!file) {
        close(fd);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
    std::fclose(file);
}

std::string format_text_list(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text_list(format, args);
    va_end(args);
    return text;
}

std::string iso_8601_local_time(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
    // strftime gives the offset as +hhmm; the extended form of the rest wants +hh:mm.
    std::string stamp = text;
    if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
    return stamp;
}

bool log_file_usable(const std::string& name) {
    struct stat status {};
    return stat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

void write_log(const LogFile& log, const char* format, ...) {
    std::string text;
    if (std::strlen(format) <= max_format_length) {
        va_list args;
        va_start(args, format);
        text = format_text_list(format, args);
        va_end(args);
    } else {
        text = std::string("<buffer overflow> ") + " " + format;
    }
    console_text(std::move(text), &log, false);
}

void print_and_log(const LogFile& log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text_list(format, args);
    va_end(args);
    console_text(std::move(text), log.log_enabled ? &log : nullptr, true);
}
