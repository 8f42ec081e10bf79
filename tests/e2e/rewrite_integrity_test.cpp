// A rewrite keeps everything the file had (group, extended attributes, access
// control list) and leaves nothing behind, whatever ends the process; a walk
// never takes a leftover temporary file for a track; closed standard streams
// never end up inside the output.
#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::vector<int32_t> recorded_values = {1000, -1000, 12345, -16384, 16383, 7, 0, -1};

// A file whose undo doubles every sample.
Bytes undoable_file() { return WavBuilder{}.gain_chunk(0.5).int_samples(recorded_values).bytes(); }

// What the undo of undoable_file() writes: the samples doubled, the chunk
// holding 1.0.
Bytes undone_file() {
    std::vector<int32_t> doubled;
    for (int32_t v : recorded_values) doubled.push_back(2 * v);
    return WavBuilder{}.gain_chunk(1.0).int_samples(doubled).bytes();
}

// Half a second of a quiet tone: an apply run always rewrites it.
Bytes quiet_recording(double amplitude = 0.1) {
    return WavBuilder{}.rate(8000).samples(sine_wave(440.0, amplitude, 8000, 4000)).bytes();
}

struct FileState {
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return {status.st_ino, status.st_size,
            int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

// ---- Whatever ends the process, nothing is left ---------------------------

// Runs the program with standard output and standard error into one pipe
// whose reader goes away after the first keep bytes, as "2>&1 | head -c keep"
// does. The wait status.
int run_with_output_cut_short(const std::vector<std::string>& args, const std::string& cwd, size_t keep) {
    std::vector<std::string> argv{QUELVANES_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int output[2];
    if (pipe(output) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(nothing, 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        close(output[1]);
        signal(SIGPIPE, SIG_DFL);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    close(output[1]);
    char piece[64];
    for (size_t taken = 0; taken < keep;) {
        const ssize_t got = read(output[0], piece, std::min(sizeof piece, keep - taken));
        if (got <= 0) break;
        taken += static_cast<size_t>(got);
    }
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A sparse file of silence whose undo takes long enough to be cut short.
void write_long_undoable(const std::string& path) {
    const uint32_t data_bytes = 64u << 20;
    write_file(path, WavBuilder{}.channels(2).gain_chunk(0.5).data_size(data_bytes).bytes());
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(fs::file_size(path) + data_bytes)), 0);
}

TEST(RewriteIntegrity, ReaderOfTheMessagesGoneMidRewriteLeavesNothing) {
    TempDir dir;
    const std::string file = dir.file("big.wav");
    write_long_undoable(file);
    const FileState before = state_of(file);
    // The "Applying" lines and a few progress lines.
    const int status = run_with_output_cut_short({"--undo-gain", "big.wav"}, dir.path(), 200);
    if (WIFEXITED(status)) GTEST_SKIP() << "the rewrite was over before the pipe was closed";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_TRUE(state_of(file) == before) << "the input changed";
    EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
}

// ---- Walks and wildcards pass over temporary files ------------------------

TEST(RewriteIntegrity, WalksPassOverTemporaryFilesThatANamedArgumentStillTakes) {
    TempDir dir;
    fs::create_directory(dir.file("music"));
    write_file(dir.file("music/a.wav"), quiet_recording());
    write_file(dir.file("music/b.wav"), quiet_recording());
    const std::string album_alone = [&] {
        const RunResult run = run_quelvanes({"music"}, in_folder(dir.path()));
        return run.err.substr(run.err.find(" Recommended Album Gain: "));
    }();
    // Left by a killed rewrite, and far louder than the album.
    write_file(dir.file("music/quelvane.tmp123"), quiet_recording(0.9));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* skipped_as;  // nullptr: analysed
    };
    const Case cases[] = {
        {"folder walk", {"music"}, "music/quelvane.tmp123"},
        {"recursive walk", {"-z", "."}, "./music/quelvane.tmp123"},
        {"wildcard", {"music/*"}, "music/quelvane.tmp123"},
        {"named", {"music/quelvane.tmp123", "music/a.wav"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = run_quelvanes(c.args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        if (c.skipped_as) {
            EXPECT_TRUE(contains(run.err, std::string(" Skipping temporary file ") + c.skipped_as + "\n"))
                << run.err;
            EXPECT_FALSE(contains(run.err, "| quelvane.tmp123\n")) << run.err;
            EXPECT_TRUE(contains(run.err, album_alone)) << "the album gain changed:\n" << run.err;
        } else {
            EXPECT_FALSE(contains(run.err, "Skipping temporary file")) << run.err;
            EXPECT_TRUE(contains(run.err, "| music/quelvane.tmp123\n")) << run.err;
        }
    }
}

// ---- Group, extended attributes and access control lists ------------------

// A user the tests can become, and a group it may or may not belong to.
constexpr uid_t owner_uid = 4321;
constexpr uid_t member_uid = 4322;
constexpr gid_t member_gid = 4322;
constexpr gid_t shared_gid = 4242;

// Runs the undo of a.wav in folder as member_uid; nullopt when the program
// cannot be run as that user here (a build tree it may not enter).
std::optional<RunResult> undo_as_member(const std::string& folder, std::vector<gid_t> groups) {
    RunOptions options = in_folder(folder);
    options.as_user = RunAs{member_uid, member_gid, std::move(groups)};
    RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, options);
    if ((run.exit_status == 126 || run.exit_status == 127) && run.err.empty()) return std::nullopt;
    return run;
}

// A folder of the member's own, where it may make and rename files, inside
// a scratch folder everyone may enter.
std::string member_folder(const TempDir& dir) {
    chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("shared");
    fs::create_directory(folder);
    if (chown(folder.c_str(), member_uid, member_gid) != 0) ADD_FAILURE() << std::strerror(errno);
    return folder;
}

TEST(RewriteIntegrity, GroupIsKeptWhenAMemberWhoIsNotTheOwnerRewrites) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can set up files of other users";
    struct Case {
        const char* name;
        std::vector<gid_t> member_groups;
        mode_t mode;
        gid_t group_after;
        const char* warning;
    };
    const Case cases[] = {
        {"member of the group", {shared_gid}, 0660, shared_gid, nullptr},
        {"not a member", {}, 0666, member_gid, "Warning: unable to keep the group (4242) of a.wav: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = member_folder(dir);
        const std::string file = folder + "/a.wav";
        write_file(file, undoable_file());
        ASSERT_EQ(chown(file.c_str(), owner_uid, shared_gid), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        // Long left alone, so that the member, who cannot check its writers,
        // may rewrite it.
        const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), hour_ago, 0), 0);

        const std::optional<RunResult> run = undo_as_member(folder, c.member_groups);
        if (!run) GTEST_SKIP() << "the program cannot be run as another user from this build tree";
        ASSERT_EQ(run->exit_status, 0) << run->err;
        EXPECT_FALSE(contains(run->err, "Error processing GAIN")) << run->err;
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, member_uid) << "only root can give a file to another owner";
        EXPECT_EQ(after.st_gid, c.group_after);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(read_file(file), undone_file());
        if (c.warning)
            EXPECT_TRUE(contains(run->err, c.warning)) << run->err;
        else
            EXPECT_FALSE(contains(run->err, "unable to keep the group")) << run->err;
        EXPECT_TRUE(contains(run->err, "Warning: a.wav belonged to uid 4321; the new version belongs to uid 4322.\n"))
            << run->err;
    }
}

std::optional<Bytes> attribute_of(const std::string& path, const std::string& name) {
    Bytes value(65536);
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<size_t>(size));
    return value;
}

bool set_attribute(const std::string& path, const std::string& name, const Bytes& value) {
    return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// A file capability (version 2, effective, CAP_NET_BIND_SERVICE permitted):
// the one security attribute a test can set, and one that a write removes.
Bytes file_capability() {
    Bytes value;
    put_le32(value, 0x02000001u);
    put_le32(value, 1u << 10);
    put_le32(value, 0);
    put_le32(value, 0);
    put_le32(value, 0);
    return value;
}

TEST(RewriteIntegrity, ExtendedAttributesAndTheAccessListAreKept) {
    struct Case {
        const char* name;
        mode_t mode;
        std::string attribute;
        // Gives the file its attribute; false when the file system or the
        // user cannot.
        bool (*give)(const std::string& path);
    };
    const Case cases[] = {
        {"user attribute", 0644, "user.comment",
         [](const std::string& path) { return set_attribute(path, "user.comment", ascii("take 3, live")); }},
        // The mask of the list, rw, shows as the group bits: the file reads as 0660.
        {"access control list", 0600, "system.posix_acl_access",
         [](const std::string& path) {
             return command_available("setfacl") &&
                    run_command({"setfacl", "-m", "u:nobody:rw", path}).exit_status == 0;
         }},
        {"file capability", 0755, "security.capability",
         [](const std::string& path) {
             return geteuid() == 0 && set_attribute(path, "security.capability", file_capability());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file("a.wav");
        write_file(file, undoable_file());
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (!c.give(file)) {
            std::cout << "  (" << c.name << " not tried: it cannot be given to a file here)\n";
            continue;
        }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const std::optional<Bytes> value = attribute_of(file, c.attribute);
        ASSERT_TRUE(value);

        const RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
        EXPECT_EQ(read_file(file), undone_file());
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the access changed";
        EXPECT_EQ(attribute_of(file, c.attribute), value);
    }
}

// A folder's default access list would give every new file in it an access
// list of its own: the new version must not grant what the old one did not.
TEST(RewriteIntegrity, NewVersionGainsNoAccessFromItsFolder) {
    if (!command_available("setfacl")) GTEST_SKIP() << "setfacl (package acl) is not installed";
    TempDir dir;
    const std::string file = dir.file("a.wav");
    write_file(file, undoable_file());
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    if (run_command({"setfacl", "-d", "-m", "u:nobody:rw", dir.path()}).exit_status != 0)
        GTEST_SKIP() << "the file system here holds no access control lists";
    ASSERT_FALSE(attribute_of(file, "system.posix_acl_access"));

    const RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, in_folder(dir.path()));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "Error processing GAIN")) << run.err;
    EXPECT_EQ(read_file(file), undone_file());
    EXPECT_FALSE(attribute_of(file, "system.posix_acl_access")) << "nobody may read the file now";
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
}

// What the user may not set on the new version (here a file capability,
// which only a privileged process may set) fails the rewrite before the
// file could lose it.
TEST(RewriteIntegrity, AttributeThatCannotBeKeptFailsTheRewrite) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file a capability";
    TempDir dir;
    const std::string folder = member_folder(dir);
    const std::string file = folder + "/a.wav";
    const Bytes original = undoable_file();
    write_file(file, original);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    if (!set_attribute(file, "security.capability", file_capability()))
        GTEST_SKIP() << "the file system here holds no file capabilities";
    const FileState before = state_of(file);

    const std::optional<RunResult> run = undo_as_member(folder, {});
    if (!run) GTEST_SKIP() << "the program cannot be run as another user from this build tree";
    EXPECT_EQ(run->exit_status, 1) << run->err;
    EXPECT_TRUE(contains(run->err, " Not able to keep the extended attribute security.capability of "
                                   "a.wav: Operation not permitted; it is left unchanged.\n"))
        << run->err;
    EXPECT_TRUE(contains(run->err, " Error processing GAIN for file - a.wav\n")) << run->err;
    EXPECT_TRUE(state_of(file) == before);
    EXPECT_EQ(read_file(file), original);
    EXPECT_EQ(attribute_of(file, "security.capability"), file_capability());
    EXPECT_EQ(temporary_files_in(folder), std::vector<std::string>{});
}

// ---- Hard links ------------------------------------------------------------

TEST(RewriteIntegrity, OtherHardLinksKeepThePreviousAudioAndAreNamedInALine) {
    struct Case {
        int other_links;
        const char* line;
    };
    const Case cases[] = {
        {0, nullptr},
        {1, "Warning: a.wav is a new file now; 1 other hard link keeps the previous audio.\n"},
        {2, "Warning: a.wav is a new file now; 2 other hard links keep the previous audio.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other_links);
        TempDir dir;
        const Bytes original = undoable_file();
        write_file(dir.file("a.wav"), original);
        for (int i = 0; i < c.other_links; ++i)
            fs::create_hard_link(dir.file("a.wav"), dir.file("link" + std::to_string(i) + ".wav"));
        const RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_file(dir.file("a.wav")), undone_file());
        for (int i = 0; i < c.other_links; ++i)
            EXPECT_EQ(read_file(dir.file("link" + std::to_string(i) + ".wav")), original);
        if (c.line)
            EXPECT_TRUE(contains(run.err, c.line)) << run.err;
        else
            EXPECT_FALSE(contains(run.err, "hard link")) << run.err;
    }
}

// ---- Closed standard streams ----------------------------------------------

TEST(RewriteIntegrity, ClosedStandardStreamsNeverReachTheOutput) {
    const std::vector<int> cases[] = {{1, 2}, {0, 1, 2}, {2}};
    for (const std::vector<int>& closed : cases) {
        SCOPED_TRACE(testing::PrintToString(closed));
        TempDir dir;
        write_file(dir.file("a.wav"), undoable_file());
        RunOptions options = in_folder(dir.path());
        options.closed_descriptors = closed;
        const RunResult run = run_quelvanes({"--undo-gain", "a.wav"}, options);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(dir.file("a.wav")), undone_file());
        EXPECT_EQ(recorded_gain(read_file(dir.file("a.wav"))), 1.0);
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
