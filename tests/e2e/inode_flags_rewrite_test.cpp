// A rewrite keeps the inode flags the owner set (chattr +d, +A, ...), and an
// immutable or append-only file refuses its album before anything of it is
// measured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

using namespace e2e;

namespace {

std::optional<unsigned> flags_of(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    int flags = 0;
    const bool read = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (!read) return std::nullopt;
    return static_cast<unsigned>(flags);
}

bool set_flags(const std::string& path, unsigned flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int value = static_cast<int>(flags);
    const bool set = ioctl(fd, FS_IOC_SETFLAGS, &value) == 0;
    close(fd);
    return set;
}

// Adds flags to the file; false where its file system (or this user) cannot.
bool add_flags(const std::string& path, unsigned flags) {
    const std::optional<unsigned> present = flags_of(path);
    return present && set_flags(path, *present | flags) && flags_of(path) == (*present | flags);
}

// Takes the flags off again when the test ends, so that the scratch folder
// can be removed.
struct FlagsLifted {
    std::string path;
    unsigned flags;
    ~FlagsLifted() {
        if (const std::optional<unsigned> present = flags_of(path)) set_flags(path, *present & ~flags);
    }
};

Bytes recording(uint32_t seed) { return WavBuilder{}.samples(noise(0.1, 22050, 1, seed)).bytes(); }

std::vector<JsonValue> report_objects(const std::string& report) {
    std::vector<JsonValue> objects;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (std::optional<JsonValue> object = parse_json(line)) objects.push_back(*object);
    return objects;
}

TEST(InodeFlagsKept, ByEveryRewrite) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes audio;
        unsigned flags;
    };
    const Case cases[] = {
        {"apply, chattr +dA", {"-y", "-w", "a.wav"}, recording(3), FS_NODUMP_FL | FS_NOATIME_FL},
        {"undo, chattr +dA", {"--undo-gain", "a.wav"},
         WavBuilder{}.gain_chunk(0.5).samples(noise(0.1, 22050, 1, 4)).bytes(), FS_NODUMP_FL | FS_NOATIME_FL},
        {"apply converted to float, chattr +dS", {"-y", "-b", "5", "a.wav"}, recording(5),
         FS_NODUMP_FL | FS_SYNC_FL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(disk_scratch_parent());
        const std::string file = dir.file("a.wav");
        write_file(file, c.audio);
        if (!add_flags(file, c.flags))
            GTEST_SKIP() << "the file system at " << dir.path() << " keeps no inode flags";
        const unsigned before = flags_of(file).value();
        const Bytes original = read_file(file);

        const RunResult run = run_quelvanes(c.args, in_folder(dir.path()));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_NE(read_file(file), original) << "not rewritten";
        EXPECT_EQ(flags_of(file), before);
        EXPECT_EQ(temporary_files_in(dir.path()), std::vector<std::string>{});
    }
}

TEST(InodeFlagsRefuse, ImmutableAndAppendOnlyFilesBeforeTheirAlbumIsMeasured) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged user can make a file immutable or append-only";
    struct Case {
        const char* name;
        unsigned flag;
        const char* message;
        const char* reason;
    };
    const Case cases[] = {
        {"immutable", FS_IMMUTABLE_FL, " Not rewriting %s: it is immutable.\n", "not rewritten: it is immutable"},
        {"append-only", FS_APPEND_FL, " Not rewriting %s: it is append-only.\n",
         "not rewritten: it is append-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(disk_scratch_parent());
        const std::vector<std::string> names = {"L.wav", "R.wav", "C.wav"};
        std::vector<Bytes> before;
        for (size_t i = 0; i < names.size(); ++i) {
            write_file(dir.file(names[i]), recording(static_cast<uint32_t>(10 + i)));
            before.push_back(read_file(dir.file(names[i])));
        }
        write_file(dir.file("u.wav"), WavBuilder{}.gain_chunk(0.5).samples(noise(0.1, 22050, 1, 20)).bytes());
        const Bytes undo_before = read_file(dir.file("u.wav"));
        if (!add_flags(dir.file("R.wav"), c.flag) || !add_flags(dir.file("u.wav"), c.flag))
            GTEST_SKIP() << "the file system at " << dir.path() << " keeps no " << c.name << " flag";
        const FlagsLifted lifted_r{dir.file("R.wav"), c.flag};
        const FlagsLifted lifted_u{dir.file("u.wav"), c.flag};

        const RunResult album =
            run_quelvanes({"-y", "--report", "-", "L.wav", "R.wav", "C.wav"}, in_folder(dir.path()));
        EXPECT_EQ(album.exit_status, 1) << album.err;
        EXPECT_EQ(count_of(album.err, message_for(c.message, "R.wav")), 1u) << album.err;
        EXPECT_TRUE(contains(album.err, " Not rewriting this album: 1 of its files cannot be replaced (immutable "
                                        "or append-only); it is not analysed.\n"))
            << album.err;
        // Refused up front: nothing was measured, let alone written.
        EXPECT_FALSE(contains(album.err, "Analyzing")) << album.err;
        EXPECT_FALSE(contains(album.err, "Applying Gain")) << album.err;
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(dir.file(names[i])), before[i]) << names[i];
        size_t files = 0;
        for (const JsonValue& object : report_objects(album.out)) {
            if (object["type"].string == "file") {
                ++files;
                const bool flagged = object["path"].string == "R.wav";
                EXPECT_EQ(object["status"].string, flagged ? "failed" : "skipped") << object["path"].string;
                if (flagged) {
                    EXPECT_EQ(object["reason"].string, c.reason);
                }
                EXPECT_FALSE(object["rewritten"].boolean);
            }
            if (object["type"].string == "album") {
                EXPECT_TRUE(object["refused"].boolean);
            }
        }
        EXPECT_EQ(files, names.size()) << album.out;

        // An undo run has no album to refuse: the file itself is.
        const RunResult undo = run_quelvanes({"--undo-gain", "u.wav"}, in_folder(dir.path()));
        EXPECT_EQ(undo.exit_status, 1) << undo.err;
        EXPECT_EQ(count_of(undo.err, message_for(c.message, "u.wav")), 1u) << undo.err;
        EXPECT_EQ(read_file(dir.file("u.wav")), undo_before);

        // Measuring the album is no rewrite.
        const RunResult measured = run_quelvanes({"L.wav", "R.wav", "C.wav"}, in_folder(dir.path()));
        EXPECT_EQ(measured.exit_status, 0) << measured.err;
        EXPECT_FALSE(contains(measured.err, "Not rewriting")) << measured.err;
        EXPECT_TRUE(contains(measured.err, "Recommended Album Gain")) << measured.err;
    }
}

}  // namespace
