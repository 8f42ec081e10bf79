// Writes a small demo album: three mono 44.1 kHz channel files of one
// recording at different levels, the quietest with a DC offset.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int seconds = 6;

void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    std::vector<unsigned char> bytes;
    const auto data_size = static_cast<uint32_t>(samples.size() * 2);
    for (char c : std::string("RIFF")) bytes.push_back(static_cast<unsigned char>(c));
    put32(bytes, 36 + data_size);
    for (char c : std::string("WAVEfmt ")) bytes.push_back(static_cast<unsigned char>(c));
    put32(bytes, 16);
    put16(bytes, 1);
    put16(bytes, 1);
    put32(bytes, rate);
    put32(bytes, rate * 2);
    put16(bytes, 2);
    put16(bytes, 16);
    for (char c : std::string("data")) bytes.push_back(static_cast<unsigned char>(c));
    put32(bytes, data_size);
    for (int16_t s : samples) put16(bytes, static_cast<uint16_t>(s));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// A chord with a slow tremolo and a little deterministic noise.
std::vector<int16_t> channel(double level, double base_hz, double dc, uint32_t seed) {
    std::vector<int16_t> samples(static_cast<size_t>(rate) * seconds);
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        seed = seed * 1664525u + 1013904223u;
        double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
        double tone = std::sin(2 * pi * base_hz * t) + 0.5 * std::sin(2 * pi * base_hz * 1.5 * t) +
                      0.25 * std::sin(2 * pi * base_hz * 2.0 * t);
        double tremolo = 0.75 + 0.25 * std::sin(2 * pi * 0.5 * t);
        double value = level * (tone / 1.75 * tremolo + noise) + dc;
        samples[i] = static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, value)) * 32767));
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_album FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    struct Track { const char* name; double level, hz, dc; };
    const Track tracks[] = {
        {"front_left.wav", 0.12, 220.0, 0.0},
        {"front_right.wav", 0.07, 330.0, 0.0},
        {"centre.wav", 0.03, 440.0, 0.004},
    };
    uint32_t seed = 1;
    for (const Track& t : tracks) {
        if (!write_wav(folder + "/" + t.name, channel(t.level, t.hz, t.dc, seed++))) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), t.name);
            return 1;
        }
    }
    return 0;
}
