// End to end: a text picture types its text out and stops at its pause and
// key-wait codes: a pause holds the typing for 16 frames, a key wait holds it
// for good (keys do not end it), measured by the lit pixels of headless frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamewriter/gamewriter.h"
#include "platform/image_codec.h"
#include "support/captured_audio.h"
#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class TextPictureE2E : public e2e::PlayerTest {
protected:
    // Shows `text` as text picture 1 at (8, 8) and returns the number of lit
    // pixels after `frames` frames (-1 when the run failed).
    // `speed` >= 0 sets the game's default typing speed (system value 11) first.
    long LitPixels(const std::string& text, int frames, const std::string& input = "", int speed = -1) {
        json commands = json::array();
        if (speed >= 0) commands.push_back({{"code", 121}, {"args", {9000011, speed, 0, 0}}});
        for (const json& c : json::array({
            {{"code", 150}, {"args", {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, 100, 0, 0}}, {"strings", {text}}},
            {{"code", 180}, {"args", {6000}}},
             }))
            commands.push_back(c);
        // The system database's text colours (type 12) give the text its white.
        json types = json::array({{{"name", "Maps"}}});
        for (int t = 1; t < 12; ++t) types.push_back({{"name", "T" + std::to_string(t)}});
        types.push_back(e2e::TextColourType({{255, 255, 255}}));
        json desc = {
            {"basic", {{"title", "Text"}, {"screenWidth", 320}, {"screenHeight", 240}}},
            {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
            {"databases", {{"system", {{"types", types}}}}},
        };
        const fs::path game = work / "game";
        fs::remove_all(game);
        std::string error;
        EXPECT_TRUE(gamewriter::WriteGameFolder(desc, game.string(), &error)) << error;
        const fs::path png = work / "shot.png", in = work / "input.txt";
        fs::remove(png);
        std::ofstream(in) << "zelk-input 1\n" << input;
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " --input '" +
                                                      in.string() + "' --screenshot '" + png.string() + "' '" +
                                                      game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        std::vector<uint8_t> bytes;
        kitgfx::DecodedImage shot;
        if (!kitgfx::ReadWholeFile(png.string(), &bytes) || !kitgfx::DecodeImage(bytes.data(), bytes.size(), &shot))
            return -1;
        long lit = 0;
        for (uint32_t p : shot.pixels)
            if ((p & 0xFFFFFF) != 0) ++lit;
        return lit;
    }
};

TEST_F(TextPictureE2E, TypingStopsAtPauseForItsFramesAndAtKeyWaitForGood) {
    const long head = LitPixels("ABCDEF", 60), whole = LitPixels("ABCDEFGHIJKL", 60);
    ASSERT_GT(head, 0);
    ASSERT_GT(whole, head);
    // The pause holds the typing just after "ABCDEF" for 16 frames, then the
    // rest types out.
    EXPECT_EQ(LitPixels("ABCDEF\\.GHIJKL", 12), head);
    EXPECT_EQ(LitPixels("ABCDEF\\.GHIJKL", 60), whole);
    // The key wait holds it whatever keys come.
    EXPECT_EQ(LitPixels("ABCDEF\\!GHIJKL", 60, "20 key Z\n30 key Enter\n40 key Z\n"), head);
}

TEST_F(TextPictureE2E, TypesAtTheGamesDefaultTypingSpeed) {
    const long whole = LitPixels("ABCDEFGHIJKL", 3);
    ASSERT_GT(whole, 0);
    // The default speed (1,000,000) shows the whole text at once; at 60 units a
    // second (two a frame) the text is still typing after a few frames.
    const long slow = LitPixels("ABCDEFGHIJKL", 4, "", 60);
    EXPECT_GT(slow, 0);
    EXPECT_LT(slow, whole);
    EXPECT_EQ(LitPixels("ABCDEFGHIJKL", 12, "", 60), whole);
}

// A sound code in a text picture plays its file once, when the typing
// reaches it; a missing inline image is reported once for the text, naming
// the command that showed the picture, though the picture is drawn anew every frame.
TEST_F(TextPictureE2E, SoundCodePlaysOnceAndAMissingImageIsReportedOnceWithItsCommand) {
    const json commands = json::array({
        {{"code", 180}, {"args", {30}}},
        {{"code", 180}, {"args", {1}}},
        {{"code", 150},
         {"args", {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, 100, 0, 0, 6579300, 0}},
         {"strings", {"Hi\\se[SE/beep.wav]\\img[Data/Picture/missing.png]!"}}},
        {{"code", 180}, {"args", {600}}},
    });
    const json desc = {
        {"basic", {{"title", "Text picture sound"}}},
        {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                           {"commands", commands}}}},
        {"sounds",
         {{{"file", "Data/SE/beep.wav"}, {"rate", 44100}, {"frequency", 1000}, {"amplitude", 0.5}, {"ms", 300}}}},
        {"databases", {{"system", {{"types", {{{"name", "Maps"}}, e2e::SoundDbType(""), e2e::SoundDbType(""),
                                               e2e::SoundDbType("")}}}}}},
    };
    const fs::path game = WriteGame(desc);
    const fs::path wav = work / "out.wav", dump = work / "state.json";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 150 --error-box confirm --audio-out '" +
                                                  wav.string() + "' --dump-state '" + dump.string() + "' '" +
                                                  game.string() + "'",
                                              work);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::vector<int16_t> left = e2e::ReadCapturedAudio(wav).left;
    ASSERT_GT(left.size(), 44100u * 2u);
    auto rms = [&](double from, double to) { return e2e::Rms(left, from, to); };
    EXPECT_LT(rms(0.0, 0.45), 5);
    double loudest = 0;
    for (double t = 0.5; t < 1.2; t += 0.05) loudest = std::max(loudest, rms(t, t + 0.05));
    EXPECT_GT(loudest, 5000);
    // Played once: quiet again well after the 0.3 s beep.
    EXPECT_LT(rms(1.6, 2.4), 5);
    const json d = e2e::ReadJsonFile(dump);
    ASSERT_TRUE(d.contains("errorLog"));
    std::vector<std::string> lines = d["errorLog"].get<std::vector<std::string>>();
    int reports = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].find("\\img") != std::string::npos) {
            ++reports;
            EXPECT_EQ(lines[i + 1], "Data/Picture/missing.png");
            ASSERT_LT(i + 2, lines.size());
            EXPECT_EQ(lines[i + 2], "Process mark:[CommonEv 0 Line 2] ");
        }
    EXPECT_EQ(reports, 1) << d["errorLog"].dump(1);
}

// A text picture shows the values its codes had at the show; the save keeps
// that text, and the load shows it again as it was, though the variable it
// showed has changed since (the load brings back its value at the save).
TEST_F(TextPictureE2E, ALoadShowsTheTextAsItWasShown) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    auto set = [](int variable, int value) { return json{{"code", 121}, {"args", {2000000 + variable, value, 0, 0}}}; };
    desc["commonEvents"][0]["commands"] = json::array({
        set(0, 1),
        set(5, 12),
        {{"code", 150}, {"args", {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, 100, 0, 0, 6579300, 0}}, {"strings", {"T=\\v[5]"}}},
        set(5, 345678),
        {{"code", 180}, {"args", {10}}},
        set(2, 42),
        {{"code", 220}, {"args", {0, 1}}},
        set(2, 99),
    });
    const fs::path game = WriteGame(desc);
    kitgfx::DecodedImage before, after;
    PlayWithScreenshot(game, 20, &before);
    const json d = PlayWithScreenshot(game, 120, &after);
    ASSERT_TRUE(d.contains("normalVariables"));
    EXPECT_EQ(d["normalVariables"].at(2), 42);  // loaded
    EXPECT_EQ(d["normalVariables"].at(5), 345678);
    ASSERT_EQ(before.width, after.width);
    long lit = 0, differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(before.width) + static_cast<size_t>(x);
            lit += (before.pixels[i] & 0xFFFFFF) == 0xFFFFFF;
            differing += (before.pixels[i] & 0xFFFFFF) != (after.pixels[i] & 0xFFFFFF);
        }
    EXPECT_GT(lit, 20);  // "T=12" in white
    EXPECT_EQ(differing, 0);
}

// Files that text codes name and the game lacks: an icon (\i, \iS), an image
// (\img) and a sound (\se), in a message, in choices (alone and after a
// message), in the measure of an automatic line break and in a text picture,
// each reported once for its text, with the place of the command, and nothing
// reported without one, so that --fail-on-error fails the run. A text picture
// restored by a load reports its missing files again once the game runs (the
// load lays it out while its reports are held). A delayed text picture names
// the command that queued it. Before, a missing icon was reported not at all,
// an image or sound twice (once by its loader, without a place), nothing after
// the load, and the reports of choices, line breaks and delayed text pictures
// named no place ("Line -1").
TEST_F(TextPictureE2E, MissingFilesOfTextCodesAreReportedOnceWithTheirPlace) {
    json desc = e2e::MinimalGameWithItsLoaderOnly();
    ASSERT_FALSE(desc.is_discarded());
    // Sounds by file name take one of the ten rows kept at the end of the type.
    desc["databases"]["system"]["types"][3] = e2e::SoundDbType("SE/ding.wav");
    auto set = [](int variable, int value) { return json{{"code", 121}, {"args", {2000000 + variable, value, 0, 0}}}; };
    desc["commonEvents"][0]["commands"] = json::array({
        set(0, 1),
        {{"code", 102}, {"args", {2}}, {"strings", {"Pick\\i[5]", "\\img[Data/Picture/none.png]B"}}},
        {{"code", 101}, {"strings", {"Ask"}}},
        {{"code", 102}, {"args", {2}}, {"strings", {"Yes\\iS[6]", "No\\se[SE/none.wav]"}}},
        {{"code", 122}, {"args", {3000001, 5 << 8}}, {"strings", {"<<AUTO_RETURN_STRING_WIDTH_COUNT=9>>Wrap\\i[8]"}}},
        {{"code", 101}, {"strings", {"Icon\\i[7] image\\img[Data/Picture/nope.png] sound\\se[SE/nope.wav]\\^"}}},
        {{"code", 150},
         {"args", {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, 100, 0, 0, 6579300, 0}},
         {"strings", {"Sharp\\iS[7] image\\img[Data/Picture/gone.png] sound\\se[SE/gone.wav]"}}},
        // Shown 5 frames after its command (line 7).
        {{"code", 150},
         {"args", {2 << 4, 2, 0, 1, 1, 1, 255, 8, 40, 100, 0, 0, 6579300, 5}},
         {"strings", {"Later\\i[9]"}}},
        {{"code", 180}, {"args", {10}}},
        set(2, 42),
        {{"code", 220}, {"args", {0, 1}}},
        set(2, 99),
    });
    const fs::path game = WriteGame(desc);
    // The choices are answered by Enter.
    const fs::path dump = work / "state.json", input = work / "input.txt";
    std::ofstream(input) << "zelk-input 1\n30 key Enter\n60 key Enter\n";
    const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames 250 --fail-on-error --input '" + input.string() +
                                                  "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                              work);
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    const json d = e2e::ReadJsonFile(dump);
    ASSERT_TRUE(d.contains("errorLog"));
    EXPECT_EQ(d["normalVariables"].at(2), 42);  // loaded
    const std::vector<std::string> lines = d["errorLog"].get<std::vector<std::string>>();
    // Entries up to a rule: the file, then the place.
    std::vector<std::string> entries, entry;
    for (const std::string& line : lines) {
        if (line != "--------------------") {
            entry.push_back(line);
            continue;
        }
        ASSERT_GE(entry.size(), 2u) << d["errorLog"].dump(1);
        EXPECT_NE(entry.back().find("CommonEv 0 Line "), std::string::npos) << d["errorLog"].dump(1);
        entries.push_back(entry[entry.size() - 2] + " @ " + entry.back());
        entry.clear();
    }
    EXPECT_TRUE(entry.empty());
    const std::vector<std::string> expected = {
        "Data/SystemFile/Icon/icon005.png @ Process mark:[CommonEv 0 Line 1] ",
        "Data/Picture/none.png @ Process mark:[CommonEv 0 Line 1] ",
        "Data/SystemFile/Icon/icon006.png @ Process mark:[CommonEv 0 Line 3] ",
        "SE/none.wav @ Process mark:[CommonEv 0 Line 3] ",
        "Data/SystemFile/Icon/icon008.png @ Process mark:[CommonEv 0 Line 4] ",
        "Data/SystemFile/Icon/icon007.png @ Process mark:[CommonEv 0 Line 5] ",
        "Data/Picture/nope.png @ Process mark:[CommonEv 0 Line 5] ",
        "SE/nope.wav @ Process mark:[CommonEv 0 Line 5] ",
        "Data/SystemFile/Icon/icon007.png @ Process mark:[CommonEv 0 Line 6] ",
        "Data/Picture/gone.png @ Process mark:[CommonEv 0 Line 6] ",
        "SE/gone.wav @ Process mark:[CommonEv 0 Line 6] ",
        "Data/SystemFile/Icon/icon009.png @ Process mark:[CommonEv 0 Line 7] ",
    };
    std::vector<std::string> sorted = entries, twice = expected;
    for (size_t i = 8; i < 12; ++i) twice.push_back(expected[i]);  // the loaded pictures again
    std::sort(sorted.begin(), sorted.end());
    std::sort(twice.begin(), twice.end());
    EXPECT_EQ(sorted, twice) << d["errorLog"].dump(1);
}

// A text picture hidden (opacity 0, so not drawn) while its text pauses, and
// moved back into view after the pause has run out, is measured over its whole
// text, as a picture drawn all along is: the same size and the same mouse area.
// Before, the move measured it only up to the pause (18 pixels wide, not 96).
TEST_F(TextPictureE2E, AMoveMeasuresTheWholeTextOnceAPauseRanOutWhileHidden) {
    auto show = [](int number) {
        return json{{"code", 150},
                    {"args", {(2 << 4) | (1 << 12), number, 0, 1, 1, 1, 255, 160, 60, 100, 0, 0, 6579300, 0}},
                    {"strings", {"ABC\\.DEFGHIJKLMNOP"}}};
    };
    auto move = [](int number, int opacity) {
        return json{{"code", 150}, {"args", {1 | (1 << 12), number, 0, 1, 1, 1, opacity, 160, 60, 100, 0, 0, 6579300, 0}}};
    };
    auto property = [](int variable, int number, int kind) {
        return json{{"code", 124}, {"args", {2000000 + variable, 0x4000, number, kind}}};
    };
    auto wait = [](int frames) { return json{{"code", 180}, {"args", {frames}}}; };
    const json commands = json::array({
        {{"code", 121}, {"args", {2000000, 1, 0, 0}}},
        show(1), show(2), wait(3),
        move(1, 0), wait(40),  // picture 1 hidden while the pause runs out
        move(1, 255), move(2, 255), wait(5),
        property(1, 1, 2), property(2, 2, 2), property(3, 1, 3), property(4, 2, 3),
        property(5, 1, 8), property(6, 2, 8), wait(600),
    });
    json types = json::array({{{"name", "Maps"}}});
    for (int t = 1; t < 12; ++t) types.push_back({{"name", "T" + std::to_string(t)}});
    types.push_back(e2e::TextColourType({{255, 255, 255}}));
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const json desc = {
            {"basic", {{"title", "Text"}, {"screenWidth", 320}, {"screenHeight", 240}, {"bytes", {{"35", mode}}}}},
            {"commonEvents", {{{"name", "Show"}, {"startKind", 1}, {"conditionVar", 2000000}, {"conditionValue", 0},
                               {"commands", commands}}}},
            {"databases", {{"system", {{"types", types}}}}},
        };
        // The mouse on the text's left part, left of where a 18-pixel text would lie.
        const json d = RunWithInput(WriteGame(desc), 80, "0 mouse 120 60\n");
        ASSERT_TRUE(d.contains("normalVariables"));
        const json& v = d["normalVariables"];
        EXPECT_EQ(v.at(2), 96);
        EXPECT_EQ(v.at(1), v.at(2));
        EXPECT_GT(v.at(4), 0);
        EXPECT_EQ(v.at(3), v.at(4));
        EXPECT_EQ(v.at(6), 1);
        EXPECT_EQ(v.at(5), 1);
    }
}

// A save of a text picture whose glyphs are stacked in one place (each drawn
// over the last, all on the screen) at 2000%: every glyph covers most of the
// screen, and the load refuses the text (the picture stays, empty: 0 wide),
// where the same save at 100% loads it whole. Before, both were charged the
// text's bytes, and the zoomed one cost some 0.2 s a frame after the load.
TEST_F(TextPictureE2E, ALoadRefusesStackedTextDrawnAtALargeZoom) {
    std::string stacked = "\\>";
    for (int i = 0; i < 3000; ++i) stacked += "\\ax[0]W";
    auto describe = [&](int zoom) {
        auto v = [](int n) { return 2000000 + n; };
        const json script = json::array({
            e2e::Cmd(121, {v(0), 1, 0, 0}),
            e2e::Cmd(150, {2 << 4, 1, 0, 1, 1, 1, 255, 8, 8, zoom, 0, 0, 6579300, 0}, {stacked}),
            e2e::Cmd(124, {v(6), 4 << 12, 1, 2}),
            e2e::Cmd(121, {v(20), 1, 0, 0}),
            e2e::Cmd(220, {0, 1}),
            e2e::Cmd(220, {1, 1}),
            e2e::Cmd(180, {1000}),
        });
        // Started by the save's V20, two frames after the load.
        const json after = json::array({e2e::Cmd(180, {2}), e2e::Cmd(124, {v(7), 4 << 12, 1, 2}),
                                        e2e::Cmd(124, {v(8), 4 << 12, 1, 9}), e2e::Cmd(121, {v(20), 2, 0, 0})});
        e2e::OneMapGame g;
        g.commonEvents = json::array({e2e::RunOnceScript(script), {{"name", "After"},
                                                                   {"startKind", 2},
                                                                   {"conditionVar", v(20)},
                                                                   {"comparison", 2},
                                                                   {"conditionValue", 1},
                                                                   {"commands", after}}});
        return e2e::Describe(g);
    };
    for (int zoom : {100, 2000}) {
        SCOPED_TRACE(zoom);
        const json d = RunWithInput(WriteGame(describe(zoom), "zoom" + std::to_string(zoom)), 10, "");
        ASSERT_TRUE(d.contains("normalVariables"));
        const json& v = d["normalVariables"];
        EXPECT_EQ(v.at(20), 2) << "the reads ran";
        EXPECT_GT(v.at(6), 0) << "the shown text's width";
        EXPECT_EQ(v.at(8), 1) << "the picture is there";
        if (zoom == 100) EXPECT_EQ(v.at(7), v.at(6));
        else EXPECT_EQ(v.at(7), 0);
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
