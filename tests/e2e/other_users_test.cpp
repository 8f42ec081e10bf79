// Files of other users in a folder a group shares: a rewrite by someone who
// cannot check the file's writers waits until the file has been left alone,
// and a rewrite that hands the file to its runner says so.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/background_run.h"
#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr uid_t recorder_uid = 4331;   // owns the recording
constexpr uid_t colleague_uid = 4332;  // shares the folder's group
constexpr gid_t colleague_gid = 4332;
constexpr gid_t shared_gid = 4343;

Bytes recording() { return WavBuilder{}.samples(noise(0.1, 22050, 1, 9)).bytes(); }
Bytes undoable() { return WavBuilder{}.gain_chunk(0.5).samples(noise(0.1, 22050, 1, 9)).bytes(); }

// grp/ in dir: the group's folder, set-group-ID so that files made in it
// take its group, writable by every member.
std::string group_folder(const TempDir& dir) {
    chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("grp");
    fs::create_directory(folder);
    if (chown(folder.c_str(), 0, shared_gid) != 0 || chmod(folder.c_str(), 02775) != 0)
        ADD_FAILURE() << std::strerror(errno);
    return folder;
}

// The recorder's file in the group's folder, readable and writable by the group.
std::string recorders_file(const std::string& folder, const Bytes& audio) {
    const std::string file = folder + "/rec.wav";
    write_file(file, audio);
    if (chown(file.c_str(), recorder_uid, shared_gid) != 0 || chmod(file.c_str(), 0664) != 0)
        ADD_FAILURE() << std::strerror(errno);
    return file;
}

RunOptions as(uid_t uid, const std::string& folder) {
    RunOptions options = in_folder(folder);
    if (uid == colleague_uid) options.as_user = RunAs{colleague_uid, colleague_gid, {shared_gid}};
    if (uid == recorder_uid) options.as_user = RunAs{recorder_uid, shared_gid, {shared_gid}};
    return options;
}

// A run that never started: the program cannot be run as that user from
// this build tree (a folder of it the user may not enter).
bool never_started(const RunResult& run) {
    return (run.exit_status == 126 || run.exit_status == 127) && run.err.empty();
}

// The file object of the report written to standard output.
std::optional<JsonValue> file_object(const std::string& report) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::optional<JsonValue> object = parse_json(line);
        if (object && (*object)["type"].string == "file") return object;
    }
    return std::nullopt;
}

// The seconds of " Not rewriting rec.wav: it changed %d s ago and its
// writers cannot be checked; ...", when the text holds that line.
std::optional<long> refused_as_changed_seconds_ago(const std::string& text) {
    const std::string head = " Not rewriting rec.wav: it changed ";
    const std::string tail = " s ago and its writers cannot be checked; run as its owner to check them.\n";
    const size_t at = text.find(head);
    if (at == std::string::npos) return std::nullopt;
    const size_t number = at + head.size();
    const size_t end = text.find(tail, number);
    if (end == std::string::npos || end == number || end - number > 9) return std::nullopt;
    const std::string digits = text.substr(number, end - number);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stol(digits);
}

// Whole seconds since a moment of the test, rounded up.
long seconds_since(time_t moment) { return static_cast<long>(std::time(nullptr) - moment) + 1; }

void set_modified_ago(int fd, time_t seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(futimens(fd, times), 0) << std::strerror(errno);
}

TEST(OtherUsersFiles, AWriterTheRunnerCannotCheckHoldsTheRewriteUntilTheFileIsQuiet) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can set up files of two users";
    TempDir dir;
    const std::string folder = group_folder(dir);
    const std::string file = recorders_file(folder, recording());
    const Bytes before = read_file(file);
    // A second channel of the album, long finished.
    const std::string finished = folder + "/other.wav";
    write_file(finished, WavBuilder{}.samples(noise(0.1, 22050, 1, 10)).bytes());
    ASSERT_EQ(chown(finished.c_str(), colleague_uid, shared_gid), 0);
    const Bytes finished_before = read_file(finished);
    // The recording still under way: a descriptor open for writing that has
    // just written.
    const int writer = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    set_modified_ago(writer, 0);
    const time_t written_at = std::time(nullptr);

    const RunResult writing = run_quelvanes({"-y", "-w", "rec.wav", "other.wav"}, as(colleague_uid, folder));
    if (never_started(writing)) {
        close(writer);
        GTEST_SKIP() << "the program cannot be run as another user from this build tree";
    }
    EXPECT_EQ(writing.exit_status, 1) << writing.err;
    const std::optional<long> changed_ago = refused_as_changed_seconds_ago(writing.err);
    ASSERT_TRUE(changed_ago) << writing.err;
    EXPECT_LE(*changed_ago, seconds_since(written_at)) << writing.err;
    EXPECT_TRUE(contains(writing.err, " Not rewriting this album: 1 of its files could not be analysed.\n"))
        << writing.err;
    EXPECT_FALSE(contains(writing.err, "Applying Gain")) << writing.err;
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(read_file(finished), finished_before);

    // Still open, but left alone for two minutes: the rewrite goes on, and says
    // what it could not check and whose the file now is.
    set_modified_ago(writer, 120);
    const RunResult quiet = run_quelvanes({"-y", "-w", "--report", "-", "rec.wav"}, as(colleague_uid, folder));
    close(writer);
    EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(count_of(quiet.err, "Warning: another program may still write rec.wav (its writers can be "
                                  "checked only by its owner).\n"),
              1u)
        << quiet.err;
    EXPECT_EQ(count_of(quiet.err, printed("Warning: rec.wav belonged to uid %u; the new version belongs to uid %u.\n",
                                          recorder_uid, colleague_uid)),
              1u)
        << quiet.err;
    EXPECT_NE(read_file(file), before);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, colleague_uid);
    EXPECT_EQ(after.st_gid, shared_gid);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    const std::optional<JsonValue> reported = file_object(quiet.out);
    ASSERT_TRUE(reported) << quiet.out;
    EXPECT_TRUE((*reported)["rewritten"].boolean);
    EXPECT_TRUE((*reported)["owner_changed"].boolean);
}

TEST(OtherUsersFiles, AChangeOfOwnerIsSaidAndReported) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can set up files of two users";
    struct Case {
        const char* name;
        uid_t runner;
        uid_t owner_after;
    };
    const Case cases[] = {
        {"the owner", recorder_uid, recorder_uid},
        {"root, who gives the new version back", 0, recorder_uid},
        {"a member of the group", colleague_uid, colleague_uid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = group_folder(dir);
        const std::string file = recorders_file(folder, undoable());
        // Long left alone: nothing holds the rewrite back.
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        set_modified_ago(fd, 3600);
        close(fd);

        const RunResult run = run_quelvanes({"--undo-gain", "--report", "-", "rec.wav"}, as(c.runner, folder));
        if (never_started(run)) GTEST_SKIP() << "the program cannot be run as another user from this build tree";
        EXPECT_EQ(run.exit_status, 0) << run.err;
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner_after);
        EXPECT_EQ(after.st_gid, shared_gid);
        const bool changed = c.owner_after != recorder_uid;
        EXPECT_EQ(count_of(run.err, printed("Warning: rec.wav belonged to uid %u; the new version belongs to uid %u.\n",
                                            recorder_uid, c.owner_after)),
                  changed ? 1u : 0u)
            << run.err;
        if (!changed) {
            EXPECT_FALSE(contains(run.err, "belonged to uid")) << run.err;
        }
        const std::optional<JsonValue> reported = file_object(run.out);
        ASSERT_TRUE(reported) << run.out;
        EXPECT_TRUE((*reported)["rewritten"].boolean);
        EXPECT_EQ((*reported)["owner_changed"].boolean, changed);
    }
}

// A file that changes while its new version is written, under a user who
// cannot check its writers: the change is seen before the new version would
// replace it.
TEST(OtherUsersFiles, AChangeDuringTheRewriteKeepsTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can set up files of two users";
    TempDir dir;
    const std::string folder = group_folder(dir);
    const std::string file = folder + "/rec.wav";
    // Long enough (silence, mostly a hole in the file) to be caught while it is written.
    const uint32_t data_bytes = 256u << 20;
    write_file(file, WavBuilder{}.channels(2).gain_chunk(0.5).data_size(data_bytes).bytes());
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(fs::file_size(file) + data_bytes)), 0);
    ASSERT_EQ(chown(file.c_str(), recorder_uid, shared_gid), 0);
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    const int writer = open(file.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    set_modified_ago(writer, 3600);
    struct stat before {};
    ASSERT_EQ(fstat(writer, &before), 0);

    BackgroundRun run({"--undo-gain", "rec.wav"}, folder, dir.file("err.txt"), true,
                      RunAs{colleague_uid, colleague_gid, {shared_gid}});
    run.release();
    run.wait_for_text("Applying", std::chrono::seconds(60));
    if (!rewrite_output_size(run.pid(), folder)) {
        run.wait();
        close(writer);
        GTEST_SKIP() << "the rewrite was over (or never started) before the file could be changed";
    }
    // Held still while the recorder writes again.
    kill(run.pid(), SIGSTOP);
    set_modified_ago(writer, 0);
    const time_t written_at = std::time(nullptr);
    close(writer);
    kill(run.pid(), SIGCONT);
    const int status = run.wait();
    const std::string err = run.messages();
    if (contains(err, "Warning: another program may still write"))
        GTEST_SKIP() << "the rewrite had passed its last check before the file changed";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    const std::optional<long> changed_ago = refused_as_changed_seconds_ago(err);
    ASSERT_TRUE(changed_ago) << err;
    EXPECT_LE(*changed_ago, seconds_since(written_at)) << err;
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, recorder_uid);
    EXPECT_EQ(temporary_files_in(folder), std::vector<std::string>{});
}

std::optional<std::string> attribute_of(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<size_t>(size));
}

// A user other than root cannot even list trusted.* attributes: its rewrite
// cannot keep them (the man page says so), while it keeps those it can read.
TEST(OtherUsersFiles, TrustedAttributesAreKeptOnlyByAPrivilegedRun) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can set up files of two users";
    struct Case {
        const char* name;
        uid_t runner;
        bool trusted_kept;
    };
    const Case cases[] = {{"root", 0, true}, {"a member of the group", colleague_uid, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = group_folder(dir);
        const std::string file = recorders_file(folder, undoable());
        const std::string take = "take 3";
        const std::string archive = "master copy";
        if (setxattr(file.c_str(), "user.take", take.data(), take.size(), 0) != 0 ||
            setxattr(file.c_str(), "trusted.archive", archive.data(), archive.size(), 0) != 0)
            GTEST_SKIP() << "the file system here holds no user and trusted attributes";
        const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), hour_ago, 0), 0);

        const RunResult run = run_quelvanes({"--undo-gain", "rec.wav"}, as(c.runner, folder));
        if (never_started(run)) GTEST_SKIP() << "the program cannot be run as another user from this build tree";
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(attribute_of(file, "user.take"), take);
        EXPECT_EQ(attribute_of(file, "trusted.archive"),
                  c.trusted_kept ? std::optional<std::string>(archive) : std::nullopt);
    }
}

// In a sticky folder a file of someone else can be written but not
// replaced: an album with such a file is refused before any of its files is
// written, not after its first files are in place.
TEST(OtherUsersFiles, AStickyFolderRefusesTheAlbumUpFront) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can set up files of two users";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("drop");
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0) << std::strerror(errno);
    const Bytes audio = recording();
    for (const auto& [name, owner] : {std::pair{"own.wav", colleague_uid}, std::pair{"theirs.wav", recorder_uid}}) {
        const std::string file = folder + "/" + name;
        write_file(file, audio);
        ASSERT_EQ(chown(file.c_str(), owner, shared_gid), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(file.c_str(), 0666), 0) << std::strerror(errno);
        // Long left alone, so that the writers the colleague cannot check hold nothing up.
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        set_modified_ago(fd, 600);
        close(fd);
    }
    const RunResult run = run_quelvanes({"-y", "-w", "own.wav", "theirs.wav"}, as(colleague_uid, folder));
    if (never_started(run)) GTEST_SKIP() << "the program cannot be run as uid " << colleague_uid << " here";
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, printed(" Not rewriting this album: theirs.wav could not be written (its folder "
                                          ". is sticky, and only the owner of the file (uid %u) or of the folder "
                                          "may replace it); no file of it was changed.\n",
                                          static_cast<unsigned>(recorder_uid))))
        << run.err;
    EXPECT_EQ(read_file(folder + "/own.wav"), audio);
    EXPECT_EQ(read_file(folder + "/theirs.wav"), audio);
}

}  // namespace
