// Installing: `cmake --install` puts the program and its man page where a
// system looks for them, and the Debian package of `make package` carries the
// same two files; the installed program runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path build_folder = fs::path(QUELVANES_BINARY).parent_path();
const fs::path man_page_source = fs::path(QUELVANES_SOURCE_DIR) / "doc" / "quelvanes.1";

bool is_executable_file(const fs::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// The installed program prints the same usage text as the built one, and
// analyses a file.
void expect_working_program(const fs::path& program) {
    ASSERT_TRUE(is_executable_file(program)) << program;
    const RunResult help = run_command({program.string(), "-h"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out, run_quelvanes({"-h"}).out);

    TempDir dir;
    write_file(dir.file("take.wav"),
               WavBuilder{}.channels(2).int_samples(music_like_samples(16, 2, 44100, 44100)).bytes());
    const RunResult analysed = run_command({program.string(), "take.wav"}, [&] {
        RunOptions options;
        options.cwd = dir.path();
        return options;
    }());
    EXPECT_EQ(analysed.exit_status, 0) << analysed.err;
    EXPECT_EQ(table_names(analysed.err), std::vector<std::string>{"take.wav"}) << analysed.err;
}

TEST(Install, PutsTheProgramAndItsManPageUnderThePrefix) {
    SKIP_WITHOUT_TOOL("cmake");
    TempDir prefix;
    const RunResult install = run_command({"cmake", "--install", build_folder.string(), "--prefix", prefix.path()});
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

    const fs::path man_page = fs::path(prefix.path()) / "share" / "man" / "man1" / "quelvanes.1";
    ASSERT_TRUE(fs::is_regular_file(man_page));
    EXPECT_EQ(read_file(man_page.string()), read_file(man_page_source.string()));
    expect_working_program(fs::path(prefix.path()) / "bin" / "quelvanes");
}

// The package is built by `make package` (cpack in the build folder); without
// a package at least as new as the program there is nothing to check here.
TEST(DebianPackage, InstallsIntoAScratchRootAndRuns) {
    fs::path package;
    for (const auto& entry : fs::directory_iterator(build_folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("quelvanes_", 0) == 0 && entry.path().extension() == ".deb") package = entry.path();
    }
    if (package.empty()) GTEST_SKIP() << "no package in " << build_folder << " (make package builds it)";
    if (fs::last_write_time(package) < fs::last_write_time(QUELVANES_BINARY))
        GTEST_SKIP() << package << " is older than the program (make package builds it anew)";
    SKIP_WITHOUT_TOOL("dpkg-deb");

    const RunResult fields = run_command({"dpkg-deb", "--field", package.string(), "Package", "Version"});
    ASSERT_EQ(fields.exit_status, 0) << fields.err;
    const std::string version_key = "Version: ";
    const size_t at = fields.out.find(version_key);
    ASSERT_EQ(fields.out.rfind("Package: quelvanes\n", 0), 0u) << fields.out;
    ASSERT_NE(at, std::string::npos) << fields.out;
    const std::string version = fields.out.substr(at + version_key.size(),
                                                  fields.out.find('\n', at) - at - version_key.size());
    // The banner names the same version, with the variant letter.
    EXPECT_EQ(run_quelvanes({"-h"}).out.rfind("QuelvaneS v" + version + "S ", 0), 0u) << version;

    const RunResult contents = run_command({"dpkg-deb", "--contents", package.string()});
    ASSERT_EQ(contents.exit_status, 0) << contents.err;
    std::vector<std::string> files;
    for (size_t line = 0; line < contents.out.size();) {
        const size_t end = contents.out.find('\n', line);
        const std::string text = contents.out.substr(line, end - line);
        if (!text.empty() && text[0] != 'd') files.push_back(text.substr(text.rfind(' ') + 1));
        line = end == std::string::npos ? contents.out.size() : end + 1;
    }
    EXPECT_EQ(files, (std::vector<std::string>{"./usr/bin/quelvanes", "./usr/share/man/man1/quelvanes.1"}));

    TempDir root;
    const RunResult unpacked = run_command({"dpkg", "-x", package.string(), root.path()});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    EXPECT_EQ(read_file(root.file("usr/share/man/man1/quelvanes.1")), read_file(man_page_source.string()));
    expect_working_program(fs::path(root.path()) / "usr" / "bin" / "quelvanes");
}

}  // namespace
