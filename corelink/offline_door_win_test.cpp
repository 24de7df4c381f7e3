#include "corelink/offline_door.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace nv {
namespace {

TEST(RemoveDoorFilesTest, DeletesThePairingFilesAndLeavesAFolderThatIsNotEmpty) {
    TempFolder temp;
    Locations locations;
    locations.local = temp.Path();
    ASSERT_TRUE(temp.MakeFolder(L"offline"));
    for (const wchar_t* name :
         {L"offline\\a.door", L"offline\\b.door", L"offline\\c.door", L"offline\\notes.txt"})
        ASSERT_TRUE(temp.WriteFile(name, "NVSEAL"));
    ASSERT_TRUE(temp.MakeFolder(L"offline\\d.door"));
    EXPECT_EQ(RemoveDoorFiles(locations), 3);
    EXPECT_FALSE(temp.Exists(L"offline\\a.door"));
    EXPECT_TRUE(temp.Exists(L"offline\\notes.txt"));
    EXPECT_TRUE(temp.IsFolder(L"offline\\d.door"));
}

TEST(RemoveDoorFilesTest, RemovesTheEmptiedFolderAndKnowsNothingWithoutAFolder) {
    TempFolder temp;
    Locations locations;
    EXPECT_EQ(RemoveDoorFiles(locations), 0);
    locations.local = temp.Path();
    EXPECT_EQ(RemoveDoorFiles(locations), 0);
    ASSERT_TRUE(temp.MakeFolder(L"offline"));
    ASSERT_TRUE(temp.WriteFile(L"offline\\a.door", "NVSEAL"));
    EXPECT_EQ(RemoveDoorFiles(locations), 1);
    EXPECT_FALSE(temp.Exists(L"offline"));
}

}  // namespace
}  // namespace nv
