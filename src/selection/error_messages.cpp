#include "selection/file_selection.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "run/console.h"
#include "run/log.h"

void print_errno_message(const char* format, ...) {
    // Printing may itself change errno, so the failed call's error is taken first.
    const int error_number = errno;
    va_list args;
    va_start(args, format);
    const std::string text = format_text_list(format, args);
    va_end(args);
    console_printf("%s%s\n", text.c_str(), std::strerror(error_number));
}
