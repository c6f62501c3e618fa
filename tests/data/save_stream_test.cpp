// The save stream and the game-state and variables blocks written through it.
#include <gtest/gtest.h>

#include "data/variables_env.h"

#include <cstring>
#include <functional>

#include "catalogue/catalogue.h"
#include "data/game_state.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "variables_fixture.h"

namespace ZELK_TEST_FILE {

namespace {

using varstest::VarsFixture;

// Runs a writer in both passes and returns the written bytes.
std::vector<uint8_t> WriteBody(const std::function<void()>& writer) {
    // The writer runs twice on the one global stream: first only to move the cursor, then to store
    // bytes. It must therefore not change what it writes between the two runs.
    SaveStream& s = GetSaveStream();
    s.measureOnly = 1;
    s.Open(0);
    writer();
    // After the measuring pass the cursor holds the size of the block, and that is what the second
    // Open receives.
    int32_t size = s.cursor;
    s.measureOnly = 0;
    EXPECT_TRUE(s.Open(size));
    writer();
    EXPECT_EQ(s.cursor, size);  // both passes write the same fields
    // The bytes are copied out here because Release comes next and the stream is shared with the
    // read that follows.
    std::vector<uint8_t> bytes = s.Buffer();
    s.Release();
    return bytes;
}

// Puts the global stream into the state a loader would give it: save version and text encoding,
// then the bytes, with reading from offset 0. The defaults describe a current save with UTF-8
// texts; tests of old formats pass their own version.
void StartRead(std::vector<uint8_t> bytes, int16_t version = SaveFormatVersion, int utf8 = 1) {
    SaveStream& s = GetSaveStream();
    s.saveVersion = version;
    s.utf8Strings = utf8;
    s.AdoptBuffer(std::move(bytes), 0);
}

// Little-endian builder for hand-made blocks.
struct Bytes {
    // The builders return a reference, so calls chain even on a temporary. StartRead takes its
    // vector by value, so passing the b of a temporary is fine.
    std::vector<uint8_t> b;
    Bytes& u8(int v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Masking each half also covers negative values: -3 is stored as FD FF.
    Bytes& i16(int v) {
        u8(v & 0xFF);
        return u8((v >> 8) & 0xFF);
    }
    Bytes& i32(int v) {
        // Going through an unsigned value keeps the shifts well defined for negative input: -5
        // becomes FB FF FF FF.
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) u8(static_cast<int>((u >> (8 * i)) & 0xFF));
        return *this;
    }
    // The length counts bytes, not characters, and includes the closing zero: "old" is stored as
    // 04 00, the three letters and 00, six bytes in all.
    Bytes& text16(const std::string& t) {
        i16(static_cast<int>(t.size()) + 1);
        for (char c : t) u8(static_cast<unsigned char>(c));
        return u8(0);
    }
    // Same form as text16 but with a four-byte length, so "ab" takes 4 + 2 + 1 = 7 bytes.
    Bytes& text32(const std::string& t) {
        i32(static_cast<int>(t.size()) + 1);
        for (char c : t) u8(static_cast<unsigned char>(c));
        return u8(0);
    }
};

class SaveStreamTest : public VarsFixture {};

TEST_F(SaveStreamTest, PrimitivesAndTheOverrunRule) {
    auto bytes = WriteBody([] {
        SaveStream& s = GetSaveStream();
        s.WriteI32(-2);
        s.WriteI16(-3);
        s.WriteU8(200);
        s.WriteText16("");
        s.WriteText32("héllo");
    });
    // The last three terms are the texts: 2 + 1 for the empty one, then a 4-byte length and 7
    // bytes for "héllo", whose é takes two bytes in UTF-8 and which ends in a zero. The total is
    // 21.
    ASSERT_EQ(bytes.size(), 4u + 2 + 1 + 3 + 4 + 7);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[7], 1);  // empty text: length 1 and one zero byte
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes[9], 0);

    StartRead(bytes);
    SaveStream& s = GetSaveStream();
    int32_t a;
    int16_t b;
    uint8_t c;
    std::string t1, t2;
    // The reads must run in the order of the writes, since the stream carries no field tags. The
    // assertion stops the test on failure, because the variables below have no initial values.
    ASSERT_TRUE(s.ReadI32(&a) && s.ReadI16(&b) && s.ReadU8(&c) && s.ReadText16(&t1) && s.ReadText32(&t2));
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, -3);
    EXPECT_EQ(c, 200);
    EXPECT_EQ(t1, "");
    EXPECT_EQ(t2, "héllo");
    EXPECT_EQ(s.cursor, s.sizeBound);
    EXPECT_EQ(s.overrun, 0);
    // The cursor stands at the end of the data here. A refused read has to raise the flag and
    // leave the cursor where it is, not step past the bound.
    int32_t cursor = s.cursor;
    EXPECT_FALSE(s.ReadU8(&c));
    EXPECT_EQ(s.overrun, 1);
    EXPECT_EQ(s.cursor, cursor);
}

TEST_F(SaveStreamTest, TextLengthsPastTheEndOrNegativeAreRefused) {
    // The text claims 100 bytes while only one follows the length field.
    StartRead(Bytes().i32(100).u8('a').b);
    std::string t;
    EXPECT_FALSE(GetSaveStream().ReadText32(&t));
    EXPECT_EQ(GetSaveStream().overrun, 1);
    EXPECT_EQ(GetSaveStream().cursor, 4);  // the length field was consumed

    // A negative length would pass a check that only compares it with the bytes left, so it needs
    // a refusal of its own.
    StartRead(Bytes().i32(-5).u8(0).b);
    EXPECT_FALSE(GetSaveStream().ReadText32(&t));
    EXPECT_EQ(GetSaveStream().overrun, 1);
}

TEST_F(SaveStreamTest, CodePageTextsAreConverted) {
    // "ア" in code page 932 is 83 41; the internal mark 01 survives.
    StartRead(Bytes().i16(4).u8(0x83).u8(0x41).u8(0x01).u8(0).b, SaveFormatVersion, 0);
    std::string t;
    ASSERT_TRUE(GetSaveStream().ReadText16(&t));
    // The two bytes 83 41 become the three bytes E3 82 A2, so the converted text is longer than
    // the stored one. The stored length of 4 covers the closing zero, which is not part of the
    // result.
    EXPECT_EQ(t, "ア\x01");
}

TEST_F(SaveStreamTest, StateGuardSetsAReadAside) {
    StartRead(Bytes().i32(5).i32(6).b);
    int32_t v;
    ASSERT_TRUE(GetSaveStream().ReadI32(&v));
    {
        // WriteBody opens and releases the same global stream that is being read here. The guard
        // keeps the reader's state and puts it back when the scope closes.
        SaveStreamStateGuard guard;
        WriteBody([] { GetSaveStream().WriteI32(1); });
    }
    // Reading goes on with the second number, as if the nested write had not happened.
    ASSERT_TRUE(GetSaveStream().ReadI32(&v));
    EXPECT_EQ(v, 6);
}

// ---- variables block ------------------------------------------------------

TEST_F(SaveStreamTest, VariablesBlockRoundTrip) {
    map.mapId = 2;
    vars().variableTables[0].assign(4, 0);
    vars().variableTables[9].assign(2, 0);
    vars().SetNumber(1000013, 5);
    vars().SetNumber(2000003, -9);
    vars().SetNumber(2900001, 77);
    vars().SetString(3000002, "long string ✓");
    vars().SetString(15000907, "ce text");
    vars().SetNumber(15000450, 123);
    vars().deferredIds[3000002] = 1;
    // The comparison below uses a copy taken before writing, so a WriteSave that altered the store
    // would show up too.
    Game_Variables before = vars();

    auto bytes = WriteBody([&] { vars().WriteSave(); });
    // A separate store shares no containers with the fixture's store, so matching contents must
    // have come through the stream.
    Game_Variables after(nullptr);
    StartRead(bytes);
    ASSERT_TRUE(after.ReadSave(false));
    // Ending exactly at the bound shows that reader and writer agree on the length of the block,
    // which comparing the values alone would not.
    EXPECT_EQ(GetSaveStream().cursor, GetSaveStream().sizeBound);
    EXPECT_EQ(after.mapSelfValues, before.mapSelfValues);
    EXPECT_EQ(after.variableTables, before.variableTables);
    EXPECT_EQ(after.stringVariables, before.stringVariables);
    EXPECT_EQ(after.commonSelfNumbers, before.commonSelfNumbers);
    EXPECT_EQ(after.commonSelfStrings, before.commonSelfStrings);
    EXPECT_EQ(after.deferredIds, before.deferredIds);
}

TEST_F(SaveStreamTest, VariablesBlockLayoutOfATinyStore) {
    // With no common events, both common-event sections shrink to a bare zero count, which keeps
    // the expected bytes short.
    SetCommonEventCountSource([] { return 0; });
    Game_Variables v(nullptr);
    v.variableTables.assign(10, {});
    v.variableTables[0] = {7};
    v.stringVariables = {"ab"};
    auto bytes = WriteBody([&] { v.WriteSave(); });
    Bytes expected;
    // In order: the random number that opens the block, no map values, ten tables, then table 0
    // with one entry of value 7. The match relies on Random(1) giving the same result here as it
    // did during the write.
    expected.i32(varenv::Random(1)).i32(0).i32(10).i32(1).i32(7);
    // The nine empty tables still take a zero count each, because tables are told apart by
    // position alone.
    for (int t = 1; t < 10; ++t) expected.i32(0);
    // One string, followed by zero counts for common-event numbers, common-event strings and
    // deferred ids.
    expected.i32(1).text32("ab").i32(0).i32(0).i32(0);
    EXPECT_EQ(bytes, expected.b);
}

TEST_F(SaveStreamTest, VariablesBlockGrowthRules) {
    // A save of 100 normal variables read into a game that defines 200, and
    // written with 3 common events while the game now has 10.
    Bytes b;
    b.i32(1).i32(0).i32(10).i32(100);
    // Slot i holds i + 1, so the last saved slot, 99, holds 100.
    for (int i = 0; i < 100; ++i) b.i32(i + 1);
    for (int t = 1; t < 10; ++t) b.i32(0);
    b.i32(0);
    b.i32(3);
    for (int c = 0; c < 3; ++c) {
        // Each event's entry starts with its own one-byte count, here 100 numbers that all equal
        // the event index.
        b.u8(100);
        for (int i = 0; i < 100; ++i) b.i32(c);
    }
    b.i32(3);
    // The strings follow the same pattern with a count of 5; only the first text is not empty.
    for (int c = 0; c < 3; ++c) b.u8(5).text32("s").text32("").text32("").text32("").text32("");
    b.i32(0);

    // Slots 100 to 199 and event 7 lie beyond what the save holds. Filling them with 5 and 44
    // first makes a leftover value visible after the read.
    vars().variableTables[0].assign(200, 5);
    vars().commonSelfNumbers[7][3] = 44;
    StartRead(b.b);
    ASSERT_TRUE(vars().ReadSave(false));
    ASSERT_EQ(vars().variableTables[0].size(), 200u);
    EXPECT_EQ(vars().variableTables[0][99], 100);
    EXPECT_EQ(vars().variableTables[0][100], 0);
    EXPECT_EQ(vars().variableTables[0][199], 0);
    // The number of entries follows the ten events of the running game, not the three in the save.
    ASSERT_EQ(vars().commonSelfNumbers.size(), 10u);
    EXPECT_EQ(vars().commonSelfNumbers[2][50], 2);
    EXPECT_EQ(vars().commonSelfNumbers[7][3], 0);  // entries the save lacks get zeros
    ASSERT_EQ(vars().commonSelfStrings.size(), 10u);
    EXPECT_EQ(vars().commonSelfStrings[1][0], "s");
    // Event 9 has no saved strings, yet it still gets its five slots, so they can be indexed after
    // loading.
    EXPECT_EQ(vars().commonSelfStrings[9].size(), 5u);
}

TEST_F(SaveStreamTest, OldVariablesBlocks) {
    // Version 110: int16 text lengths, no deferred section.
    Bytes b;
    b.i32(1).i32(0).i32(0).i32(1).text16("old").i32(0).i32(0);
    // This entry exists before the load. As the version 110 block ends before any deferred
    // section, the reader leaves the map alone and the entry is still there afterwards.
    vars().deferredIds[5] = 2;
    StartRead(b.b, 110);
    ASSERT_TRUE(vars().ReadSave(false));
    EXPECT_EQ(GetSaveStream().cursor, GetSaveStream().sizeBound);
    EXPECT_EQ(vars().stringVariables[0], "old");
    EXPECT_EQ(vars().deferredIds.size(), 1u);

    // Version 148: int32 lengths, still no deferred section.
    Bytes c;
    c.i32(1).i32(0).i32(0).i32(1).text32("mid").i32(0).i32(0);
    StartRead(c.b, 148);
    ASSERT_TRUE(vars().ReadSave(false));
    EXPECT_EQ(vars().stringVariables[0], "mid");
}

// Texts of saves below version 125 go through the text layer's decoder of old
// control marks; from 125 on they are stored as read.
TEST_F(SaveStreamTest, OldSaveTextsPassTheInternalCodesDecoder) {
    // This decoder only puts angle brackets around the text, so the stored string reveals whether
    // it was called.
    varenv::SetInternalCodesDecoder([](std::string text) { return "<" + text + ">"; });
    struct Case {
        int version;
        const char* stored;
    };
    // The literals are split after \x03 because a hex escape takes in all hex digits that follow;
    // unsplit, the 05 would become part of it.
    const Case cases[] = {{110, "<\x01\x03" "05\x01>"}, {124, "<\x01\x03" "05\x01>"},
                          {125, "\x01\x03" "05\x01"}, {148, "\x01\x03" "05\x01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes b;
        b.i32(1).i32(0).i32(0).i32(1);
        // The width of the length field and the use of the decoder change at different versions:
        // 124 already has four-byte lengths but is still decoded.
        if (c.version <= 110)
            b.text16("\x01\x03" "05\x01");
        else
            b.text32("\x01\x03" "05\x01");
        b.i32(0).i32(0);
        StartRead(b.b, static_cast<int16_t>(c.version));
        ASSERT_TRUE(vars().ReadSave(false));
        EXPECT_EQ(vars().stringVariables[0], c.stored);
    }
    // The decoder is a global setting, so clearing it both sets up the last case and keeps it out
    // of later tests.
    varenv::SetInternalCodesDecoder(nullptr);
    StartRead(Bytes().i32(1).i32(0).i32(0).i32(1).text16("\x01\x1F").i32(0).i32(0).b, 110);
    ASSERT_TRUE(vars().ReadSave(false));
    EXPECT_EQ(vars().stringVariables[0], "\x01\x1F");  // no decoder: unchanged
}

TEST_F(SaveStreamTest, DamagedVariablesBlocksAreRefused) {
    // Negative and out-of-range counts are damage: the overrun flag says so,
    // and the loader reports the file as damaged.
    StartRead(Bytes().i32(1).i32(-1).b);
    EXPECT_FALSE(vars().ReadSave(false));
    EXPECT_EQ(GetSaveStream().overrun, 1);

    // The count of tables has an upper limit as well; 10000 is refused although it is positive.
    StartRead(Bytes().i32(1).i32(0).i32(10000).b);
    EXPECT_FALSE(vars().ReadSave(false));
    EXPECT_EQ(GetSaveStream().overrun, 1);

    // A huge count is refused before anything is allocated for it.
    StartRead(Bytes().i32(1).i32(2000000000).i32(0).b);
    EXPECT_FALSE(vars().ReadSave(false));
    EXPECT_EQ(GetSaveStream().overrun, 1);

    // One table claims a billion entries while a single number follows.
    StartRead(Bytes().i32(1).i32(0).i32(1).i32(1000000000).i32(3).b);
    EXPECT_FALSE(vars().ReadSave(false));
    EXPECT_EQ(GetSaveStream().overrun, 1);
    EXPECT_EQ(vars().variableTables.size(), 10u);  // tables are never dropped

    // Truncated at every byte of a valid block: false with the overrun flag.
    vars().variableTables[0].assign(3, 1);
    vars().SetString(3000001, "xy");
    auto bytes = WriteBody([&] { vars().WriteSave(); });
    // Cut 0 is an empty buffer, and the full size is left out because that block is valid. A fresh
    // store each round keeps one partial read from affecting the next.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Game_Variables v(nullptr);
        StartRead(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        EXPECT_FALSE(v.ReadSave(false)) << cut;
        EXPECT_EQ(GetSaveStream().overrun, 1) << cut;
    }
}

TEST_F(SaveStreamTest, LongStringsAreCutAtACharacterBoundary) {
    std::string text(31999, 'a');
    text += "ア";  // 3 bytes crossing the 32,000-byte limit
    text += std::string(8000, 'b');
    vars().SetString(3000000, text);
    auto bytes = WriteBody([&] { vars().WriteSave(); });
    Game_Variables v(nullptr);
    StartRead(bytes);
    ASSERT_TRUE(v.ReadSave(false));
    // The limit falls after the first byte of the three-byte character. The whole character is
    // dropped, leaving 31,999 bytes and not half a character at the end.
    EXPECT_EQ(v.stringVariables[0], std::string(31999, 'a'));
}

// ---- game-state block -----------------------------------------------------

TEST_F(SaveStreamTest, GameStateBlockRoundTrip) {
    Game_State& gs = LiveGameState();
    gs.playTimeSeconds = 1234;
    gs.musicId = -3;
    // Channels 0 and 3 leave a gap, and the volume and pan are each set for only one of them, so
    // the block has to cope with channels that lack an entry.
    gs.bgsIds = {{0, -3}, {3, -3}};
    gs.bgsNames = {{0, "rain"}, {3, "wind"}};
    gs.bgsVolumes = {{3, 80}};
    gs.bgsPans = {{0, -20}};
    gs.toneCurrent = {-10, 20, -30};
    gs.partyTexts = {"a", "b"};
    gs.partyTextMaps = {{{4, "x"}}, {}};
    gs.decideKeyCode = 200;
    gs.messageSideText1 = "side";
    gs.effectBlock[1][11] = 9;
    gs.fontSlotFaces[2] = "IPAGothic";
    gs.inputEnableKeys[17] = 0;
    gs.value38 = 3;
    // These two globals live outside the object but are written along with it.
    GlobalTextMap = {{"k", "v"}};
    RawTextMode = 1;

    auto bytes = WriteBody([&] { gs.WriteSave(); });
    Game_State copy;
    // Emptying the globals first means the values checked below can only come from the read.
    GlobalTextMap.clear();
    RawTextMode = 0;
    StartRead(bytes);
    ASSERT_TRUE(copy.ReadSave(true));
    EXPECT_EQ(GetSaveStream().cursor, GetSaveStream().sizeBound);
    EXPECT_EQ(copy.playTimeSeconds, 1234);
    EXPECT_EQ(copy.bgsIds, gs.bgsIds);
    EXPECT_EQ(copy.bgsNames, gs.bgsNames);
    EXPECT_EQ(copy.bgsVolumes.at(3), 80);
    EXPECT_EQ(copy.bgsPans.at(0), -20);
    EXPECT_EQ(copy.toneCurrent, gs.toneCurrent);
    EXPECT_EQ(copy.partyTexts, gs.partyTexts);
    EXPECT_EQ(copy.partyTextMaps, gs.partyTextMaps);
    EXPECT_EQ(copy.decideKeyCode, 200);
    EXPECT_EQ(copy.messageSideText1, "side");
    EXPECT_EQ(copy.effectBlock, gs.effectBlock);
    EXPECT_EQ(copy.fontSlotFaces, gs.fontSlotFaces);
    EXPECT_EQ(copy.inputEnableKeys, gs.inputEnableKeys);
    EXPECT_EQ(copy.value38, 3);
    EXPECT_EQ(GlobalTextMap.at("k"), "v");
    EXPECT_EQ(RawTextMode, 1);

    // Read into a snapshot: the global text map and the raw-text switch stay.
    GlobalTextMap.clear();
    RawTextMode = 0;
    Game_State snap;
    StartRead(bytes);
    ASSERT_TRUE(snap.ReadSave(false));
    EXPECT_TRUE(GlobalTextMap.empty());
    EXPECT_EQ(RawTextMode, 0);
    // The value 1 that RawTextMode had at the time of writing ends up in the snapshot's own
    // switchCopy instead.
    EXPECT_EQ(snap.switchCopy, std::vector<int32_t>{1});
}

// A version-100 block: rows up to the transition and party rows.
Bytes OldBlockUpTo100(int version) {
    Bytes b;
    b.u8(1).u8(2).i32(50).i32(0).i32(7);
    b.i32(9);  // one background-sound id (channel 0)
    b.i32(0).i32(0);  // draw-rate factor and mode
    for (int i = 0; i < 9; ++i) b.i32(i);
    for (int i = 0; i < 9; ++i) b.i16(-i);
    b.i16(-1).i16(-1);
    b.i16(1).i16(2).i16(3).i16(-1).i16(-1);
    for (int i = 0; i < 9; ++i) b.i32(100 + i);
    b.u8(1).i16(4).i32(20).i32(6);
    b.i16(5).i16(6).i16(7).i16(8);
    b.i32(9).i32(11).i32(10);
    b.u8(0xFF);
    // Saves up to version 96 carry one more number before the scroll value. If the reader did not
    // skip it, scrollValue would come out as 12345, not 77.
    if (version <= 96) b.i32(12345);
    b.i32(77);  // scroll value
    if (version >= 98) b.i32(21).i32(73);
    if (version >= 100) {
        b.i32(3).i32(30).u8(1);
        // This text has a four-byte length even at version 100, while rows added later, such as
        // that of 103, use two bytes. The width belongs to the row and does not follow from the
        // version alone.
        b.i32(1).text32("party");
        b.i32(2).i32(-5).i32(-6);
        b.i32(22).i32(1).i32(2).i32(59).i32(60);
    }
    return b;
}

TEST_F(SaveStreamTest, OldGameStateBlocks) {
    // Version 96 has the extra number, 97 has neither that nor the later rows, and 100 has all
    // rows up to the party, so each boundary is crossed.
    for (int version : {96, 97, 100}) {
        Game_State gs;
        StartRead(OldBlockUpTo100(version).b, static_cast<int16_t>(version));
        ASSERT_TRUE(gs.ReadSave(false)) << version;
        EXPECT_EQ(GetSaveStream().cursor, GetSaveStream().sizeBound) << version;
        EXPECT_EQ(gs.scrollValue, 77) << version;
        EXPECT_EQ(gs.bgsIds.at(0), 9);
        EXPECT_EQ(gs.value14, -1);
        // Rows of later versions keep the object's values.
        EXPECT_EQ(gs.decideKeyCode, 144);
        EXPECT_EQ(gs.subPadBits, 64);
        EXPECT_EQ(gs.musicMasterVolume, 100);
        // The block stores 0 for the factor, yet the object ends up with 1.
        EXPECT_EQ(gs.DrawRateFactor, 1.0f);
        if (version == 100) {
            EXPECT_EQ(gs.partyTexts, std::vector<std::string>{"party"});
            // Two options are stored, so index 2 lies past them and keeps its initial value.
            EXPECT_EQ(gs.followerOptions[0], -5);
            EXPECT_EQ(gs.followerOptions[2], -1);  // lists never shrink
            EXPECT_EQ(gs.value60, 60);
        }
    }
}

TEST_F(SaveStreamTest, GameStateVersion120SoundRecordAndLanguage) {
    // Passing 120 yields the rows up to version 100; the later ones are added by hand, each marked
    // with the version that introduced it.
    Bytes b = OldBlockUpTo100(120);
    b.i32(1).i32(2).i32(3).i32(4).i32(5).i32(6);  // key configuration (101)
    b.i16(3);                                     // 102
    b.text16("s1").text16("s2");                  // 103
    b.i32(500);                                   // 104
    b.i32(90).i32(91).i32(92);                    // 106
    b.text16("bgm").i32(70).i32(1).i32(2);        // 108
    b.text16("bgs").i32(80).i32(3).i32(4);        // 108..146: one record of channel 0
    b.text16("pano").text16("fog").u8(1);         // 109
    b.u8(0);                                      // 110
    // The third text is stored before the second, so the read order must not follow the member
    // names.
    b.text16("t1").text16("t3").text16("t2");     // 119
    Game_State gs;
    StartRead(b.b, 120);
    ASSERT_TRUE(gs.ReadSave(false));
    EXPECT_EQ(GetSaveStream().cursor, GetSaveStream().sizeBound);
    EXPECT_EQ(gs.bgsNames.at(0), "bgs");
    EXPECT_EQ(gs.bgsVolumes.at(0), 80);
    // The 3 and 4 behind the volume must not be taken for a pan.
    EXPECT_TRUE(gs.bgsPans.empty());
    EXPECT_EQ(gs.text2, "t2");
    EXPECT_EQ(gs.text3, "t3");
    EXPECT_EQ(gs.cancelKeyCode, 3);
    EXPECT_EQ(gs.frameCounter, 500);
}

TEST_F(SaveStreamTest, GameStateInterfaceLanguageAndDamage) {
    // ReadSave sets this global even when called with false, so the test restores it at the end.
    const int saved = UiLanguage;
    // The stored language is brought into the range 0 to 1: 5 gives 1 and -7 gives 0.
    for (auto [stored, expected] : {std::pair{5, 1}, std::pair{-7, 0}, std::pair{0, 0}}) {
        Game_State gs;
        gs.interfaceLanguage = stored;
        auto bytes = WriteBody([&] { gs.WriteSave(); });
        // Starting from the opposite value makes sure the expected one was set by the read.
        UiLanguage = 1 - expected;
        Game_State back;
        StartRead(bytes);
        ASSERT_TRUE(back.ReadSave(false));
        EXPECT_EQ(UiLanguage, expected) << stored;
    }
    UiLanguage = saved;

    // Truncated blocks fail with the overrun flag; a huge count allocates nothing.
    Game_State gs;
    gs.partyTexts = {"a"};
    auto bytes = WriteBody([&] { gs.WriteSave(); });
    // Steps of 7 make the cuts fall inside two- and four-byte fields as well as between them.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        Game_State back;
        StartRead(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        EXPECT_FALSE(back.ReadSave(false)) << cut;
        EXPECT_EQ(GetSaveStream().overrun, 1) << cut;
    }
    // Built as version 98 to leave out the rows of version 100, which are then added by hand with
    // the damaged count and read as version 100.
    Bytes huge = OldBlockUpTo100(98);
    huge.i32(3).i32(30).u8(1).i32(1000000000);  // transition row, then a huge party-text count
    Game_State back;
    StartRead(huge.b, 100);
    EXPECT_FALSE(back.ReadSave(false));
    EXPECT_EQ(GetSaveStream().overrun, 1);
    EXPECT_TRUE(back.partyTexts.empty());
}

}  // namespace

}  // namespace ZELK_TEST_FILE
