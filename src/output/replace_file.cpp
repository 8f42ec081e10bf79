#include "output/replace_file.h"

#include <cerrno>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

#include "output/disk_flush.h"
#include "output/inode_flags.h"
#include "run/console.h"
#include "run/temporary_name.h"
#include "run/display_name.h"

namespace {

// Every signal whose default action ends the process and that a user, a
// shell, a pipe, a timer or a limit may send in the middle of a rewrite.
constexpr int removing_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM,
                                    SIGVTALRM, SIGXCPU, SIGUSR1, SIGUSR2, SIGABRT};
constexpr int max_name_draws = 1000;
// The target's permission bits follow at once, with the rest of its metadata.
constexpr mode_t while_written = S_IRUSR | S_IWUSR;

// The handler may only touch what is async-signal-safe: fixed buffers and
// the files' identities, lstat, unlink, signal and raise. Files rewritten
// side by side each have a slot of their own; a slot's path is read only
// while its state says it is complete, and changed with the signals
// blocked on the thread that changes it.
enum SlotState : int { slot_free, slot_claimed, slot_ready };

}  // namespace

struct PendingSlot {
    std::atomic<int> state{slot_free};
    char path[PATH_MAX + 32];
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free);
constexpr std::size_t pending_path_capacity = sizeof(PendingSlot::path);
// The slots come in chunks, linked once and never unlinked while the
// process runs, so that a handler can walk them while a chunk is added: an
// album of thousands of files may wait for its commit at once.
struct SlotChunk {
    PendingSlot slots[256];
    std::atomic<SlotChunk*> next{nullptr};
};
SlotChunk first_slot_chunk;
std::mutex growing_slots;
std::vector<std::unique_ptr<SlotChunk>> added_slot_chunks;   // guarded by growing_slots

// The handlers and SIGXFSZ are the process's, shared by the temporary
// files alive at once: the first one sets them, the last one puts them back.
std::mutex shared_actions;
int handler_users = 0;         // guarded by shared_actions
int file_size_users = 0;       // guarded by shared_actions
struct sigaction previous_actions[std::size(removing_signals)];
struct sigaction previous_file_size_action;

// Whether path names the file of that device and inode (not one that
// another program has put there since).
bool names_file(const char* path, dev_t device, ino_t inode) {
    struct stat status;
    return lstat(path, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void remove_pending_files() {
    for (SlotChunk* chunk = &first_slot_chunk; chunk; chunk = chunk->next.load(std::memory_order_acquire))
        for (PendingSlot& slot : chunk->slots)
            if (slot.state.load(std::memory_order_acquire) == slot_ready &&
                names_file(slot.path, slot.device, slot.inode))
                unlink(slot.path);
}

void remove_temporary_and_reraise(int signal_number) {
    remove_pending_files();
    std::signal(signal_number, SIG_DFL);
    // Blocked while this handler runs; delivered with the default action as
    // soon as it returns, so the process ends with the signal's own status.
    std::raise(signal_number);
}

// Held while a temporary name is made, registered or given up, so that the
// thread that takes the signals never misses a name nor removes one that is
// not ours yet.
std::mutex naming;

// Blocks the removing signals for its lifetime and holds the naming lock,
// so that neither the handler nor the signal thread sees the path half
// written or a file that is not ours yet.
class SignalBlock {
public:
    SignalBlock() : signals_(), names_(naming) {}
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    RemovingSignalsBlocked signals_;
    std::lock_guard<std::mutex> names_;
};

PendingSlot* claim_in(SlotChunk& chunk) {
    for (PendingSlot& slot : chunk.slots) {
        int expected = slot_free;
        if (slot.state.compare_exchange_strong(expected, slot_claimed)) return &slot;
    }
    return nullptr;
}

// A slot of its own for a temporary file; nullptr only when memory runs out.
PendingSlot* claim_pending_slot() {
    for (SlotChunk* chunk = &first_slot_chunk; chunk; chunk = chunk->next.load(std::memory_order_acquire))
        if (PendingSlot* slot = claim_in(*chunk)) return slot;
    std::lock_guard lock(growing_slots);
    SlotChunk* last = &first_slot_chunk;
    for (SlotChunk* next; (next = last->next.load(std::memory_order_acquire));) {
        if (PendingSlot* slot = claim_in(*next)) return slot;
        last = next;
    }
    try {
        added_slot_chunks.push_back(std::make_unique<SlotChunk>());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    SlotChunk* added = added_slot_chunks.back().get();
    PendingSlot* slot = claim_in(*added);
    last->next.store(added, std::memory_order_release);
    return slot;
}

void register_pending_path(PendingSlot* slot, const std::string& path, dev_t device, ino_t inode) {
    if (!slot) return;
    slot->state.store(slot_claimed, std::memory_order_release);
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->device = device;
    slot->inode = inode;
    slot->state.store(slot_ready, std::memory_order_release);
}

void clear_pending_path(PendingSlot* slot) {
    if (slot) slot->state.store(slot_claimed, std::memory_order_release);
}

void release_pending_slot(PendingSlot* slot) {
    if (slot) slot->state.store(slot_free, std::memory_order_release);
}

std::string temporary_prefix_in(const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + std::string(temporary_file_prefix);
}

std::string temporary_name_in(const std::string& folder, std::minstd_rand& numbers) {
    return temporary_prefix_in(folder) + std::to_string(numbers() % 1000000000u);
}

// Each temporary file draws its names from a generator of its own: files
// named at once on other threads neither share nor reseed a state.
std::minstd_rand name_numbers() {
    static std::atomic<unsigned> files_named{0};
    std::random_device device;
    std::seed_seq seed{static_cast<unsigned>(getpid()), static_cast<unsigned>(std::time(nullptr)),
                       files_named.fetch_add(1), device()};
    return std::minstd_rand(seed);
}

void install_removing_handlers() {
    std::lock_guard lock(shared_actions);
    if (handler_users++ > 0) return;
    for (size_t i = 0; i < std::size(removing_signals); ++i) {
        sigaction(removing_signals[i], nullptr, &previous_actions[i]);
        // A signal the user's shell has us ignore (nohup, background jobs)
        // stays ignored.
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_reraise;
        sigemptyset(&action.sa_mask);
        for (int signal_number : removing_signals) sigaddset(&action.sa_mask, signal_number);
        sigaction(removing_signals[i], &action, nullptr);
    }
}

void print_permission_failure(const std::string& output_name, const ReplaceTarget& target) {
    console_printf(" Not able to give output file %s the permissions of %s: %s\n",
                   display_name(output_name).c_str(), display_name(target.path).c_str(), std::strerror(errno));
}

// name empty: the list of the attributes.
void print_attribute_failure(const std::string& name, const std::string& path) {
    if (name.empty())
        console_printf(" Not able to keep the extended attributes of %s: %s; it is left unchanged.\n",
                       display_name(path).c_str(), std::strerror(errno));
    else
        console_printf(" Not able to keep the extended attribute %s of %s: %s; it is left unchanged.\n",
                       display_name(name).c_str(), display_name(path).c_str(), std::strerror(errno));
}

// The target's owner where the user may set it (root), else still its group
// (which a member of the group may set), then its permission bits, which a
// change of owner clears in part. false with errno set.
bool give_ownership_and_mode(int fd, const ReplaceTarget& target) {
    if (fchown(fd, target.owner, target.group) != 0) {
        if (errno != EPERM) return false;
        if (fchown(fd, static_cast<uid_t>(-1), target.group) != 0) {
            if (errno != EPERM) return false;
            console_printf("Warning: unable to keep the group (%lu) of %s: %s\n",
                           static_cast<unsigned long>(target.group), display_name(target.path).c_str(),
                           std::strerror(errno));
        }
    }
    return fchmod(fd, target.mode) == 0;
}

// Owner and group, permission bits, extended attributes, in this order: the
// mask of an access control list is the group bits, so the list comes after
// the bits, and the bits are checked after the list. false after a message.
bool give_metadata(int fd, const ReplaceTarget& target, const std::string& output_name) {
    if (!give_ownership_and_mode(fd, target)) {
        print_permission_failure(output_name, target);
        return false;
    }
    std::string failed;
    if (!give_extended_attributes(fd, target.attributes, failed)) {
        print_attribute_failure(failed, target.path);
        return false;
    }
    const unsigned flags_before_data = target.inode_flags & ~flags_given_after_data(target.inode_flags);
    if (!give_inode_flags(fd, flags_before_data, target.path)) return false;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        print_permission_failure(output_name, target);
        return false;
    }
    if ((status.st_mode & 07777) != target.mode) {
        errno = EPERM;
        print_permission_failure(output_name, target);
        return false;
    }
    return true;
}

// A write clears the set-user-ID and set-group-ID bits (unless root writes)
// and removes a file capability. Given again after the last write, and
// synced, since the data's sync came first. false after a message.
bool restore_what_writes_cleared(int fd, const ReplaceTarget& target, const std::string& output_name) {
    struct stat status;
    bool changed = false;
    if (fstat(fd, &status) != 0) {
        print_permission_failure(output_name, target);
        return false;
    }
    if ((status.st_mode & 07777) != target.mode) {
        if (fchmod(fd, target.mode) != 0) {
            print_permission_failure(output_name, target);
            return false;
        }
        changed = true;
    }
    for (const ExtendedAttribute& attribute : target.attributes) {
        if (!is_removed_by_writes(attribute)) continue;
        const auto& value = attribute.value;
        if (fsetxattr(fd, attribute.name.c_str(), value.data(), value.size(), 0) != 0) {
            print_attribute_failure(attribute.name, target.path);
            return false;
        }
        changed = true;
    }
    if (flags_given_after_data(target.inode_flags) != 0) {
        if (!give_inode_flags(fd, target.inode_flags, target.path)) return false;
        changed = true;
    }
    if (changed && fsync(fd) != 0) {
        print_permission_failure(output_name, target);
        return false;
    }
    return true;
}

void report_other_links(const ReplaceTarget& target) {
    if (target.links <= 1) return;
    const auto others = static_cast<unsigned long long>(target.links - 1);
    if (others == 1)
        console_printf("Warning: %s is a new file now; 1 other hard link keeps the previous audio.\n",
                       display_name(target.path).c_str());
    else
        console_printf("Warning: %s is a new file now; %llu other hard links keep the previous audio.\n",
                       display_name(target.path).c_str(), others);
}

void sync_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        console_printf("Warning: unable to open folder %s to sync it: %s\n", display_name(folder).c_str(),
                       std::strerror(errno));
        return;
    }
    // Some file systems cannot sync a folder; the rename stands all the same.
    if (!sync_whole_file(fd) && errno != EINVAL && errno != ENOTSUP)
        console_printf("Warning: unable to sync folder %s: %s\n", display_name(folder).c_str(),
                       std::strerror(errno));
    close(fd);
}

// The file behind path once symbolic links are followed, link by link (a
// relative link counts from its own folder). The result stays as relative as
// path was: made absolute it could outgrow what a call accepts (PATH_MAX)
// when the walk has gone deep into long folder names.
std::optional<std::string> follow_links(std::string path, std::error_code& error) {
    constexpr int most_links = 40;  // as many as the kernel follows in one lookup
    for (int link = 0; link <= most_links; ++link) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) return path;
        std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) return std::nullopt;
        if (target.is_relative()) target = std::filesystem::path(path).parent_path() / target;
        path = target.string();
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

// The reason follows the name where the system gave one.
void print_open_failure(const std::string& path, int error) {
    if (error != 0)
        console_printf(" Not able to open output file %s: %s.\n", display_name(path).c_str(), std::strerror(error));
    else
        console_printf(" Not able to open output file %s.\n", display_name(path).c_str());
}

}  // namespace

RemovingSignalsBlocked::RemovingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : removing_signals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

RemovingSignalsBlocked::~RemovingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void remove_pending_temporary_files() {
    // Never released: no temporary file may be named after these are gone.
    naming.lock();
    remove_pending_files();
}

std::optional<std::string> real_file_of(const std::string& path) {
    std::error_code error;
    return follow_links(path, error);
}

TemporaryKind temporary_kind_for_run() {
    // Tests take the named way, the one file systems without unnamed files take.
    static const bool named = std::getenv("QUELVANES_NAMED_TEMPORARY_FILES") != nullptr;
    return named ? TemporaryKind::named : TemporaryKind::unnamed_where_possible;
}

std::optional<ReplaceTarget> resolve_replace_target(const std::string& path, std::FILE* input) {
    std::error_code error;
    const std::optional<std::string> real = follow_links(path, error);
    if (!real) {
        console_printf(" Not able to find the real file of %s: %s\n", display_name(path).c_str(),
                       error.message().c_str());
        return std::nullopt;
    }
    struct stat status;
    if (fstat(fileno(input), &status) != 0 || !S_ISREG(status.st_mode)) {
        console_printf(" Not able to rewrite %s: not a regular file.\n", display_name(path).c_str());
        return std::nullopt;
    }
    ReplaceTarget target;
    target.path = *real;
    target.folder = std::filesystem::path(*real).parent_path().string();
    if (target.folder.empty()) target.folder = ".";
    target.mode = status.st_mode & 07777;
    target.owner = status.st_uid;
    target.group = status.st_gid;
    target.links = status.st_nlink;
    std::string failed;
    std::optional<std::vector<ExtendedAttribute>> attributes =
        read_extended_attributes(fileno(input), failed);
    if (!attributes) {
        print_attribute_failure(failed, path);
        return std::nullopt;
    }
    target.attributes = std::move(*attributes);
    target.inode_flags = read_inode_flags(fileno(input)).value_or(0);
    return target;
}

TemporaryFile::TemporaryFile(TemporaryKind kind) : kind_(kind), numbers_(name_numbers()) {
    SignalBlock block;
    slot_ = claim_pending_slot();
    std::lock_guard lock(shared_actions);
    if (file_size_users++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_file_size_action);
}

TemporaryFile::~TemporaryFile() {
    SignalBlock block;
    remove_if_ours();
    release_pending_slot(slot_);
    if (fd_ >= 0) close(fd_);
    std::lock_guard lock(shared_actions);
    if (handlers_ && --handler_users == 0)
        for (size_t i = 0; i < std::size(removing_signals); ++i)
            sigaction(removing_signals[i], &previous_actions[i], nullptr);
    if (--file_size_users == 0) sigaction(SIGXFSZ, &previous_file_size_action, nullptr);
}

// The handlers that remove a named temporary file when a signal ends the
// process, from the moment the file may keep a name while signals come
// through (made named, or parked). An unnamed file never needs them: nothing
// of it outlives the process, and commit names it only with the signals
// blocked, until the rename.
void TemporaryFile::use_removing_handlers() {
    if (handlers_) return;
    install_removing_handlers();
    handlers_ = true;
}

void TemporaryFile::remove_if_ours() {
    if (exists_ && names_file(path_.c_str(), device_, inode_)) unlink(path_.c_str());
    exists_ = false;
}

std::optional<OutputFile> TemporaryFile::create(const ReplaceTarget& target,
                                                const OutputDescription& description, const AudioInfo& info,
                                                std::FILE* input) {
    if (kind_ == TemporaryKind::unnamed_where_possible)
        fd_ = open(target.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, while_written);
    std::optional<OutputFile> out;
    if (fd_ >= 0) {
        path_ = temporary_prefix_in(target.folder) + " (unnamed)";
        struct stat status;
        const int output_fd = fstat(fd_, &status) == 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
        if (output_fd >= 0) out = open_output_on(output_fd, description, info, input);
        if (!out) {
            print_open_failure(path_, errno);
            return std::nullopt;
        }
        device_ = status.st_dev;
        inode_ = status.st_ino;
    } else {
        // Refused by the file system (EOPNOTSUPP), by a kernel older than
        // unnamed files (EISDIR, EINVAL), or for a reason that a named file
        // meets as well and then reports.
        if (!create_named(target, description, info, input, out)) return std::nullopt;
    }
    if (!give_metadata(fd_, target, path_)) return std::nullopt;
    return out;
}

bool TemporaryFile::create_named(const ReplaceTarget& target, const OutputDescription& description,
                                 const AudioInfo& info, std::FILE* input,
                                 std::optional<OutputFile>& out) {
    for (int draw = 0; draw < max_name_draws; ++draw) {
        path_ = temporary_name_in(target.folder, numbers_);
        if (path_.size() >= pending_path_capacity) {
            print_open_failure(path_, ENAMETOOLONG);
            return false;
        }
        SignalBlock block;
        use_removing_handlers();
        out = open_output(path_, description, info, input, while_written);
        if (!out) {
            if (errno == EEXIST) continue;
            print_open_failure(path_, errno);
            return false;
        }
        struct stat status;
        if (fstat(fileno(out->file.get()), &status) != 0) {
            const int error = errno;
            // Made exclusively a moment ago, with the signals blocked: ours.
            unlink(path_.c_str());
            print_open_failure(path_, error);
            return false;
        }
        exists_ = true;
        device_ = status.st_dev;
        inode_ = status.st_ino;
        register_pending_path(slot_, path_, device_, inode_);
        fd_ = fcntl(fileno(out->file.get()), F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            print_open_failure(path_, errno);
            return false;
        }
        return true;
    }
    print_open_failure(path_, errno);
    return false;
}

// Links the unnamed file into folder under a freshly drawn name, drawing
// again while the name is taken. Called with the signals blocked. false
// after a message.
bool TemporaryFile::give_name(const std::string& folder) {
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd_);
    for (int draw = 0; draw < max_name_draws; ++draw) {
        const std::string name = temporary_name_in(folder, numbers_);
        if (name.size() >= pending_path_capacity) {
            errno = ENAMETOOLONG;
            break;
        }
        int linked = linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc; this way needs the right to open any file by its inode.
        if (linked != 0 && errno == ENOENT) linked = linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            path_ = name;
            exists_ = true;
            register_pending_path(slot_, path_, device_, inode_);
            return true;
        }
        if (errno != EEXIST) break;
    }
    console_printf(" Not able to give output file %s a name: %s\n", display_name(path_).c_str(),
                   std::strerror(errno));
    return false;
}

bool TemporaryFile::park(const ReplaceTarget& target) {
    if (!restore_what_writes_cleared(fd_, target, path_)) return false;
    {
        SignalBlock block;
        // Parked, the file keeps its name with the signals let through.
        use_removing_handlers();
        if (!exists_ && !give_name(target.folder)) return false;
    }
    close(fd_);
    fd_ = -1;
    return true;
}

bool TemporaryFile::commit(const ReplaceTarget& target) {
    if (fd_ >= 0 && !restore_what_writes_cleared(fd_, target, path_)) return false;
    {
        SignalBlock block;
        if (!exists_ && !give_name(target.folder)) return false;
        if (!names_file(path_.c_str(), device_, inode_)) {
            // Whatever stands at the name now is not ours to remove or rename.
            exists_ = false;
            clear_pending_path(slot_);
            console_printf(" Not able to rewrite %s: another program removed or replaced its "
                           "temporary file %s; it is left unchanged.\n",
                           display_name(target.path).c_str(), display_name(path_).c_str());
            return false;
        }
        if (std::rename(path_.c_str(), target.path.c_str()) != 0) {
            int rename_error = errno;
            console_printf(" Error renaming '%s' to '%s' (uh-oh)\n", display_name(path_).c_str(),
                           display_name(target.path).c_str());
            console_printf(" %s: %s; the file is left as it was.\n", display_name(target.path).c_str(),
                           std::strerror(rename_error));
            return false;
        }
        exists_ = false;
        clear_pending_path(slot_);
    }
    sync_folder(target.folder);
    report_other_links(target);
    return true;
}
