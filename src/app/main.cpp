#include <memory>

#include "app/command_line.h"
#include "app/run_driver.h"
#include "app/settings.h"

int main(int argc, char** argv) {
    // The engine's buffers make the record large; it lives on the heap for the run.
    auto settings = std::make_unique<Settings>();
    CommandLine command_line;
    int status = parse_command_line(argc, argv, *settings, command_line);
    if (status >= 0) return status;
    return run_driver(argv, command_line.first_file_argument, command_line.argument_count,
                      *settings);
}
