// The roles (speaker positions) of the channels of a channel set and where
// each file's came from: its WAV channel mask, its name, --roles, or none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class RoleSource { mask, name, option, none };

// "mask", "name", "--roles" or "none".
const char* role_source_name(RoleSource source);

// The speaker bit of a role name, case-insensitive: the mask names FL FR FC
// LFE BL BR SL SR (and the others of the mask), or L R C LFE Ls Rs (the
// surrounds as BL BR), Lss Rss (SL SR), Lsr Rsr (BL BR), Ltf Rtf Ltr Rtr
// (TFL TFR TBL TBR). 0 for any other word.
uint32_t speaker_of_role_name(std::string_view name);

// The mask name of a speaker bit ("FL", "LFE", "TBR"); unnamed for 0 and
// for the bits past the named positions.
const char* speaker_name(uint32_t speaker, const char* unnamed = "none");

// The role a file's name gives: the last component of its name before the
// extension, after the last '.', '_', '-' or ' ' ("mix.LFE.wav", "FL.wav");
// 0 when that is no role name.
uint32_t speaker_of_file_name(std::string_view path);

// --roles: role names separated by commas, each a role name. false (roles
// left empty) when one is not.
bool parse_role_list(std::string_view list, std::vector<uint32_t>& roles);

// One file of a set as its analysis found it.
struct RoleInput {
    std::string path;
    int channels = 1;
    uint32_t mask_speakers[2] = {0, 0};   // from its channel mask (0: none)
};

struct RoleAssignment {
    uint32_t speakers[2] = {0, 0};
    double weights[2] = {1.0, 1.0};
    RoleSource source = RoleSource::none;
};

// A file whose channel claims the role of an earlier one (the first to).
struct RoleClash {
    std::size_t first, second;   // indices of the files
    uint32_t speaker;
};

struct SetRoles {
    std::vector<RoleAssignment> files;
    std::vector<RoleClash> clashes;
};

// The roles of a set's files: given (from --roles, one per file, for all of
// its channels) when not empty; else the masks, unless a file has none or
// two files carry the same one, when every mono file whose name gives a
// role takes that (in a set of several files). A channel weighs what its role says (0 for the LFE, 1.41
// for the surrounds, 1.0 otherwise), except that two channels claiming one
// role both count at 1.0. given must have one role per file.
SetRoles assign_set_roles(std::span<const RoleInput> files, std::span<const uint32_t> given);
