#include "selection/file_selection.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void print_errno_message(const char* format, ...) {
    // Printing may itself change errno, so the failed call's error is taken first.
    const int error_number = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", std::strerror(error_number));
}
