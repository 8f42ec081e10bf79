// Writes the seed corpus of whole_path_fuzz into the folder named by its one
// argument: every input format and chunk layout the fixture builders make,
// each under several option byte pairs (the first two bytes of a seed).
#include <cstdio>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"

namespace {

struct Fixture {
    std::string name;
    Bytes bytes;
};

// Option bytes as whole_path_fuzz reads them: first byte bits 0-2 output code,
// 3 -w, 4 --force, 5 --undo-gain, 6 -t, 7 -s; second byte bits 0-2 dither
// (1..5 = -d 0..4), 3 -p, 4 -q, 5 -n, 6 -o, 7 -g 20.
struct Options {
    const char* name;
    unsigned char first;
    unsigned char second;
};

constexpr Options option_sets[] = {
    {"apply", 0x00, 0x00},
    {"apply-w", 0x08, 0x00},
    {"force-w", 0x18, 0x00},
    {"undo", 0x20, 0x00},
    {"undo-force", 0x30, 0x00},
    {"b1-limiter-loud", 0x41, 0x80},
    {"b2-dither", 0x02, 0x02},
    {"b3-shaped", 0x03, 0x05},
    {"b4-loud", 0x04, 0xA0},
    {"b5-loud", 0x05, 0x80},
    {"b6-w", 0x0E, 0x00},
    {"fast-q", 0x80, 0x10},
    {"stdout-p", 0x08, 0x48},
};

// A tenth of a second: long enough for the loudness windows.
std::vector<double> tone(int rate, int channels) {
    return sine_wave(1000.0, 0.4, rate, static_cast<size_t>(rate / 10), channels);
}

std::vector<Fixture> fixtures() {
    const Bytes odd_list(7, 'l');
    const Bytes name_text{'s', 'e', 'e', 'd', '!'};
    const Bytes id3(33, 0x49);
    std::vector<Fixture> all;
    for (int bits : {8, 16, 24, 32})
        for (int channels : {1, 2})
            all.push_back({"wav" + std::to_string(bits) + "-" + std::to_string(channels) + "ch",
                           WavBuilder{}.bits(bits).channels(channels).rate(8000)
                               .samples(tone(8000, channels)).bytes()});
    all.push_back({"wav-float", WavBuilder{}.float_format().channels(2).rate(8000)
                                    .samples(tone(8000, 2)).bytes()});
    all.push_back({"wav-float-loud", WavBuilder{}.float_format().rate(8000)
                                         .samples(sine_wave(50.0, 3.0, 8000, 800)).bytes()});
    all.push_back({"wav-extensible-pcm", WavBuilder{}.extensible(0x3).channels(2).bits(24).rate(8000)
                                             .samples(tone(8000, 2)).bytes()});
    all.push_back({"wav-extensible-float", WavBuilder{}.extensible(0x4, true).rate(8000)
                                               .samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-list-before-fmt", WavBuilder{}.chunk_before_fmt("LIST", odd_list).rate(8000)
                                              .samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-chunk-after-fmt", WavBuilder{}.chunk_after_fmt("fact", Bytes(4, 1)).rate(8000)
                                              .samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-trailing-chunks", WavBuilder{}.bits(8).rate(8000)
                                              .samples(sine_wave(440.0, 0.5, 8000, 801))
                                              .chunk_after_data("LIST", odd_list)
                                              .chunk_after_data("id3 ", id3).bytes()});
    all.push_back({"wav-gain-half", WavBuilder{}.gain_chunk(0.5).chunk_after_data("LIST", odd_list)
                                        .rate(8000).samples(tone(8000, 2)).channels(2).bytes()});
    all.push_back({"wav-gain-one", WavBuilder{}.gain_chunk(1.0).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-gain-zero", WavBuilder{}.gain_chunk_bytes(Bytes(8, 0)).rate(8000)
                                        .samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-gain-after-other", WavBuilder{}.chunk_after_fmt("fact", Bytes(4, 0))
                                               .chunk_after_fmt("gain", Bytes(8, 0x3F)).rate(8000)
                                               .samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-fmt18", WavBuilder{}.fmt_size(18).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-fmt20", WavBuilder{}.fmt_size(20).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-block-align", WavBuilder{}.channels(2).block_align(2).rate(8000)
                                          .samples(tone(8000, 2)).bytes()});
    all.push_back({"wav-data-size-0", WavBuilder{}.data_size(0).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-data-size-huge", WavBuilder{}.data_size(0xFFFFFFFFu).rate(8000)
                                             .samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-data-size-long", WavBuilder{}.data_size(0x7FFFFFF0u).channels(2).rate(8000)
                                             .samples(tone(8000, 2)).bytes()});
    all.push_back({"wav-riff-size", WavBuilder{}.riff_size(3).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"wav-truncated", WavBuilder{}.rate(8000).samples(tone(8000, 1)).truncate(401).bytes()});
    all.push_back({"wav-3ch-gain", WavBuilder{}.channels(3).gain_chunk(0.5).rate(8000)
                                       .int_samples(std::vector<int32_t>(300, 1000)).bytes()});
    for (int rate : {22050, 44100, 48000, 96000})
        all.push_back({"wav-rate" + std::to_string(rate),
                       WavBuilder{}.rate(rate).samples(tone(rate, 1)).bytes()});

    for (int bits : {8, 16})
        for (int channels : {1, 2})
            all.push_back({"aiff" + std::to_string(bits) + "-" + std::to_string(channels) + "ch",
                           AiffBuilder{}.bits(bits).channels(channels).rate(8000)
                               .samples(tone(8000, channels)).bytes()});
    for (const char* compression : {"NONE", "sowt"})
        for (int bits : {8, 16})
            all.push_back({std::string("aifc-") + compression + std::to_string(bits),
                           AiffBuilder{}.aifc(compression).bits(bits).channels(2).rate(8000)
                               .samples(tone(8000, 2)).bytes()});
    all.push_back({"aiff-name-before-comm", AiffBuilder{}.chunk_before_comm("NAME", name_text).rate(8000)
                                                .samples(tone(8000, 1)).bytes()});
    all.push_back({"aiff-chunk-after-comm", AiffBuilder{}.chunk_after_comm("ANNO", name_text).rate(8000)
                                                .samples(tone(8000, 1)).bytes()});
    all.push_back({"aiff-ssnd-offset", AiffBuilder{}.ssnd_offset(8).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"aiff-frames-0", AiffBuilder{}.frames(0).rate(8000).samples(tone(8000, 1)).bytes()});
    all.push_back({"aiff-frames-huge", AiffBuilder{}.frames(0x7FFFFFFFu).rate(8000)
                                           .samples(tone(8000, 1)).bytes()});
    all.push_back({"aiff-rate44100", AiffBuilder{}.rate(44100).samples(tone(44100, 1)).bytes()});
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int written = 0;
    for (const Fixture& fixture : fixtures()) {
        for (const Options& options : option_sets) {
            Bytes seed{options.first, options.second};
            seed.insert(seed.end(), fixture.bytes.begin(), fixture.bytes.end());
            write_file(folder + "/" + fixture.name + "." + options.name, seed);
            ++written;
        }
    }
    std::printf("%d seeds in %s\n", written, folder.c_str());
    return 0;
}
