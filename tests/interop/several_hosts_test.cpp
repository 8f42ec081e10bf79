// The README's way of spreading a library over several hosts, run as its
// block stands with the local host as the only one (GNU parallel's -S :):
// every file must end as one "quelvanes -z -y -w" run over the same library
// leaves it, and the joined per-job reports must hold the same file and album
// objects and add up to that run's summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interop/documented_commands.h"
#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The first code block of the README's section on several hosts.
std::string several_hosts_block() {
    const std::string readme = source_file_text("README.md");
    const size_t start = readme.find("\n## Several hosts\n");
    if (start == std::string::npos) return "";
    const size_t end = readme.find("\n## ", start + 1);
    const auto blocks = markdown_code_blocks(readme.substr(start, end - start));
    if (blocks.empty()) return "";
    std::string text;
    for (const std::string& line : blocks.front()) text += line + "\n";
    return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Albums at several depths, a folder that holds files beside its
// sub-folders, names with a space, an AIFF file, an album that needs no
// change and one that is refused for a damaged file.
void write_library(const std::string& root) {
    const std::string music = root + "/music";
    for (const char* folder : {"Artist A/First", "Artist A/Second", "B", "B/Live", "Damaged"})
        fs::create_directories(music + "/" + folder);
    uint32_t seed = 1;
    auto wav = [&](const std::string& name, double level, int bits) {
        write_file(music + "/" + name,
                   WavBuilder{}.channels(2).bits(bits).samples(noise(level, 2 * 44100, 2, seed++)).bytes());
    };
    wav("Artist A/First/01 Intro.wav", 0.05, 16);
    wav("Artist A/First/02 Song.wav", 0.2, 24);
    wav("Artist A/Second/01.wav", 0.1, 16);
    write_file(music + "/Artist A/Second/02.aif", AiffBuilder{}.channels(2).samples(noise(0.03, 2 * 44100, 2, seed++)).bytes());
    wav("B/side.wav", 0.3, 16);
    wav("B/Live/encore.wav", 0.02, 24);
    wav("Damaged/good.wav", 0.1, 16);
    Bytes damaged = WavBuilder{}.channels(2).samples(noise(0.1, 44100, 2, seed++)).bytes();
    damaged.resize(30);   // the fmt chunk cut in the middle
    write_file(music + "/Damaged/bad.wav", damaged);
}

std::map<std::string, Bytes> files_under(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
    return files;
}

struct Report {
    std::map<std::string, std::string> files;    // path: the object without its album number
    std::map<std::string, std::string> albums;   // folder: the object without its album number
    std::vector<JsonValue> summaries;
};

// The object's members other than "album", in order, as text to compare.
std::string without_album_number(const JsonValue& object, const std::string& line) {
    std::string text;
    for (const std::string& key : object.keys) {
        if (key == "album") continue;
        const JsonValue& value = object[key];
        text += key + "=";
        switch (value.kind) {
        case JsonValue::Kind::null: text += "null"; break;
        case JsonValue::Kind::boolean: text += value.boolean ? "true" : "false"; break;
        case JsonValue::Kind::number: {
            std::ostringstream number;
            number.precision(17);
            number << value.number;
            text += number.str();
            break;
        }
        case JsonValue::Kind::string: text += "\"" + value.string + "\""; break;
        default: text += line; break;
        }
        text += ";";
    }
    return text;
}

Report read_report(const std::string& path) {
    Report report;
    const Bytes bytes = read_file(path);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) {
        const std::optional<JsonValue> object = parse_json(line);
        EXPECT_TRUE(object.has_value()) << line;
        if (!object) continue;
        const std::string type = (*object)["type"].string;
        if (type == "file") report.files[(*object)["path"].string] = without_album_number(*object, line);
        else if (type == "album") report.albums[(*object)["folder"].string] = without_album_number(*object, line);
        else if (type == "summary") report.summaries.push_back(*object);
    }
    return report;
}

TEST(SeveralHosts, ParallelJobsPerAlbumFolderEqualOneRecursiveRun) {
    SKIP_WITHOUT_TOOL("parallel");
    SKIP_WITHOUT_TOOL("jq");
    std::string script = several_hosts_block();
    ASSERT_TRUE(contains(script, "--sshlogin host1,host2,:")) << "the README's block has changed:\n" << script;

    TempDir spread, single;
    write_library(spread.path());
    write_library(single.path());

    // The block as it stands, with this host as every host and the scratch
    // folder as the shared storage.
    replace_all(script, "host1,host2,:", ":");
    replace_all(script, "host1,host2", ":");
    replace_all(script, "/srv", "'" + spread.path() + "'");
    RunOptions options = in_folder(spread.path());
    const char* path = std::getenv("PATH");
    options.env["PATH"] = fs::path(QUELVANES_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
    options.env["HOME"] = spread.path();
    options.timeout_seconds = 240;
    const RunResult spread_run = run_command({"bash", "-c", script}, options);

    const RunResult single_run =
        run_quelvanes({"-z", "-y", "-w", "--report", "run.jsonl", "music"}, in_folder(single.path()));
    ASSERT_EQ(single_run.exit_status, 1) << single_run.err;   // the damaged album is refused
    const Report one = read_report(single.file("run.jsonl"));
    ASSERT_EQ(one.summaries.size(), 1u);
    const JsonValue& total = one.summaries.front();

    // The last jq line adds up the jobs' summaries; the failed file is listed.
    std::vector<std::string> out_lines;
    std::istringstream out(spread_run.out);
    for (std::string line; std::getline(out, line);) out_lines.push_back(line);
    ASSERT_GE(out_lines.size(), 3u) << spread_run.out << spread_run.err;
    const std::string banner = run_quelvanes({"-h"}).out;
    EXPECT_EQ(out_lines.front(), banner.substr(0, banner.find('\n')));
    EXPECT_TRUE(contains(spread_run.out, "music/Damaged/bad.wav: ")) << spread_run.out;
    const std::optional<JsonValue> added = parse_json(out_lines.back());
    ASSERT_TRUE(added.has_value()) << out_lines.back();
    EXPECT_EQ((*added)["jobs"].number, 5);   // the five folders that hold files
    for (const char* count : {"albums", "files", "rewritten", "failed"})
        EXPECT_EQ((*added)[count].number, total[count].number) << count;

    // Every file as the one run left it.
    const auto spread_files = files_under(spread.path() + "/music");
    const auto single_files = files_under(single.path() + "/music");
    ASSERT_EQ(spread_files.size(), single_files.size());
    for (const auto& [name, bytes] : single_files) {
        ASSERT_TRUE(spread_files.count(name)) << name;
        EXPECT_TRUE(spread_files.at(name) == bytes) << name;
    }

    // The joined report: the same objects but for their album numbers, and
    // the jobs' summaries add up to the one run's.
    const Report joined = read_report(spread.file("run.jsonl"));
    EXPECT_EQ(joined.files, one.files);
    EXPECT_EQ(joined.albums, one.albums);
    EXPECT_EQ(joined.summaries.size(), 5u);
    for (const std::string& count : total.keys) {
        if (count == "type" || count == "exit_status") continue;
        double sum = 0;
        for (const JsonValue& summary : joined.summaries) sum += summary[count].number;
        EXPECT_EQ(sum, total[count].number) << count;
    }
}

}  // namespace
