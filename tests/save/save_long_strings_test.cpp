// A save holds strings of at most 32,000 bytes: a longer string variable is
// cut when the save is written, and the save says so once (how many strings,
// the longest one's bytes), not once per string nor at every save that cuts
// the same again.
#include <gtest/gtest.h>

#include <string>

#include "save_fixture.h"

namespace ZELK_TEST_FILE {

using savetest::Boxes;
using savetest::SampleGame;

int CutBoxes() {
    int n = 0;
    for (const auto& b : Boxes()) n += b.l1.find("個の文字列を切り詰めました") != std::string::npos ? 1 : 0;
    return n;
}

TEST_F(SampleGame, StringsCutAtASaveAreSaidOncePerSave) {
    Game_Variables& vars = LiveVariables();
    const std::string longText(40000, 'a');
    struct Step {
        const char* what;
        int longStrings;  // string variables S1.. set to 40,000 bytes (the rest short)
        int boxes;        // boxes the save shows
    } steps[] = {
        {"three long strings: one box", 3, 1},
        {"the same cut again: quiet", 3, 0},
        {"one more cut: said again", 4, 1},
        {"nothing cut", 0, 0},
        {"cut again after a save that cut nothing", 1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (int i = 0; i < 5; ++i) vars.SetString(3000000 + i, i < step.longStrings ? longText : "short");
        Boxes().clear();
        ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
        EXPECT_EQ(CutBoxes(), step.boxes);
        if (step.boxes == 1) {
            EXPECT_NE(Boxes()[0].l1.find(std::to_string(step.longStrings) + "個"), std::string::npos) << Boxes()[0].l1;
            EXPECT_NE(Boxes()[0].l1.find("40000"), std::string::npos);
            EXPECT_NE(Boxes()[0].l2.find("SaveData01.sav"), std::string::npos);
        }
    }
    EXPECT_EQ(ReadSaveFileString(1, 3000000, "Save/SaveData").size(), 32000u);
    // A 222 write of a long string, kept every frame: one box for the file.
    Boxes().clear();
    for (int frame = 0; frame < 5; ++frame) {
        WriteSaveFileString(2, 3000003, longText, "Save/SaveData");
        FlushPendingSaves();
    }
    EXPECT_EQ(CutBoxes(), 1);
    SaveCache().Clear();  // the file, not the cached snapshot
    EXPECT_EQ(ReadSaveFileString(2, 3000003, "Save/SaveData").size(), 32000u);
}

}  // namespace ZELK_TEST_FILE
