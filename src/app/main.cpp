#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>

#include "app/command_line.h"
#include "app/interruption.h"
#include "app/run_driver.h"
#include "report/run_summary.h"
#include "run/options.h"

int main(int argc, char** argv) {
    // A closed standard descriptor would be the next file opened (the output),
    // and text meant for the console would land in it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    start_signal_watch();
    // An album waits for its commit with a descriptor open for each file.
    struct rlimit descriptors {};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
    Options options;
    CommandLine command_line;
    int status = parse_command_line(argc, argv, options, command_line);
    if (status >= 0) return status;
    // The engine's tables make the record large; it lives on the heap for the run.
    auto run = std::make_unique<RunState>();
    // Opened before a folder walk changes directory, so a relative name stays where it was given.
    if (!options.report_file.empty() && !run->report.open(options.report_file)) return 1;
    status = run_driver(argv, command_line.first_file_argument, command_line.argument_count, options,
                        *run);
    print_run_summary(run->report.counts(), (options.apply || options.undo_gain) && !options.to_stdout, options.log);
    if (!run->report.finish(status)) status = 1;
    return status;
}
