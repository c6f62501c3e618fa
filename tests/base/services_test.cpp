/*
 * Checks the pseudo-random generator, the Base64 and URL encoders, the clipboard and the
 * processor, sound and memory queries against fixed answers or ranges. The generator keeps its
 * seed between calls, so its tests begin with a reset. The clipboard works only between KitInit
 * and KitShutdown, and its test covers both sides of that span.
 */
#include <gtest/gtest.h>

#include "base/services.h"
#include "platform/kit_system.h"

namespace ZELK_TEST_FILE {

TEST(GameRandom, ParkMillerSequenceFromSeedOne) {
    ResetGameRandom();
    EXPECT_EQ(GameRandom(2, 1), 1u);
    const uint32_t expected[] = {16807u,      282475249u, 1622650073u, 984943658u, 1144108930u,
                                 470211272u,  101027544u, 1457850878u, 1458777923u,
                                 823564440u};  // 2007237709 is above 2e9 and stepped over
    for (uint32_t e : expected) EXPECT_EQ(GameRandom(0, 0), e);
    // Mode 1 returns the current seed, and so does the unlisted mode 7, whose second argument is
    // ignored; the step after them continues the sequence.
    EXPECT_EQ(GameRandom(1, 0), 823564440u);  // reading leaves the seed alone
    EXPECT_EQ(GameRandom(7, 123), 823564440u);
    EXPECT_EQ(GameRandom(0, 0), 1115438165u);
}

TEST(GameRandom, NeverReturnsZero) {
    ResetGameRandom();
    uint32_t tick = static_cast<uint32_t>(KitGetTickMs());
    // Zero times 16807 stays zero, so a tick of 0 could not revive the seed; 1 is expected in its
    // place.
    if (tick == 0) tick = 1;
    EXPECT_EQ(GameRandom(2, 0), tick);  // a dead seed becomes the tick
    EXPECT_EQ(GameRandom(1, 0), tick);
    // A seed that is a multiple of the modulus dies on the next step.
    EXPECT_EQ(GameRandom(2, 2147483647u), 2147483647u);
    // 2147483647 * 16807 mod 2147483647 is 0, so the step reseeds from the tick.
    EXPECT_EQ(GameRandom(0, 0), tick);
    // The first call seeds from the tick.
    ResetGameRandom();
    EXPECT_EQ(GameRandom(1, 0), tick);
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = GameRandom(0, 0);
        ASSERT_GE(v, 1u);
        ASSERT_LE(v, 2000000000u);
    }
}

TEST(Services, Base64KnownAnswers) {
    // The explicit length 3 keeps the leading NUL; bytes 00 FF FE split into the six-bit values 0,
    // 15, 63, 62, which gives "AP/+".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out);
    EXPECT_EQ(Base64Encode(nullptr, 0), "");
    EXPECT_EQ(Base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(Services, UrlEncode) {
    // & and = pass through, so a whole query string can be encoded at once, but a value holding
    // either is not escaped.
    EXPECT_EQ(UrlEncode("a b&c=d"), "a+b&c=d");
    EXPECT_EQ(UrlEncode("/"), "%2F");
    EXPECT_EQ(UrlEncode("\xE3\x81\x82"), "%E3%81%82");
    EXPECT_EQ(UrlEncode("*-._"), "*-._");
    EXPECT_EQ(UrlEncode("+~%?#"), "%2B%7E%25%3F%23");
    EXPECT_EQ(UrlEncode(std::string("\0\x7F", 2)), "%00%7F");
}

TEST(Services, ClipboardRoundTrip) {
    kit::KitOptions options;
    options.headless = true;
    ASSERT_TRUE(KitInit(options));
    ASSERT_TRUE(SetClipboardText("before"));
    EXPECT_FALSE(SetClipboardText(""));
    // A text that starts with NUL counts as empty, whatever follows.
    EXPECT_FALSE(SetClipboardText(std::string("\0x", 2)));
    EXPECT_EQ(GetClipboardText(), u"before");  // an empty text leaves the clipboard alone
    ASSERT_TRUE(SetClipboardText("\xE3\x81\x82\xF0\x9F\x98\x80"));
    EXPECT_EQ(GetClipboardText(), u"\u3042\U0001F600");
    KitShutdown();
    EXPECT_FALSE(SetClipboardText("no kit"));
    EXPECT_EQ(GetClipboardText(), u"");
}

TEST(Services, ProcessorSoundAndMemory) {
    int avx = CpuHasAvx();
    EXPECT_TRUE(avx == 0 || avx == 1);
    EXPECT_EQ(CpuHasAvx(), avx);
    ResetSoundProbe();
    EXPECT_GT(ProbeHardwareSoundBuffers(), 0);
    EXPECT_GT(ProbeHardwareSoundBuffers(), 0);
    constexpr uint64_t GiB = 1ull << 30;
    EXPECT_EQ(UsableMemoryFromAvailable(3 * GiB), static_cast<uint32_t>(3 * GiB));
    // 4 GiB is 2^32, whose low 32 bits are all zero, so a plain cast would report no memory.
    EXPECT_EQ(UsableMemoryFromAvailable(4 * GiB), 0xFFFFFFFFu);
    EXPECT_EQ(UsableMemoryFromAvailable(8 * GiB), 0xFFFFFFFFu);  // saturates, never wraps to 0
    EXPECT_EQ(UsableMemoryFromAvailable(12 * GiB + 5), 0xFFFFFFFFu);
    EXPECT_GT(UsableMemoryBytes(), 0u);
}

}  // namespace ZELK_TEST_FILE
