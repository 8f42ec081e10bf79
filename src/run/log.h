// The log file of -l and -f: every text is appended, flushed and closed at once.
#pragma once

#include <ctime>
#include <cstdarg>
#include <string>

// Where the console report is appended, if anywhere.
struct LogFile {
    bool log_enabled = false;
    std::string log_file_name;
};

// Appends one formatted text to log.log_file_name. Failures are silent.
// A format text longer than 750 characters is logged as "<buffer overflow> "
// and the format text itself, unformatted.
void write_log(const LogFile& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends text to the log at once (the console's held texts reach it so).
void append_log_text(const LogFile& log, const std::string& text);

// Prints the formatted text to standard error and, when the log is enabled,
// appends the same text to the log.
void print_and_log(const LogFile& log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The time as ISO 8601 local time with its offset, "2014-07-05T09:30:00+02:00".
std::string iso_8601_local_time(std::time_t time);

// false when the name is there but is no regular file (a FIFO, a device, a
// folder): the log is never written there. A name not there yet is usable.
bool log_file_usable(const std::string& name);

// printf-style formatting into a string of any length.
std::string format_text_list(const char* format, va_list args);
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
