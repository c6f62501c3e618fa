// End to end: Japanese text on screen. The same texts are written once in the
// game's code page (Shift-JIS) and once as UTF-8; a message and a text
// picture must draw the same pixels in both games. Characters whose second
// byte is 0x5C ("ソ", "表") are characters, not escapes: the colour code after
// them still acts. Real glyphs are drawn, not one replacement box: swapping
// two characters changes the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class JapaneseTextE2E : public e2e::PlayerTest {
protected:
    // A 320 x 240 game that shows `pictureText` as text picture 1 at (8, 8)
    // and `message` in the message window, written in `encoding`.
    fs::path Build(const std::string& encoding, const std::string& pictureText, const std::string& message,
                   const std::string& name) {
        json types = e2e::SystemDbTypes({}, 0);
        types[12] = e2e::TextColourType({{255, 255, 255}, {255, 220, 40}});  // white, yellow
        const json commands = json::array({
            {{"code", 150},
             {"args", {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, 100, 0, 0, 6579300, 0}},
             {"strings", {pictureText}}},
            {{"code", 101}, {"strings", {message}}},
        });
        const json desc = {
            {"encoding", encoding},
            {"basic", {{"title", "日本語"}, {"screenWidth", 320}, {"screenHeight", 240}}},
            {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
            {"databases", {{"system", {{"types", types}}}}},
        };
        return WriteGame(desc, name);
    }

    kitgfx::DecodedImage Shot(const fs::path& game) {
        kitgfx::DecodedImage shot;
        PlayWithScreenshot(game, 30, &shot);
        return shot;
    }

    static long Count(const kitgfx::DecodedImage& shot, bool (*match)(uint32_t)) {
        long n = 0;
        for (uint32_t p : shot.pixels)
            if (match(p & 0xFFFFFF)) ++n;
        return n;
    }
};

TEST_F(JapaneseTextE2E, ShiftJisAndUtf8GamesDrawTheSameGlyphs) {
    struct Case {
        const char* name;
        std::string picture, message;
    } cases[] = {
        {"kanji and kana", "漢字とかな", "カタカナ ｱｲｳ"},
        // 0x5C second bytes, then a colour code that must still act.
        {"second byte 0x5C", "ソフト表示\\c[1]能力", "表\\c[1]A\\c[0]ソ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kitgfx::DecodedImage sjis = Shot(Build("codepage", c.picture, c.message, "sjis"));
        const kitgfx::DecodedImage utf8 = Shot(Build("utf8", c.picture, c.message, "utf8"));
        ASSERT_EQ(sjis.width, 320);
        ASSERT_EQ(utf8.width, 320);
        EXPECT_GT(Count(sjis, [](uint32_t p) { return ((p >> 8) & 255) >= 128; }), 100);
        EXPECT_TRUE(sjis.pixels == utf8.pixels);
    }
    // The colour code after "表" acts: yellow pixels in the Shift-JIS game; no
    // backslash or "c[1]" is drawn as text (the same pixels as the UTF-8 game above).
    const kitgfx::DecodedImage coded = Shot(Build("codepage", "ソ\\c[1]A", "表", "coded"));
    EXPECT_GT(Count(coded,
                    [](uint32_t p) {
                        const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 255),
                                  b = static_cast<int>(p & 255);
                        return r > 180 && g > 130 && r - b > 100;
                    }),
              10);
}

TEST_F(JapaneseTextE2E, EveryCharacterHasItsOwnGlyph) {
    // A missing glyph would draw one box for every character, the same in any order.
    const kitgfx::DecodedImage a = Shot(Build("codepage", "漢字", "かな", "a"));
    const kitgfx::DecodedImage b = Shot(Build("codepage", "字漢", "なか", "b"));
    ASSERT_EQ(a.width, 320);
    ASSERT_EQ(b.width, 320);
    const size_t w = 320;
    // Compare the picture's area (rows 8..39) and the message's area (below it) apart.
    auto differ = [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = 0; x < w; ++x)
                if (a.pixels[y * w + x] != b.pixels[y * w + x]) return true;
        return false;
    };
    EXPECT_TRUE(differ(8, 40));
    EXPECT_TRUE(differ(120, 240));
}

}  // namespace

}  // namespace ZELK_TEST_FILE
