// Text pictures keep one text renderer from the show on: a long text shown for
// many frames is laid out once and then drawn from its kept layout (inline
// icons and images included, whatever other text pictures draw), a new show,
// a load or a change of what the drawing depends on lays it out afresh, and
// every kept frame draws the same pixels as the frame that laid it out. The
// pictures of one text share it, its measure and its line metrics.
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/function_keys.h"
#include "core/picture_link.h"
#include "data/database.h"
#include "data/file_access.h"
#include "data/run_state.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "input/input.h"
#include "picture_fixture.h"
#include "support/memory_limit.h"
#include "text/expand.h"
#include "text/font_cache.h"
#include "text/text_codes.h"
#include "text/text_renderer.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

std::vector<uint32_t> Pixels() {
    const kitgfx::Surface s = kitgfx::BackBuffer();
    std::vector<uint32_t> out;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) out.push_back(s.pixels[static_cast<size_t>(y) * s.stride + x] & 0xFFFFFF);
    return out;
}

long Lit(const std::vector<uint32_t>& pixels) {
    long n = 0;
    for (uint32_t p : pixels) n += p != 0x3C3C3C;  // the background
    return n;
}

std::string LongText(const std::string& word) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += word + " line " + std::to_string(i) + " of a long text picture\n";
    return text;
}

void ShowText(const std::string& text, int x = 8, int y = 8) {
    ShowTextPictureRange(1, 1, text, x, y, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
}

uint64_t Layouts(int number = 1) { return TextPictureLayoutPasses(*Pictures().Find(number)); }

long Count(const std::vector<uint32_t>& pixels, uint32_t colour) {
    long n = 0;
    for (uint32_t p : pixels) n += p == colour;
    return n;
}

// A megabyte of one line, typed out in the first frame (`\>`).
std::string LongLine() { return ExpandSpecialCharacters("\\>ab" + std::string(1 << 20, 'x'), -1, -1, -1); }

// Without a colour table the text is black: drawn over grey.
class TextPictureRendererTest : public PictureTest {
protected:
    void Frame() { PictureTest::Frame({60, 60, 60}); }
    // Writes the picture list into `w` as a save does: measured, then written.
    bool WritePictures(SaveStream& w) {
        w.measureOnly = 1;
        Pictures().WriteSave(w);
        const int32_t size = w.cursor;
        w.measureOnly = 0;
        if (!w.Open(size)) return false;
        Pictures().WriteSave(w);
        return true;
    }
    void SetUp() override {
        PictureTest::SetUp();
        LiveVariables().SetSystemVariable(11, 1000000);  // text pictures show their text at once
    }
};

TEST_F(TextPictureRendererTest, LongTextIsLaidOutOnceWhileNothingChanges) {
    ShowText(LongText("First"));
    Frame();
    const std::vector<uint32_t> first = Pixels();
    ASSERT_GT(Lit(first), 500);
    for (int i = 0; i < 100; ++i) Frame();
    // The measure at the show and the first drawing passes; none for the kept frames.
    const uint64_t shown = Layouts();
    EXPECT_LE(shown, 3u);
    EXPECT_TRUE(Pixels() == first);

    // A new show lays its text out again, then keeps it.
    ShowText(LongText("Second"));
    Frame();
    const std::vector<uint32_t> second = Pixels();
    EXPECT_FALSE(second == first);
    for (int i = 0; i < 100; ++i) Frame();
    EXPECT_GT(Layouts(), shown);
    EXPECT_LE(Layouts(), shown + 3);
    EXPECT_TRUE(Pixels() == second);

    // A moving picture is laid out at every new place, and drawn as a fresh one would be.
    Pictures().Find(1)->Move(40, 30, 1, 255, 15, 10, 100, 100, 0, Game_Picture::kKeepColour, 0, 0);
    for (int i = 0; i < 20; ++i) Frame();
    const std::vector<uint32_t> moved = Pixels();
    ResetPictureLayer();
    ShowText(LongText("Second"), 40, 30);
    Frame();
    EXPECT_TRUE(Pixels() == moved);
}

TEST_F(TextPictureRendererTest, LoadedTextPictureIsLaidOutAfresh) {
    ShowText("Before the save\n<R>right");
    for (int i = 0; i < 5; ++i) Frame();
    const std::vector<uint32_t> before = Pixels();
    SaveStream w;
    ASSERT_TRUE(WritePictures(w));

    // Another text on the same number, then the load brings the saved one back.
    ShowText("Something else entirely");
    for (int i = 0; i < 5; ++i) Frame();
    ASSERT_FALSE(Pixels() == before);
    SaveStream r;
    r.AdoptBuffer(w.Buffer(), 0);
    Game_PictureList loaded;
    ASSERT_TRUE(loaded.ReadSave(r));
    ApplyLoadedPictures(loaded);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(Pixels() == before);
}

// Kept frames walk no text, whatever a pass drew and whatever the other text
// pictures do: a long line with inline icons and images (sharp, cut, cells)
// draws them from its kept draws, and long lines beside each other or beside
// a short text keep theirs.
TEST_F(TextPictureRendererTest, KeptFramesLayNothingOutWithInlineGraphsOrOtherPictures) {
    Image("SystemFile/Icon/icon001.png", 24, 24, {255, 0, 0});
    Image("Picture/green.png", 16, 16, {0, 255, 0});
    LoadFontsAndIcons();
    const std::string line = LongLine();
    auto with = [](const std::string& codes) {
        return ExpandSpecialCharacters("\\>" + codes, -1, -1, -1) + std::string(1 << 20, 'x');
    };
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        uint32_t graphColour;  // 0: no graph
    } cases[] = {
        {"icon", {with("ab\\i[1]")}, 0xFF0000},
        {"sharp icon", {with("ab\\iS[1]")}, 0xFF0000},
        {"image", {with("ab\\img[Data/Picture/green.png]")}, 0x00FF00},
        {"cut and cell of an image", {with("\\img[<CUT/X0-8/Y0-8>Data/Picture/green.png]\\img[<DIV/X2/Y2/3>Data/Picture/green.png]")},
         0x00FF00},
        {"two long lines", {line, line}, 0},
        {"a long line and a short text", {line, "0123456789"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPictureLayer();
        for (size_t i = 0; i < c.texts.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            ShowTextPictureRange(n, n, c.texts[i], 8, 8 + 40 * n, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        }
        for (int i = 0; i < 3; ++i) Frame();
        const std::vector<uint32_t> first = Pixels();
        if (c.graphColour != 0) {
            EXPECT_GT(Count(first, c.graphColour), 50);
        }
        std::vector<uint64_t> before;
        for (size_t i = 0; i < c.texts.size(); ++i) before.push_back(Layouts(static_cast<int>(i) + 1));
        for (int i = 0; i < 60; ++i) Frame();
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(Layouts(static_cast<int>(i) + 1), before[i]) << i;
        EXPECT_TRUE(Pixels() == first);
    }
}

// A picture tinted brighter is drawn twice a frame (the second time adding the
// tint): both draws come from the kept pass.
TEST_F(TextPictureRendererTest, TintedTextPictureKeepsItsPassForBothDraws) {
    Image("SystemFile/Icon/icon001.png", 24, 24, {120, 0, 0});
    LoadFontsAndIcons();
    const std::string text = ExpandSpecialCharacters("\\>Tinted\\i[1]", -1, -1, -1) + std::string(1 << 20, 'x');
    ShowTextPictureRange(1, 1, text, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 150 * 65536 + 100 * 256 + 100, 0, 0);
    for (int i = 0; i < 3; ++i) Frame();
    const std::vector<uint32_t> first = Pixels();
    const uint64_t laidOut = Layouts();
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_EQ(Layouts(), laidOut);
    EXPECT_TRUE(Pixels() == first);
}

// An animated inline image shows the cell of the drawn-frame counter in every
// kept frame without walking the text again.
TEST_F(TextPictureRendererTest, AnimatedImageStepsInKeptFrames) {
    std::vector<uint8_t> rgba(16 * 8 * 4, 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* px = &rgba[static_cast<size_t>(y * 16 + x) * 4];
            px[0] = x < 8 ? 255 : 0;  // red cell, then blue
            px[1] = 0;
            px[2] = x < 8 ? 0 : 255;
        }
    ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "two.png").string(),
                                           gamewriter::EncodePng(16, 8, rgba)));
    ShowText(ExpandSpecialCharacters("\\>ab\\img[<ANIME/X2/Y1/4>Data/Picture/two.png]", -1, -1, -1) +
             std::string(1 << 20, 'x'));
    Game_Variables& v = LiveVariables();
    for (int i = 0; i < 3; ++i) Frame();
    const uint64_t laidOut = Layouts();
    for (int counter : {0, 4, 8, 12}) {
        SCOPED_TRACE(counter);
        v.SetSystemVariable(28, counter);
        Frame();
        const std::vector<uint32_t> shot = Pixels();
        const bool red = counter % 8 == 0;
        EXPECT_GT(Count(shot, red ? 0xFF0000 : 0x0000FF), 20);
        EXPECT_EQ(Count(shot, red ? 0x0000FF : 0xFF0000), 0);
    }
    EXPECT_EQ(Layouts(), laidOut);
}

// A kept text with inline graphs is drawn as a fresh show draws it once what
// the drawing depends on changes: the picture's blend mode, the icon table
// loaded again, the image cache let go of (with the file changed since), the
// game's font size.
TEST_F(TextPictureRendererTest, KeptDrawsGiveWayWhenWhatTheyDependOnChanges) {
    const std::string text =
        ExpandSpecialCharacters("AB\\i[1]CD\\img[Data/Picture/face.png]EF\\iS[1]", -1, -1, -1);
    struct Case {
        const char* name;
        std::function<void()> change;
        int blend;  // of the fresh show
    } cases[] = {
        {"blend mode", [] {
             Pictures().Find(1)->Move(8, 8, 1, 255, 2, 0, 100, 100, 0, Game_Picture::kKeepColour, 0, 0);
         }, 2},
        {"icons loaded again", [this] {
             Image("SystemFile/Icon/icon001.png", 24, 24, {0, 0, 255});
             LoadFontsAndIcons();
         }, 0},
        {"image cache let go of", [this] {
             ReleaseCachedGraphics();
             Image("Picture/face.png", 20, 20, {255, 255, 0});
         }, 0},
        {"font size", [] { LiveVariables().SetSystemVariable(8, 30); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image("SystemFile/Icon/icon001.png", 24, 24, {255, 0, 0});
        Image("Picture/face.png", 20, 20, {0, 255, 0});
        ReleaseCachedGraphics();
        LoadFontsAndIcons();
        LiveVariables().SetSystemVariable(8, 22);
        ResetPictureLayer();
        ShowText(text);
        for (int i = 0; i < 5; ++i) Frame();
        const std::vector<uint32_t> kept = Pixels();
        c.change();
        Frame();
        const std::vector<uint32_t> changed = Pixels();
        EXPECT_FALSE(changed == kept);
        ResetPictureLayer();
        ShowTextPictureRange(1, 1, text, 8, 8, 1, 255, c.blend, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        for (int i = 0; i < 2; ++i) Frame();
        EXPECT_TRUE(Pixels() == changed);
    }
}

// The pictures of one ranged show take over the first one's measure: moved
// apart, each draws as a show of the text on its own does.
TEST_F(TextPictureRendererTest, PicturesOfOneRangedShowDrawAsIfShownAlone) {
    // The annotation inside an annotation rewrites the text being drawn: each
    // picture its own.
    const std::string text =
        ExpandSpecialCharacters("Top line\n<R>right\n\\f[30]Big \\r[A\\r[B,c]", -1, -1, -1);
    const int xs[] = {8, 200, 400};
    ShowTextPictureRange(1, 3, text, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    for (int n = 2; n <= 3; ++n)
        Pictures().Find(n)->Move(xs[n - 1], 8, 1, 255, 15, 0, 100, 100, 0, Game_Picture::kKeepColour, 0, 0);
    for (int i = 0; i < 3; ++i) Frame();
    const std::vector<uint32_t> range = Pixels();
    const int width = Pictures().Find(1)->GetProperty(2), height = Pictures().Find(1)->GetProperty(3);
    EXPECT_GT(width, 0);
    for (int n = 2; n <= 3; ++n) {
        EXPECT_EQ(Pictures().Find(n)->GetProperty(2), width);
        EXPECT_EQ(Pictures().Find(n)->GetProperty(3), height);
    }
    ResetPictureLayer();
    for (int n = 1; n <= 3; ++n)
        ShowTextPictureRange(n, n, text, xs[n - 1], 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(Pixels() == range);
}

// The pictures of one text hold one text buffer and one set of line metrics
// whatever is done with them: drawn, moved (which measures again), copied,
// saved and loaded. An annotation inside an annotation's base is turned into
// text by the pass (the one write to a laid-out text): it goes to a copy that
// the pictures laid out together share, never to the text they were shown
// with, which scripts read back and a save writes.
TEST_F(TextPictureRendererTest, PicturesOfOneTextKeepSharingItsLayout) {
    Image("SystemFile/Icon/icon001.png", 24, 24, {255, 0, 0});
    LoadFontsAndIcons();
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"plain", ExpandSpecialCharacters("First line\n<C>second\n\\c[1]third\\i[1]", -1, -1, -1)},
        {"annotations inside annotations",
         ExpandSpecialCharacters("First line\n<C>\\r[A\\r[B,c]\n\\c[1]\\r[x\\r[y\\i[1],z]", -1, -1, -1)},
    };
    auto shared = [](int a, int b) { return TextPicturesShareLayout(*Pictures().Find(a), *Pictures().Find(b)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& text = c.text;
        ResetPictureLayer();
        auto shownAsGiven = [&text](int n) { return Pictures().GetPictureFileName(n) == text; };
        ShowTextPictureRange(1, 3, text, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        // A delayed show of the same text waits with it while the others are drawn.
        ShowTextPictureRange(4, 4, text, 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 5, 0);
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_TRUE(shared(1, 2));
        EXPECT_TRUE(shared(1, 3));
        for (int n = 1; n <= 3; ++n)
            Pictures().Find(n)->Move(20 * n, 30, 1, 255, 15, 0, 100, 100, 0, Game_Picture::kKeepColour, 0, 0);
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_TRUE(shared(1, 2));
        EXPECT_TRUE(shared(1, 3));
        ASSERT_NE(Pictures().Find(4), nullptr);
        EXPECT_EQ(Pictures().Find(4)->GetProperty(2), Pictures().Find(1)->GetProperty(2));
        EXPECT_EQ(Pictures().Find(4)->GetProperty(3), Pictures().Find(1)->GetProperty(3));
        CopyPictureRange(10, 11, 2, false);
        Frame();
        EXPECT_TRUE(shared(1, 10));
        for (int n : {1, 2, 3, 4, 10, 11}) EXPECT_TRUE(shownAsGiven(n)) << n;
        const std::vector<uint32_t> drawn = Pixels();
        SaveStream w;
        ASSERT_TRUE(WritePictures(w));
        SaveStream r;
        r.AdoptBuffer(w.Buffer(), 0);
        Game_PictureList loaded;
        ASSERT_TRUE(loaded.ReadSave(r));
        ApplyLoadedPictures(loaded);
        for (int i = 0; i < 3; ++i) Frame();
        for (int n : {2, 3, 10, 11}) EXPECT_TRUE(shared(1, n)) << n;
        for (int n : {1, 2, 3, 4, 10, 11}) EXPECT_TRUE(shownAsGiven(n)) << n;
        EXPECT_TRUE(Pixels() == drawn);
        // A new text on one of them leaves the others sharing theirs.
        ShowTextPictureRange(3, 3, "other", 8, 8, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        Frame();
        EXPECT_FALSE(shared(1, 3));
        EXPECT_TRUE(shared(1, 2));
    }
}

// Thousands of pictures of one long text of many lines, shown at once,
// copied and shown by a delayed ranged show, hold the text and its line
// metrics once: well within a gigabyte (before, every picture's renderer held
// three copies of the text and line metrics of its own, and every queued show
// a copy of the text).
TEST_F(TextPictureRendererTest, ManyPicturesOfOneLongTextHoldItOnce) {
#ifdef ZELK_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    std::string text;
    while (text.size() < (4u << 20)) text += std::string(63, 'y') + "\n";
    EXPECT_EXIT(
        {
            zelktest::LimitMemoryTo(1ull << 30);
            ShowTextPictureRange(1, 2000, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
            CopyPictureRange(2001, 4000, 1, false);
            ShowTextPictureRange(5001, 9000, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 30, 0);
            const int width = Pictures().Find(1)->GetProperty(2);
            const int height = Pictures().Find(1)->GetProperty(3);
            // The queued shows run in one update (the pictures are not drawn).
            for (int i = 0; i < 31; ++i) UpdatePictures();
            bool same = width > 0 && height > 0 && Pictures().pictures.size() == 8000;
            for (Game_Picture& p : Pictures().pictures)
                same = same && p.queuedCommands.empty() && p.GetProperty(2) == width && p.GetProperty(3) == height;
            // No exit handlers: the child's copies of the globals are not torn down.
            std::_Exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A load lays out no more text than its budget pays for, charging each
// picture's text in full even when its neighbours show the same text, and a
// text drawn larger than the game's font by the glyph area: a picture whose
// text would pass what is left is loaded empty, and later texts that fit
// still come back, so the loaded frame is the frame of a game that showed only
// the texts that fit. A game's own ordinary text pictures (sixty texts of a
// kilobyte) all come back as they were shown.
TEST_F(TextPictureRendererTest, ALoadLaysOutNoMoreTextThanItsBudgetPaysFor) {
    auto textOf = [](int n, size_t bytes) {
        std::string t;
        for (int line = 0; t.size() < bytes; ++line) t += "p" + std::to_string(n) + " l" + std::to_string(line) + "\n";
        t.resize(bytes);
        return t;
    };
    struct Shown {
        int first, last;
        std::string text;
    };
    auto show = [](const std::vector<Shown>& scene) {
        ResetPictureLayer();
        for (const Shown& s : scene)
            ShowTextPictureRange(s.first, s.last, s.text, 70 * (s.first - 1), 8 * s.first, 1, 255, 0, 0, 100, 100, 0,
                                 0, 0x646464, 0, 0);
    };
    auto frames = [&] {
        for (int i = 0; i < 4; ++i) Frame();
        return Pixels();
    };
    struct Restore {
        ~Restore() { LoadTextBytesLimit = kLoadTextBytes; }
    } restore;

    // Five texts of 2,000 bytes, a short one, one text of 900 bytes on three
    // pictures of one show, and 40 characters at ten times the game's font
    // size, under a budget of two long texts, the short one, the shared text
    // twice and 100 bytes more: the large text costs a hundred times its
    // bytes.
    const int font = ClampFontSize(LiveVariables().GetSystemVariable(8));
    const std::string large =
        std::string("\x01\x05\x03") + textcode::EncodeDigits(10 * font, 2) + "\x01" + std::string(40, 'W');
    const std::vector<Shown> saved = {{1, 1, textOf(1, 2000)}, {2, 2, textOf(2, 2000)}, {3, 3, textOf(3, 2000)},
                                      {4, 4, textOf(4, 2000)}, {5, 5, textOf(5, 2000)}, {6, 6, "short"},
                                      {7, 9, textOf(7, 900)},  {10, 10, large}};
    show(saved);
    const std::vector<uint32_t> whole = frames();
    LoadTextBytesLimit = 2 * 2000 + 5 + 2 * 900 + 100;
    SaveAndLoad();
    const std::vector<uint32_t> loaded = frames();
    std::vector<std::string> texts;
    for (int n = 1; n <= 10; ++n) texts.push_back(Pictures().Find(n)->textRenderer.sourceText.str());
    const std::vector<Shown> fitting = {{1, 1, textOf(1, 2000)}, {2, 2, textOf(2, 2000)}, {6, 6, "short"},
                                        {7, 8, textOf(7, 900)}};
    show(fitting);
    EXPECT_TRUE(frames() == loaded);
    EXPECT_FALSE(loaded == whole);
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        const Game_Picture* shown = Pictures().Find(n);
        EXPECT_EQ(texts[static_cast<size_t>(n - 1)], shown ? shown->textRenderer.sourceText.str() : "");
    }

    // The budget as it stands: a game's own text pictures load whole.
    LoadTextBytesLimit = kLoadTextBytes;
    std::vector<Shown> ordinary;
    for (int n = 1; n <= 60; ++n) ordinary.push_back({n, n, textOf(n, 1024)});
    show(ordinary);
    const std::vector<uint32_t> before = frames();
    SaveAndLoad();
    EXPECT_TRUE(frames() == before);
    for (int n = 1; n <= 60; ++n)
        EXPECT_EQ(Pictures().Find(n)->textRenderer.sourceText.str(), ordinary[static_cast<size_t>(n - 1)].text) << n;
}

// Places picture n of a scene: spread over the screen, some partly off it.
void Spread(int n) {
    Game_Picture* p = Pictures().Find(n);
    ASSERT_NE(p, nullptr);
    p->xTarget = p->xStart = (n * 97) % 600 - 60;
    p->yTarget = p->yStart = (n * 61) % 520 - 80;
}

// Text pictures of one long text typing out: a drawing pass keeps the
// stretches of plain text it reads and passes over those that lie off the
// screen once typed, and the renderers of the text share them, so N pictures
// read the text about once between them, plus what each draws. Before, each
// picture read its whole text up to the typing in every frame of its typing
// (about 8 times its length over 15 frames), each on its own.
TEST_F(TextPictureRendererTest, PicturesOfOneTextShareTheWalkWhileTheyType) {
    std::string text;
    for (int i = 0; text.size() < 120000; ++i) text += "line " + std::to_string(i) + " of a long typed text\n";
    const uint64_t bytes = text.size();
    LiveVariables().SetSystemVariable(11, static_cast<int>(bytes * 2));  // typed out in 15 frames
    auto walked = [&](int pictures) {
        ResetPictureLayer();
        // Most in one ranged show, the others each on its own (a text buffer of their own).
        const int ranged = std::max(1, pictures - 3);
        ShowTextPictureRange(1, ranged, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        for (int n = ranged + 1; n <= pictures; ++n)
            ShowTextPictureRange(n, n, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        for (int n = 1; n <= pictures; ++n) Spread(n);
        for (int i = 0; i < 20; ++i) Frame();
        uint64_t sum = 0;
        for (int n = 1; n <= pictures; ++n) {
            EXPECT_EQ(Pictures().Find(n)->GetProperty(10), 1) << n;  // typed out
            sum += TextPictureWalkedBytes(*Pictures().Find(n));
        }
        return sum;
    };
    const uint64_t one = walked(1), twelve = walked(12);
    EXPECT_LT(one, bytes + bytes / 2);
    // Each picture after the first reads what it draws, far less than the text.
    EXPECT_LT(twelve - one, 11 * bytes / 2);
    EXPECT_GT(Lit(Pixels()), 2000);
}

// Passing over the stretches draws, frame by frame, exactly what reading every
// character draws: pictures spread over and partly off the screen, zoomed,
// rotated (which passes over nothing), shown at other frames (and so at other
// typing progress, with their own speed marks), over a text of colours, sizes,
// alignment, letter spacing, icons, outlines, shadows, positions, line
// spacing, speed codes, a pause and instant parts.
TEST_F(TextPictureRendererTest, PassingOverStretchesDrawsWhatReadingEveryCharacterDraws) {
    Image("SystemFile/Icon/icon001.png", 24, 24, {255, 0, 0});
    LoadFontsAndIcons();
    Game_Database& db = SystemDatabase();
    if (db.TypeCount() < 13) db.SetTypeCount(13);
    db.SetItemKinds(12, {1, 1, 1}, 3, {0, 0, 0});
    db.SetDataCount(12, 3);
    const int colours[3][3] = {{255, 255, 255}, {255, 60, 60}, {60, 255, 60}};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) db.WriteNumber(12, c, k, colours[c][k]);
    const char* const lines[] = {
        "\\c[1]Red\\c[0] and white words on a line\n",
        "<C>a centred line\n",
        "\\f[12]small \\f[30]big\\f[22] back\n",
        "\\-[3]tight letters\\-[0] then plain\n",
        "an icon \\i[1] inside a line\n",
        "\\E outlined \\N\\sh+shadowed\\sh- plain\n",
        "\\ax[40]at forty \\my[3]lower\n",
        "\\space[12]spaced lines from here\n",
        "<L>left again with a long tail of plain words to read\n",
        "plain words that go on and on and on\n",
    };
    std::string source = "\\sp[0]";
    for (int i = 0; i < 120; ++i) {
        source += lines[i % 10];
        if (i == 20) source += "\\sp[6000]slower\\sp[0]\n";
        if (i == 50) source += "a pause\\.here\n";
        if (i == 80) source += "\\>instant part\\<\n";
    }
    const std::string text = ExpandSpecialCharacters(source, -1, -1, -1);
    LiveVariables().SetSystemVariable(11, 6000);  // about 15 frames of typing, and the pause
    auto play = [&](std::vector<size_t>& shots) {
        ResetPictureLayer();
        uint64_t walked = 0;
        ShowTextPictureRange(1, 2, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        ShowTextPictureRange(3, 3, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        ShowTextPictureRange(4, 4, text, 0, 0, 1, 255, 0, 0, 150, 50, 0, 0, 0x646464, 0, 0);
        ShowTextPictureRange(5, 5, text, 0, 0, 1, 255, 0, 0, 100, 100, 300, 0, 0x646464, 0, 0);
        for (int n = 1; n <= 5; ++n) Spread(n);
        for (int i = 0; i < 30; ++i) {
            if (i == 7) {
                ShowTextPictureRange(6, 6, text, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
                Spread(6);
            }
            Frame();
            // The frame's rows, hashed where they lie.
            const kitgfx::Surface b = kitgfx::BackBuffer();
            size_t hash = 0;
            for (int y = 0; y < b.height; ++y)
                hash = hash * 31 + std::hash<std::string_view>{}(std::string_view(
                                       reinterpret_cast<const char*>(b.pixels + static_cast<size_t>(y) * b.stride),
                                       static_cast<size_t>(b.width) * sizeof(uint32_t)));
            shots.push_back(hash);
        }
        for (int n = 1; n <= 6; ++n) walked += TextPictureWalkedBytes(*Pictures().Find(n));
        EXPECT_GT(Count(Pixels(), 0xFF0000), 100);
        return walked;
    };
    std::vector<size_t> passing, reading;
    const uint64_t passed = play(passing);
    Game_TextRenderer::PassOverStretches = false;
    const uint64_t read = play(reading);
    Game_TextRenderer::PassOverStretches = true;
    EXPECT_LT(passed, read / 2);
    ASSERT_EQ(passing.size(), reading.size());
    for (size_t i = 0; i < passing.size(); ++i) EXPECT_EQ(passing[i], reading[i]) << "frame " << i;
}

// The test-play reload of the game data gives standing text pictures the
// reloaded text colours (as the windows get them).
TEST_F(TextPictureRendererTest, TestPlayReloadGivesStandingTextPicturesTheNewColours) {
    Game_Database& db = SystemDatabase();
    if (db.TypeCount() < 13) db.SetTypeCount(13);
    db.SetItemKinds(12, {1, 1, 1}, 3, {0, 0, 0});
    db.SetDataCount(12, 1);
    auto colour = [&db](int r, int g, int b) {
        db.WriteNumber(12, 0, 0, r);
        db.WriteNumber(12, 0, 1, g);
        db.WriteNumber(12, 0, 2, b);
    };
    colour(255, 255, 255);
    ShowText("Coloured text");
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_GT(Count(Pixels(), 0xFFFFFF), 50);
    TestPlayMode = 1;
    ReloadEditedDataHook = [&colour] { colour(255, 0, 0); };
    GameInput().f11Pressed = true;
    HandleFunctionKeys(false);
    GameInput().f11Pressed = false;
    ReloadEditedDataHook = nullptr;
    TestPlayMode = 0;
    Frame();
    const std::vector<uint32_t> shot = Pixels();
    EXPECT_GT(Count(shot, 0xFF0000), 50);
    EXPECT_EQ(Count(shot, 0xFFFFFF), 0);
}

}  // namespace


// A raw icon-size mark (only a crafted save holds one: the game's own text
// holds sizes of 0-999) of the largest size three digits can carry, before a
// wide image: the image is drawn at the largest size a game can ask for,
// without an overflow of its measure.
TEST_F(TextPictureRendererTest, ARawIconSizePastTheGamesRangeDrawsAtTheLargestSize) {
    Image("Picture/wide.png", 2200, 2, {0, 255, 0});
    LoadFontsAndIcons();
    const std::string rawSize = std::string("\x01\x05\x25") + "\xFF\xFF\xFF";
    for (const std::string& image : {std::string("\\img[Data/Picture/wide.png]"),
                                     std::string("\\img[<CUT/X0-2199/Y0-1>Data/Picture/wide.png]"),
                                     std::string("\\img[<DIV/X2/Y1/1>Data/Picture/wide.png]")}) {
        SCOPED_TRACE(image);
        ResetPictureLayer();
        ShowText(rawSize + ExpandSpecialCharacters("ab" + image + "cd", -1, -1, -1));
        for (int i = 0; i < 2; ++i) Frame();
        EXPECT_GT(Count(Pixels(), 0x00FF00), 1000);
    }
}

}  // namespace ZELK_TEST_FILE
