#include "loudness/channel_roles.h"

#include <cctype>

#include "loudness/loudness.h"

namespace {

struct RoleName {
    const char* name;
    uint32_t speaker;
};

// The names of the channel mask first: speaker_name takes the first match.
constexpr RoleName role_names[] = {
    {"FL", 0x1},      {"FR", 0x2},      {"FC", 0x4},      {"LFE", 0x8},     {"BL", 0x10},
    {"BR", 0x20},     {"FLC", 0x40},    {"FRC", 0x80},    {"BC", 0x100},    {"SL", 0x200},
    {"SR", 0x400},    {"TC", 0x800},    {"TFL", 0x1000},  {"TFC", 0x2000},  {"TFR", 0x4000},
    {"TBL", 0x8000},  {"TBC", 0x10000}, {"TBR", 0x20000},
    // The names of mixing software's multi-mono exports.
    {"L", 0x1},       {"R", 0x2},       {"C", 0x4},       {"Ls", 0x10},     {"Rs", 0x20},
    {"Lss", 0x200},   {"Rss", 0x400},   {"Lsr", 0x10},    {"Rsr", 0x20},    {"Ltf", 0x1000},
    {"Rtf", 0x4000},  {"Ltr", 0x8000},  {"Rtr", 0x20000},
};

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

const char* role_source_name(RoleSource source) {
    switch (source) {
    case RoleSource::mask: return "mask";
    case RoleSource::name: return "name";
    case RoleSource::option: return "--roles";
    case RoleSource::none: break;
    }
    return "none";
}

uint32_t speaker_of_role_name(std::string_view name) {
    for (const RoleName& row : role_names)
        if (same_letters(name, row.name)) return row.speaker;
    return 0;
}

const char* speaker_name(uint32_t speaker, const char* unnamed) {
    for (const RoleName& row : role_names)
        if (row.speaker == speaker) return row.name;
    return unnamed;
}

uint32_t speaker_of_file_name(std::string_view path) {
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    const std::size_t cut = name.find_last_of("._- ");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    return speaker_of_role_name(name);
}

bool parse_role_list(std::string_view list, std::vector<uint32_t>& roles) {
    std::vector<uint32_t> parsed;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const uint32_t speaker = speaker_of_role_name(list.substr(start, comma - start));
        if (speaker == 0) return false;
        parsed.push_back(speaker);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    roles = std::move(parsed);
    return true;
}

SetRoles assign_set_roles(std::span<const RoleInput> files, std::span<const uint32_t> given) {
    SetRoles set;
    set.files.resize(files.size());
    // Masks, when every file has one and no two share a position.
    bool masks_serve = true;
    uint32_t taken = 0;
    for (const RoleInput& file : files)
        for (int c = 0; c < file.channels; ++c) {
            const uint32_t speaker = file.mask_speakers[c];
            if (speaker == 0 || (taken & speaker) != 0) masks_serve = false;
            taken |= speaker;
        }
    for (std::size_t f = 0; f < files.size(); ++f) {
        const RoleInput& file = files[f];
        RoleAssignment& role = set.files[f];
        // A file on its own plays alone whatever its name says.
        const uint32_t from_name =
            file.channels == 1 && files.size() > 1 ? speaker_of_file_name(file.path) : 0;
        if (f < given.size()) {
            role.speakers[0] = role.speakers[1] = given[f];
            role.source = RoleSource::option;
        } else if (!masks_serve && from_name != 0) {
            role.speakers[0] = from_name;
            role.source = RoleSource::name;
        } else {
            role.speakers[0] = file.mask_speakers[0];
            role.speakers[1] = file.mask_speakers[1];
            role.source = role.speakers[0] != 0 ? RoleSource::mask : RoleSource::none;
        }
        if (file.channels == 1) role.speakers[1] = 0;
        for (int c = 0; c < file.channels; ++c) role.weights[c] = loudness_channel_weight(role.speakers[c]);
    }
    // Files claiming a role an earlier file claims: each such pair once,
    // with the first claimant; every claimant at 1.0.
    for (std::size_t b = 1; b < files.size(); ++b)
        for (int cb = 0; cb < files[b].channels; ++cb) {
            const uint32_t speaker = set.files[b].speakers[cb];
            if (speaker == 0) continue;
            for (std::size_t a = 0; a < b; ++a) {
                bool clash = false;
                for (int ca = 0; ca < files[a].channels; ++ca)
                    if (set.files[a].speakers[ca] == speaker) {
                        set.files[a].weights[ca] = 1.0;
                        clash = true;
                    }
                if (!clash) continue;
                set.files[b].weights[cb] = 1.0;
                set.clashes.push_back({a, b, speaker});
                break;
            }
        }
    return set;
}
