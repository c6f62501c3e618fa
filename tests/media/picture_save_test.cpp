// The picture and mask-history save blocks: round trips (mid-movement, text,
// shapes, filters, layer keys), older versions, damaged blocks, and the
// registry's capture and apply bringing back the same frame.
#include <algorithm>
#include <array>
#include <climits>
#include <map>

#include "data/game_state.h"
#include "data/save_blocks.h"
#include "data/save_stream.h"
#include "picture_fixture.h"
#include "platform/image_codec.h"
#include "map/game_map.h"
#include "platform/kit_handles.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

std::vector<uint8_t> WriteBlock(const Game_PictureList& list) {
    SaveStream s;
    s.measureOnly = 1;
    list.WriteSave(s);
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    EXPECT_TRUE(s.Open(size));
    list.WriteSave(s);
    return s.Buffer();
}

class PictureSaveTest : public PictureTest {
protected:
    void Populate() {
        Image("Picture/a.png", 30, 20, {200, 50, 50});
        ShowImage(1, "Picture/a.png", 10, 10, 1, 150, 200);
        ShowPictureRange(2, 2, "<CIRCLE>", 40, 40, 100, 100, 1, 200, 1, 0, 100, 100, 0, 0, 150 * 65536 + 6500, 0, 0, 1);
        ShowTextPictureRange(3, 3, "Saved text", 200, 50, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
        ShowImage(-5, "Picture/a.png", 300, 300);
        Frame();
        Pictures().Find(1)->Move(200, 150, 1, 128, 15, 40, 100, 100, 900, 120 * 65536 + 100 * 256 + 80, 0, 0);
        Pictures().Find(1)->ApplyEffect(28, 7, 0, 0, 0, 0);
        Pictures().Find(1)->ApplyEffect(2, 5, 6, 0, 20, 0);
        for (int i = 0; i < 13; ++i) Frame();
    }
};

TEST_F(PictureSaveTest, BlockRoundTripsFieldByField) {
    Populate();
    const std::vector<uint8_t> bytes = WriteBlock(Pictures());
    SaveStream r;
    r.AdoptBuffer(bytes, 0);
    Game_PictureList copy;
    ASSERT_TRUE(copy.ReadSave(r));
    EXPECT_EQ(r.overrun, 0);
    EXPECT_EQ(r.cursor, static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(copy.pictures.size(), 4u);
    EXPECT_EQ(WriteBlock(copy), bytes);
    const Game_Picture& p = copy.pictures[1];
    EXPECT_EQ(p.number, 1);
    EXPECT_EQ(p.remainingFrames, 27);
    EXPECT_EQ(p.layerKey, 7);
    EXPECT_EQ(copy.pictures[3].textRenderer.sourceText, "Saved text");
    EXPECT_EQ(copy.pictures[2].shapeKind, 2);
}

// A picture shown from a cut source keeps the image's name in the record's
// name field, up to its zero byte, as every reader takes it; the source as
// written follows inside the same length, and comes back as the source the
// next show compares with. A record holding the name alone (an earlier
// build's) reads the name as the written source too.
TEST_F(PictureSaveTest, TheWrittenSourceFollowsTheNameInsideItsField) {
    Image("Picture/a.png", 30, 20, {200, 50, 50});
    const std::string cut = "<CUT/X0-10/Y0-10>Picture/a.png";
    ShowPictureRange(1, 1, cut, 1, 1, 10, 10, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
    ShowImage(2, "Picture/a.png", 50, 10);
    Frame();
    ASSERT_EQ(Pictures().Find(1)->writtenName, cut);
    const std::vector<uint8_t> bytes = WriteBlock(Pictures());
    const std::string field = std::string("Picture/a.png") + '\0' + cut + '\0';
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), field.begin(), field.end()), bytes.end());
    SaveStream r;
    r.AdoptBuffer(bytes, 0);
    Game_PictureList copy;
    ASSERT_TRUE(copy.ReadSave(r));
    ASSERT_EQ(copy.pictures.size(), 2u);
    EXPECT_EQ(copy.pictures[0].fileName, "Picture/a.png");
    EXPECT_EQ(copy.pictures[0].writtenName, cut);
    EXPECT_EQ(copy.pictures[1].writtenName, "Picture/a.png");
    EXPECT_EQ(WriteBlock(copy), bytes);
    // The record as an earlier build wrote it: the name alone.
    copy.pictures[0].writtenName = copy.pictures[0].fileName;
    SaveStream older;
    older.AdoptBuffer(WriteBlock(copy), 0);
    Game_PictureList read;
    ASSERT_TRUE(read.ReadSave(older));
    EXPECT_EQ(read.pictures[0].fileName, "Picture/a.png");
    EXPECT_EQ(read.pictures[0].writtenName, "Picture/a.png");
}

// A picture erased with a delay and saved before the delay ends: the load
// brings the erase back with the delay it had left, when the map block
// carries the pictures' commands of this save. A save without them (an older
// build's) loads as before, and so does a part another writer carried on from
// an earlier save (its frame counter is not the loaded game's).
TEST_F(PictureSaveTest, DelayedCommandsComeBackWithTheSaveThatCarriesThem) {
    struct Row {
        const char* name;
        bool withPart;
        int32_t loadedFrameCounter;
        Rgb shownAtTheEnd;
    } rows[] = {
        {"this save's commands", true, 77, {0, 0, 0}},
        {"an older build's save", false, 77, {200, 50, 50}},
        {"another save's commands", true, 78, {200, 50, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetPictureLayer();
        Image("Picture/a.png", 30, 20, {200, 50, 50});
        ShowImage(1, "Picture/a.png", 10, 10);
        Frame();
        Pictures().Find(1)->Erase(0, 6, Game_Picture::kKeepColour);
        Frame();
        LiveGameState().frameCounter = 77;
        const std::vector<int32_t> part = PictureQueuesForSave();
        ASSERT_FALSE(part.empty());
        GameMap().SavedPictureQueues = row.withPart ? part : std::vector<int32_t>{};
        LiveGameState().frameCounter = row.loadedFrameCounter;
        SaveAndLoad();
        EXPECT_TRUE(GameMap().SavedPictureQueues.empty()) << "the load took them";
        Frame();
        EXPECT_TRUE(Near(At(15, 15), {200, 50, 50})) << "the delay goes on after the load";
        for (int i = 0; i < 8; ++i) Frame();
        EXPECT_TRUE(Near(At(15, 15), row.shownAtTheEnd));
    }
}

TEST_F(PictureSaveTest, LoadInTheMiddleOfAMovementShowsTheSameFrame) {
    Populate();
    Draw();
    std::vector<Rgb> before;
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 7) before.push_back(At(x, y));
    const int x0 = Pictures().Find(1)->GetProperty(0), a0 = Pictures().Find(1)->GetProperty(6);
    const SaveBlockHandlers* h = FindSaveBlock(SaveBlockId::Pictures);
    ASSERT_NE(h, nullptr);
    // Capture, write to bytes, read into an empty part, then apply it.
    std::unique_ptr<SavePart> captured = h->capture();
    SaveStream& s = GetSaveStream();
    s.measureOnly = 1;
    s.cursor = 0;
    captured->WriteSave();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    ASSERT_TRUE(s.Open(size));
    captured->WriteSave();
    std::vector<uint8_t> bytes = s.Buffer();
    s.Release();
    // The running game moves on before the load.
    for (int i = 0; i < 20; ++i) Frame();
    s.AdoptBuffer(bytes, 0);
    std::unique_ptr<SavePart> loaded = h->makeEmpty();
    ASSERT_TRUE(loaded->ReadSave());
    h->apply(*loaded);
    Pictures().UpdatePictures();  // band lists; the next update counts one frame on
    Pictures().Find(1)->remainingFrames += 1;
    Draw();
    EXPECT_EQ(Pictures().Find(1)->GetProperty(0), x0);
    EXPECT_EQ(Pictures().Find(1)->GetProperty(6), a0);
    std::vector<Rgb> after;
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 7) after.push_back(At(x, y));
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (!Near(before[i], after[i], 2)) ++differing;
    EXPECT_EQ(differing, 0u);
}

TEST_F(PictureSaveTest, OlderVersionsKeepDefaultsForFieldsTheyLack) {
    Populate();
    // Write a version-153 block by hand: the fields of later versions left out.
    const Game_Picture& src = *Pictures().Find(1);
    SaveStream w;
    w.measureOnly = 0;
    ASSERT_TRUE(w.Open(4096));
    w.WriteI16(1);
    w.WriteI32(src.number);
    w.WriteU8(0);
    w.WriteU8(0);
    w.WriteI16(src.anchor);
    w.WriteU8(0);
    w.WriteU8(0);
    w.WriteI16(static_cast<int16_t>(src.fileName.size() + 1));
    w.Write(src.fileName.data(), static_cast<int32_t>(src.fileName.size()));
    w.WriteU8(0);
    for (int32_t v : {200, 150, 1, 1, 1, 128, 0, 27, 40, 100, 100, 900}) w.WriteI32(v);
    for (int i = 0; i < 6; ++i) w.WriteI32(0);
    std::vector<uint8_t> bytes = w.Buffer();
    bytes.resize(static_cast<size_t>(w.cursor));
    SaveStream r;
    r.AdoptBuffer(bytes, 0);
    r.saveVersion = 104;
    Game_PictureList copy;
    ASSERT_TRUE(copy.ReadSave(r));
    EXPECT_EQ(r.overrun, 0);
    ASSERT_EQ(copy.pictures.size(), 1u);
    const Game_Picture& p = copy.pictures[0];
    EXPECT_EQ(p.xStart, 0);
    EXPECT_EQ(p.zoomXStart, 100);
    EXPECT_EQ(p.opacityStart, 0);
    EXPECT_EQ(p.angleStart, 0);
    EXPECT_EQ(p.angleTarget, 900);
    EXPECT_EQ(p.toneTarget, Game_Picture::kNeutralColour);
}

// Filtered pictures come back from a load as the game showed them, and a copy
// shows the same: both apply the picture's filters again, in order, on its
// unfiltered image (eighteen inverts leave the image as it is).
TEST_F(PictureSaveTest, FilteredPicturesLookTheSameAfterALoadAndACopy) {
    {  // left half red, right half blue: an edge for the blur to spread
        std::vector<uint8_t> rgba;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                for (int v : {x < 30 ? 220 : 30, 60, x < 30 ? 40 : 200, 255}) rgba.push_back(static_cast<uint8_t>(v));
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Picture" / "e.png").string(),
                                               gamewriter::EncodePng(60, 40, rgba)));
    }
    ShowImage(1, "Picture/e.png", 0, 0);
    ShowImage(2, "Picture/e.png", 100, 0);
    Game_Picture& one = *Pictures().Find(1);
    one.ApplyEffect(21, 120, 0, 0, 0, 0);      // hue shift
    one.ApplyEffect(23, 3, 0, 0, 0, 0);        // blur
    one.ApplyEffect(26, 10, 240, 20, 230, 0);  // levels
    for (int i = 0; i < 18; ++i) Pictures().Find(2)->ApplyEffect(24, 0, 0, 0, 0, 0);  // invert
    EXPECT_EQ(Pictures().Find(2)->graphFilters.size(), 18u);
    Frame();
    auto sample = [] {
        std::vector<Rgb> px;
        for (int y = 0; y < 40; y += 3)
            for (int x = 0; x < 160; x += 3) px.push_back(At(x, y));
        return px;
    };
    const std::vector<Rgb> shown = sample();
    EXPECT_TRUE(Near(At(110, 10), {220, 60, 40}));  // eighteen inverts: the image as it is
    EXPECT_FALSE(Near(At(10, 10), {220, 60, 40}, 30));
    auto same = [&shown](const std::vector<Rgb>& px) {
        size_t differing = 0;
        for (size_t i = 0; i < px.size(); ++i)
            if (!Near(px[i], shown[i], 0)) ++differing;
        return differing;
    };
    SaveAndLoad();
    Frame();
    EXPECT_EQ(same(sample()), 0u);
    EXPECT_EQ(Pictures().Find(2)->graphFilters.size(), 18u);
    // A copy over each (drawn above its source) shows the same too.
    ApplyPictureRangeEffect(3, 3, 15, 1, 0, 0, 0, 0);
    ApplyPictureRangeEffect(4, 4, 15, 2, 0, 0, 0, 0);
    Frame();
    EXPECT_EQ(same(sample()), 0u);
}

// A load applies no more filters in all than its budget pays for: a picture
// whose next filter passes it shows the filters applied so far and keeps just
// those; a later picture still gets a filter that fits in what is left.
// Picture 1 holds sixteen inverts, a blur (dearer than what the budget has
// left after them) and a thousand inverts more.
TEST_F(PictureSaveTest, ALoadAppliesNoMoreFiltersThanItsBudgetPaysFor) {
    Image("Picture/a.png", 30, 20, {200, 50, 50});
    for (int n = 1; n <= 3; ++n) ShowImage(n, "Picture/a.png", 40 * n, 0);
    std::vector<std::vector<int32_t>>& many = Pictures().Find(1)->graphFilters;  // stored as is
    many.assign(16, {3, 0, 0, 0, 0});
    many.push_back({2, 3, 0, 0, 0});
    many.insert(many.end(), 1000, {3, 0, 0, 0, 0});
    Pictures().Find(2)->ApplyEffect(24, 0, 0, 0, 0, 0);
    Pictures().Find(3)->ApplyEffect(24, 0, 0, 0, 0, 0);
    struct Limit {
        Limit() { LoadFilterWorkLimit = Game_Picture::FilterWork({3}, 30 * 20) * 17; }
        ~Limit() { LoadFilterWorkLimit = kLoadFilterWork; }
    } seventeenInverts;
    SaveAndLoad();
    Frame();
    EXPECT_EQ(Pictures().Find(1)->graphFilters.size(), 16u);
    EXPECT_TRUE(Near(At(45, 5), {200, 50, 50}));  // sixteen inverts
    EXPECT_EQ(Pictures().Find(2)->graphFilters.size(), 1u);
    EXPECT_TRUE(Near(At(85, 5), {55, 205, 205}));
    EXPECT_TRUE(Pictures().Find(3)->graphFilters.empty());
    EXPECT_TRUE(Near(At(125, 5), {200, 50, 50}));

    // Every filter costs its call besides its pixels: 5,000 inverts of a
    // 1 x 1 picture are not nearly free. A read keeps no more of a list than
    // a load could ever pay for (and reads the record after it whole), and
    // the load applies what the budget pays for at that cost.
    ResetPictureLayer();
    LoadFilterWorkLimit = kFilterCallWork * 40;
    Image("Picture/dot.png", 1, 1, {200, 50, 50});
    ShowImage(1, "Picture/dot.png", 0, 0);
    ShowImage(2, "Picture/dot.png", 10, 0);
    Pictures().Find(1)->graphFilters.assign(5000, {3, 0, 0, 0, 0});
    Pictures().Find(2)->graphFilters.assign(2, {3, 0, 0, 0, 0});
    {
        const std::vector<uint8_t> bytes = WriteBlock(Pictures());
        SaveStream r;
        r.AdoptBuffer(bytes, 0);
        Game_PictureList read;
        ASSERT_TRUE(read.ReadSave(r));
        EXPECT_EQ(r.cursor, static_cast<int32_t>(bytes.size()));
        ASSERT_EQ(read.pictures.size(), 2u);
        EXPECT_EQ(read.pictures[0].graphFilters.size(), 40u);
        EXPECT_EQ(read.pictures[1].graphFilters.size(), 2u);
        EXPECT_EQ(read.pictures[1].number, 2);
        EXPECT_EQ(read.pictures[1].xTarget, 10);
    }
    SaveAndLoad();
    const size_t applied = Pictures().Find(1)->graphFilters.size();
    EXPECT_GE(applied, 30u);
    EXPECT_LT(applied, 40u);
}

TEST_F(PictureSaveTest, DamagedBlocksAreRefusedWithoutHarm) {
    Populate();
    const std::vector<uint8_t> bytes = WriteBlock(Pictures());
    // Every truncation stops with the overrun flag and leaves a consistent list.
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        SaveStream r;
        r.AdoptBuffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), 0);
        Game_PictureList copy;
        copy.ReadSave(r);
        EXPECT_EQ(r.overrun, 1) << cut;
        for (size_t i = 1; i < copy.pictures.size(); ++i)
            EXPECT_LT(copy.pictures[i - 1].number, copy.pictures[i].number);
    }
    // A negative count and a count far beyond the bytes.
    for (int16_t count : {int16_t{-1}, int16_t{32767}}) {
        std::vector<uint8_t> b{static_cast<uint8_t>(count & 255), static_cast<uint8_t>((count >> 8) & 255), 0, 0};
        SaveStream r;
        r.AdoptBuffer(b, 0);
        Game_PictureList copy;
        EXPECT_FALSE(copy.ReadSave(r));
        EXPECT_EQ(r.overrun, 1) << count;  // damage, reported as such
        EXPECT_TRUE(copy.pictures.empty());
    }
    // A count the bytes left cannot hold at the fewest bytes a record takes
    // (here 20 a record: far too few) is refused before a record is made.
    {
        std::vector<uint8_t> b{0xFF, 0x7F};
        b.resize(b.size() + 32767 * 20, 0);
        SaveStream r;
        r.AdoptBuffer(b, 0);
        Game_PictureList copy;
        EXPECT_FALSE(copy.ReadSave(r));
        EXPECT_EQ(r.overrun, 1);
        EXPECT_EQ(r.cursor, 2);
        EXPECT_TRUE(copy.pictures.empty());
    }
}

// A damaged record can hold what no effect command could give: the effects'
// counters and the colours come back in the ranges the commands keep (each of
// these overflowed in the frames after the load: the blink, the beat, the
// pattern animation, the tone, the colour), and the picture still draws.
TEST_F(PictureSaveTest, ALoadKeepsEffectCountersAndColoursInTheRangesACommandKeeps) {
    Image("Picture/a.png", 30, 20, {200, 50, 50});
    ShowImage(1, "Picture/a.png", 100, 100);
    Frame();
    constexpr int32_t kLimit = Game_Picture::kEffectLimit;
    struct Row {
        const char* name;
        int32_t Game_Picture::*field;
        int32_t written, lo, hi;
    };
    const Row rows[] = {
        {"blink period", &Game_Picture::blinkPeriod, 2000000000, kLimit, kLimit},
        {"blink phase", &Game_Picture::blinkPhase, INT32_MAX, 0, 2 * kLimit},
        {"beat period", &Game_Picture::beatPeriod, 2000000000, kLimit, kLimit},
        {"beat countdown", &Game_Picture::beatCountdown, INT32_MIN, -2 * kLimit, 2 * kLimit},
        {"beat pause", &Game_Picture::beatPause, INT32_MAX, kLimit, kLimit},
        {"anim first", &Game_Picture::animFirst, INT32_MIN, -kLimit, -kLimit},
        {"anim last", &Game_Picture::animLast, INT32_MAX, kLimit, kLimit},
        {"anim interval", &Game_Picture::animInterval, 1, 1, 1},
        {"anim countdown", &Game_Picture::animCountdown, 1, 1, 1},
        {"tone total", &Game_Picture::toneTotal, 1, 1, 1},
        {"tone remaining", &Game_Picture::toneRemaining, INT32_MAX, 0, 1},
        {"tone target", &Game_Picture::toneTarget, INT32_MIN, INT32_MIN, INT32_MIN},
        {"shift total", &Game_Picture::shiftTotal, INT32_MIN, -kLimit, -kLimit},
        {"shift x", &Game_Picture::shiftXTarget, INT32_MAX, kLimit, kLimit},
        {"pivot x", &Game_Picture::pivotXTarget, INT32_MIN, -kLimit, -kLimit},
    };
    Game_Picture& p = *Pictures().Find(1);
    for (const Row& row : rows) p.*row.field = row.written;
    p.colourTarget = {INT32_MIN, INT32_MAX, 0};
    p.colourStart = {INT32_MAX, INT32_MIN, 0};
    SaveAndLoad();
    for (int i = 0; i < 3; ++i) Frame({0, 0, 255});
    Game_Picture& back = *Pictures().Find(1);
    for (const Row& row : rows) {
        EXPECT_GE(back.*row.field, row.lo) << row.name;
        EXPECT_LE(back.*row.field, row.hi) << row.name;
    }
    for (const auto& colours : {back.colourTarget, back.colourStart})
        for (int32_t v : colours) {
            EXPECT_GE(v, Game_Picture::kTintMin);
            EXPECT_LE(v, Game_Picture::kTintMax);
        }
    // The picture is drawn over the blue ground.
    EXPECT_FALSE(Near(At(110, 105), {0, 0, 255}, 8));
}

// A show in a place 32 bits away from the mean of a free-form picture's
// corners (here a damaged record's) moves the corners there.
TEST_F(PictureSaveTest, AShowMovesFarOffCornersOfALoadedPicture) {
    Image("Picture/a.png", 30, 20, {200, 50, 50});
    ShowImage(1, "Picture/a.png", 100, 100);
    Frame();
    Game_Picture& p = *Pictures().Find(1);
    p.freeTransform = 1;
    p.cornerXStart.fill(INT32_MIN);
    p.cornerYStart.fill(INT32_MIN);
    p.cornerXTarget.fill(INT32_MIN);
    p.cornerYTarget.fill(INT32_MIN);
    SaveAndLoad();
    Frame();
    ShowImage(1, "Picture/a.png", 480, 300);
    Frame();
    const Game_Picture& back = *Pictures().Find(1);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(back.cornerXTarget[i], 480.0) << i;
        EXPECT_DOUBLE_EQ(back.cornerYTarget[i], 300.0) << i;
    }
}

TEST_F(PictureSaveTest, MaskHistoryRoundTripsAndReplays) {
    Image("mask.png", 8, 8, {255, 255, 255});
    Image("wide.png", 10010, 1, {0, 0, 0});
    FillMaskScreen(1);
    DrawMaskImage(-20000, 5, 0, 0, "wide.png");
    DrawMaskImage(0, 0, 1, 1, "mask.png");
    ASSERT_EQ(MaskHistory().entries.size(), 3u);
    EXPECT_EQ(MaskHistory().entries[1][0], -9998);
    EXPECT_EQ(MaskHistory().entries[2][0], -4);
    SaveStream w;
    w.measureOnly = 1;
    WriteMaskHistory(w);
    const int32_t size = w.cursor;
    w.measureOnly = 0;
    ASSERT_TRUE(w.Open(size));
    WriteMaskHistory(w);
    SaveStream r;
    r.AdoptBuffer(w.Buffer(), 0);
    Game_MaskHistory h;
    ASSERT_TRUE(ReadMaskHistoryInto(r, h));
    EXPECT_EQ(h.entries, MaskHistory().entries);
    EXPECT_EQ(h.names, MaskHistory().names);
    ResetMasks();
    ApplyMaskHistory(h);
    EXPECT_EQ(MaskScreenActive, 1);
    EXPECT_EQ(MaskHistory().entries, h.entries);  // nothing recorded during the replay
    // An empty history is the four bytes of count 0.
    ResetMasks();
    SaveStream e;
    ASSERT_TRUE(e.Open(4));
    WriteMaskHistory(e);
    EXPECT_EQ(e.cursor, 4);
}

// A save's split passes the checks of a show before the load cuts a cell:
// a split of 10,000 cells, which no show makes, leaves the loaded picture
// without its image, with the show's report; the split a show made loads.
TEST_F(PictureSaveTest, ALoadedSplitPassesTheChecksOfAShow) {
    Image("Picture/grid.png", 200, 50, {10, 200, 10});
    struct Case {
        int sx, sy;
        bool loads;
    } cases[] = {{20, 10, true}, {200, 50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy);
        ResetPictureLayer();
        std::filesystem::remove(dir / "Game_ErrorLog.txt");
        ShowPictureRange(1, 1, "Picture/grid.png", 20, 10, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0);
        Frame();
        Pictures().Find(1)->splitX = c.sx;  // as the save says
        Pictures().Find(1)->splitY = c.sy;
        SaveAndLoad();
        const Game_Picture* p = Pictures().Find(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->dividedHandles.size(), c.loads ? static_cast<size_t>(c.sx * c.sy) : 0u);
        EXPECT_EQ(p->imageHandle != 0, c.loads);
        EXPECT_LT(KitCountGraphHandles(), 1000);
        EXPECT_EQ(ErrorLog().find("10000") != std::string::npos, !c.loads);
    }
}

// The mask screen as a draw through it shows it: a white picture over the
// whole screen, drawn only where the mask lets it through.
class MaskHistoryTest : public PictureSaveTest {
protected:
    void SetUp() override {
        PictureSaveTest::SetUp();
        Image("Picture/white.png", 640, 480, {255, 255, 255});
        // A 16 x 8 spot: white (masking) with a 6 x 4 hole; a 40 x 3 white bar.
        std::vector<uint8_t> rgba(16 * 8 * 4, 255);
        for (int y = 2; y < 6; ++y)
            for (int x = 5; x < 11; ++x)
                for (int k = 0; k < 3; ++k) rgba[static_cast<size_t>((y * 16 + x) * 4 + k)] = 0;
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "spot.png").string(), gamewriter::EncodePng(16, 8, rgba)));
        Image("bar.png", 40, 3, {255, 255, 255});
    }
    std::vector<uint32_t> Seen() {
        Pictures().Clear(true);
        ShowImage(1, "Picture/white.png", 0, 0);
        ApplyPictureRangeEffect(1, 1, 1001, 0, 0, 0, 0, 0);
        Frame();
        kitgfx::Surface b = kitgfx::BackBuffer();
        std::vector<uint32_t> px;
        for (int y = 0; y < b.height; ++y)
            px.insert(px.end(), b.pixels + static_cast<size_t>(y) * b.stride,
                      b.pixels + static_cast<size_t>(y) * b.stride + b.width);
        return px;
    }
    // The mask-history block written, read back and applied, as a save and a
    // load do, over a mask screen that the load finds all set.
    static Game_MaskHistory SaveAndLoadMasks(const Game_MaskHistory* written = nullptr) {
        const SaveBlockHandlers* h = FindSaveBlock(SaveBlockId::MaskHistory);
        std::unique_ptr<SavePart> part = h->capture();
        SaveStream& s = GetSaveStream();
        s.measureOnly = 1;
        s.cursor = 0;
        if (written) WriteMaskHistory(s, *written);
        else part->WriteSave();
        const int32_t size = s.cursor;
        s.measureOnly = 0;
        EXPECT_TRUE(s.Open(size));
        if (written) WriteMaskHistory(s, *written);
        else part->WriteSave();
        std::vector<uint8_t> bytes = s.Buffer();
        s.Release();
        KitFillMaskScreen(1);
        s.AdoptBuffer(bytes, 0);
        std::unique_ptr<SavePart> loaded = h->makeEmpty();
        EXPECT_TRUE(loaded->ReadSave());
        s.Release();
        h->apply(*loaded);
        return MaskHistory();
    }
    static Game_MaskHistory Of(std::initializer_list<std::pair<std::array<int32_t, 3>, const char*>> entries) {
        Game_MaskHistory h;
        for (const auto& [e, name] : entries) {
            h.entries.push_back(e);
            h.names.emplace_back(name);
        }
        return h;
    }
    // A save's block holding `saved`, read from a save of `version` and
    // taken by a load into the running game (made ready first, as the load
    // does, then applied). False: the load refuses it.
    static bool LoadMasks(const Game_MaskHistory& saved, int16_t version) {
        const SaveBlockHandlers* h = FindSaveBlock(SaveBlockId::MaskHistory);
        SaveStream& s = GetSaveStream();
        s.measureOnly = 1;
        s.cursor = 0;
        WriteMaskHistory(s, saved);
        const int32_t size = s.cursor;
        s.measureOnly = 0;
        EXPECT_TRUE(s.Open(size));
        WriteMaskHistory(s, saved);
        std::vector<uint8_t> bytes = s.Buffer();
        s.Release();
        s.AdoptBuffer(bytes, 0);
        s.saveVersion = version;
        std::unique_ptr<SavePart> part = h->makeEmpty();
        EXPECT_TRUE(part->ReadSave());
        s.Release();
        s.saveVersion = SaveFormatVersion;
        if (h->prepare && !h->prepare(*part)) return false;
        h->apply(*part);
        return true;
    }
    // The mask screen as a replay that draws every entry in turn makes it.
    std::vector<uint32_t> DrawnOneByOne(const Game_MaskHistory& h) {
        ResetMasks();
        MaskRecordingOn = 0;
        KitCreateMaskScreen();
        MaskScreenActive = 1;
        std::map<std::string, int> handles;
        for (size_t i = 0; i < h.entries.size(); ++i) {
            const auto& e = h.entries[i];
            if (e[0] == Game_MaskHistory::kFillMarker) {
                KitFillMaskScreen(e[2]);
                continue;
            }
            int& handle = handles[h.names[i]];
            if (handle == 0) {
                std::vector<uint8_t> file;
                EXPECT_TRUE(kitgfx::ReadWholeFile((dir / "Data" / h.names[i]).string(), &file));
                handle = KitLoadMaskFromMemory(file.data(), file.size());
            }
            KitDrawMask(e[0], e[1], handle, e[2]);
        }
        for (const auto& [name, handle] : handles) KitDeleteHandle(handle);
        MaskRecordingOn = 1;
        return Seen();
    }
};

// A game that draws masks for a long time without a fill: 100,000 draws of
// two masks, in both modes, all over the screen. The history keeps only the
// draws that still show a pixel; saved and loaded, it makes the same mask.
// A history holding every draw (as saves of earlier builds do) loads to the
// same mask too, and to the same short history.
TEST_F(MaskHistoryTest, AHundredThousandDrawsLoadAsTheMaskTheyMade) {
    Game_MaskHistory all;
    FillMaskScreen(0);
    all = MaskHistory();
    for (int i = 0; i < 100000; ++i) {
        const std::string name = i % 3 == 0 ? "bar.png" : "spot.png";
        const int x = (i * 37) % 660 - 20, y = (i * 53) % 500 - 10, mode = (i / 7) % 2;
        DrawMaskImage(x, y, mode, 0, name);
        all.entries.push_back({x, y, mode});
        all.names.push_back(name);
    }
    const std::vector<uint32_t> made = Seen();
    const Game_MaskHistory kept = MaskHistory();
    EXPECT_LT(kept.entries.size(), 20000u);
    EXPECT_EQ(kept.entries[0][0], Game_MaskHistory::kFillMarker);
    EXPECT_EQ(SaveAndLoadMasks().entries, kept.entries);
    EXPECT_EQ(Seen(), made);
    const Game_MaskHistory loaded = SaveAndLoadMasks(&all);
    EXPECT_EQ(loaded.entries, kept.entries);
    EXPECT_EQ(loaded.names, kept.names);
    EXPECT_EQ(Seen(), made);
    // The same draw again and again adds nothing; a draw that sets no pixel
    // (an OR of black, an AND of white, one off the screen, a missing file)
    // is not kept.
    for (int i = 0; i < 1000; ++i) DrawMaskImage(100, 100, 1, 0, "spot.png");
    DrawMaskImage(0, 0, 0, 0, "bar.png");
    DrawMaskImage(700, 0, 1, 0, "bar.png");
    DrawMaskImage(0, 0, 1, 0, "none.png");
    EXPECT_LE(MaskHistory().entries.size(), kept.entries.size() + 1);
    // A fill leaves itself alone.
    FillMaskScreen(1);
    EXPECT_EQ(MaskHistory().entries.size(), 1u);
}

// Reset to the start-up state, the mask layer has no mask screen: the next
// mask operation makes a clear one, as its history (a fill of 0) says, and
// does not find the old screen's bytes in it.
TEST_F(MaskHistoryTest, AResetLeavesNoMaskScreenBehind) {
    FillMaskScreen(1);
    ResetMasks();
    DrawMaskImage(100, 100, 1, 0, "bar.png");
    ASSERT_EQ(MaskHistory().entries.size(), 2u);
    EXPECT_EQ(MaskHistory().entries[0][2], 0);
    const std::vector<uint32_t> seen = Seen();
    EXPECT_EQ(seen[5 * 640 + 5] & 0xFFFFFF, 0xFFFFFFu);        // open
    EXPECT_EQ(seen[101 * 640 + 110] & 0xFFFFFF, 0u);           // under the bar
}

// A save's history is the whole mask screen, made anew by the load: an empty
// one (a save made before any mask operation) leaves no mask screen, one of
// draws alone starts from a clear screen, not from the screen of the game
// before the load. A save older than the block holds no history: the load
// leaves the running mask screen and history as they are. Each over a
// running game whose screen is filled (the white picture hidden everywhere).
TEST_F(MaskHistoryTest, ALoadMakesTheMaskScreenTheSaveHolds) {
    const std::array<int32_t, 3> fill0{Game_MaskHistory::kFillMarker, -1, 0};
    struct Case {
        const char* what;
        Game_MaskHistory saved;
        int16_t version;
        bool screen;               // a mask screen after the load
        bool open, openUnderBar;   // the picture shows at (5, 5), and under the bar at (110, 101)
        size_t history;            // entries of the history after the load
    } cases[] = {
        {"an empty history", {}, 155, false, true, true, 0},
        {"draws alone", Of({{{100, 100, 1}, "bar.png"}}), 155, true, true, false, 1},
        {"a fill and a draw", Of({{fill0, ""}, {{100, 100, 1}, "bar.png"}}), 155, true, true, false, 2},
        {"a save older than the block", Of({{fill0, ""}}), 146, true, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMasks();
        FillMaskScreen(1);
        ASSERT_TRUE(LoadMasks(c.saved, c.version));
        EXPECT_EQ(MaskScreenActive, c.screen ? 1 : 0);
        EXPECT_EQ(MaskHistory().entries.size(), c.history);
        if (c.version < 147 && MaskHistory().entries.size() == 1) {
            EXPECT_EQ(MaskHistory().entries[0][2], 1) << "the running history";
        }
        const std::vector<uint32_t> seen = Seen();
        EXPECT_EQ((seen[5 * 640 + 5] & 0xFFFFFF) == 0xFFFFFFu, c.open);
        EXPECT_EQ((seen[101 * 640 + 110] & 0xFFFFFF) == 0xFFFFFFu, c.openUnderBar);
        // The next draw adds to what the load made.
        DrawMaskImage(300, 300, 1, 0, "bar.png");
        EXPECT_EQ(Seen()[301 * 640 + 310] & 0xFFFFFF, 0u);
    }
}

// The replay of a loaded history makes the mask screen that drawing every
// entry in turn makes, without drawing the draws that later ones cover:
// draws apart, draws that cover part of another (in both modes, masks with a
// hole), draws covered whole by later ones (kept no more), and a long run of
// draws all over the screen.
TEST_F(MaskHistoryTest, TheReplayMakesTheMaskOfEveryDrawInTurn) {
    const std::array<int32_t, 3> fill0{Game_MaskHistory::kFillMarker, -1, 0},
        fill1{Game_MaskHistory::kFillMarker, -1, 1};
    Game_MaskHistory many = Of({{fill0, ""}});
    for (int i = 0; i < 3000; ++i) {
        many.entries.push_back({(i * 37) % 700 - 40, (i * 53) % 520 - 20, (i / 7) % 2});
        many.names.emplace_back(i % 3 == 0 ? "bar.png" : "spot.png");
    }
    struct Case {
        const char* what;
        Game_MaskHistory h;
        size_t kept;  // entries kept (0: not checked)
    } cases[] = {
        {"apart", Of({{fill0, ""}, {{10, 10, 1}, "spot.png"}, {{200, 10, 1}, "bar.png"}, {{-8, 476, 1}, "spot.png"}}),
         4},
        {"in part, both modes",
         Of({{fill1, ""}, {{10, 10, 0}, "spot.png"}, {{14, 12, 0}, "spot.png"}, {{0, 12, 1}, "bar.png"},
             {{21, 11, 0}, "spot.png"}}),
         5},
        {"covered whole",
         Of({{fill0, ""}, {{50, 50, 1}, "bar.png"}, {{60, 50, 1}, "spot.png"}, {{50, 50, 1}, "bar.png"},
             {{70, 52, 1}, "spot.png"}, {{55, 51, 1}, "bar.png"}, {{50, 50, 1}, "bar.png"}}),
         5},
        // (An AND of the white bar sets no pixel.)
        {"draws alone", Of({{{5, 5, 1}, "spot.png"}, {{9, 7, 0}, "bar.png"}, {{8, 6, 1}, "spot.png"}}), 2},
        {"3,000 draws all over", many, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> expected = DrawnOneByOne(c.h);
        ResetMasks();
        FillMaskScreen(1);
        ASSERT_TRUE(LoadMasks(c.h, SaveFormatVersion));
        EXPECT_EQ(Seen(), expected);
        const Game_MaskHistory kept = MaskHistory();
        if (c.kept > 0) {
            EXPECT_EQ(kept.entries.size(), c.kept);
        }
        // Drawn in turn, the kept history makes the same mask.
        EXPECT_EQ(DrawnOneByOne(kept), expected);
    }
}

// Histories the running game keeps load as they were drawn, however their
// draws lie: on a tall narrow screen (32 x 800), a mask one pixel wide and
// twice the screen's height stamped in raster order, each draw setting the
// pixel it lands on (so every draw is kept, and one column left open keeps
// every row open). With one light pixel in the middle of the mask, each draw
// reaches over every row but can set only its own pixel; with light pixels
// at both ends too, each draw can set pixels over every row (the most work a
// kept draw costs). A history that has more draws looked at than the
// screen has pixels is one no running game keeps: refused.
TEST_F(MaskHistoryTest, EveryHistoryTheGameKeepsLoadsAndNoLongerOne) {
    constexpr int kW = 32, kH = 800;
    ASSERT_EQ(KitSetScreenMode(kW, kH, 32, 60), 0);
    for (const char* name : {"dot.png", "ends.png"}) {
        std::vector<uint8_t> rgba(size_t{2} * kH * 4, 0);
        for (int y : name[0] == 'd' ? std::vector<int>{kH} : std::vector<int>{0, kH, 2 * kH - 1})
            for (int k = 0; k < 4; ++k) rgba[static_cast<size_t>(y) * 4 + static_cast<size_t>(k)] = 255;
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / name).string(), gamewriter::EncodePng(1, 2 * kH, rgba)));
    }
    // The mask screen as a white box drawn through it shows it.
    auto seen = [&] {
        KitSetDrawTarget(kKitBackBuffer);
        KitUseMaskScreen(0);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitDrawBox(0, 0, kW, kH, KitMakeColor(0, 0, 0), 1);
        KitUseMaskScreen(1);
        KitDrawBox(0, 0, kW, kH, KitMakeColor(255, 255, 255), 1);
        KitUseMaskScreen(0);
        kitgfx::Surface b = kitgfx::BackBuffer();
        std::vector<uint32_t> px;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) px.push_back(b.pixels[static_cast<size_t>(y) * b.stride + x] & 0xFFFFFF);
        return px;
    };
    for (const char* name : {"dot.png", "ends.png"}) {
        SCOPED_TRACE(name);
        ResetMasks();
        FillMaskScreen(0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW - 1; ++x) DrawMaskImage(x, y - kH, 1, 0, name);
        const Game_MaskHistory kept = MaskHistory();
        ASSERT_EQ(kept.entries.size(), size_t{(kW - 1) * kH + 1});
        const std::vector<uint32_t> made = seen();
        ASSERT_EQ(made[5], 0u);
        ASSERT_EQ(made[kW - 1], 0xFFFFFFu);
        ResetMasks();
        FillMaskScreen(1);
        ASSERT_TRUE(LoadMasks(kept, SaveFormatVersion));
        EXPECT_EQ(MaskHistory().entries, kept.entries);
        EXPECT_EQ(seen(), made);
    }
    // Draws of the long mask at places of their own, each reaching over
    // rows still open: one more than the screen's pixels is refused.
    Game_MaskHistory tooMany = Of({{{Game_MaskHistory::kFillMarker, -1, 0}, ""}});
    for (int i = 0; i <= kW * kH; ++i) {
        tooMany.entries.push_back({i % (kW - 1), i / (kW - 1) - 2 * kH + 1, 1});
        tooMany.names.emplace_back("ends.png");
    }
    ResetMasks();
    FillMaskScreen(1);
    EXPECT_FALSE(LoadMasks(tooMany, SaveFormatVersion));
    EXPECT_EQ(MaskHistory().entries.size(), 1u) << "the running game's";
    tooMany.entries.pop_back();
    tooMany.names.pop_back();
    EXPECT_TRUE(LoadMasks(tooMany, SaveFormatVersion));
}

// A fill empties the history before it is recorded, so no game makes a
// history with two fills or a fill after a draw: a block holding one is
// damage. One fill first, or draws alone (after a load of a history that
// was empty), read as they are.
TEST_F(MaskHistoryTest, AHistoryNoGameCouldMakeIsRefused) {
    const std::array<int32_t, 3> fill{Game_MaskHistory::kFillMarker, -1, 0}, draw{10, 10, 1};
    struct Case {
        const char* what;
        std::vector<std::array<int32_t, 3>> entries;
        bool reads;
    } cases[] = {
        {"fill, draw", {fill, draw}, true},
        {"draws", {draw, draw}, true},
        {"fill, draw, fill", {fill, draw, fill}, false},
        {"two fills", {fill, fill}, false},
        {"draw, fill", {draw, fill}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game_MaskHistory h;
        for (const auto& e : c.entries) {
            h.entries.push_back(e);
            h.names.push_back(e[0] == Game_MaskHistory::kFillMarker ? "" : "spot.png");
        }
        SaveStream w;
        w.measureOnly = 1;
        WriteMaskHistory(w, h);
        const int32_t size = w.cursor;
        w.measureOnly = 0;
        ASSERT_TRUE(w.Open(size));
        WriteMaskHistory(w, h);
        SaveStream r;
        r.AdoptBuffer(w.Buffer(), 0);
        Game_MaskHistory read;
        EXPECT_EQ(ReadMaskHistoryInto(r, read), c.reads);
        EXPECT_EQ(r.overrun, c.reads ? 0 : 1);
        if (c.reads) {
            EXPECT_EQ(read.entries, h.entries);
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
