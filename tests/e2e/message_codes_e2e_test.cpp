// End to end: the message codes of the guide's tables, one message each in a
// game written with the writer's defaults, checked on the message window's
// pixels. A code that stands for a value is drawn exactly as the value written
// out; a display code shows its effect (colour, size, place, face, icon,
// annotation, outline, shadow, smoothing); a typing code shows what it does
// at chosen frames or after a scripted key, and the sound code in the run's
// recorded sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_codec.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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

// Pixels inside the box whose colour is none of `colours` (exactly).
int CountOther(const Image& img, int x1, int y1, int x2, int y2, const std::vector<uint32_t>& colours) {
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (std::find(colours.begin(), colours.end(), At(img, x, y)) == colours.end()) ++n;
    return n;
}

// The pixels inside the box that `take` accepts, and the box around them.
struct Ink {
    int count = 0, left = 640, right = -1, top = 480, bottom = -1;
};
Ink InkWhere(const Image& img, int x1, int y1, int x2, int y2, const std::function<bool(uint32_t)>& take) {
    Ink ink;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (take(At(img, x, y))) {
                ++ink.count;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// Lit (not black) pixels.
Ink InkOf(const Image& img, int x1, int y1, int x2, int y2) {
    return InkWhere(img, x1, y1, x2, y2, [](uint32_t c) { return c != 0; });
}

// The pixels of one colour.
Ink InkOf(const Image& img, int x1, int y1, int x2, int y2, uint32_t colour, int tolerance = 8) {
    return InkWhere(img, x1, y1, x2, y2, [=](uint32_t c) { return Near(c, colour, tolerance); });
}

bool SameRows(const Image& a, const Image& b, int y1, int y2) {
    return std::equal(a.pixels.begin() + static_cast<ptrdiff_t>(y1) * a.width,
                      a.pixels.begin() + static_cast<ptrdiff_t>(y2) * a.width,
                      b.pixels.begin() + static_cast<ptrdiff_t>(y1) * b.width);
}

// Root mean square of the left channel of the run's recording from `from` to
// `to` seconds.
double Loudness(const fs::path& wav, double from, double to) {
    return e2e::Rms(e2e::ReadCapturedAudio(wav).left, from, to);
}

json Cmd(int code, std::vector<int> args, json strings = json::array()) {
    return {{"code", code}, {"args", args}, {"strings", strings}};
}

// Where a row's text is shown: in a message (101), as the second of two
// choices (102, after "No"), as the first of two choices (before "Text"), or
// as text picture 2 (150, source 2) at (100, 300).
enum class Show { kMessage, kChoice, kFirstChoice, kTextPicture };

json ShowText(const std::string& text, Show show) {
    switch (show) {
    case Show::kChoice: return Cmd(102, {2}, {"No", text});
    case Show::kFirstChoice: return Cmd(102, {2}, {text, "Text"});
    case Show::kTextPicture:
        return Cmd(150, {0x20, 2, 0, 1, 1, 1, 255, 100, 300, 100, 0, 0, 6579300, 0}, {text});
    default: return Cmd(101, {}, {text});
    }
}

// A black room and one event that fills in what the value codes read, then
// shows the message: V1 = 1234, S0 = "Alice", entry 3 of spare table 1 = 777,
// entry 2 of spare table 9 = 909, system string 20 = "Proxy9", picture 1 (a
// green dot in the top right corner, away from the message), and, for an
// auto-run common event (run once), its self variables 1 = 77 and 5 = "Bob";
// for an auto-run map event (`byMapEvent`), its self variable 1 = 55. The
// games also hold a user and a variable database cell, a face image, icon 3
// (a green left and a blue right half), the sound SE/ding.wav and the face
// "Times New Roman" for font slot 1; the writer's defaults fill in the rest.
// `bytes` (a JSON object, or empty) gives setting bytes of `basic`; system
// variable 21 is set to `sys21`.
json GameWithMessage(const std::string& text, bool byMapEvent, Show show, const std::string& bytes, int sys21) {
    json commands = {
        Cmd(121, {9000021, sys21, 0, 0}),
        Cmd(121, {2000001, 1234, 0, 0}),
        Cmd(122, {3000000, 0, 0}, {"Alice"}),
        Cmd(121, {2100003, 777, 0, 0}),
        Cmd(121, {2900002, 909, 0, 0}),
        Cmd(122, {9900020, 0, 0}, {"Proxy9"}),
        Cmd(150, {0, 1, 0, 1, 1, 1, 255, 600, 8, 100, 0, 0, 6579300, 0}, {"Picture/dot.png"}),
    };
    json events = json::array(), commonEvents = json::array();
    if (byMapEvent) {
        commands.push_back(Cmd(121, {1100001, 55, 0, 0}));
        commands.push_back(ShowText(text, show));
        events.push_back({{"id", 1}, {"x", 3}, {"y", 3}, {"pages", {{{"start", 1}, {"commands", commands}}}}});
    } else {
        commands.insert(commands.begin(), Cmd(121, {2000000, 1, 0, 0}));
        commands.push_back(Cmd(121, {1600001, 77, 0, 0}));
        commands.push_back(Cmd(122, {1600005, 0, 0}, {"Bob"}));
        commands.push_back(ShowText(text, show));
        commonEvents.push_back(
            {{"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0}, {"commands", commands}});
    }
    json basic = {{"start", {{"map", 0}, {"x", 1}, {"y", 1}, {"direction", 2}}},
                  {"strings", {{"4", "Times New Roman"}}}};
    if (!bytes.empty()) basic["bytes"] = json::parse(bytes);
    return {
        {"basic", basic},
        {"maps", {{{"id", 0}, {"width", 20}, {"height", 15}, {"events", events}}}},
        {"commonEvents", commonEvents},
        {"variables", {{"normal", 100}, {"spare", {5, 0, 0, 0, 0, 0, 0, 0, 5}}}},
        {"databases",
         {{"user",
           {{"types",
             {{{"name", "Items"},
               {"items", {{{"name", "Price"}}, {{"name", "Label"}, {"kind", "string"}}}},
               {"data", {{{"name", "Sword"}, {"values", {321, "Blade"}}}}}}}}}},
          {"variable",
           {{"types",
             {{{"name", "Stats"},
               {"items", {{{"name", "HP"}}}},
               {"data", {{{"name", "Hero"}, {"values", {456}}}}}}}}}}}},
        {"images",
         {{{"file", "Data/Picture/face.png"},
           {"style", "solid"},
           {"cellWidth", 48},
           {"cellHeight", 48},
           {"colors", {{240, 180, 120}}}},
          {{"file", "Data/Picture/dot.png"},
           {"style", "solid"},
           {"cellWidth", 8},
           {"cellHeight", 8},
           {"colors", {{0, 255, 0}}}},
          {{"file", "Data/SystemFile/Icon/icon003.png"},
           {"style", "cells"},
           {"columns", 2},
           {"rows", 1},
           {"cellWidth", 12},
           {"cellHeight", 24},
           {"colors", {{40, 200, 90}, {40, 40, 220}}}}}},
        {"sounds", {{{"file", "Data/SE/ding.wav"}, {"frequency", 880}, {"ms", 300}}}},
    };
}

// What a row's check sees: its own shot, the shot of the plain "Text" (at 90
// frames), the shot of the row's `other` text (played like the row, without
// its input; the plain shot when the row names none), and the row's sound
// recording.
struct Seen {
    const Image& shot;
    const Image& plain;
    const Image& other;
    fs::path wav, otherWav;
};
using Check = std::function<void(const Seen&)>;

struct Case {
    const char* text;
    const char* sameAs = nullptr;  // a text that must draw the same screen, or nullptr
    Check check = nullptr;
    const char* other = nullptr;  // a text for `check` to compare with
    int frames = 90;              // the shot is the last of this many frames
    const char* input = nullptr;  // input script lines for the row's text only
    bool textOnly = false;        // `sameAs` compares the screen above the waiting cursor only
    bool byMapEvent = false;
    bool audio = false;  // record the run's sound (and the `other` text's)
    Show show = Show::kMessage;  // also for `sameAs` and `other`
    const char* bytes = nullptr;  // setting bytes for every game of the row, e.g. R"({"35": 1})"
    bool otherInMessage = false;  // the `other` text is shown in a message, whatever `show` says
    int sys21 = 0;                // system variable 21 (the shadow's offset) for every game of the row
};

// The message window's text starts at (16, 304); annotations stand above it;
// the waiting cursor blinks below y 440.
constexpr int kTop = 290, kBottom = 440, kAbove = 240;
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF5050, kPaleYellow = 0xFFFFC8;
constexpr uint32_t kFace = 0xF0B478, kIconGreen = 0x28C85A, kIconBlue = 0x2828DC;

// A check that the row's text ends `pixels` lower than its other text.
Check LowerThanOther(int pixels) {
    return [pixels](const Seen& r) {
        EXPECT_EQ(InkOf(r.shot, 0, kTop, 640, kBottom).bottom, InkOf(r.other, 0, kTop, 640, kBottom).bottom + pixels);
    };
}

class MessageCodesE2E : public e2e::PlayerTest {
protected:
    void PlayCases(const std::vector<Case>& cases);
};

// Plays every row's games (each distinct game once) side by side, a few at a
// time, then runs the rows' comparisons and checks.
void MessageCodesE2E::PlayCases(const std::vector<Case>& cases) {
    struct Run {
        std::string text, input;
        int frames;
        bool byMapEvent, audio;
        Show show;
        std::string bytes;
        int sys21;
        fs::path game = {}, png = {}, wav = {};
        int exitCode = -1;
        bool decoded = false;
        Image shot = {};
    };
    std::vector<Run> runs;
    std::map<std::string, size_t> index;
    auto add = [&](const std::string& text, int frames, const char* input, bool byMapEvent, bool audio, Show show,
                   const char* bytes, int sys21) {
        const std::string in = input ? input : "", by = bytes ? bytes : "";
        const std::string key = text + '\x1f' + std::to_string(frames) + '\x1f' + in + '\x1f' +
                                std::to_string(byMapEvent) + std::to_string(audio) +
                                std::to_string(static_cast<int>(show)) + '\x1f' + by + '\x1f' + std::to_string(sys21);
        if (auto it = index.find(key); it != index.end()) return it->second;
        runs.push_back({text, in, frames, byMapEvent, audio, show, by, sys21});
        return index[key] = runs.size() - 1;
    };
    struct Row {
        size_t own, plain = SIZE_MAX, same = SIZE_MAX, other = SIZE_MAX;
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        Row r{add(c.text, c.frames, c.input, c.byMapEvent, c.audio, c.show, c.bytes, c.sys21), SIZE_MAX};
        if (c.check) r.plain = add("Text", 90, nullptr, false, false, Show::kMessage, nullptr, 0);
        if (c.sameAs) r.same = add(c.sameAs, c.frames, nullptr, c.byMapEvent, false, c.show, c.bytes, c.sys21);
        if (c.other)
            r.other = add(c.other, c.frames, nullptr, c.byMapEvent, c.audio,
                          c.otherInMessage ? Show::kMessage : c.show, c.bytes, c.sys21);
        rows.push_back(r);
    }
    // The games are written here one after another (the writer is not made
    // for threads) while the workers play those already written.
    std::mutex mutex;
    std::condition_variable ready;
    size_t written = 0;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < runs.size();) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return written > i; });
            }
            Run& r = runs[i];
            std::string cmd = "timeout -k 5 120 '" + player + "' --headless --frames " + std::to_string(r.frames) +
                              " --screenshot '" + r.png.string() + "'";
            if (!r.input.empty()) {
                const fs::path in = work / ("input" + std::to_string(i) + ".txt");
                std::ofstream(in) << "zelk-input 1\n" << r.input << "\n";
                cmd += " --input '" + in.string() + "'";
            }
            if (r.audio) cmd += " --audio-out '" + r.wav.string() + "'";
            cmd += " '" + r.game.string() + "' >/dev/null 2>&1";
            r.exitCode = std::system(cmd.c_str());
            std::vector<uint8_t> bytes;
            r.decoded = kitgfx::ReadWholeFile(r.png.string(), &bytes) &&
                        kitgfx::DecodeImage(bytes.data(), bytes.size(), &r.shot);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); ++k) pool.emplace_back(worker);
    for (size_t i = 0; i < runs.size(); ++i) {
        Run& r = runs[i];
        r.png = work / ("shot" + std::to_string(i) + ".png");
        r.wav = work / ("sound" + std::to_string(i) + ".wav");
        r.game = WriteGame(GameWithMessage(r.text, r.byMapEvent, r.show, r.bytes, r.sys21), "game" + std::to_string(i));
        {
            std::lock_guard<std::mutex> lock(mutex);
            written = i + 1;
        }
        ready.notify_all();
    }
    for (std::thread& th : pool) th.join();
    for (const Run& r : runs) {
        EXPECT_EQ(r.exitCode, 0) << r.text;
        ASSERT_TRUE(r.decoded) << r.text;
        ASSERT_EQ(r.shot.width, 640);
        ASSERT_EQ(r.shot.height, 480);
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.text << " (" << c.frames << " frames" << (c.input ? ", with input" : "")
                                        << ")");
        const Image& s = runs[rows[k].own].shot;
        if (c.sameAs) {
            const Image& same = runs[rows[k].same].shot;
            EXPECT_GT(InkOf(s, 0, 40, 640, kBottom).count, 20);  // text somewhere below picture 1's dot
            if (c.textOnly)
                EXPECT_TRUE(SameRows(s, same, 0, kBottom)) << "text drawn as \"" << c.sameAs << "\"";
            else
                EXPECT_TRUE(s.pixels == same.pixels) << "drawn as \"" << c.sameAs << "\"";
        }
        if (c.check) {
            const Run& other = runs[rows[k].other == SIZE_MAX ? rows[k].plain : rows[k].other];
            c.check(Seen{s, runs[rows[k].plain].shot, other.shot, runs[rows[k].own].wav, other.wav});
        }
    }
}

// "77 Bob", then all self variables of the common event, ten a line: 1 is 77,
// 5 "Bob", the other texts (6 to 9) empty.
const std::string kCselfAll = [] {
    std::string text = "77 Bob\n";
    for (int slot = 0; slot < 100; ++slot) {
        if (slot > 0) text += slot % 10 == 0 ? "\n" : " ";
        text += slot == 1 ? "77" : slot == 5 ? "\"Bob\"" : slot > 5 && slot < 10 ? "\"\"" : "0";
    }
    return text;
}();

TEST_F(MessageCodesE2E, ValueCodesAreDrawnAsTheirValues) {
    PlayCases({
        // One row per line of the guide's table.
        {.text = "Gold \\v[1], \\v1[3], \\v9[2]", .sameAs = "Gold 1234, 777, 909"},
        {.text = "Hi \\s[0]", .sameAs = "Hi Alice"},
        {.text = "\\self[1]\n\\selfALL", .sameAs = "55\n0 55 0 0 0 0 0 0 0 0", .byMapEvent = true},
        {.text = "\\cself[1] \\cself[5]\n\\cselfALL", .sameAs = kCselfAll.c_str()},
        // System variable 9 is the message speed; item 0 of data 0 of system
        // type 10 the waiting cursor's file.
        {.text = "\\sys[9] \\sysS[20]", .sameAs = "120 Proxy9"},
        // A cell of each database; a data's name, a type's name; a listing
        // (the waiting cursor stands lower after the listing's line feed).
        {.text = "\\udb[0:0:0] \\udb[0:0:1] \\cdb[0:0:0] \\sdb[10:0:0]\n\\udb[0:0] \\udb[0] \\cdb[0:0] "
                 "\\cdb[0]\n\\udbALL[0]\\cdbALL[0:0]",
         .sameAs = "321 Blade 456 SystemFile/pause.png\nSword Items Hero Stats\nData 0: 321 Blade\n456",
         .textOnly = true},
        {.text = "\\pic[1]", .sameAs = "Picture/dot.png"},
        {.text = "C:\\\\", .sameAs = "C:\\"},
    });
}

TEST_F(MessageCodesE2E, ColourSizeAndFontCodesShowTheirEffect) {
    PlayCases({
        {.text = "Text", .check = [](const Seen& r) { EXPECT_GT(Count(r.shot, 16, kTop, 200, 480, kWhite), 20); }},
        {.text = "\\c[20]Text", .sameAs = "\\c[13]Text"},  // past the table: the last colour
        {.text = "\\c[2]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 16, kTop, 200, 480, kRed), 20) << "red, colour 2";
                 EXPECT_EQ(Count(r.shot, 16, kTop, 200, 480, kWhite, 0), 0);
             }},
        {.text = "\\f[48]Text",
         .check =
             [](const Seen& r) {
                 const Ink big = InkOf(r.shot, 0, kTop, 640, kBottom), normal = InkOf(r.plain, 0, kTop, 640, kBottom);
                 EXPECT_GT(big.bottom - big.top, (normal.bottom - normal.top) * 3 / 2);
             }},
        {.text = "\\f[200]Text", .sameAs = "\\f[128]Text"},  // the largest size drawn
        {.text = "\\f[128]Text",
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), o = InkOf(r.other, 0, kTop, 640, kBottom);
                 EXPECT_GT(s.bottom - s.top, o.bottom - o.top + 10);
             },
         .other = "\\f[100]Text"},
        {.text = "\\f[2]Text Text Text", .sameAs = "\\f[4]Text Text Text"},  // the smallest
        {.text = "\\f+[10]Text", .sameAs = "\\f[32]Text"},   // from 22
        {.text = "\\f+[-6]Text", .sameAs = "\\f[16]Text"},
        {.text = "\\font[1]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(InkOf(r.shot, 0, kTop, 640, kBottom).count, 100);
                 EXPECT_FALSE(SameRows(r.shot, r.plain, kTop, kBottom)) << "slot 1's own face";
             }},
        {.text = "\\font[1]\\font[0]Text", .sameAs = "Text"},
    });
}

// The outline, shadow and smoothing codes (a test of their own, so that each
// test stays short under the sanitizers).
TEST_F(MessageCodesE2E, EdgeCodesShowTheirEffect) {
    PlayCases({
        {.text = "\\E\\cE[2]Text",
         .check = [](const Seen& r) { EXPECT_GT(Count(r.shot, 10, kTop, 200, 480, kRed, 40), 10) << "red outline"; }},
        {.text = "\\E\\cE[2]\\NText", .sameAs = "Text"},
        {.text = "\\E\\cE[20]Text", .sameAs = "\\EText"},  // an outline colour past the table: black
        {.text = "\\E\\cE[2]\\wE[9]Text", .sameAs = "\\E\\cE[2]\\wE[5]Text"},  // the widest outline
        // Every \E starts the outline at width 1: a width before it is lost.
        {.text = "\\wE[5]\\E\\cE[2]Text", .sameAs = "\\E\\cE[2]Text"},
        {.text = "\\E\\wE[5]\\N\\E\\cE[2]Text", .sameAs = "\\E\\cE[2]Text"},
        {.text = "\\E\\cE[2]\\wE[3]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 0, kTop, 200, 480, kRed, 40),
                           Count(r.other, 0, kTop, 200, 480, kRed, 40) * 3 / 2)
                     << "a wider red outline";
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), o = InkOf(r.other, 0, kTop, 640, kBottom);
                 EXPECT_GT(s.bottom - s.top, o.bottom - o.top);
             },
         .other = "\\E\\cE[2]Text"},
        {.text = "\\sh+\\cS[2]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 0, kTop, 200, kBottom, kRed, 40), 20) << "a red shadow";
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), p = InkOf(r.plain, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.right, p.right + 1) << "one pixel right";
                 EXPECT_EQ(s.bottom, p.bottom + 1) << "and down";
             }},
        {.text = "\\sh+\\cS[2]\\sh-Text", .sameAs = "Text"},
        {.text = "\\cS[2]Text",  // system variable 21: the shadow's offset, and a shadow from the start
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 0, kTop, 200, kBottom, kRed, 40), 20);
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), p = InkOf(r.plain, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.right, p.right + 3);
                 EXPECT_EQ(s.bottom, p.bottom + 3);
             },
         .sys21 = 3},
        {.text = "\\img[Data/Picture/face.png]\\ax[0]\\sh+Text",  // black shadow over the face
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 16, 304, 64, 352, 0, 40), 10) << "dark pixels on the face";
                 EXPECT_EQ(Count(r.other, 16, 304, 64, 352, 0, 40), 0);
             },
         .other = "\\img[Data/Picture/face.png]\\ax[0]Text"},
        {.text = "\\A-Text",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 0, kTop, 640, kBottom, kWhite, 0), 100);
                 EXPECT_EQ(CountOther(r.shot, 0, kTop, 640, kBottom, {0, kWhite}), 0) << "no smoothed edges";
                 EXPECT_GT(CountOther(r.plain, 0, kTop, 640, kBottom, {0, kWhite}), 10);
             }},
        {.text = "\\A-\\A+Text", .sameAs = "Text"},
    });
}

TEST_F(MessageCodesE2E, PlaceCodesMoveTheText) {
    PlayCases({
        {.text = "\\ax[300]Text",
         .check = [](const Seen& r) { EXPECT_GE(InkOf(r.shot, 0, kTop, 640, kBottom).left, 300); }},
        {.text = "\\mx[20]\\mx[20]Text", .sameAs = "\\ax[40]Text"},
        {.text = "\\my[15]\\my[15]Text", .sameAs = "\\ay[30]Text"},
        {.text = "\\ay[30]Text",
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), p = InkOf(r.plain, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.top, p.top + 30);
                 EXPECT_EQ(s.left, p.left);
             }},
        {.text = "\\bx[64]Text\nText", .sameAs = "Text\n\\ax[64]Text"},
        {.text = "\\m[10]AB\nCD", .sameAs = "AB\nCD"},  // never lower than the letters
        // Letters of several sizes on one line: those before a larger size
        // stay at the top, those after it stand on the bottom, as with \m.
        {.text = "\\f[12]Ab\\f[32]", .sameAs = "\\f[12]Ab", .textOnly = true},
        {.text = "\\f[32]\\f[12]Ab", .sameAs = "\\m[32]\\f[12]Ab"},
        {.text = "AB\\m[60]\nCD",  // only the letters after it stand on the taller line
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), o = InkOf(r.other, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.top, o.top);
                 EXPECT_EQ(s.bottom, o.bottom + 60 - 22);
             },
         .other = "AB\nCD"},
        {.text = "\\m[60]Text",  // the letters stand on the bottom of a line 60 high
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), p = InkOf(r.plain, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.top, p.top + 60 - 22);
                 EXPECT_EQ(s.left, p.left);
             }},
        {.text = "\\space[20]Text\nText",
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), o = InkOf(r.other, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.top, o.top);
                 EXPECT_EQ(s.bottom, o.bottom + 20) << "the second line 20 pixels lower";
             },
         .other = "\\space[0]Text\nText"},
        {.text = "Text\nText",  // 6 pixels between lines unless the game says otherwise
         .check = LowerThanOther(6),
         .other = "\\space[0]Text\nText"},
        {.text = "\\space[20]Text\nText",  // the extended mode (byte 35 = 1): pixels at any tile size
         .check = LowerThanOther(20),
         .other = "\\space[0]Text\nText",
         .bytes = R"({"0": 16})"},
        {.text = "\\space[20]Text\nText",  // the plain mode at tile size 16: scaled by 16 / 32
         .check = LowerThanOther(10),
         .other = "\\space[0]Text\nText",
         .bytes = R"({"0": 16, "35": 0})"},
        {.text = "Text\nText",  // and so is the default gap
         .check = LowerThanOther(3),
         .other = "\\space[0]Text\nText",
         .bytes = R"({"0": 16, "35": 0})"},
    });
}

// Alignment and the space between letters (a test of their own, so that each
// test stays short under the sanitizers).
TEST_F(MessageCodesE2E, AlignmentAndLetterSpacingCodesMoveTheText) {
    PlayCases({
        // Alignment against the widest line: the first line holds "Hi", the
        // second is wider.
        {.text = "<R>Hi\nTextTextText",
         .check =
             [](const Seen& r) {
                 const Ink hi = InkOf(r.shot, 0, kTop, 640, 328), wide = InkOf(r.shot, 0, 328, 640, kBottom);
                 EXPECT_NEAR(hi.right, wide.right, 2) << "flush right";
                 EXPECT_GT(hi.left, InkOf(r.other, 0, kTop, 640, 328).left + 60);
             },
         .other = "Hi\nTextTextText"},
        {.text = "<C>Hi\nTextTextText",
         .check =
             [](const Seen& r) {
                 const Ink hi = InkOf(r.shot, 0, kTop, 640, 328), wide = InkOf(r.shot, 0, 328, 640, kBottom);
                 EXPECT_NEAR(hi.left + hi.right, wide.left + wide.right, 4) << "centred";
                 EXPECT_GT(hi.left, InkOf(r.other, 0, kTop, 640, 328).left + 30);
             },
         .other = "Hi\nTextTextText"},
        {.text = "<R><L>Hi\nTextTextText", .sameAs = "Hi\nTextTextText"},
        {.text = "\\-[4]Text",  // 4 pixels less after each letter
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kTop, 640, kBottom), p = InkOf(r.plain, 0, kTop, 640, kBottom);
                 EXPECT_EQ(s.left, p.left);
                 EXPECT_EQ(s.right, p.right - 3 * 4);
             }},
        {.text = "\\-[200]Text", .sameAs = "\\-[100]Text"},  // -100 .. 100
        {.text = "\\-[-200]Text", .sameAs = "\\-[-100]Text"},
        {.text = "\\-[-4]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(InkOf(r.shot, 0, kTop, 640, kBottom).right,
                           InkOf(r.plain, 0, kTop, 640, kBottom).right + 3 * 4);
             }},
    });
}

// Images, icons and annotations placed in the text (a test of their own, so
// that each test stays short under the sanitizers).
TEST_F(MessageCodesE2E, PictureCodesPlaceImagesIconsAndAnnotations) {
    PlayCases({
        {.text = "\\img[Data/Picture/face.png]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 16, 304, 64, 352, kFace, 4), 48 * 40) << "the face at the text origin";
                 EXPECT_GT(Count(r.shot, 64, kTop, 300, 480, kWhite), 20) << "the text after it";
             }},
        {.text = "\\i[3]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(Count(r.shot, 16, 304, 28, 328, kIconGreen, 0), 12 * 24) << "icon 3 at the text origin";
                 EXPECT_EQ(Count(r.shot, 28, 304, 40, 328, kIconBlue, 0), 12 * 24);
                 EXPECT_EQ(InkOf(r.shot, 0, kTop, 640, kBottom).right, InkOf(r.plain, 0, kTop, 640, kBottom).right + 24)
                     << "the text after it";
             }},
        {.text = "\\isize[50]\\i[3]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(Count(r.shot, 0, kTop, 640, kBottom, kIconGreen, 0), 6 * 12) << "half the size";
                 EXPECT_EQ(Count(r.shot, 0, kTop, 640, kBottom, kIconBlue, 0), 6 * 12);
                 EXPECT_EQ(InkOf(r.shot, 0, kTop, 640, kBottom).right,
                           InkOf(r.plain, 0, kTop, 640, kBottom).right + 12);
             }},
        {.text = "\\isize[50]\\img[Data/Picture/face.png]Text",  // images too
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(Count(r.shot, 0, kTop, 640, kBottom, kFace, 0), 24 * 24);
                 EXPECT_EQ(InkOf(r.shot, 0, kTop, 640, kBottom).right,
                           InkOf(r.plain, 0, kTop, 640, kBottom).right + 24);
             }},
        {.text = "\\isize[150]\\iS[3]Text",  // sharp: no blended colours where the halves meet
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(Count(r.shot, 16, 304, 52, 340, kIconGreen, 0), 18 * 36);
                 EXPECT_EQ(Count(r.shot, 16, 304, 52, 340, kIconBlue, 0), 18 * 36);
                 EXPECT_GT(CountOther(r.other, 16, 304, 52, 340, {kIconGreen, kIconBlue}), 0) << "\\i blends them";
             },
         .other = "\\isize[150]\\i[3]Text"},
        {.text = "\\isize[150]\\imgS[Data/SystemFile/Icon/icon003.png]Text", .sameAs = "\\isize[150]\\iS[3]Text"},
        // Part of an image: the right half, 12 x 24, of the icon image.
        {.text = "\\img[<CUT/X12-24/Y0-24>Data/SystemFile/Icon/icon003.png]Text",
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(Count(r.shot, 16, 304, 28, 328, kIconBlue, 0), 12 * 24);
                 EXPECT_EQ(Count(r.shot, 0, kTop, 640, kBottom, kIconGreen, 0), 0);
                 EXPECT_EQ(InkOf(r.shot, 0, kTop, 640, kBottom).right,
                           InkOf(r.plain, 0, kTop, 640, kBottom).right + 12);
             }},
        // A cell of a sheet of 2 x 1 (a face sheet), and an animation that is
        // still on its first cell.
        {.text = "\\img[<DIV/X2/Y1/2>Data/SystemFile/Icon/icon003.png]Text",
         .sameAs = "\\img[<CUT/X12-24/Y0-24>Data/SystemFile/Icon/icon003.png]Text"},
        {.text = "\\img[<DIV/X2/Y1/1>Data/SystemFile/Icon/icon003.png]Text",
         .sameAs = "\\img[<CUT/X0-12/Y0-24>Data/SystemFile/Icon/icon003.png]Text"},
        {.text = "\\img[<ANIME/X2/Y1/9999>Data/SystemFile/Icon/icon003.png]Text",
         .sameAs = "\\img[<DIV/X2/Y1/1>Data/SystemFile/Icon/icon003.png]Text"},
        {.text = "\\r[Text,note]",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 16, kAbove, 300, 480, kPaleYellow), 5) << "the annotation in colour 13";
                 const Ink note = InkOf(r.shot, 0, kAbove, 640, kBottom, kPaleYellow),
                           base = InkOf(r.shot, 0, kAbove, 640, kBottom, kWhite);
                 EXPECT_LT(note.bottom, base.top) << "above the base text";
                 EXPECT_GT(note.left, base.left);
                 EXPECT_LT(note.right, base.right) << "over it";
             }},
        {.text = "\\cR[2]\\r[Text,note]",
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Count(r.shot, 16, kAbove, 300, 304, kRed, 40), 5) << "the annotation in colour 2";
                 EXPECT_EQ(Count(r.shot, 16, kAbove, 300, 480, kPaleYellow), 0);
             }},
        {.text = "\\fR[20]\\r[Text,note]",
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, kAbove, 640, kBottom), o = InkOf(r.other, 0, kAbove, 640, kBottom);
                 EXPECT_LT(s.top, o.top - 4) << "a taller annotation";
                 EXPECT_GT(Count(r.shot, 0, kAbove, 640, 304, kPaleYellow),
                           Count(r.other, 0, kAbove, 640, 304, kPaleYellow));
             },
         .other = "\\r[Text,note]"},
    });
}

TEST_F(MessageCodesE2E, TypingAndSoundCodesActWhenTypingReachesThem) {
    PlayCases({
        // One letter every 30 frames once typing reaches the code.
        {.text = "\\sp[1]Text", .sameAs = "Te", .frames = 78, .textOnly = true},
        // 0 takes system variable 11, 1,000,000 by default: the rest at once.
        {.text = "\\sp[0]The quick brown fox jumps over the dog",
         .sameAs = "\\>The quick brown fox jumps over the dog",
         .frames = 5},
        {.text = "\\>\\sp[1]Text", .sameAs = "Text", .frames = 5},
        {.text = "\\>\\sp[1]Te\\<xt", .sameAs = "Tex", .frames = 5, .textOnly = true},
        // The pause starts in frame 3 and ends 16 frames later.
        {.text = "Te\\.xt", .sameAs = "Te", .frames = 18, .textOnly = true},
        {.text = "Te\\.xt", .sameAs = "Text", .frames = 20, .textOnly = true},
        {.text = "First\\!Second", .sameAs = "First"},
        {.text = "First\\!Second", .sameAs = "FirstSecond", .input = "60 key Z"},
        {.text = "First\\!Second", .sameAs = "FirstSecond", .input = "60 key X"},  // the cancel key too
        {.text = "Goodbye, traveller.\\^", .sameAs = "Goodbye, traveller.", .frames = 5, .textOnly = true},
        {.text = "Bye\\^",
         .check =
             [](const Seen& r) {
                 EXPECT_EQ(InkOf(r.shot, 0, kAbove, 640, 480).count, 0) << "closed without a key";
                 EXPECT_GT(InkOf(r.other, 0, kAbove, 640, 480).count, 20);
             },
         .other = "Bye"},
        // Typing reaches the sound after two pauses, at frame 35.
        {.text = "Wait\\.\\.\\se[SE/ding.wav]Ding",
         .check =
             [](const Seen& r) {
                 EXPECT_LT(Loudness(r.wav, 0.1, 0.5), 50) << "not before typing reaches it";
                 EXPECT_GT(Loudness(r.wav, 0.65, 0.85), 1000) << "the sound effect";
                 EXPECT_LT(Loudness(r.wav, 1.2, 2.4), 50) << "once";
             },
         .frames = 150,
         .audio = true},
        {.text = "Wait\\.\\.\\se[<VOL=50>SE/ding.wav]Ding",
         .check =
             [](const Seen& r) {
                 const double own = Loudness(r.wav, 0.65, 0.85), full = Loudness(r.otherWav, 0.65, 0.85);
                 EXPECT_GT(own, 200) << "played";
                 EXPECT_LT(own, full * 0.75) << "quieter";
             },
         .other = "Wait\\.\\.\\se[SE/ding.wav]Ding",
         .frames = 150,
         .audio = true},
        {.text = "Wait\\.\\.\\se[<FREQ=200>SE/ding.wav]Ding",  // twice as fast: over in half the time
         .check =
             [](const Seen& r) {
                 EXPECT_GT(Loudness(r.wav, 0.62, 0.7), 1000);
                 EXPECT_LT(Loudness(r.wav, 0.78, 0.86), 50);
                 EXPECT_GT(Loudness(r.otherWav, 0.78, 0.86), 1000);
             },
         .other = "Wait\\.\\.\\se[SE/ding.wav]Ding",
         .frames = 150,
         .audio = true},
    });
}

// A key during a pause is lost at every typing speed: no waiting cursor shows
// in the pauses (frame 25 lies in them at each speed), and a key there leaves
// the message open, waiting for another with the whole text shown; after the
// pauses "B" is drawn, the cursor shows and a key closes the message.
TEST_F(MessageCodesE2E, KeysDuringPausesAreLostAndTheWholeTextShowsFirst) {
    auto noCursorYet = [](const Seen& r) {
        EXPECT_EQ(InkOf(r.shot, 0, kBottom, 640, 480).count, 0) << "no cursor in the pause";
        EXPECT_GT(InkOf(r.other, 0, kBottom, 640, 480).count, 0) << "the cursor of a complete \"A\"";
    };
    auto closed = [](const Seen& r) { EXPECT_EQ(InkOf(r.shot, 0, kAbove, 640, 480).count, 0) << "closed"; };
    std::vector<Case> cases;
    for (const char* text : {"\\sp[0]A\\.\\.B", "\\>A\\.\\.B", "A\\.\\.B", "\\sp[5]A\\.\\.B"}) {
        cases.push_back({.text = text, .sameAs = "A", .frames = 25, .textOnly = true});
        cases.push_back({.text = text, .check = noCursorYet, .other = "A", .frames = 25});
        cases.push_back({.text = text, .sameAs = "AB", .frames = 79, .input = "25 key Z"});
        cases.push_back({.text = text, .sameAs = "AB", .frames = 79});
        cases.push_back({.text = text, .check = closed, .frames = 90, .input = "80 key Z"});
    }
    PlayCases(cases);
}

// Choices and text pictures draw the codes as a message does; typing codes
// differ: a choice ignores the wait for a key, and a text picture, which no
// key moves on, stops at it.
TEST_F(MessageCodesE2E, ChoicesAndTextPicturesDrawTheCodes) {
    auto sameRed = [](const Seen& r) {
        const int own = Count(r.shot, 0, 0, 640, 480, kRed), message = Count(r.other, 0, 0, 640, 480, kRed);
        EXPECT_GT(message, 20);
        EXPECT_NEAR(own, message, message / 10);
    };
    auto icon = [](const Seen& r) {
        EXPECT_EQ(Count(r.shot, 0, 0, 640, 480, kIconGreen, 0), 12 * 24);
        EXPECT_EQ(Count(r.shot, 0, 0, 640, 480, kIconBlue, 0), 12 * 24);
    };
    PlayCases({
        {.text = "\\c[2]Text", .check = sameRed, .other = "\\c[2]Text", .show = Show::kChoice, .otherInMessage = true},
        {.text = "\\i[3]Text", .check = icon, .show = Show::kChoice},
        // The choices are the lines of one text: a colour set in the first
        // choice colours the second ("Text") too, until a code sets another.
        {.text = "\\c[2]One",
         .check =
             [](const Seen& r) {
                 const Ink red = InkOf(r.shot, 0, 0, 640, 280, kRed, 40);
                 EXPECT_GT(red.bottom - red.top, 40) << "both lines red";
                 EXPECT_EQ(Count(r.shot, 0, 0, 640, 280, kWhite), 0);
                 EXPECT_GT(Count(r.other, 0, 0, 640, 280, kWhite), 20) << "\\c[0] gives the second its white";
             },
         .other = "\\c[2]One\\c[0]",
         .show = Show::kFirstChoice},
        {.text = "First\\!Second", .sameAs = "FirstSecond", .show = Show::kChoice},
        {.text = "\\c[2]Text",
         .check = sameRed,
         .other = "\\c[2]Text",
         .show = Show::kTextPicture,
         .otherInMessage = true},
        {.text = "\\i[3]Text", .check = icon, .show = Show::kTextPicture},
        {.text = "\\f[48]Text",
         .check =
             [](const Seen& r) {
                 const Ink s = InkOf(r.shot, 0, 200, 640, 480), o = InkOf(r.other, 0, 200, 640, 480);
                 EXPECT_GT(s.bottom - s.top, (o.bottom - o.top) * 3 / 2);
             },
         .other = "Text",
         .show = Show::kTextPicture},
        {.text = "First\\!Second", .sameAs = "First", .show = Show::kTextPicture},
        {.text = "Bye\\^", .sameAs = "Bye", .show = Show::kTextPicture},
    });
}

}  // namespace

}  // namespace ZELK_TEST_FILE
