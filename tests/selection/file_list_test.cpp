#include <gtest/gtest.h>

#include "selection/file_selection.h"

namespace {

TEST(FileList, NewEntriesStartUnanalysedInArrivalOrder) {
    FileList list;
    ASSERT_EQ(append_file_entry(list, "b.wav"), 0);
    ASSERT_EQ(append_file_entry(list, "a.wav"), 0);
    ASSERT_EQ(append_file_entry(list, "music/c.wav"), 0);

    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, "b.wav");
    EXPECT_EQ(list[1].path, "a.wav");
    EXPECT_EQ(list[2].path, "music/c.wav");
    for (const FileEntry& entry : list) {
        EXPECT_EQ(entry.track_gain, -10000.0);
        EXPECT_EQ(entry.new_peak, -1.0);
        EXPECT_EQ(entry.dc_offset[0], 0.0);
        EXPECT_EQ(entry.dc_offset[1], 0.0);
        EXPECT_EQ(entry.dc_sum[0], 0.0);
        EXPECT_EQ(entry.dc_sum[1], 0.0);
    }
}

TEST(FileList, ReleaseLeavesAnEmptyListReadyForTheNextAlbum) {
    FileList list;
    ASSERT_EQ(append_file_entry(list, "a.wav"), 0);
    list[0].track_gain = -3.0;
    release_file_list(list);
    EXPECT_TRUE(list.empty());

    ASSERT_EQ(append_file_entry(list, "b.wav"), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "b.wav");
    EXPECT_EQ(list[0].track_gain, -10000.0);
}

}  // namespace
