// Movies as picture sources: an Ogg Theora clip made here shows its first frame
// at once, plays at its own rate, seeks, pauses, loops when its name says so,
// and reports its position and length; other containers fail to load.
#ifdef HAVE_GAMEWRITER
#include "gamewriter/movie_writer.h"
#include "picture_fixture.h"

using namespace pictest;

namespace {

// Four frames of 32 x 16 at 10 frames a second: red, green, blue, white.
std::vector<uint8_t> MakeClip() {
    return gamewriter::MovieFromJson({{"width", 32},
                                      {"height", 16},
                                      {"fps", 10},
                                      {"colors", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}}});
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

}  // namespace
#endif
