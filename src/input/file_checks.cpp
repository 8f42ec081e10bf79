#include "input/file_checks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "run/console.h"
#include "run/display_name.h"

bool is_write_protected(std::FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return false;
    return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

WriterProbe probe_writers(std::FILE* file) {
    const int fd = fileno(file);
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return WriterProbe::unknown;
    // A read lease is refused with EAGAIN while any descriptor of any
    // process is open for writing on the file. A writer that opens it in the
    // moment the lease is held sends the lease's signal (SIGIO), which the
    // program catches.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return WriterProbe::none;
    }
    return errno == EAGAIN ? WriterProbe::writers : WriterProbe::unknown;
}

std::string refuse_unopened(const std::string& path, int error) {
    console_printf(" Not able to open input file %s: %s.\n", display_name(path).c_str(), std::strerror(error));
    return std::string("not able to open the file: ") + std::strerror(error);
}

std::string refuse_unknown_format(const std::string& path) {
    console_printf(" Unrecognized file format for %s.\n", display_name(path).c_str());
    return "unrecognized file format";
}

std::optional<std::string> refusal_if_write_protected(std::FILE* file, const std::string& path) {
    if (!is_write_protected(file)) return std::nullopt;
    console_printf(" Not rewriting %s: it is write-protected.\n", display_name(path).c_str());
    return "not rewritten: it is write-protected";
}

std::optional<std::string> refusal_if_open_for_writing(std::FILE* file, const std::string& path) {
    if (probe_writers(file) != WriterProbe::writers) return std::nullopt;
    console_printf(" Not rewriting %s: another program has it open for writing.\n", display_name(path).c_str());
    return "not rewritten: another program has it open for writing";
}
