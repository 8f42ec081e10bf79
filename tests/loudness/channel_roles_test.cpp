// Roles of a channel set's files: from the masks when they are all there and
// distinct, else from the names, or as --roles gives them; two claims of
// one role count both at 1.0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loudness/channel_roles.h"

namespace {

TEST(RoleNames, FromTheLastComponentOfTheName) {
    struct Case {
        const char* path;
        uint32_t speaker;
    };
    const Case cases[] = {
        {"mix.L.wav", 0x1},        {"mix.R.wav", 0x2},        {"mix.C.wav", 0x4},
        {"mix.LFE.wav", 0x8},      {"mix.Ls.wav", 0x10},      {"mix.Rs.wav", 0x20},
        {"mix.Lss.wav", 0x200},    {"mix.Rss.wav", 0x400},    {"mix.Lsr.wav", 0x10},
        {"mix.Rsr.wav", 0x20},     {"mix.Ltf.wav", 0x1000},   {"mix.Rtf.wav", 0x4000},
        {"mix.Ltr.wav", 0x8000},   {"mix.Rtr.wav", 0x20000},  {"FL.wav", 0x1},
        {"dir.x/BR.aiff", 0x20},   {"take_3-sl.wav", 0x200},  {"final mix SR.wav", 0x400},
        {"mix.lfe.WAV", 0x8},      {"FC", 0x4},
        // No role: the component is another word, or the role is not the last one.
        {"mix.wav", 0},            {"L.mix.wav", 0},          {"mix.Left.wav", 0},
        {"mixL.wav", 0},           {"dir.L/mix.wav", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(speaker_of_file_name(c.path), c.speaker) << c.path;
}

TEST(RoleList, TakesRoleNamesSeparatedByCommas) {
    std::vector<uint32_t> roles;
    ASSERT_TRUE(parse_role_list("FL,FR,FC,LFE,BL,BR", roles));
    EXPECT_EQ(roles, (std::vector<uint32_t>{0x1, 0x2, 0x4, 0x8, 0x10, 0x20}));
    ASSERT_TRUE(parse_role_list("l,r,c,lfe,ls,rs", roles));
    EXPECT_EQ(roles, (std::vector<uint32_t>{0x1, 0x2, 0x4, 0x8, 0x10, 0x20}));
    for (const char* wrong : {"", "FL,", "FL,,FR", "FL,centre", " FL"}) {
        std::vector<uint32_t> kept = {0x4};
        EXPECT_FALSE(parse_role_list(wrong, kept)) << wrong;
        EXPECT_EQ(kept, std::vector<uint32_t>{0x4}) << wrong;
    }
}

RoleInput mono(const char* path, uint32_t mask_speaker) {
    RoleInput input;
    input.path = path;
    input.mask_speakers[0] = mask_speaker;
    return input;
}

struct SetCase {
    const char* name;
    std::vector<RoleInput> files;
    std::vector<uint32_t> given;
    std::vector<uint32_t> speakers;   // first channel of each file
    std::vector<double> weights;
    std::vector<RoleSource> sources;
    std::size_t clashes;
};

class SetRolesCases : public testing::TestWithParam<SetCase> {};

TEST_P(SetRolesCases, TakeEachFilesRoleFromWhereItIsKnown) {
    const SetCase& c = GetParam();
    const SetRoles roles = assign_set_roles(c.files, c.given);
    ASSERT_EQ(roles.files.size(), c.files.size());
    for (std::size_t f = 0; f < c.files.size(); ++f) {
        SCOPED_TRACE(c.files[f].path);
        EXPECT_EQ(roles.files[f].speakers[0], c.speakers[f]);
        EXPECT_EQ(roles.files[f].weights[0], c.weights[f]);
        EXPECT_EQ(roles.files[f].source, c.sources[f]);
    }
    EXPECT_EQ(roles.clashes.size(), c.clashes);
}

constexpr RoleSource mask = RoleSource::mask, name = RoleSource::name, given = RoleSource::option,
                     none = RoleSource::none;

INSTANTIATE_TEST_SUITE_P(
    Cases, SetRolesCases,
    testing::Values(
        // Distinct masks win over names.
        SetCase{"masks", {mono("a.R.wav", 0x1), mono("b.L.wav", 0x8)}, {}, {0x1, 0x8}, {1.0, 0.0}, {mask, mask}, 0},
        // Every file front centre (as sox writes it): the names decide.
        SetCase{"one mask on all",
                {mono("mix.L.wav", 0x4), mono("mix.LFE.wav", 0x4), mono("mix.Rs.wav", 0x4)},
                {}, {0x1, 0x8, 0x20}, {1.0, 0.0, 1.41}, {name, name, name}, 0},
        SetCase{"no masks",
                {mono("mix.C.wav", 0), mono("mix.Lss.wav", 0), mono("extra.wav", 0)},
                {}, {0x4, 0x200, 0}, {1.0, 1.41, 1.0}, {name, name, none}, 0},
        // A file whose name gives nothing keeps its mask, and the clash shows.
        SetCase{"one mask on all, names missing",
                {mono("one.wav", 0x4), mono("two.wav", 0x4), mono("mix.LFE.wav", 0x4)},
                {}, {0x4, 0x4, 0x8}, {1.0, 1.0, 0.0}, {mask, mask, name}, 1},
        // Two names of one role: both at 1.0, even the LFE.
        SetCase{"two claims of the LFE",
                {mono("a.LFE.wav", 0), mono("b.LFE.wav", 0), mono("c.L.wav", 0)},
                {}, {0x8, 0x8, 0x1}, {1.0, 1.0, 1.0}, {name, name, name}, 1},
        // --roles over masks and names alike.
        SetCase{"given",
                {mono("x.wav", 0x1), mono("mix.L.wav", 0x2), mono("z.wav", 0)},
                {0x10, 0x8, 0x4}, {0x10, 0x8, 0x4}, {1.41, 0.0, 1.0}, {given, given, given}, 0}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ' || ch == ',') ch = '_';
        return name;
    });

TEST(SetRoles, AStereoFileKeepsItsMasksRolesAndIsNotNamed) {
    RoleInput stereo;
    stereo.path = "mix.L.wav";
    stereo.channels = 2;
    stereo.mask_speakers[0] = 0x200;
    stereo.mask_speakers[1] = 0x400;
    const std::vector<RoleInput> files = {stereo, mono("mix.C.wav", 0)};
    const SetRoles roles = assign_set_roles(files, {});
    EXPECT_EQ(roles.files[0].speakers[0], 0x200u);
    EXPECT_EQ(roles.files[0].speakers[1], 0x400u);
    EXPECT_EQ(roles.files[0].weights[1], 1.41);
    EXPECT_EQ(roles.files[0].source, RoleSource::mask);
    EXPECT_EQ(roles.files[1].speakers[0], 0x4u);
    EXPECT_EQ(roles.files[1].source, RoleSource::name);
}

}  // namespace
