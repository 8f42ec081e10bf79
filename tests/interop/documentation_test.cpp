// Every example command of the README and the man page, run as a reader
// would run it (through the shell, in a scratch folder that is also $HOME,
// with the built program first on PATH), does what the text around it says:
// its exit status, the files it changes and leaves alone, the output a
// prompt block shows. The cases are keyed by the command as the text spells
// it, and the documents and the cases must name the same commands, so that
// an example added, changed or dropped in the text fails here until its case
// says what it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interop/documented_commands.h"
#include "interop/peer_tools.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/json_value.h"
#include "support/xml_document.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What the scratch folder holds before the command runs.
enum class Scene {
    channel_files,            // FL.wav ... BR.wav: the README's six tones, as ffmpeg's channelsplit writes them
    processed_channel_files,  // the same after "quelvanes -y -w" on all six
    library,                  // music/: albums of WAV and AIFF files with a cover and notes beside them
    library_with_damage,      // the same and music/live/, whose FC.wav is a damaged WAV file
    take,                     // take.wav
    take_flac,                // take.flac, made from take.wav by ffmpeg
    hook_script,              // the channel files and the man page's tag-gain.sh
    scale_for_sox,            // the channel files and in.wav
    several_hosts,            // not run here: several_hosts_test.cpp runs the block with local jobs
    demo_album,               // demo/: the album of make demo, by its writer
};

// The README's movie.wav: one tone a channel, 48 kHz, 10 s, 24-bit.
struct ChannelTone {
    const char* name;
    uint32_t mask;
    double amplitude;
    double hz;
};
// The order is that of the file names in the documented commands. channel_file_names keeps it, so
// a case can compare the printed table with that list directly.
constexpr ChannelTone channel_tones[] = {
    {"FL", 0x1, 0.1, 220}, {"FR", 0x2, 0.1, 330},   {"FC", 0x4, 0.2, 440},
    {"LFE", 0x8, 0.3, 50}, {"BL", 0x10, 0.05, 660}, {"BR", 0x20, 0.05, 880},
};
constexpr int channel_rate = 48000;

// Ten seconds of one tone, 480000 frames. expect_original_level calls this again to get the
// untouched audio, so the bytes must depend on the tone alone.
Bytes channel_file(const ChannelTone& tone) {
    return WavBuilder{}.bits(24).rate(channel_rate).extensible(tone.mask)
        .samples(sine_wave(tone.hz, tone.amplitude, channel_rate, 10 * channel_rate)).bytes();
}

std::vector<std::string> channel_file_names() {
    std::vector<std::string> names;
    for (const ChannelTone& tone : channel_tones) names.push_back(std::string(tone.name) + ".wav");
    return names;
}

// The audio files of the library scenes; the others there are not audio.
const std::vector<std::string> library_audio = {"music/Alpha/01.wav", "music/Alpha/02.wav",
                                                "music/Beta/01.wav", "music/Beta/02.aif"};
const std::vector<std::string> library_others = {"music/Alpha/cover.jpg", "music/Beta/notes.txt"};
const std::vector<std::string> damaged_album = {"music/live/FL.wav", "music/live/FC.wav"};

using Snapshot = std::map<std::string, Bytes>;

// Reads each regular file below root into memory, keyed by its path relative to root, so that two
// snapshots of one folder can be compared name by name. Folders themselves leave no entry, so a
// new empty folder goes unnoticed. The map sorts the names, which is why the lists drawn from it
// are sorted too.
Snapshot snapshot(const std::string& root) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = read_file(entry.path().string());
    return files;
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Splits at newlines. A last line without a newline still counts, and a carriage return stays on
// its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A temporary folder filled for one scene, with a snapshot of what it held. The constructor writes
// the basic files in the switch, then lets the later blocks alter them for the scenes that need
// more. The folder belongs to the object, so a case can still run commands in it while it checks
// the outcome.
class Scratch {
public:
    explicit Scratch(Scene scene) {
        const std::string& root = dir_.path();
        switch (scene) {
        // These four scenes start from the same six tones; three of them get their extra step
        // after the switch.
        case Scene::channel_files:
        case Scene::processed_channel_files:
        case Scene::hook_script:
        case Scene::scale_for_sox:
            for (const ChannelTone& tone : channel_tones)
                write_file(dir_.file(std::string(tone.name) + ".wav"), channel_file(tone));
            break;
        case Scene::library:
        case Scene::library_with_damage:
            fs::create_directories(root + "/music/Alpha");
            fs::create_directories(root + "/music/Beta");
            write_file(dir_.file("music/Alpha/01.wav"),
                       WavBuilder{}.channels(2).bits(24).samples(noise(0.05, 3 * 44100, 2, 1)).bytes());
            write_file(dir_.file("music/Alpha/02.wav"),
                       WavBuilder{}.channels(2).bits(24).samples(noise(0.1, 3 * 44100, 2, 2)).bytes());
            write_file(dir_.file("music/Beta/01.wav"),
                       WavBuilder{}.channels(2).samples(noise(0.02, 3 * 44100, 2, 3)).bytes());
            // An AIFF file beside a WAV one: a run over the folder must rewrite both, while the
            // case with the "*.wav" pattern must leave this one alone.
            write_file(dir_.file("music/Beta/02.aif"), AiffBuilder{}.channels(2).samples(noise(0.03, 3 * 44100, 2, 4)).bytes());
            // The cover and the notes are there to be left alone. The library cases compare the
            // whole list of changed files, so touching either one fails them.
            write_file(dir_.file("music/Alpha/cover.jpg"), Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0});
            write_file(dir_.file("music/Beta/notes.txt"), ascii("Recorded live, second night.\n"));
            if (scene == Scene::library_with_damage) {
                fs::create_directories(root + "/music/live");
                // A sound file in the damaged album. The report case expects it unchanged as well,
                // since the album is refused as a whole.
                write_file(dir_.file("music/live/FL.wav"), WavBuilder{}.samples(noise(0.05, 3 * 44100, 1, 5)).bytes());
                // A WAV header whose fmt chunk runs past the end of the file.
                Bytes damaged = ascii("RIFF");
                put_le32(damaged, 20);
                const Bytes rest = ascii("WAVEfmt ");
                damaged.insert(damaged.end(), rest.begin(), rest.end());
                // The chunk claims 16 bytes, but only the 7 of "garbage" follow.
                put_le32(damaged, 16);
                const Bytes garbage = ascii("garbage");
                damaged.insert(damaged.end(), garbage.begin(), garbage.end());
                write_file(dir_.file("music/live/FC.wav"), damaged);
            }
            break;
        case Scene::take:
        case Scene::take_flac:
            // Both scenes begin with the WAV file; take_flac converts it below and then removes
            // it.
            write_file(dir_.file("take.wav"), WavBuilder{}.channels(2).samples(noise(0.1, 5 * 44100, 2, 9)).bytes());
            break;
        case Scene::several_hosts:
            break;
        case Scene::demo_album: {
            // The album writer is expected in the same build folder as the program.
            const std::string writer = (fs::path(QUELVANES_BINARY).parent_path() / "make_demo_album").string();
            const RunResult made = run_command({writer, root + "/demo"});
            // A constructor cannot use the ASSERT macros, because they return a value expression
            // on failure. A failed step is therefore recorded and the set-up goes on.
            EXPECT_EQ(made.exit_status, 0) << made.err;
            break;
        }
        }
        if (scene == Scene::processed_channel_files) {
            // The program itself normalises the files before the snapshot is taken, so the undo
            // cases are measured against processed files and must change all six.
            std::vector<std::string> args{"-y", "-w"};
            for (const std::string& name : channel_file_names()) args.push_back(dir_.file(name));
            const RunResult run = run_quelvanes(args);
            EXPECT_EQ(run.exit_status, 0) << run.err;
        }
        if (scene == Scene::take_flac) {
            const RunResult made = run_ffmpeg({"-i", dir_.file("take.wav"), dir_.file("take.flac")});
            EXPECT_EQ(made.exit_status, 0) << made.err;
            // With the WAV file gone, the documented command has nothing but the FLAC file to
            // read.
            fs::remove(dir_.file("take.wav"));
        }
        if (scene == Scene::hook_script) {
            // The script as the man page shows it, under the name its example calls.
            for (const auto& block : man_page_code_blocks(source_file_text("doc/quelvanes.1"))) {
                // The script is recognised by its first line, so the man page has to keep
                // "#!/bin/sh" as the first line of that block.
                if (block.front() != "#!/bin/sh") continue;
                std::string script;
                for (const std::string& line : block) script += line + "\n";
                write_file(dir_.file("tag-gain.sh"), Bytes(script.begin(), script.end()));
                // The documented command calls ./tag-gain.sh directly, which needs the execute
                // permission.
                fs::permissions(dir_.file("tag-gain.sh"), fs::perms::owner_all);
            }
            EXPECT_TRUE(fs::exists(dir_.file("tag-gain.sh"))) << "the man page shows no tag-gain.sh";
        }
        if (scene == Scene::scale_for_sox)
            write_file(dir_.file("in.wav"), WavBuilder{}.channels(2).samples(noise(0.2, 44100, 2, 11)).bytes());
        // This must stay the last step: whatever is written after it would be reported as a change
        // made by the command.
        before_ = snapshot(root);
    }

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    const Snapshot& before() const { return before_; }

private:
    TempDir dir_;
    Snapshot before_;
};

// What a run of a documented command left.
struct Outcome {
    RunResult run;                         // the command's (the follow-ups' output is apart)
    std::vector<std::string> follow_up_output;
    std::vector<std::string> changed;      // files of the scene whose bytes differ or that are gone
    std::vector<std::string> created;      // files that were not there before
    // Cases read files from this copy rather than from the folder, so one that runs its command a
    // second time can still compare with the bytes of the first run.
    Snapshot after;
};

// Runs the command and its follow-ups as one bash script in the scratch folder, then compares the
// folder with the snapshot from before. Each follow-up runs in a subshell and writes to a numbered
// file in a separate temporary folder, so its output neither mixes with the command's nor shows up
// among the created files. The subshells see variables that the command set, such as scale, but
// pass none on to each other.
Outcome run_documented(const DocumentedCommand& command, const Scratch& scratch) {
    TempDir outputs;
    // The status is saved at once because each follow-up overwrites $?. The follow-ups also run
    // after a command that failed, which the report case relies on: it exits with 1 and its report
    // is read afterwards.
    std::string script = command.text + "\nstatus=$?\n";
    // A failing follow-up ends the script with 200 plus its index, so the second one gives 201.
    // The caller takes a status of 200 or more as a follow-up's failure, not the command's.
    for (size_t i = 0; i < command.follow_ups.size(); ++i)
        script += "(\n" + command.follow_ups[i] + "\n) >'" + outputs.file(std::to_string(i)) + "' 2>&1 || exit " +
                  std::to_string(200 + i) + "\n";
    script += "exit $status\n";

    RunOptions options = in_folder(scratch.path());
    // Commands that write ~ or $HOME then stay inside the scratch folder, and the files they make
    // there appear in the snapshot.
    options.env["HOME"] = scratch.path();
    const char* path = std::getenv("PATH");
    // The folder of the built program comes first, so an installed copy cannot be run in its
    // place. The fallback covers an environment without PATH.
    options.env["PATH"] = fs::path(QUELVANES_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
    options.timeout_seconds = 120;

    Outcome outcome;
    outcome.run = run_command({"bash", "-c", script}, options);
    // A follow-up behind a failed one never ran and has no file. It gets an empty string, so the
    // list keeps one entry for each follow-up and the indexes match.
    for (size_t i = 0; i < command.follow_ups.size(); ++i)
        outcome.follow_up_output.push_back(
            fs::exists(outputs.file(std::to_string(i))) ? text_of(read_file(outputs.file(std::to_string(i)))) : "");
    outcome.after = snapshot(scratch.path());
    // Only contents count: a file rewritten with the same bytes is not listed as changed, and a
    // file that is gone is.
    for (const auto& [name, bytes] : scratch.before()) {
        const auto now = outcome.after.find(name);
        if (now == outcome.after.end() || now->second != bytes) outcome.changed.push_back(name);
    }
    for (const auto& [name, bytes] : outcome.after)
        if (!scratch.before().count(name)) outcome.created.push_back(name);
    return outcome;
}

// Puts expected names into the order of the snapshot map. The channel files become BL, BR, FC, FL,
// FR, LFE, whereas the command line names them from FL to BR.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The shown lines, blank ones left out, appear in the output in their order.
void expect_shows(const std::string& output, const std::vector<std::string>& shown) {
    // Walks through the output once and looks for each shown line after the place of the previous
    // match. Other lines may stand between them: with output A, B, C the shown lines A, C pass,
    // while C, A fail at A.
    const std::vector<std::string> lines = lines_of(output);
    size_t at = 0;
    for (const std::string& line : shown) {
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        // Trailing blanks and carriage returns are removed from the output lines only, so the
        // shown lines must come without them.
        auto trimmed = [](std::string text) {
            while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
            return text;
        };
        while (at < lines.size() && trimmed(lines[at]) != line) ++at;
        EXPECT_LT(at, lines.size()) << "the text shows\n" << line << "\nwhich the run did not print in that place:\n"
                                    << output;
        // The output is used up here, so the remaining shown lines would all fail for the same
        // reason.
        if (at == lines.size()) return;
        // Stepping past the match means that a line shown twice must also be printed twice.
        ++at;
    }
}

// Reads the number behind "Scale: ", whose 7 characters are skipped. A missing label gives NaN,
// which no tolerance accepts, so the comparison in the case fails.
double album_scale_printed(const std::string& err) {
    const std::string line = album_gain_line(err);
    const size_t at = line.find("Scale: ");
    return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + 7, nullptr);
}

// Takes the number after the first colon of the album line; strtod skips the blanks before it and
// stops at the unit behind it. Without a colon the result is NaN.
double album_gain_printed(const std::string& err) {
    const std::string line = album_gain_line(err);
    const size_t at = line.find(':');
    return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + 1, nullptr);
}

// The README's example of the summary line: the fields it names.
std::vector<std::string> readme_summary_fields() {
    const std::string readme = source_file_text("README.md");
    const size_t start = readme.find("{\"type\":\"summary\"");
    // The example ends at the first closing brace, so it has to be a flat object without nested
    // ones. If either end is not found, the empty list makes the comparison with a real summary
    // fail.
    const size_t end = readme.find('}', start);
    if (start == std::string::npos || end == std::string::npos) return {};
    const std::optional<JsonValue> example = parse_json(readme.substr(start, end + 1 - start));
    return example ? example->keys : std::vector<std::string>{};
}

// For commands that only analyse: success, and the scene holds the same files with the same bytes
// as before.
void expect_analysed_only(const Outcome& outcome) {
    EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.changed, std::vector<std::string>{});
    EXPECT_EQ(outcome.created, std::vector<std::string>{});
}

// The created files are left to the caller, because some of these commands also make a joined file
// or sidecars.
void expect_channel_files_rewritten(const Outcome& outcome) {
    EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.changed, sorted(channel_file_names()));
}

// Every audio file of the library rewritten, nothing else touched.
void expect_library_rewritten(const Outcome& outcome, std::vector<std::string> created = {}) {
    EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
    EXPECT_EQ(outcome.changed, sorted(library_audio)) << outcome.run.err;
    EXPECT_EQ(outcome.created, created);
}

// "brings them back to their original level": each sample within a few
// 24-bit steps of the tone the scene wrote, the gain chunk at 1.0.
void expect_original_level(const Outcome& outcome) {
    expect_channel_files_rewritten(outcome);
    for (const ChannelTone& tone : channel_tones) {
        const std::string name = std::string(tone.name) + ".wav";
        const DecodedAudio original = decode_wav(channel_file(tone));
        const DecodedAudio undone = decode_wav(outcome.after.at(name));
        // A missing gain chunk reads as 0 and fails here, just as a wrong value does.
        EXPECT_EQ(undone.gain.value_or(0), 1.0) << name;
        // The loop below uses one index for both files, so different lengths must end the check
        // first.
        ASSERT_EQ(undone.samples.size(), original.samples.size()) << name;
        double furthest = 0;
        // Only the largest deviation is kept, so a bad file gives one failure and not one for each
        // of its samples.
        for (size_t i = 0; i < original.samples.size(); ++i)
            furthest = std::max(furthest, std::fabs(undone.samples[i] - original.samples[i]));
        EXPECT_LE(furthest, 4.0) << name;
    }
}

struct DocCase {
    // Must equal the key of a documented command exactly; the test below reports a mismatch in
    // either direction.
    const char* command;   // as the text spells it, blanks collapsed
    Scene scene;
    // If one of these is not available, the test is skipped.
    std::vector<const char*> tools;   // besides the program and bash
    // Null is allowed only for several_hosts rows, since the test skips those before it would call
    // this.
    std::function<void(const DocumentedCommand&, const Scratch&, const Outcome&)> check;
};

// One row for each distinct command. A command shown in both texts shares its row, so a check has
// to hold for both and look at command.follow_ups where the texts may differ.
const std::vector<DocCase> doc_cases = {
    {"quelvanes *.wav", Scene::channel_files, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_analysed_only(outcome);
         // The shell expands *.wav in sorted order, not in channel order, so only the number of
         // rows is compared here.
         EXPECT_EQ(table_names(outcome.run.err).size(), 6u) << outcome.run.err;
     }},
    {"quelvanes FL.wav FR.wav FC.wav LFE.wav BL.wav BR.wav", Scene::channel_files, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_analysed_only(outcome);
         EXPECT_EQ(table_names(outcome.run.err), channel_file_names());
     }},
    {"quelvanes --loudness r128 FL.wav FR.wav FC.wav LFE.wav BL.wav BR.wav", Scene::channel_files, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_analysed_only(outcome);
         EXPECT_TRUE(contains(outcome.run.err, " Album as a channel set of 6 files: ")) << outcome.run.err;
     }},
    {"quelvanes -y -w FL.wav FR.wav FC.wav LFE.wav BL.wav BR.wav", Scene::channel_files, {},
     [](const DocumentedCommand& command, const Scratch& scratch, const Outcome& outcome) {
         expect_channel_files_rewritten(outcome);
         // The gain stored in each file must be the one album scale that was printed. The
         // tolerance of 0.00005 is the largest error of a figure rounded to four decimals.
         const double scale = album_scale_printed(outcome.run.err);
         for (const std::string& name : channel_file_names()) {
             const DecodedAudio audio = decode_wav(outcome.after.at(name));
             ASSERT_TRUE(audio.gain.has_value()) << name;
             EXPECT_NEAR(*audio.gain, scale, 0.00005) << name;
         }
         // "A second run of the same command skips the files."
         const Outcome again = run_documented({command.source, command.text, command.key, {}, {}}, scratch);
         EXPECT_EQ(again.run.exit_status, 0) << again.run.err;
         for (const std::string& name : channel_file_names()) {
             EXPECT_EQ(again.after.at(name), outcome.after.at(name)) << name;
             EXPECT_TRUE(contains(again.run.err, name)) << again.run.err;
         }
         // A skipped file is mentioned in the messages but gets no row in the table of analysed
         // files.
         EXPECT_EQ(table_names(again.run.err), std::vector<std::string>{}) << again.run.err;
         // The README joins the channels again with ffmpeg.
         if (!command.follow_ups.empty()) {
             EXPECT_EQ(outcome.created, std::vector<std::string>{"movie-normalised.wav"});
             const DecodedAudio joined = decode_wav(outcome.after.at("movie-normalised.wav"));
             EXPECT_EQ(joined.channels, 6);
             // Six mono files of ten seconds joined side by side keep their length: 10 times 48000
             // is 480000 frames.
             EXPECT_EQ(joined.frames(), static_cast<size_t>(10 * channel_rate));
         }
     }},
    {"quelvanes --undo-gain *.wav", Scene::processed_channel_files, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) { expect_original_level(outcome); }},
    {"quelvanes --undo-gain FL.wav FR.wav FC.wav LFE.wav BL.wav BR.wav", Scene::processed_channel_files, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) { expect_original_level(outcome); }},
    {"quelvanes -y -d 4 -b 2 *.wav", Scene::channel_files, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_channel_files_rewritten(outcome);
         // The scene writes 24-bit files, so finding 16 bits shows that the requested format was
         // applied.
         for (const std::string& name : channel_file_names())
             EXPECT_EQ(decode_wav(outcome.after.at(name)).bits, 16) << name;
     }},
    {"quelvanes -z -y music/", Scene::library, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_library_rewritten(outcome);
         // "every folder below music/ is an album of its own"
         const std::vector<std::string> lines = lines_of(outcome.run.err);
         // One album line each for Alpha and Beta; a single line would mean that the two folders
         // were treated as one album.
         EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& line) { return contains(line, " Recommended Album Gain:"); }),
                   2) << outcome.run.err;
     }},
    {"quelvanes -z -y -w -f ~/normalise.log ~/music", Scene::library, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         // ~ is the scratch folder, so the log is the one new file and appears without any folder
         // in its name.
         expect_library_rewritten(outcome, {"normalise.log"});
         ASSERT_TRUE(outcome.after.count("normalise.log"));
         const std::string log = text_of(outcome.after.at("normalise.log"));
         EXPECT_TRUE(contains(log, "Command line:")) << log;
         // Each album's folder line and each file's row.
         for (const char* line : {"Processing directory '", "music/Alpha'", "music/Beta'", "| 01.wav\n", "| 02.aif\n"})
             EXPECT_TRUE(contains(log, line)) << line << " in\n" << log;
     }},
    {"quelvanes -z -y -d 4 -b 2 \"$HOME/music/*.wav\"", Scene::library, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         // "Only the WAV files of each folder": the AIFF file is not matched.
         EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
         // The exact list also shows that the AIFF file, the cover and the notes kept their bytes.
         EXPECT_EQ(outcome.changed,
                   (std::vector<std::string>{"music/Alpha/01.wav", "music/Alpha/02.wav", "music/Beta/01.wav"}));
         for (const std::string& name : outcome.changed)
             EXPECT_EQ(decode_wav(outcome.after.at(name)).bits, 16) << name;
     }},
    {"quelvanes -z -y -w --report run.jsonl ~/music", Scene::library_with_damage, {"jq"},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         // The album with the damaged file is refused, the others rewritten.
         EXPECT_EQ(outcome.run.exit_status, 1) << outcome.run.err;
         EXPECT_EQ(outcome.changed, sorted(library_audio)) << outcome.run.err;
         EXPECT_EQ(outcome.created, std::vector<std::string>{"run.jsonl"});
         ASSERT_GE(outcome.follow_up_output.size(), 1u);
         // The first follow-up picks the failures out of the report; one line is expected, for the
         // one damaged file.
         const std::vector<std::string> failed = lines_of(outcome.follow_up_output[0]);
         ASSERT_EQ(failed.size(), 1u) << outcome.follow_up_output[0];
         const std::string expected_end = "music/live/FC.wav: unrecognized file format";
         // Only the end of the line is compared, because the path may have more in front. The min
         // keeps the start of substr from wrapping below zero when the line is shorter than the
         // expected text.
         EXPECT_EQ(failed[0].substr(failed[0].size() - std::min(failed[0].size(), expected_end.size())),
                   expected_end);
         // The second follow-up is optional, so a text that shows only the first still passes.
         if (outcome.follow_up_output.size() > 1) {
             const std::optional<JsonValue> summary = parse_json(outcome.follow_up_output[1]);
             ASSERT_TRUE(summary.has_value()) << outcome.follow_up_output[1];
             // The program's summary must carry the same fields in the same order as the README's
             // example, so a field added to one has to be added to the other.
             EXPECT_EQ(summary->keys, readme_summary_fields());
             EXPECT_EQ((*summary)["failed"].number, 1);
             EXPECT_EQ((*summary)["exit_status"].number, 1);
             // Four files: those of Alpha and Beta. The sound file in the refused album does not
             // count as rewritten.
             EXPECT_EQ((*summary)["rewritten"].number, static_cast<double>(library_audio.size()));
         }
     }},
    {"quelvanes - < take.wav", Scene::take, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_analysed_only(outcome);
         // Audio read from standard input is listed under the name "-".
         EXPECT_EQ(table_names(outcome.run.err), std::vector<std::string>{"-"}) << outcome.run.err;
     }},
    {"ffmpeg -loglevel error -i take.flac -f wav - | quelvanes -", Scene::take_flac, {"ffmpeg"},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_analysed_only(outcome);
         EXPECT_EQ(table_names(outcome.run.err), std::vector<std::string>{"-"}) << outcome.run.err;
     }},
    {"quelvanes -z -y ~/music -e sh -c 'printf \"%s/%s\\t%s dB\\t%s dB\\n\" \"$INPUT_RDIR\" \"$INPUT_FILE\" "
     "\"$TRACK_GAIN\" \"$ALBUM_GAIN\" >> \"$HOME/gains.txt\"'",
     Scene::library, {},
     [](const DocumentedCommand&, const Scratch& scratch, const Outcome& outcome) {
         expect_library_rewritten(outcome, {"gains.txt"});
         ASSERT_TRUE(outcome.after.count("gains.txt"));
         const std::vector<std::string> lines = lines_of(text_of(outcome.after.at("gains.txt")));
         // The command after -e runs once for each audio file and appends a line, so four lines
         // are expected.
         ASSERT_EQ(lines.size(), library_audio.size()) << text_of(outcome.after.at("gains.txt"));
         for (const std::string& audio : library_audio) {
             // ~/music is absolute, and so is the album folder of $INPUT_RDIR.
             const std::string listed = scratch.file(audio);
             // The order of the lines is not assumed. A matching line starts with the path and a
             // tab and ends in " dB"; those take 4 characters beyond the path, so a longer line
             // has something between them.
             const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                 return line.rfind(listed + "\t", 0) == 0 && line.size() > listed.size() + 4 &&
                        line.compare(line.size() - 3, 3, " dB") == 0;
             });
             EXPECT_TRUE(found) << listed << " in\n" << text_of(outcome.after.at("gains.txt"));
         }
     }},
    {"quelvanes -y -w *.wav -e ./tag-gain.sh QUELVANES_ALBUM_GAIN", Scene::hook_script, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         expect_channel_files_rewritten(outcome);
         char expected[64];
         // The gain is read back from the printed album line and formatted with two decimals, so
         // each sidecar has to hold the same figure as the messages, in the same form.
         std::snprintf(expected, sizeof expected, "QUELVANES_ALBUM_GAIN=%.2f\n", album_gain_printed(outcome.run.err));
         std::vector<std::string> sidecars;
         for (const ChannelTone& tone : channel_tones) sidecars.push_back(std::string(tone.name) + ".gain");
         EXPECT_EQ(outcome.created, sorted(sidecars));
         // The list comparison above does not stop the test, so a missing sidecar is passed over
         // here instead of making at() throw.
         for (const std::string& sidecar : sidecars)
             if (outcome.after.count(sidecar)) {
                 EXPECT_EQ(text_of(outcome.after.at(sidecar)), expected) << sidecar;
             }
     }},
    {"scale=$(quelvanes -x FL.wav FR.wav FC.wav 2>/dev/null)", Scene::scale_for_sox, {"sox"},
     [](const DocumentedCommand&, const Scratch& scratch, const Outcome& outcome) {
         EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
         EXPECT_EQ(outcome.changed, std::vector<std::string>{});
         EXPECT_EQ(outcome.created, std::vector<std::string>{"out.wav"});
         // The same analysis is run again on its own to learn the factor that the documented
         // command stored in its shell variable.
         const RunResult scale = run_quelvanes({"-x", scratch.file("FL.wav"), scratch.file("FR.wav"), scratch.file("FC.wav")});
         const double album_scale = std::strtod(scale.out.c_str(), nullptr);
         // Empty or unreadable output would turn into 0. The lower bound stops the test before
         // that factor is used.
         ASSERT_GT(album_scale, 0.1) << scale.out;
         const DecodedAudio in = decode_wav(scratch.before().at("in.wav"));
         const DecodedAudio out = decode_wav(outcome.after.at("out.wav"));
         ASSERT_EQ(out.samples.size(), in.samples.size());
         // One value in 997 is enough to show the scaling and keeps the report short if it fails.
         // The margin of 2.0 leaves room for rounding in sox.
         for (size_t i = 0; i < in.samples.size(); i += 997)
             EXPECT_NEAR(out.samples[i], in.samples[i] * album_scale, 2.0) << i;
     }},
    {"quelvanes --loudness r128 --plot pictures demo/front_left.wav demo/front_right.wav demo/centre.wav",
     Scene::demo_album, {},
     [](const DocumentedCommand&, const Scratch&, const Outcome& outcome) {
         EXPECT_EQ(outcome.run.exit_status, 0) << outcome.run.err;
         EXPECT_EQ(outcome.changed, std::vector<std::string>{});
         EXPECT_EQ(outcome.created, std::vector<std::string>{"pictures/demo-1.svg"});
         // The missing picture is already reported by the line above; returning here keeps at()
         // from throwing.
         if (!outcome.after.count("pictures/demo-1.svg")) return;
         const XmlParse picture = parse_xml(text_of(outcome.after.at("pictures/demo-1.svg")));
         ASSERT_TRUE(picture.root) << picture.error;
         EXPECT_EQ(picture.root->find_all("polyline", "short-term").size(), 1u);
         // The README's picture is this very one.
         EXPECT_EQ(outcome.after.at("pictures/demo-1.svg"), read_file(std::string(QUELVANES_SOURCE_DIR) + "/doc/plot-demo-album.svg"));
     }},
    {"parallel --nonall --sshlogin host1,host2 'quelvanes -h | head -n 1'", Scene::several_hosts, {}, nullptr},
    {"find music -type f -printf '%h\\0' | sort -zu | parallel -0 --sshlogin host1,host2,: --workdir /srv "
     "'quelvanes -y -w --report reports/{#}.jsonl {}'",
     Scene::several_hosts, {}, nullptr},
};

// Failure messages then show the command instead of a dump of the struct, whose check function
// cannot be printed.
std::ostream& operator<<(std::ostream& out, const DocCase& c) { return out << c.command; }

TEST(Documentation, EveryExampleCommandHasACaseAndEveryCaseIsDocumented) {
    // Sets merge a command that stands in both texts. The two loops then compare both ways, and
    // each difference is reported by its command without stopping at the first.
    std::set<std::string> documented, cased;
    for (const DocumentedCommand& command : documented_commands()) documented.insert(command.key);
    for (const DocCase& c : doc_cases) cased.insert(c.command);
    for (const std::string& key : documented)
        EXPECT_TRUE(cased.count(key)) << "a documented command without a case; add a row to doc_cases that says "
                                         "what it does:\n"
                                      << key;
    for (const std::string& key : cased)
        EXPECT_TRUE(documented.count(key)) << "a case whose command the README and man page no longer show:\n" << key;
}

// The code block of a document that contains part, as a script; "" when
// none does.
std::string block_containing(const std::vector<std::vector<std::string>>& blocks, const std::string& part) {
    // The first matching block wins, so part should be text that no earlier block contains.
    // Callers check for the empty string, which bash would otherwise run with success.
    for (const auto& block : blocks) {
        std::string script;
        for (const std::string& line : block) script += line + "\n";
        if (contains(script, part)) return script;
    }
    return "";
}

// Runs a whole code block as one script with the built program first on PATH. Unlike
// run_documented it leaves HOME alone, and the status is that of the last command in the block
// unless the block exits earlier.
RunResult run_script(const std::string& script, const std::string& folder) {
    RunOptions options = in_folder(folder);
    const char* path = std::getenv("PATH");
    options.env["PATH"] = fs::path(QUELVANES_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
    options.timeout_seconds = 120;
    return run_command({"bash", "-c", script}, options);
}

// The 5.1 walkthrough of both texts with their own tools: the README's
// ffmpeg line makes movie.wav, each text's way of splitting it gives files
// whose analysis is the table the README shows, and each way of joining
// the normalised files gives one six-channel file of the whole length.
TEST(Documentation, FiveOneWalkthroughSplitsAnalysesAndJoinsAsShown) {
    SKIP_WITHOUT_TOOL("ffmpeg");
    const auto readme = markdown_code_blocks(source_file_text("README.md"));
    const auto man = man_page_code_blocks(source_file_text("doc/quelvanes.1"));
    const std::string make = block_containing(readme, "aevalsrc=");
    ASSERT_NE(make, "");
    std::vector<std::string> shown;
    // The same six-file command can be documented without output, so only a README entry that
    // shows some is taken.
    for (const DocumentedCommand& command : documented_commands())
        if (command.source == "README.md" && command.key == "quelvanes FL.wav FR.wav FC.wav LFE.wav BL.wav BR.wav" &&
            !command.shown_output.empty())
            shown = command.shown_output;
    ASSERT_FALSE(shown.empty()) << "the README shows no analysis of the six files";

    // One way of splitting and joining, with the tool that it needs.
    struct Way {
        const char* name;
        std::string split;
        std::string join;   // runs after "quelvanes -y -w" unless the block holds that itself
        const char* tool;
    };
    const Way ways[] = {
        {"README, ffmpeg", block_containing(readme, "channelsplit"), block_containing(readme, "join=inputs=6"), "ffmpeg"},
        {"man page, ffmpeg", block_containing(man, "channelsplit"), block_containing(man, "join=inputs=6"), "ffmpeg"},
        {"man page, sox", block_containing(man, "remix $n"), block_containing(man, "sox -M"), "sox"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // These checks come before the look for the tool, so a block dropped from the text fails
        // even on a machine without sox.
        ASSERT_NE(way.split, "");
        ASSERT_NE(way.join, "");
        // Only this way is left out; the others still run.
        if (!command_available(way.tool)) continue;
        TempDir dir;
        // The order matters: the first script makes movie.wav and the second splits it into the
        // six files.
        for (const std::string& script : {make, way.split}) {
            const RunResult made = run_script(script, dir.path());
            ASSERT_EQ(made.exit_status, 0) << script << made.err;
        }
        const std::vector<std::string> files = channel_file_names();
        // The files are given by bare name from inside the folder, because the table is compared
        // with the README's, which shows them that way.
        const RunResult analysis = run_quelvanes(files, in_folder(dir.path()));
        EXPECT_EQ(analysis.exit_status, 0) << analysis.err;
        expect_shows(analysis.err, shown);

        // A block that normalises the files itself must get them untouched; for the others the
        // step is done here, between the analysis and the joining.
        if (!contains(way.join, "quelvanes -y -w")) {
            std::vector<std::string> apply{"-y", "-w"};
            apply.insert(apply.end(), files.begin(), files.end());
            const RunResult applied = run_quelvanes(apply, in_folder(dir.path()));
            ASSERT_EQ(applied.exit_status, 0) << applied.err;
        }
        const RunResult joined = run_script(way.join, dir.path());
        ASSERT_EQ(joined.exit_status, 0) << way.join << joined.err;
        const DecodedAudio movie = decode_wav(read_file(dir.file("movie-normalised.wav")));
        EXPECT_EQ(movie.channels, 6);
        EXPECT_EQ(movie.frames(), static_cast<size_t>(10 * channel_rate));
        // The gain chunk shows that each file really was normalised, whether the step above or the
        // block itself did it.
        for (const std::string& name : files)
            EXPECT_TRUE(decode_wav(read_file(dir.file(name))).gain.has_value()) << name;
    }
}

class DocumentedCommandRun : public testing::TestWithParam<DocCase> {};

// Finds each place where the texts show the case's command and runs it there with that place's own
// follow-ups. Each run gets a fresh scene, so the README's run cannot affect the man page's. The
// general checks come first, then the case's own, then the output shown in the README.
TEST_P(DocumentedCommandRun, DoesWhatTheTextSays) {
    const DocCase& c = GetParam();
    // This has to come before anything else, since these rows have no check to call and their
    // scene writes no files.
    if (c.scene == Scene::several_hosts) GTEST_SKIP() << "run with local jobs by the several-hosts test";
    for (const char* tool : c.tools) SKIP_WITHOUT_TOOL(tool);
    bool ran = false;
    for (const DocumentedCommand& command : documented_commands()) {
        if (command.key != c.command) continue;
        SCOPED_TRACE(command.source + ": " + command.text);
        for (const std::string& follow_up : command.follow_ups) {
            // The first word of a follow-up is taken as its tool, so "jq -r ..." asks for jq.
            // Without a blank the whole line is the name.
            const std::string tool = follow_up.substr(0, follow_up.find(' '));
            if (!command_available(tool)) GTEST_SKIP() << tool << " is not installed (apt-get install " << tool << ")";
        }
        ran = true;
        const Scratch scratch(c.scene);
        const Outcome outcome = run_documented(command, scratch);
        // Checked before the case's own check, which would otherwise blame the command for a
        // status that came from a follow-up.
        ASSERT_LT(outcome.run.exit_status, 200) << "a follow-up line failed:\n" << outcome.run.err
                                                << (outcome.follow_up_output.empty() ? "" : outcome.follow_up_output.back());
        c.check(command, scratch, outcome);
        // The man page shortens its excerpts with "..."; the README shows the output whole.
        if (command.source == "README.md") expect_shows(outcome.run.err, command.shown_output);
    }
    // Without this, a case whose command no text shows any more would pass without having run
    // anything.
    EXPECT_TRUE(ran);
}

// Names of letters, digits and underscores (the command's words), which
// every test runner takes.
std::string case_name(const testing::TestParamInfo<DocCase>& info) {
    // The index keeps names apart when two commands agree in the part that fits. Other characters
    // shrink to single underscores: the first case, "quelvanes *.wav", becomes 0_quelvanes_wav.
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.command; *c && name.size() < 48; ++c) {
        // The cast is needed because isalnum is undefined for negative char values.
        const bool word = std::isalnum(static_cast<unsigned char>(*c));
        if (word) name += *c;
        else if (name.back() != '_') name += '_';
    }
    while (name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(ReadmeAndManPage, DocumentedCommandRun, testing::ValuesIn(doc_cases), case_name);

}  // namespace
