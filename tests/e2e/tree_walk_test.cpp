// A walk stays inside the tree it was given: no link inside the tree, and no
// folder swapped for a link while the walk runs, takes a rewrite outside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

Bytes quiet_wav() { return WavBuilder{}.channels(2).samples(sine_wave(440.0, 0.05, 44100, 22050, 2)).bytes(); }

void put_wav(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, quiet_wav());
}

TEST(TreeWalk, LinkToAFileOutsideIsNeverRewritten) {
    TempDir dir;
    put_wav(dir.file("top/a/own.wav"));
    put_wav(dir.file("victim/secret.wav"));
    fs::create_directories(dir.file("top/c"));
    fs::create_symlink("../../victim/secret.wav", dir.file("top/c/evil.wav"));
    const Bytes secret = read_file(dir.file("victim/secret.wav"));

    RunResult r = run_quelvanes({"-z", "-y", "-w", "top"}, in_folder(dir.path()));

    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, " Skipping symbolic link top/c/evil.wav\n")) << r.err;
    EXPECT_EQ(read_file(dir.file("victim/secret.wav")), secret);
    EXPECT_TRUE(fs::is_symlink(dir.file("top/c/evil.wav")));
    // The walk did rewrite what is inside the tree: the quiet file is raised.
    EXPECT_NE(read_file(dir.file("top/a/own.wav")), quiet_wav());
}

// A folder of the tree and a link to a folder outside it change places over
// and over while walks run: whatever a walk sees, it never enters the
// outside folder, so the file there never changes.
TEST(TreeWalk, FolderSwappedForALinkDuringWalksIsNeverEntered) {
    TempDir dir;
    put_wav(dir.file("top/b/inside.wav"));
    put_wav(dir.file("victim/secret.wav"));
    fs::create_directory_symlink("../victim", dir.file("top/bl"));
    const Bytes secret = read_file(dir.file("victim/secret.wav"));
    const std::string folder = dir.file("top/b");
    const std::string link = dir.file("top/bl");

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        }
    });
    int runs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        // --force: each walk rewrites whatever it finds again.
        RunResult r = run_quelvanes({"-z", "-y", "-w", "--force", "-g", "1", "top"}, in_folder(dir.path()));
        ++runs;
        ASSERT_NE(r.exit_status, -1) << r.err;
        ASSERT_EQ(read_file(dir.file("victim/secret.wav")), secret) << "after run " << runs << ":\n" << r.err;
    }
    stop = true;
    swapper.join();
    if (swaps == 0) GTEST_SKIP() << "renameat2(RENAME_EXCHANGE) is not supported here";
    EXPECT_GT(runs, 1);
}

// The same for a file: a track and a link to a file outside change places
// while walks run. Whatever name the walk listed as the track, what it opens
// under that name later must be the track, or it does nothing to it.
TEST(TreeWalk, FileSwappedForALinkDuringWalksIsNeverRewritten) {
    for (const char* mode : {"-y", "--undo-gain"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        put_wav(dir.file("top/track.wav"));
        // With a gain chunk, so that an undo run would rewrite it too.
        fs::create_directories(dir.file("victim"));
        write_file(dir.file("victim/secret.wav"), WavBuilder{}.gain_chunk(0.5).samples(noise(0.2, 22050)).bytes());
        if (std::string(mode) == "--undo-gain") {
            ASSERT_EQ(run_quelvanes({"-y", "-w", dir.file("top/track.wav")}).exit_status, 0);
        }
        fs::create_symlink("../victim/secret.wav", dir.file("top/zlink.wav"));
        const Bytes secret = read_file(dir.file("victim/secret.wav"));
        const std::string track = dir.file("top/track.wav");
        const std::string link = dir.file("top/zlink.wav");

        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        std::thread swapper([&] {
            while (!stop)
                if (renameat2(AT_FDCWD, track.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        });
        int runs = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            const std::vector<std::string> args =
                std::string(mode) == "-y" ? std::vector<std::string>{"-y", "--force", "-g", "1", "top"}
                                          : std::vector<std::string>{"--undo-gain", "top"};
            RunResult r = run_quelvanes(args, in_folder(dir.path()));
            ++runs;
            ASSERT_EQ(read_file(dir.file("victim/secret.wav")), secret) << "after run " << runs << ":\n" << r.err;
        }
        stop = true;
        swapper.join();
        if (swaps == 0) {
            GTEST_SKIP() << "renameat2(RENAME_EXCHANGE) is not supported here";
        }
        EXPECT_GT(runs, 1);
    }
}

}  // namespace
