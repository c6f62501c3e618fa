// End to end: a text picture lays its text out as the message window does.
// Each text is played twice, once as text picture 1 and once as a message;
// the lit glyph pixels of the two screenshots, cut to their bounding boxes,
// must be the same. Speed codes, alignment, line spacing, colours, font sizes
// and outlines all come from the renderer the picture keeps between frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The glyph pixels of a screenshot cut to their bounding box (1 = lit).
struct GlyphMask {
    int width = 0, height = 0;
    std::vector<uint8_t> lit;
    bool operator==(const GlyphMask&) const = default;
};

GlyphMask MaskOf(const kitgfx::DecodedImage& shot) {
    auto on = [&](int x, int y) {
        const uint32_t p = shot.pixels[static_cast<size_t>(y) * shot.width + x];
        return ((p >> 16) & 255) >= 128 || ((p >> 8) & 255) >= 128 || (p & 255) >= 128;
    };
    int x1 = shot.width, y1 = shot.height, x2 = -1, y2 = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (on(x, y)) {
                x1 = std::min(x1, x);
                x2 = std::max(x2, x);
                y1 = std::min(y1, y);
                y2 = std::max(y2, y);
            }
    GlyphMask m;
    if (x2 < 0) return m;
    m.width = x2 - x1 + 1;
    m.height = y2 - y1 + 1;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) m.lit.push_back(on(x, y) ? 1 : 0);
    return m;
}

class TextPictureLayoutE2E : public e2e::PlayerTest {
public:
    // Plays `text` as text picture 1 at (8, 8) (asPicture) or as a message, with
    // setting byte 35 (extended mode and line-spacing mode) and line spacing
    // `spacing` (system value 158), and returns the screenshot after `frames`.
    kitgfx::DecodedImage Play(const std::string& text, bool asPicture, int extended, int spacing, int frames) {
        json commands = json::array();
        commands.push_back({{"code", 121}, {"args", {9000158, spacing, 0, 0}}});
        if (asPicture)
            commands.push_back({{"code", 150},
                                {"args", {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, 100, 0, 0, 6579300, 0}},
                                {"strings", {text}}});
        else
            commands.push_back({{"code", 101}, {"strings", {text}}});
        commands.push_back({{"code", 180}, {"args", {6000}}});
        json types = e2e::SystemDbTypes({}, 0);
        types[12] = e2e::TextColourType({{255, 255, 255}, {255, 220, 40}});  // white, yellow
        const json desc = {
            {"basic", {{"title", "Layout"}, {"screenWidth", 640}, {"screenHeight", 480}, {"bytes", {{"35", extended}}}}},
            {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
            {"databases", {{"system", {{"types", types}}}}},
        };
        kitgfx::DecodedImage shot;
        PlayWithScreenshot(WriteGame(desc, asPicture ? "picture" : "message"), frames, &shot);
        return shot;
    }
};

struct LayoutCase {
    const char* name;
    std::string text;
    int spacing;  // system value 158
};

// Each case as a text picture and as a message, in the modes given.
void ExpectSameGlyphs(TextPictureLayoutE2E& t, const std::vector<LayoutCase>& cases, std::vector<int> modes);

TEST_F(TextPictureLayoutE2E, SpeedCodesKeepTheTextAfterThem) {
    // At the default instant speed and at a slow one that has finished by the screenshot.
    ExpectSameGlyphs(*this, {{"speed code in the middle", "ABCD\\sp[120]EFGHIJKL", 0},
                             {"speed code first", "\\sp[0]ABCDEFGH", 0}},
                     {1});
}

TEST_F(TextPictureLayoutE2E, AlignmentColoursSizesAndOutlines) {
    ExpectSameGlyphs(*this, {{"alignment", "A long first line of text here\n<R>right\n<C>centred", 0},
                             {"colour, size and outline", "\\c[1]Yel\\c[0]low \\f[30]Big\\f[12]small \\Eedge\\N", 0}},
                     {1});
}

// The line-spacing rule differs between the extended and the plain mode.
TEST_F(TextPictureLayoutE2E, LineSpacingInBothModes) {
    ExpectSameGlyphs(*this, {{"line spacing", "First\nSecond\nThird", 6},
                             {"spacing code", "First\\space[12]\nSecond\nThird", 0}},
                     {1, 0});
}

void ExpectSameGlyphs(TextPictureLayoutE2E& t, const std::vector<LayoutCase>& cases, std::vector<int> modes) {
    for (int extended : modes) {
        for (const LayoutCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (extended ? " (extended)" : " (plain)"));
            const GlyphMask picture = MaskOf(t.Play(c.text, true, extended, c.spacing, 30));
            const GlyphMask message = MaskOf(t.Play(c.text, false, extended, c.spacing, 30));
            ASSERT_GT(message.width, 0);
            EXPECT_EQ(picture.width, message.width);
            EXPECT_EQ(picture.height, message.height);
            EXPECT_TRUE(picture == message);
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
