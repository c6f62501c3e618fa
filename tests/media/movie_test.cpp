// Movies as picture sources: an Ogg Theora clip made here shows its first frame
// at once, plays at its own rate, seeks, pauses, loops when its name says so,
// and reports its position and length; other containers fail to load.
#ifdef HAVE_THEORAENC
#include <theora/theoraenc.h>

#include <cstring>

#include "picture_fixture.h"

using namespace pictest;

namespace {

// Four frames of 32 x 16 at 10 frames a second: red, green, blue, white.
std::vector<uint8_t> MakeClip() {
    th_info info;
    th_info_init(&info);
    info.frame_width = 32;
    info.frame_height = 16;
    info.pic_width = 32;
    info.pic_height = 16;
    info.fps_numerator = 10;
    info.fps_denominator = 1;
    info.pixel_fmt = TH_PF_444;
    info.quality = 63;
    info.colorspace = TH_CS_UNSPECIFIED;
    th_enc_ctx* enc = th_encode_alloc(&info);
    std::vector<uint8_t> out;
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    auto flush = [&](bool all) {
        ogg_page og;
        while (all ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            out.insert(out.end(), og.header, og.header + og.header_len);
            out.insert(out.end(), og.body, og.body + og.body_len);
        }
    };
    th_comment tc;
    th_comment_init(&tc);
    ogg_packet op;
    while (th_encode_flushheader(enc, &tc, &op) > 0) {
        ogg_stream_packetin(&os, &op);
        flush(true);
    }
    const int yuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    std::vector<uint8_t> planes[3];
    for (int f = 0; f < 4; ++f) {
        th_ycbcr_buffer buf;
        for (int p = 0; p < 3; ++p) {
            planes[p].assign(32 * 16, static_cast<uint8_t>(yuv[f][p]));
            buf[p].width = 32;
            buf[p].height = 16;
            buf[p].stride = 32;
            buf[p].data = planes[p].data();
        }
        th_encode_ycbcr_in(enc, buf);
        while (th_encode_packetout(enc, f == 3, &op) > 0) ogg_stream_packetin(&os, &op);
        flush(false);
    }
    flush(true);
    ogg_stream_clear(&os);
    th_comment_clear(&tc);
    th_encode_free(enc);
    th_info_clear(&info);
    return out;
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
