// Movies as picture sources: an Ogg Theora clip made here shows its first frame
// at once, plays at its own rate, seeks, pauses, loops when its name says so,
// reports its position and length, and keeps its place, pause and speed across
// a save and a load, a movie shared by two pictures included; other
// containers fail to load.
#ifdef HAVE_GAMEWRITER
#include <ogg/ogg.h>

#include "gamewriter/movie_writer.h"
#include "media/movie.h"
#include "platform/kit_handles.h"
#include "picture_fixture.h"

namespace ZELK_TEST_FILE {

using namespace pictest;

namespace {

// Four frames of 32 x 16 at 10 frames a second: red, green, blue, white.
std::vector<uint8_t> MakeClip() {
    return gamewriter::MovieFromJson({{"width", 32},
                                      {"height", 16},
                                      {"fps", 10},
                                      {"colors", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}}});
}

// The clip with the frame rate of its header set to num / den (the header's
// fields at bytes 22..29 of the first packet), its page checksum set again.
std::vector<uint8_t> WithFrameRate(std::vector<uint8_t> f, uint32_t num, uint32_t den) {
    const size_t body = 27 + f[26];
    for (int i = 0; i < 4; ++i) {
        f[body + 22 + i] = static_cast<uint8_t>(num >> (24 - 8 * i));
        f[body + 26 + i] = static_cast<uint8_t>(den >> (24 - 8 * i));
    }
    size_t length = 0;
    for (size_t i = 0; i < f[26]; ++i) length += f[27 + i];
    ogg_page og{f.data(), static_cast<long>(body), f.data() + body, static_cast<long>(length)};
    ogg_page_checksum_set(&og);
    return f;
}

class MovieTest : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        std::filesystem::create_directories(dir / "Data" / "Movie");
        const std::vector<uint8_t> clip = MakeClip();
        for (const char* name : {"clip.ogv", "clip_loop.ogv", "clip.mp4"})
            ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / "Movie" / name).string(), clip));
    }
    void Show(int n, const std::string& name) { ShowImage(n, name, 0, 0); }
};

TEST_F(MovieTest, FirstFrameShowsAtOnceAndPlaysAtItsOwnRate) {
    Show(1, "Movie/clip.ogv");
    Game_Picture& p = *Pictures().Find(1);
    EXPECT_EQ(p.isMovie, 1);
    EXPECT_EQ(p.GetProperty(22), 400);
    Frame();
    EXPECT_TRUE(Near(At(16, 8), {255, 0, 0}, 12));
    EXPECT_TRUE(Near(At(40, 8), {0, 0, 0}, 0));
    for (int i = 0; i < 6; ++i) Frame();  // 116 ms: the second frame
    EXPECT_TRUE(Near(At(16, 8), {0, 255, 0}, 12));
    EXPECT_EQ(Pictures().Find(1)->GetProperty(21), 116);
    // Seek and pause: the third frame stays.
    Pictures().Find(1)->ApplyEffect(19, 250, 0, 0, 0, 0);
    Pictures().Find(1)->ApplyEffect(18, 0, 0, 0, 0, 0);
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_TRUE(Near(At(16, 8), {0, 0, 255}, 12));
    EXPECT_EQ(Pictures().Find(1)->GetProperty(21), 250);
    // Played to its end, it stops on the last frame and reports its length.
    Pictures().Find(1)->ApplyEffect(18, 200, 0, 0, 0, 0);
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_TRUE(Near(At(16, 8), {255, 255, 255}, 12));
    EXPECT_EQ(Pictures().Find(1)->moviePlaying, 0);
    EXPECT_EQ(Pictures().Find(1)->GetProperty(21), 400);
    // A show of the same movie starts it again.
    Show(1, "Movie/clip.ogv");
    Frame();
    EXPECT_TRUE(Near(At(16, 8), {255, 0, 0}, 12));
}

TEST_F(MovieTest, AbsurdFrameRatesAreHeldToSaneBounds) {
    struct Case {
        uint32_t num, den;
        int lengthMs;  // four frames
    };
    for (Case c : {Case{10, 1, 400}, Case{1, 0xFFFFFFFFu, 40000}, Case{0xFFFFFFFFu, 1, 4}}) {
        const int g = OpenTheoraMovie(WithFrameRate(MakeClip(), c.num, c.den), false);
        ASSERT_NE(g, -1) << c.num << "/" << c.den;
        EXPECT_EQ(MovieLengthMs(g), c.lengthMs) << c.num << "/" << c.den;
        for (int i = 0; i < 3; ++i) AdvanceMovies(1);
        EXPECT_GE(MovieTellMs(g), 0);
        EXPECT_LE(MovieTellMs(g), c.lengthMs);
        CloseMovie(g);
        KitDeleteHandle(g);
    }
}

TEST_F(MovieTest, LoopingMovieStartsAgainAndOtherContainersFail) {
    Show(1, "Movie/clip_loop.ogv");
    EXPECT_EQ(Pictures().Find(1)->movieLoop, 1);
    for (int i = 0; i < 26; ++i) Frame();  // 433 ms: past the end, back in the first frame
    EXPECT_TRUE(Near(At(16, 8), {255, 0, 0}, 12));
    EXPECT_EQ(Pictures().Find(1)->moviePlaying, 1);
    Show(2, "Movie/clip.mp4");
    EXPECT_EQ(Pictures().Find(2)->erased, 1);
    EXPECT_NE(ErrorLog().find("clip.mp4"), std::string::npos);
}

// A load brings every movie picture back where it was saved: its position,
// its pause, its speed and its volume, not the start of the clip at full speed.
TEST_F(MovieTest, ASavedMovieKeepsItsPlacePauseAndSpeedAcrossALoad) {
    struct Case {
        const char* what;
        int speed;       // effect 18: 0 pauses
        int seekMs;      // effect 19, -1 none
        int volume;      // effect 20
        bool showAgain;  // shown once more after the speed was set (the show starts it from 0)
        Rgb seen;        // the frame drawn after the load
        int rate;        // the speed a show after the load plays it at (a pause keeps the rate)
    } cases[] = {
        {"paused at 250 ms", 0, 250, 100, false, {0, 0, 255}, 100},
        {"playing at 50 %", 50, 100, 40, false, {0, 255, 0}, 50},
        {"shown again while at 50 %", 50, -1, 100, true, {255, 0, 0}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPictureLayer();
        Show(1, "Movie/clip.ogv");
        Frame();
        Game_Picture* p = Pictures().Find(1);
        p->ApplyEffect(20, c.volume, 0, 0, 0, 0);
        p->ApplyEffect(18, c.speed, 0, 0, 0, 0);
        if (c.showAgain) Show(1, "Movie/clip.ogv");
        if (c.seekMs >= 0) Pictures().Find(1)->ApplyEffect(19, c.seekMs, 0, 0, 0, 0);
        for (int i = 0; i < 3; ++i) Frame();
        const int savedMs = Pictures().Find(1)->GetProperty(21);
        SaveAndLoad();
        Frame();
        p = Pictures().Find(1);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->GetProperty(21), savedMs, 17);  // within a frame
        EXPECT_EQ(p->moviePlaying, c.speed > 0 ? 1 : 0);
        EXPECT_EQ(p->movieSpeed, c.speed);
        EXPECT_EQ(p->movieVolume, c.volume);
        EXPECT_TRUE(Near(At(16, 8), c.seen, 12));
        // Twelve frames on, the clip has moved at its saved speed.
        const int loadedMs = p->GetProperty(21);
        for (int i = 0; i < 12; ++i) Frame();
        EXPECT_NEAR(Pictures().Find(1)->GetProperty(21) - loadedMs, 12 * 1000 / 60 * c.speed / 100, 2);
        // Shown again, it starts from 0 at the rate it had before the save.
        Show(1, "Movie/clip.ogv");
        for (int i = 0; i < 12; ++i) Frame();
        EXPECT_NEAR(Pictures().Find(1)->GetProperty(21), 12 * 1000 / 60 * c.rate / 100, 2);
        EXPECT_EQ(Pictures().Find(1)->movieSpeed, c.rate);
    }
}

// Two pictures that show one movie (a picture and its copy, or two shows of
// the file) share it: a speed or a volume given through either is the
// movie's, and a load brings the movie back at what it played, whichever
// picture was given it and whichever record the load restores last.
TEST_F(MovieTest, AMovieOfTwoPicturesComesBackFromALoadAtTheSpeedAndVolumeItHad) {
    struct Case {
        const char* what;
        bool copy;          // picture 2 is a copy of 1 (effect 15), else a second show of the file
        int given;          // the picture given the speed and the volume
        bool showFirst;     // picture 1 is shown again afterwards: the movie starts at full volume
        int speed, volume;  // what the movie plays at when it is saved
    } cases[] = {
        {"copy, given to the source", true, 1, false, 50, 40},
        {"copy, given to the copy", true, 2, false, 50, 40},
        {"copy, paused through the source", true, 1, false, 0, 40},
        {"two shows, given to the first", false, 1, false, 50, 40},
        {"two shows, given to the second", false, 2, false, 50, 40},
        {"given to the second, the first shown again", false, 2, true, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPictureLayer();
        Show(1, "Movie/clip.ogv");
        if (c.copy) CopyPictureRange(2, 2, 1, false);
        else Show(2, "Movie/clip.ogv");
        Frame();
        Game_Picture* p = Pictures().Find(c.given);
        p->ApplyEffect(20, 40, 0, 0, 0, 0);
        p->ApplyEffect(18, c.speed, 0, 0, 0, 0);
        if (c.showFirst) Show(1, "Movie/clip.ogv");
        Frame();
        for (int n : {1, 2}) {
            EXPECT_EQ(Pictures().Find(n)->movieSpeed, c.speed) << "before the save, picture " << n;
            EXPECT_EQ(Pictures().Find(n)->movieVolume, c.volume) << "before the save, picture " << n;
        }
        SaveAndLoad();
        Frame();
        const int loadedMs = Pictures().Find(1)->GetProperty(21);
        for (int i = 0; i < 12; ++i) Frame();
        for (int n : {1, 2}) {
            SCOPED_TRACE(n);
            const Game_Picture* q = Pictures().Find(n);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->imageHandle, Pictures().Find(1)->imageHandle);
            EXPECT_NEAR(q->moviePositionMs - loadedMs, 12 * 1000 / 60 * c.speed / 100, 2);
            EXPECT_EQ(q->movieSpeed, c.speed);
            EXPECT_EQ(q->movieVolume, c.volume);
        }
    }
}

// A picture shown again with a source that gives it no image of its own now
// (a generated shape, a map screenshot taken at the next draw, a text), with
// another file, or with a show that fails and erases it, lets go of its
// movie: the movie another picture still shows goes on where it was, paused
// or playing, and nothing given to the first picture afterwards (in the same
// frame, while a failed show's record is still listed) reaches it.
TEST_F(MovieTest, APictureShownAgainWithAnotherSourceLeavesTheMovieOfItsCopyAlone) {
    Image("Picture/a.png", 8, 8, {0, 200, 0});
    struct Source {
        const char* what;
        void (*show)();
        bool keepsImage;  // the picture holds an image of its own afterwards
        bool fails;       // the show fails: the picture is erased
    } sources[] = {
        {"square", [] { ShowPictureRange(1, 1, "<SQUARE>", 20, 20, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1); },
         false, false},
        {"map screenshot", [] { ShowPictureRange(1, 1, "<MAP_SCREENSHOT>", 1, 1, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0); },
         false, false},
        {"text", [] { ShowTextPictureRange(1, 1, "Hi", 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0); }, false,
         false},
        {"another file", [] { ShowPictureRange(1, 1, "Picture/a.png", 1, 1, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0); },
         true, false},
        {"failed: too many cells", [] { ShowPictureRange(1, 1, "Picture/a.png", 200, 100, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0); },
         false, true},
        {"failed: missing file", [] { ShowPictureRange(1, 1, "Picture/none.png", 1, 1, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0); },
         false, true},
        {"failed: movie that does not open", [] { ShowPictureRange(1, 1, "Movie/clip.mp4", 1, 1, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 0); },
         false, true},
        {"failed: unknown shape", [] { ShowPictureRange(1, 1, "<HEXAGON>", 20, 20, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1); },
         false, true},
        {"failed: missing frame image", [] { ShowPictureRange(1, 1, "Picture/none.png", 20, 20, 100, 0, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0, 1); },
         false, true},
        {"failed: four corners, too many cells", [] {
             ShowPictureRangeTransformed(1, 1, "Picture/a.png", 200, 100, {0, 0, 8, 0, 0, 8, 8, 8}, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
         },
         false, true},
        {"failed: four corners, missing file", [] {
             ShowPictureRangeTransformed(1, 1, "Picture/none.png", 1, 1, {0, 0, 8, 0, 0, 8, 8, 8}, 1, 255, 0, 0, 100, 100, 0, 0, 0x646464, 0, 0);
         },
         false, true},
    };
    for (const Source& src : sources) {
        for (bool paused : {false, true}) {
            SCOPED_TRACE(testing::Message() << src.what << (paused ? ", paused" : ", playing"));
            ResetPictureLayer();
            Show(1, "Movie/clip.ogv");
            CopyPictureRange(2, 2, 1, false);
            for (int i = 0; i < 6; ++i) Frame();
            if (paused) Pictures().Find(2)->ApplyEffect(18, 0, 0, 0, 0, 0);
            Frame();
            const int before = Pictures().Find(2)->GetProperty(21);
            ASSERT_GT(before, 90);
            src.show();
            const Game_Picture& shown = *Pictures().Find(1);
            EXPECT_EQ(shown.erased, src.fails ? 1 : 0);
            EXPECT_EQ(shown.isMovie, 0);
            EXPECT_EQ(shown.imageHandle != 0, src.keepsImage);
            // Given to the picture that let go of it, a pause or a seek is not the movie's.
            ApplyPictureRangeEffect(1, 1, 19, 0, 0, 0, 0, 0);
            ApplyPictureRangeEffect(1, 1, 18, paused ? 100 : 0, 0, 0, 0, 0);
            for (int i = 0; i < 3; ++i) Frame();
            EXPECT_EQ(Pictures().Find(1) == nullptr, src.fails);
            Game_Picture& copy = *Pictures().Find(2);
            EXPECT_EQ(copy.moviePlaying, paused ? 0 : 1);
            EXPECT_EQ(copy.movieSpeed, paused ? 0 : 100);
            EXPECT_NEAR(copy.GetProperty(21), before + (paused ? 0 : 3 * 1000 / 60), 2);
            EXPECT_EQ(MovieIsPlaying(copy.imageHandle), paused ? 0 : 1);
        }
    }
}

}  // namespace
#endif

}  // namespace ZELK_TEST_FILE
