// Text pictures keep one text renderer from the show on: a long text shown for
// many frames is laid out once and then drawn from its kept layout, a new show
// or a load lays it out afresh, and every kept frame draws the same pixels as
// the frame that laid it out.
#include <string>
#include <vector>

#include "core/picture_link.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "picture_fixture.h"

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

uint64_t Layouts() { return TextPictureLayoutPasses(*Pictures().Find(1)); }

// Without a colour table the text is black: drawn over grey.
class TextPictureRendererTest : public PictureTest {
protected:
    void Frame() { PictureTest::Frame({60, 60, 60}); }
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
    w.measureOnly = 1;
    Pictures().WriteSave(w);
    const int32_t size = w.cursor;
    w.measureOnly = 0;
    ASSERT_TRUE(w.Open(size));
    Pictures().WriteSave(w);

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

}  // namespace
