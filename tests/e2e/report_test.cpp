// The report of --report: every run of the table is read with the tests' own
// JSON parser and checked against the rules of the format (one object a
// line, files before their album, the summary last, counts that add up),
// against the console text of the same run (the table rows, the album lines,
// the messages) and against what each case's files are known to be.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/known_audio.h"
#include "e2e/report_parsing.h"
#include "support/audio_fixtures.h"
#include "support/decoded_audio.h"
#include "support/json_value.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// ---- Reading a report ---------------------------------------------------------

struct ParsedReport {
    std::vector<JsonValue> files;
    std::vector<JsonValue> albums;
    JsonValue summary;
    std::vector<JsonValue> objects;   // all of them in order
};

const std::vector<std::string> file_fields = {
    "type", "album", "path", "path_escaped_bytes", "status", "reason", "sample_rate", "channels",
    "frames", "stored_format", "track_gain_db", "peak", "new_peak", "scale", "dc_offset_left",
    "dc_offset_right", "channels_detail", "rewritten", "written_to_stdout", "owner_changed", "output_format", "gain_chunk",
    "clipped_samples", "written_peak", "written_loudness_lufs", "written_loudness_range_lu",
    "written_true_peak_dbtp",
    "metadata_updated", "metadata_dropped", "metadata_stale"};
const std::vector<std::string> album_fields = {
    "type", "album", "folder", "folder_escaped_bytes", "files", "analysed", "album_gain_db", "peak",
    "scale", "rewritten", "refused", "reason", "no_change"};
const std::vector<std::string> summary_fields = {
    "type", "albums", "albums_rewritten", "albums_analysed", "albums_no_change", "albums_refused", "files",
    "analysed", "undone", "rewritten", "written_to_stdout", "skipped", "failed", "exit_status"};

// The fields an object has besides null_reasons, which only some have.
std::set<std::string> field_names(const JsonValue& object) {
    std::set<std::string> names(object.keys.begin(), object.keys.end());
    names.erase("null_reasons");
    return names;
}

// Reads the report and checks the rules that hold for every run.
ParsedReport read_report(const std::string& text) {
    ParsedReport report;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    for (const std::string& line : lines_of(text)) {
        std::optional<JsonValue> object = parse_json(line);
        EXPECT_TRUE(object && object->kind == JsonValue::Kind::object) << "not a JSON object: " << line;
        if (!object) continue;
        // One object a line: JSON escapes every line end inside a string.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        report.objects.push_back(*object);
        const std::string& type = (*object)["type"].string;
        if (object->has("null_reasons")) {
            for (const auto& [field, reason] : (*object)["null_reasons"].object) {
                EXPECT_TRUE((*object)[field].is_null()) << field << " in " << line;
                EXPECT_FALSE(reason.string.empty()) << line;
            }
        }
        if (type == "file") {
            EXPECT_EQ(field_names(*object), std::set<std::string>(file_fields.begin(), file_fields.end())) << line;
            report.files.push_back(*object);
        } else if (type == "album") {
            EXPECT_EQ(field_names(*object), std::set<std::string>(album_fields.begin(), album_fields.end())) << line;
            report.albums.push_back(*object);
        } else {
            EXPECT_EQ(type, "summary") << line;
            EXPECT_EQ(field_names(*object), std::set<std::string>(summary_fields.begin(), summary_fields.end()))
                << line;
        }
    }
    EXPECT_FALSE(report.objects.empty());
    if (report.objects.empty()) return report;
    report.summary = report.objects.back();
    EXPECT_EQ(report.summary["type"].string, "summary");
    EXPECT_EQ(count_of(text, "\"type\":\"summary\""), 1u);

    // Albums numbered from 1, each after its own files and before the next album's.
    int album = 0;
    for (const JsonValue& object : report.objects) {
        if (object["type"].string == "file" && !object["album"].is_null()) {
            EXPECT_EQ(object["album"].number, album + 1) << "a file out of its album's place";
        }
        if (object["type"].string == "album") {
            EXPECT_EQ(object["album"].number, ++album);
        }
    }

    std::map<std::string, int> statuses;
    int rewritten = 0, to_stdout = 0;
    for (const JsonValue& file : report.files) {
        ++statuses[file["status"].string];
        rewritten += file["rewritten"].boolean;
        to_stdout += file["written_to_stdout"].boolean;
        const bool has_reason = file["status"].string == "skipped" || file["status"].string == "failed";
        EXPECT_EQ(file["reason"].is_null(), !has_reason) << file["path"].string;
    }
    const JsonValue& summary = report.summary;
    EXPECT_EQ(summary["albums"].number, static_cast<double>(report.albums.size()));
    EXPECT_EQ(summary["files"].number, static_cast<double>(report.files.size()));
    for (const char* status : {"analysed", "undone", "skipped", "failed"})
        EXPECT_EQ(summary[status].number, statuses[status]) << status;
    EXPECT_EQ(summary["analysed"].number + summary["undone"].number + summary["skipped"].number +
                  summary["failed"].number,
              summary["files"].number);
    EXPECT_EQ(summary["rewritten"].number, rewritten);
    EXPECT_EQ(summary["written_to_stdout"].number, to_stdout);
    return report;
}

// The name a report string stands for: its bytes, or with the flag set, one
// byte per character.
std::string name_of(const JsonValue& object, const std::string& field) {
    if (!object[field + "_escaped_bytes"].boolean) return object[field].string;
    const std::optional<std::string> bytes = bytes_of_characters(object[field].string);
    EXPECT_TRUE(bytes) << "a character beyond U+00FF in " << object[field].string;
    return bytes.value_or("");
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How the console shows the names of these cases: the newline and the
// bytes of the Latin-1 names, which are no UTF-8, by their codes; the
// UTF-8 name as it is.
std::string shown_on_console(const std::string& name) {
    const std::pair<const char*, const char*> codes[] = {{"\n", "\\x0A"}, {"\xe9", "\\xE9"}, {"\xff", "\\xFF"}};
    std::string shown = name;
    for (const auto& [byte, code] : codes)
        for (std::size_t at = shown.find(byte); at != std::string::npos; at = shown.find(byte, at + 4))
            shown.replace(at, 1, code);
    return shown;
}

// Each analysed file's figures print as its row of the table, in the table's
// order; each album's as its album line; refusals, skips and failures have
// their messages.
void check_against_console(const ParsedReport& report, const RunResult& run, bool dc_shown) {
    const std::vector<TableRow> rows = table_rows(run.err);
    std::vector<const JsonValue*> measured;
    for (const JsonValue& file : report.files)
        if (!file["track_gain_db"].is_null()) measured.push_back(&file);
    ASSERT_EQ(measured.size(), rows.size()) << run.err;
    for (size_t i = 0; i < rows.size(); ++i) {
        const JsonValue& file = *measured[i];
        const std::string path = name_of(file, "path");
        // A walk shows the bare name, the report the folder with it; the
        // console shows a name's newline and bytes that are not UTF-8 by
        // their codes, the report its exact bytes.
        EXPECT_TRUE(shown_on_console(path) == rows[i].track || shown_on_console(base_name(path)) == rows[i].track)
            << path << " against " << rows[i].text;
        const bool dc = dc_shown && !file["dc_offset_left"].is_null();
        EXPECT_EQ(row_text(file["track_gain_db"].number, file["peak"].number, file["scale"].number,
                           file["new_peak"].number, dc ? static_cast<int>(file["dc_offset_left"].number) : 0,
                           dc ? static_cast<int>(file["dc_offset_right"].number) : 0, rows[i].track),
                  rows[i].text);
    }

    const std::vector<std::string> album_gain_lines = album_lines(run.err);
    size_t next_line = 0;
    size_t no_change = 0, refused = 0;
    for (const JsonValue& album : report.albums) {
        EXPECT_EQ(album["album_gain_db"].is_null(), album["analysed"].number == 0);
        if (album["no_change"].boolean) ++no_change;
        if (album["refused"].boolean) {
            ++refused;
            EXPECT_TRUE(contains(run.err, " Not rewriting this album: " + album["reason"].string + ".\n"))
                << album["reason"].string << "\n" << run.err;
        }
        if (album["analysed"].number == 0 || album["no_change"].boolean) continue;
        ASSERT_LT(next_line, album_gain_lines.size()) << run.err;
        EXPECT_EQ(recommended_line(album["album_gain_db"].number, album["scale"].number),
                  album_gain_lines[next_line++]);
    }
    EXPECT_EQ(next_line, album_gain_lines.size()) << run.err;
    EXPECT_EQ(count_of(run.err, no_adjustment), no_change) << run.err;
    EXPECT_EQ(count_of(run.err, " Not rewriting this album: "), refused) << run.err;

    for (const JsonValue& file : report.files) {
        const std::string path = name_of(file, "path");
        const std::string& status = file["status"].string;
        if (status == "skipped" || status == "failed") {
            EXPECT_TRUE(contains(run.err, base_name(path))) << "no message names " << path << "\n" << run.err;
        }
        if (file["rewritten"].boolean || file["written_to_stdout"].boolean) {
            EXPECT_EQ(count_of(run.err, " dB to file: " + base_name(path) + "\n"), 1u) << path << "\n" << run.err;
        }
        // The tests' runs rewrite only files of their own runner.
        EXPECT_FALSE(file["owner_changed"].boolean) << path;
        if (status == "analysed" && file["rewritten"].boolean) {
            const JsonValue& album = report.albums.at(static_cast<size_t>(file["album"].number) - 1);
            EXPECT_TRUE(contains(run.err, printed(" Applying Gain of %+5.2lf dB to file: ",
                                                  album["album_gain_db"].number)))
                << run.err;
        }
    }
    EXPECT_EQ(report.summary["exit_status"].number, run.exit_status);
}

// ---- The files of the cases ------------------------------------------------------

Bytes mono16(uint32_t seed, double amplitude = 0.1) {
    return WavBuilder{}.samples(noise(amplitude, 22050, 1, seed)).bytes();
}
Bytes stereo24() { return WavBuilder{}.bits(24).channels(2).rate(48000).samples(noise(0.2, 24000, 2, 7)).bytes(); }
Bytes aiff16() { return AiffBuilder{}.samples(noise(0.15, 11025, 1, 8)).bytes(); }
Bytes processed() { return WavBuilder{}.gain_chunk(0.5).samples(noise(0.05, 22050, 1, 9)).bytes(); }
Bytes too_short() { return WavBuilder{}.samples(noise(0.1, 1000, 1, 10)).bytes(); }
Bytes not_audio() { return ascii("not audio\n"); }
// More than 8,192,000 bytes of samples: -s measures only some blocks of it.
Bytes long_file() { return WavBuilder{}.samples(noise(0.1, 4200000, 1, 11)).bytes(); }
const KnownAudio no_change_file = near_zero_gain_file(3.0, -2.0);

struct ExpectedFile {
    std::string path = {};          // as the report gives it (and as the bytes of the name)
    std::string status = {};
    std::string reason = {};        // a part of the reason ("" for none)
    const char* stored_format = nullptr;
    int sample_rate = 0, channels = 0;
    double frames = 0;              // 0: null
    bool rewritten = false;
    const char* output_format = nullptr;
    const char* gain_chunk = nullptr;
    bool written_to_stdout = false;
};

struct ExpectedAlbum {
    std::string folder = {};
    bool rewritten = false, refused = false, no_change = false;
};

struct ReportCase {
    const char* name;
    std::map<std::string, Bytes> files = {};   // relative to the folder of the run
    std::vector<std::string> args = {};        // after "--report"
    std::vector<ExpectedFile> expected_files = {};
    std::vector<ExpectedAlbum> expected_albums = {};
    int exit_status = 0;
    bool report_to_stdout = false;
    std::string stdin_file = {};          // fed to standard input
    std::optional<long> file_size_limit = {};
    std::vector<std::string> read_only = {};   // files made write-protected
    bool dc_shown = true;                 // the table shows the DC columns (no -p)
    std::map<std::string, std::string> links = {};   // symbolic links and their targets
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

const std::string non_utf8_name = "take\xe9.wav";
const std::string non_utf8_folder = "s\xff" "b";

std::vector<ReportCase> report_cases() {
    const ExpectedFile mono_l{"L.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050};
    const ExpectedFile mono_r{"R.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050};
    ExpectedFile rewritten_l = mono_l, rewritten_r = mono_r;
    for (ExpectedFile* f : {&rewritten_l, &rewritten_r}) {
        f->rewritten = true;
        f->output_format = "wav-pcm16";
        f->gain_chunk = "written";
    }
    ExpectedFile rewritten_aiff{"M.aif", "analysed", "", "aiff-pcm16", 44100, 1, 11025, true, "aiff-pcm16"};
    ExpectedFile float_l = mono_l, float_aiff = rewritten_aiff;
    for (ExpectedFile* f : {&float_l, &float_aiff}) {
        f->rewritten = true;
        f->output_format = "wav-float32";
        f->gain_chunk = "written";
    }
    ExpectedFile forced{"G.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050, true, "wav-pcm16", "updated"};
    ExpectedFile undone{"G.wav", "undone", "", "wav-pcm16", 44100, 1, 0, true, "wav-pcm16", "undone"};
    ExpectedFile to_stdout = mono_l;
    to_stdout.written_to_stdout = true;
    to_stdout.output_format = "wav-pcm16";
    ExpectedFile write_failed = mono_l;
    write_failed.status = "failed";
    write_failed.reason = "not able to write the rewritten file";

    return {
        {"AnalysedFormats",
         {{"L.wav", mono16(1)}, {"S.wav", stereo24()}, {"M.aif", aiff16()}},
         {"L.wav", "S.wav", "M.aif"},
         {mono_l, {"S.wav", "analysed", "", "wav-pcm24", 48000, 2, 24000},
          {"M.aif", "analysed", "", "aiff-pcm16", 44100, 1, 11025}},
         {{"."}}},
        {"EverySkipAndFailure",
         {{"L.wav", mono16(1)}, {"G.wav", processed()}, {"T.wav", too_short()}, {"X.wav", not_audio()}},
         {"L.wav", "G.wav", "T.wav", "X.wav"},
         {mono_l,
          {"G.wav", "skipped", "already processed", "wav-pcm16", 44100, 1},
          {"T.wav", "skipped", "not enough audio", "wav-pcm16", 44100, 1},
          {"X.wav", "failed", "unrecognized file format", nullptr}},
         {{"."}},
         1},
        {"AlbumWithAnUnreadableFileRefused",
         {{"L.wav", mono16(1)}, {"X.wav", not_audio()}, {"R.wav", mono16(2, 0.2)}},
         {"-y", "-w", "L.wav", "X.wav", "R.wav"},
         {mono_l, {"X.wav", "failed", "unrecognized file format", nullptr}, mono_r},
         {{".", false, true}},
         1},
        {"WriteProtectedFileRefusesItsAlbum",
         {{"L.wav", mono16(1)}, {"P.wav", mono16(3)}},
         {"-y", "L.wav", "P.wav"},
         {mono_l, {"P.wav", "failed", "write-protected", "wav-pcm16", 44100, 1}},
         {{".", false, true}},
         1,
         false,
         "",
         std::nullopt,
         {"P.wav"}},
        {"NoChangeNeeded",
         {{"N.wav", no_change_file.file}},
         {"-y", "-p", "N.wav"},
         {{"N.wav", "analysed", "", "wav-pcm16", 44100, 2, 44100}},
         {{".", false, false, true}},
         0,
         false,
         "",
         std::nullopt,
         {},
         false},
        {"RewrittenWithGainChunks",
         {{"L.wav", mono16(1)}, {"R.wav", mono16(2, 0.2)}, {"M.aif", aiff16()}},
         {"-y", "-w", "L.wav", "R.wav", "M.aif"},
         {rewritten_l, rewritten_r, rewritten_aiff},
         {{".", true}}},
        {"ConvertedToFloat",
         {{"L.wav", mono16(1)}, {"M.aif", aiff16()}},
         {"-y", "-w", "-b", "5", "L.wav", "M.aif"},
         {float_l, float_aiff},
         {{".", true}}},
        {"ForcedSecondRewriteUpdatesTheChunk",
         {{"G.wav", processed()}},
         {"-y", "--force", "G.wav"},
         {forced},
         {{".", true}}},
        {"Undo",
         {{"G.wav", processed()}, {"L.wav", mono16(1)}},
         {"--undo-gain", "G.wav", "L.wav"},
         {undone, {"L.wav", "skipped", "nothing to undo", "wav-pcm16", 44100, 1}},
         {{".", true}}},
        {"FailedRewrite",
         {{"L.wav", mono16(1)}},
         {"-y", "-b", "4", "L.wav"},
         {write_failed},
         {{".", false, true}},
         1,
         false,
         "",
         60000},
        {"WrittenToStandardOutput",
         {{"L.wav", mono16(1)}},
         {"-y", "-o", "L.wav"},
         {to_stdout},
         {{"."}}},
        {"NamesWithANewlineAndBytesThatAreNotUtf8",
         {{"a\nb.wav", mono16(1)}, {"caf\xc3\xa9.wav", mono16(2)}, {non_utf8_name, mono16(3)}},
         {"a\nb.wav", "caf\xc3\xa9.wav", non_utf8_name},
         {{"a\nb.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050},
          {"caf\xc3\xa9.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050},
          {non_utf8_name, "analysed", "", "wav-pcm16", 44100, 1, 22050}},
         {{"."}},
         0,
         true},
        {"FolderWalkWithARelativeReport",
         {{"lib/x.wav", mono16(1)}, {"lib/" + non_utf8_folder + "/y.wav", mono16(2)}},
         {"-z", "lib"},
         {{"lib/" + non_utf8_folder + "/y.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050},
          {"lib/gone.wav", "skipped", "symbolic link"},
          {"lib/x.wav", "analysed", "", "wav-pcm16", 44100, 1, 22050}},
         {{"lib/" + non_utf8_folder}, {"lib"}},
         0,
         false,
         "",
         std::nullopt,
         {},
         true,
         {{"lib/gone.wav", "nowhere.wav"}}},
        {"StandardInput",
         {},
         {"-"},
         {{"-", "analysed", "", "wav-pcm16", 44100, 1, 22050}},
         {},
         0,
         false,
         "L.wav"},
        {"ArgumentThatCannotBeUsed",
         {{"L.wav", mono16(1)}},
         {"L.wav", "missing/"},
         {},
         {},
         1},
    };
}

class Reports : public testing::TestWithParam<ReportCase> {};

TEST_P(Reports, AgreeWithTheConsoleAndTheFiles) {
    const ReportCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        write_file(dir.file(name), bytes);
    }
    for (const std::string& name : c.read_only) chmod(dir.file(name).c_str(), 0444);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir.file(name));

    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--report", c.report_to_stdout ? "-" : "report.jsonl"});
    RunOptions options = in_folder(dir.path());
    if (!c.stdin_file.empty()) {
        const Bytes input = mono16(1);
        options.stdin_data.assign(input.begin(), input.end());
    }
    options.file_size_limit = c.file_size_limit;
    std::map<std::string, Bytes> before;
    for (const auto& [name, bytes] : c.files) before[name] = read_file(dir.file(name));

    const RunResult run = run_quelvanes(args, options);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    std::string text = run.out;
    if (!c.report_to_stdout) {
        // Written where the run started, whatever folder the walk was in.
        const Bytes bytes = read_file(dir.file("report.jsonl"));
        text.assign(bytes.begin(), bytes.end());
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() != "report.jsonl" || entry.path().parent_path() == dir.path())
                << entry.path();
    }
    const ParsedReport report = read_report(text);
    check_against_console(report, run, c.dc_shown);

    ASSERT_EQ(report.files.size(), c.expected_files.size()) << text;
    for (size_t i = 0; i < report.files.size(); ++i) {
        const JsonValue& file = report.files[i];
        const ExpectedFile& expected = c.expected_files[i];
        SCOPED_TRACE(expected.path);
        EXPECT_EQ(name_of(file, "path"), expected.path);
        EXPECT_EQ(file["path_escaped_bytes"].boolean,
                  contains(expected.path, non_utf8_name) || contains(expected.path, non_utf8_folder))
            << file["path"].string;
        EXPECT_EQ(file["status"].string, expected.status);
        EXPECT_TRUE(contains(file["reason"].string, expected.reason)) << file["reason"].string;
        EXPECT_EQ(file["stored_format"].string, expected.stored_format ? expected.stored_format : "");
        EXPECT_EQ(file["sample_rate"].number, expected.sample_rate);
        EXPECT_EQ(file["channels"].number, expected.channels);
        EXPECT_EQ(file["frames"].number, expected.frames);
        EXPECT_EQ(file["rewritten"].boolean, expected.rewritten);
        EXPECT_EQ(file["written_to_stdout"].boolean, expected.written_to_stdout);
        EXPECT_EQ(file["output_format"].string, expected.output_format ? expected.output_format : "");
        EXPECT_EQ(file["gain_chunk"].string, expected.gain_chunk ? expected.gain_chunk : "");
        EXPECT_EQ(file["album"].is_null(), c.expected_albums.empty());

        const bool measured = expected.frames > 0 && expected.status != "undone";
        EXPECT_EQ(file["track_gain_db"].is_null(), !measured);
        // What the report says was written is what the file now is.
        if (!c.files.count(expected.path)) continue;
        const Bytes now = read_file(dir.file(expected.path));
        if (!expected.rewritten) {
            EXPECT_EQ(now, before[expected.path]) << "changed without being rewritten";
            continue;
        }
        EXPECT_NE(now, before[expected.path]);
        const DecodedAudio audio = decode_audio_file(now);
        const std::string format = std::string(expected.output_format);
        EXPECT_EQ(audio.is_float, format == "wav-float32");
        EXPECT_EQ(audio.bits, format == "wav-float32" ? 32 : 16);
        EXPECT_EQ(audio.gain.has_value(), expected.gain_chunk != nullptr);
        if (expected.gain_chunk && std::string(expected.gain_chunk) == "undone") {
            EXPECT_EQ(audio.gain, 1.0);
        }
    }

    ASSERT_EQ(report.albums.size(), c.expected_albums.size()) << text;
    for (size_t i = 0; i < report.albums.size(); ++i) {
        const JsonValue& album = report.albums[i];
        const ExpectedAlbum& expected = c.expected_albums[i];
        EXPECT_EQ(name_of(album, "folder"), expected.folder);
        EXPECT_EQ(album["folder_escaped_bytes"].boolean, expected.folder != "." && expected.folder != "lib");
        EXPECT_EQ(album["rewritten"].boolean, expected.rewritten);
        EXPECT_EQ(album["refused"].boolean, expected.refused);
        EXPECT_EQ(album["no_change"].boolean, expected.no_change);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Reports, testing::ValuesIn(report_cases()),
                         [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// Figures the table cannot show: the DC offset that -p leaves in place, and
// none at all where -s did not measure it.
TEST(ReportFigures, DcOffsetsAsMeasured) {
    TempDir dir;
    write_file(dir.file("N.wav"), no_change_file.file);
    write_file(dir.file("long.wav"), long_file());
    const RunResult run = run_quelvanes({"--report", "-", "-p", "N.wav"}, in_folder(dir.path()));
    const ParsedReport measured = read_report(run.out);
    ASSERT_EQ(measured.files.size(), 1u);
    EXPECT_EQ(measured.files[0]["dc_offset_left"].number, no_change_file.dc_column(0));
    EXPECT_EQ(measured.files[0]["dc_offset_right"].number, no_change_file.dc_column(1));
    EXPECT_FALSE(measured.files[0].has("null_reasons"));

    const RunResult fast = run_quelvanes({"--report", "-", "-s", "long.wav"}, in_folder(dir.path()));
    const ParsedReport sampled = read_report(fast.out);
    ASSERT_EQ(sampled.files.size(), 1u);
    EXPECT_EQ(sampled.files[0]["frames"].number, 4200000);   // as declared, not as read
    for (const char* field : {"dc_offset_left", "dc_offset_right"}) {
        EXPECT_TRUE(sampled.files[0][field].is_null());
        EXPECT_EQ(sampled.files[0]["null_reasons"][field].string, "not measured with -s");
    }
}

// ---- Reports that are refused or cannot be written ---------------------------------

TEST(ReportRefusals, StandardOutputIsNotSharedWithTheAudioOrTheScale) {
    struct Case {
        std::vector<std::string> args;
        bool refused;
    };
    const Case cases[] = {
        {{"-y", "-o"}, true},
        {{"-x"}, true},
        {{"-x", "-y"}, false},   // -y cancels -x
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        TempDir dir;
        write_file(dir.file("L.wav"), mono16(1));
        const Bytes before = read_file(dir.file("L.wav"));
        std::vector<std::string> args = {"--report", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("L.wav");
        const RunResult run = run_quelvanes(args, in_folder(dir.path()));
        if (c.refused) {
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_EQ(run.err, "--report - cannot be used with -o or -x: they write to standard output too.\n");
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(read_file(dir.file("L.wav")), before);
        } else {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(read_report(run.out).files.size(), 1u);
        }
    }
}

TEST(ReportRefusals, AnEmptyNameIsNoReport) {
    const RunResult run = run_quelvanes({"--report", "", "missing.wav"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "--report needs the name of a file, or - for standard output.\n");
}

TEST(ReportRefusals, NothingIsDoneWhenTheReportCannotBeOpened) {
    TempDir dir;
    write_file(dir.file("L.wav"), mono16(1));
    const Bytes audio = read_file(dir.file("L.wav"));
    struct Case {
        const char* report;
        std::string message;
    };
    const Case cases[] = {
        {"L.wav", " Not writing the report to L.wav: it is an audio file.\n"},
        {"missing/report.jsonl", " Not able to open report file missing/report.jsonl: No such file or directory.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        const RunResult run = run_quelvanes({"-y", "--report", c.report, "L.wav"}, in_folder(dir.path()));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(read_file(dir.file("L.wav")), audio);
    }
}

TEST(ReportRefusals, AReportThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    write_file(dir.file("L.wav"), mono16(1));
    // Too small a file size limit for the first line: the write fails.
    RunOptions options = in_folder(dir.path());
    options.file_size_limit = 16;
    const RunResult run = run_quelvanes({"--report", "report.jsonl", "L.wav"}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(contains(run.err, " Not able to write report file report.jsonl: " + std::string(std::strerror(EFBIG)) +
                                      ".\n"))
        << run.err;
    EXPECT_EQ(table_rows(run.err).size(), 1u);
}

// ---- The documentation -----------------------------------------------------------

std::string man_page_report_section() {
    const Bytes bytes = read_file(std::string(QUELVANES_SOURCE_DIR) + "/doc/quelvanes.1");
    const std::string page(bytes.begin(), bytes.end());
    const size_t start = page.find(".SH REPORT\n");
    if (start == std::string::npos) return "";
    return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

bool names_word(const std::string& text, const std::string& word) {
    const auto is_word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !is_word_char(text[at - 1]);
        const size_t end = at + word.size();
        if (starts && (end == text.size() || !is_word_char(text[end]))) return true;
    }
    return false;
}

TEST(ReportDocumentation, TheManPageNamesEveryField) {
    const std::string section = man_page_report_section();
    ASSERT_NE(section, "");
    for (const auto* fields : {&file_fields, &album_fields, &summary_fields})
        for (const std::string& field : *fields) EXPECT_TRUE(names_word(section, field)) << field;
    EXPECT_TRUE(names_word(section, "null_reasons"));
}

// The README's jq command lists the failed files of a report with their
// reasons, as the tests' own parser reads them.
TEST(ReportDocumentation, TheReadmeJqExampleListsTheFailedFiles) {
    if (!command_available("jq")) GTEST_SKIP() << "jq is not installed (apt-get install jq)";
    const Bytes readme = read_file(std::string(QUELVANES_SOURCE_DIR) + "/README.md");
    const std::string text(readme.begin(), readme.end());
    const std::string command = "    jq -r '";
    const size_t start = text.find(command);
    ASSERT_NE(start, std::string::npos);
    const size_t filter_start = start + command.size();
    const size_t filter_end = text.find("' run.jsonl\n", filter_start);
    ASSERT_NE(filter_end, std::string::npos);
    const std::string filter = text.substr(filter_start, filter_end - filter_start);

    TempDir dir;
    write_file(dir.file("L.wav"), mono16(1));
    write_file(dir.file("X.wav"), not_audio());
    write_file(dir.file("Y.wav"), too_short());
    write_file(dir.file("Z.wav"), not_audio());
    const RunResult run =
        run_quelvanes({"-y", "--report", "run.jsonl", "L.wav", "X.wav", "Y.wav", "Z.wav"}, in_folder(dir.path()));
    const Bytes bytes = read_file(dir.file("run.jsonl"));
    std::string expected;
    for (const JsonValue& file : read_report(std::string(bytes.begin(), bytes.end())).files)
        if (file["status"].string == "failed") expected += file["path"].string + ": " + file["reason"].string + "\n";
    EXPECT_EQ(expected,
              "X.wav: unrecognized file format\nZ.wav: unrecognized file format\n");
    const RunResult jq = run_command({"jq", "-r", filter, "run.jsonl"}, in_folder(dir.path()));
    EXPECT_EQ(jq.exit_status, 0) << jq.err;
    EXPECT_EQ(jq.out, expected) << filter;
}

}  // namespace
