// Writes the seed corpus of input_fuzz into the folder given: one small file
// for every sample format and every chunk layout the readers know, including
// the headers real tools write and the broken ones they refuse.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/audio_fixtures.h"

namespace {

std::vector<std::pair<std::string, Bytes>> seeds() {
    const std::vector<double> mono = sine_wave(440, 0.5, 8000, 64);
    const std::vector<double> stereo = sine_wave(440, 0.5, 8000, 48, 2);
    const Bytes list(26, 'L');
    std::vector<std::pair<std::string, Bytes>> out = {
        {"wav_u8", WavBuilder{}.bits(8).samples(mono).bytes()},
        {"wav_s16_stereo", WavBuilder{}.channels(2).samples(stereo).bytes()},
        {"wav_s24", WavBuilder{}.bits(24).samples(mono).bytes()},
        {"wav_s32_stereo", WavBuilder{}.bits(32).channels(2).samples(stereo).bytes()},
        {"wav_float", WavBuilder{}.float_format().channels(2).samples(stereo).bytes()},
        {"wav_ext_s24_centre", WavBuilder{}.bits(24).extensible(0x4).samples(mono).chunk_after_data("LIST", list).bytes()},
        {"wav_ext_float_stereo", WavBuilder{}.channels(2).extensible(0x3, true).chunk_after_fmt("fact", {48, 0, 0, 0})
                                     .samples(stereo).bytes()},
        {"wav_ext_six_speakers", WavBuilder{}.extensible(0x3F).samples(mono).bytes()},
        {"wav_gain", WavBuilder{}.gain_chunk(0.5).samples(mono).bytes()},
        {"wav_gain_after_list", WavBuilder{}.chunk_after_fmt("LIST", {1, 2, 3}).chunk_after_fmt("gain", Bytes(8, 0x3F))
                                    .samples(mono).bytes()},
        {"wav_odd_chunks", WavBuilder{}.chunk_before_fmt("JUNK", Bytes(28, 0)).chunk_before_fmt("LIST", {1, 2, 3, 4, 5})
                               .fmt_size(17).samples(mono).chunk_after_data("id3 ", {9}).bytes()},
        {"wav_fmt_60", WavBuilder{}.fmt_size(60).samples(mono).bytes()},
        {"wav_data_size_0", WavBuilder{}.channels(2).samples(stereo).data_size(0).bytes()},
        {"wav_pipe_sizes", WavBuilder{}.samples(mono).riff_size(0xFFFFFFFF).data_size(0xFFFFFFFF).bytes()},
        {"wav_truncated", WavBuilder{}.bits(24).channels(2).samples(stereo).truncate(100).bytes()},
        {"wav_block_align", WavBuilder{}.channels(2).block_align(2).samples(stereo).bytes()},
        {"wav_adpcm_tag", WavBuilder{}.format_tag(2).samples(mono).bytes()},
        {"aiff_s16_stereo", AiffBuilder{}.channels(2).samples(stereo).bytes()},
        {"aiff_s8", AiffBuilder{}.bits(8).rate(8000).samples(mono).bytes()},
        {"aiff_name_offset", AiffBuilder{}.chunk_before_comm("NAME", {'a', 'b', 'c', 'd', 'e'}).ssnd_offset(8)
                                 .samples(mono).bytes()},
        {"aiff_comment_after_comm", AiffBuilder{}.chunk_after_comm("COMT", Bytes(26, 'c')).samples(mono).bytes()},
        {"aifc_none", AiffBuilder{}.aifc("NONE").channels(2).samples(stereo).bytes()},
        {"aifc_none_s8", AiffBuilder{}.aifc("NONE").bits(8).samples(mono).bytes()},
        {"aifc_sowt", AiffBuilder{}.aifc("sowt").rate(22050).samples(mono).bytes()},
        {"aifc_odd_comm", AiffBuilder{}.aifc("sowt").comm_size(23).samples(mono).bytes()},
        {"aifc_fl32", AiffBuilder{}.aifc("fl32").bits(32).samples(mono).bytes()},
        {"aiff_block_size", AiffBuilder{}.block_size(4096).samples(mono).bytes()},
        {"aiff_infinite_rate", AiffBuilder{}.rate_bytes({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}).samples(mono).bytes()},
        {"aiff_no_ssnd", AiffBuilder{}.no_ssnd().bytes()},
    };
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    for (const auto& [name, bytes] : seeds()) write_file(std::string(argv[1]) + "/" + name, bytes);
    return 0;
}
