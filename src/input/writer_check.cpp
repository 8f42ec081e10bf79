#include "input/writer_check.h"

#include "input/file_checks.h"
#include "run/console.h"
#include "run/display_name.h"

QuietCheck quiet_since(const FileIdentity& now, const FileIdentity& reference, timespec clock) {
    QuietCheck check;
    const long elapsed = static_cast<long>(clock.tv_sec - now.modified.tv_sec) -
                         (clock.tv_nsec < now.modified.tv_nsec ? 1 : 0);
    check.seconds_ago = elapsed > 0 ? elapsed : 0;
    const bool unchanged = now.known && reference.known && now.size == reference.size &&
                           now.modified.tv_sec == reference.modified.tv_sec &&
                           now.modified.tv_nsec == reference.modified.tv_nsec;
    check.quiet = unchanged && elapsed >= quiet_seconds_needed;
    return check;
}

bool unchecked_writers_allow_rewrite(std::FILE* file, const FileIdentity& reference, const std::string& path,
                                     std::string& reason, bool warn) {
    if (probe_writers(file) != WriterProbe::unknown) return true;
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const QuietCheck check = quiet_since(identity_of(file), reference, clock);
    if (!check.quiet) {
        reason = "not rewritten: it changed recently and its writers cannot be checked";
        console_printf(" Not rewriting %s: it changed %d s ago and its writers cannot be checked; run as "
                       "its owner to check them.\n",
                       display_name(path).c_str(), static_cast<int>(check.seconds_ago));
        return false;
    }
    if (warn)
        console_printf("Warning: another program may still write %s (its writers can be checked only by "
                       "its owner).\n",
                       display_name(path).c_str());
    return true;
}
