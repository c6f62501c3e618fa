// The light path test for names from game data.
#include <gtest/gtest.h>

#include "data/file_access.h"

TEST(FileAccess, SafeRelativePathTable) {
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        {"Data/a.png", true},       {"../a.png", true},        {"..\\a.png", true},
        {"../../a.png", false},     {"..\\..\\a.png", false},  {"../..\\a.png", false},
        {"C:/a.png", false},        {"/C:/a", false},          {"\\\\host\\a", false},
        {"ab", true},               {"C:", true},              {"a/../../x", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(FileAccess, RefusedNamesAreNotLoaded) {
    EXPECT_FALSE(LoadGraphicCached("", 1, 1, 0, false));
    EXPECT_EQ(LoadGraphicUncached(nullptr, true, false, "", 1, 1), -1);
    EXPECT_EQ(GraphicCache(false).Find("nothing.png"), 0);
}
