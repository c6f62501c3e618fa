// End to end: the message codes of the guide's table, one message each in a
// game written with the writer's defaults, checked on the message window's
// pixels. A code that stands for a value is drawn exactly as the value written
// out; a display code shows its effect (colour, size, place, face, annotation).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/image_codec.h"
#include "support/player_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class MessageCodesE2E : public e2e::PlayerTest {};

using Image = kitgfx::DecodedImage;

uint32_t At(const Image& img, int x, int y) { return img.pixels[static_cast<size_t>(y) * img.width + x] & 0xFFFFFF; }

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int s = 0; s < 24; s += 8) {
        const int d = static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// Pixels of the colour inside [x1, x2) x [y1, y2).
int Count(const Image& img, int x1, int y1, int x2, int y2, uint32_t colour, int tolerance = 8) {
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (Near(At(img, x, y), colour, tolerance)) ++n;
    return n;
}

// Lit (not black) pixels inside the box, and the box around them.
struct Ink {
    int count = 0, left = 640, right = -1, top = 480, bottom = -1;
};
Ink InkOf(const Image& img, int x1, int y1, int x2, int y2) {
    Ink ink;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (At(img, x, y) != 0) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// A black room, an auto-run intro that sets V1 = 1234 and S0 = "Alice" and
// shows the message; the writer's defaults fill in the rest.
json GameWithMessage(const std::string& text) {
    return {
        {"basic", {{"start", {{"map", 0}, {"x", 1}, {"y", 1}, {"direction", 2}}}}},
        {"maps", {{{"id", 0}, {"width", 20}, {"height", 15}}}},
        {"commonEvents",
         {{{"startKind", 1},
           {"conditionVar", 2000000},
           {"conditionValue", 0},
           {"commands",
            {{{"code", 121}, {"args", {2000000, 1, 0, 0}}},
             {{"code", 121}, {"args", {2000001, 1234, 0, 0}}},
             {{"code", 122}, {"args", {3000000, 0, 0}}, {"strings", {"Alice"}}},
             {{"code", 101}, {"strings", {text}}}}}}}},
        {"images",
         {{{"file", "Data/Picture/face.png"}, {"style", "solid"}, {"cellWidth", 48}, {"cellHeight", 48},
           {"colors", {{240, 180, 120}}}}}},
    };
}

TEST_F(MessageCodesE2E, EachCodeShowsInTheMessageWindow) {
    using Check = std::function<void(const Image& shot, const Image& plain)>;
    struct Case {
        const char* text;
        const char* sameAs;  // a text that must draw the same window, or nullptr
        Check check;         // further checks against the shot of "Text"
    };
    // The message window's text starts at (16, 304); the waiting cursor
    // blinks below y 440.
    constexpr int kTop = 290, kBottom = 440;
    const std::vector<Case> cases = {
        {"Text", nullptr, [](const Image& s, const Image&) { EXPECT_GT(Count(s, 16, kTop, 200, 480, 0xFFFFFF), 20); }},
        {"Gold \\v[1]", "Gold 1234", nullptr},
        {"Hi \\s[0]", "Hi Alice", nullptr},
        {"C:\\\\", "C:\\", nullptr},
        {"\\c[2]Text", nullptr,
         [](const Image& s, const Image&) {
             EXPECT_GT(Count(s, 16, kTop, 200, 480, 0xFF5050), 20) << "red, colour 2";
             EXPECT_EQ(Count(s, 16, kTop, 200, 480, 0xFFFFFF, 0), 0);
         }},
        {"\\f[48]Text", nullptr,
         [=](const Image& s, const Image& plain) {
             const Ink big = InkOf(s, 0, kTop, 640, kBottom), normal = InkOf(plain, 0, kTop, 640, kBottom);
             EXPECT_GT(big.bottom - big.top, (normal.bottom - normal.top) * 3 / 2);
         }},
        {"\\ax[300]Text", nullptr,
         [=](const Image& s, const Image&) { EXPECT_GE(InkOf(s, 0, kTop, 640, kBottom).left, 300); }},
        {"\\img[Data/Picture/face.png]Text", nullptr,
         [](const Image& s, const Image&) {
             EXPECT_GT(Count(s, 16, 304, 64, 352, 0xF0B478, 4), 48 * 40) << "the face at the text origin";
             EXPECT_GT(Count(s, 64, kTop, 300, 480, 0xFFFFFF), 20) << "the text after it";
         }},
        {"\\r[Text,note]", nullptr,
         [](const Image& s, const Image&) {
             EXPECT_GT(Count(s, 16, kTop, 300, 480, 0xFFFFC8), 5) << "the annotation in colour 13";
         }},
        {"\\E\\cE[2]Text", nullptr,
         [](const Image& s, const Image&) { EXPECT_GT(Count(s, 10, kTop, 200, 480, 0xFF5050, 40), 10) << "red outline"; }},
    };
    // One game per row, played side by side.
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        texts.push_back(c.text);
        if (c.sameAs) texts.push_back(c.sameAs);
    }
    std::vector<fs::path> games;
    for (size_t i = 0; i < texts.size(); ++i)
        games.push_back(WriteGame(GameWithMessage(texts[i]), "game" + std::to_string(i)));
    std::vector<std::future<int>> runs;
    for (size_t i = 0; i < texts.size(); ++i) {
        const fs::path png = work / ("shot" + std::to_string(i) + ".png");
        const std::string cmd = "'" + player + "' --headless --frames 90 --screenshot '" + png.string() + "' '" +
                                games[i].string() + "' >/dev/null 2>&1";
        runs.push_back(std::async(std::launch::async, [cmd] { return std::system(cmd.c_str()); }));
    }
    std::vector<Image> shots(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(runs[i].get(), 0) << texts[i];
        std::vector<uint8_t> bytes;
        const fs::path png = work / ("shot" + std::to_string(i) + ".png");
        ASSERT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes) &&
                    kitgfx::DecodeImage(bytes.data(), bytes.size(), &shots[i]))
            << texts[i];
        ASSERT_EQ(shots[i].width, 640);
    }
    const Image& plain = shots[0];
    size_t shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Image& s = shots[shot++];
        if (c.sameAs) {
            const Image& same = shots[shot++];
            EXPECT_GT(InkOf(s, 0, kTop, 640, kBottom).count, 20);
            EXPECT_TRUE(s.pixels == same.pixels) << "drawn as \"" << c.sameAs << "\"";
        }
        if (c.check) c.check(s, plain);
    }
}

}  // namespace
