// Event-script and map records: field order, defaults, upgrades of counts, text
// conversion and the refusal of short or impossible data.
#include <gtest/gtest.h>

#include "base/text.h"
#include "data/containers.h"
#include "data/records.h"

namespace ZELK_TEST_FILE {

namespace {

// Gives each test a reset shared stream and restores the code page afterwards. The destructor also
// runs when a failed assertion returns early, so one test's state cannot leak into the next.
struct StreamGuard {
    int codePage = CodePageIndex;
    StreamGuard() { DataStream().Reset(); }
    ~StreamGuard() {
        DataStream().Reset();
        CodePageIndex = codePage;
    }
};

// Neither flag is stored in a record's own bytes, so the test has to state how they are to be
// read. By default there is no extra-byte field and the strings count as UTF-8.
DataFileStream StreamOf(const DataFileWriter& w, int extraBytes = 0, int utf8 = 1) {
    DataFileStream s;
    s.Assign(w.bytes);
    s.extraCommandBytes = extraBytes;
    s.utf8Strings = utf8;
    return s;
}

// s8 argument count, the arguments, indent, string count 0, route flag.
DataFileWriter CommandBytes(int8_t routeFlag) {
    DataFileWriter w;
    w.WriteS8(3);
    w.WriteInt32(101);
    w.WriteInt32(7);
    w.WriteInt32(-8);
    w.WriteU8(2);
    w.WriteS8(0);
    w.WriteS8(routeFlag);
    return w;
}

// Writes only the head of a route: six option bytes and the step count. The caller must append
// exactly that many steps, or the reader takes the following bytes for steps.
void WriteRoute(DataFileWriter& w, int32_t steps) {
    for (uint8_t b : {0x11, 0x22, 0x33, 0x00, 0x44, 0x55}) w.WriteU8(b);
    w.WriteInt32(steps);
}

}  // namespace

TEST(Records, CommandFieldsAndExtraBytes) {
    StreamGuard guard;
    struct Case {
        int8_t routeFlag;
        int extraFlag;
        int extraCount;  // -1: no extra-byte field in the file
        bool route;
    };
    // A route follows only when its flag is above zero, so 5 counts like 1 and -1 like 0. The
    // extra-byte field depends on the stream's flag: with the flag set, its count byte is present
    // even when it is 0.
    const Case cases[] = {
        {0, 0, -1, false}, {-1, 0, -1, false}, {1, 0, -1, true}, {5, 0, -1, true},
        {0, 1, 0, false},  {0, 1, 2, false},   {1, 1, 3, true},
    };
    for (const auto& c : cases) {
        DataFileWriter w = CommandBytes(c.routeFlag);
        if (c.route) {
            WriteRoute(w, 1);
            Data_MoveStep{9, {1, 2}, "hi"}.WriteTo(w);
        }
        // Rows with -1 write nothing here, since without the flag the reader does not expect even
        // a count byte.
        if (c.extraCount >= 0) {
            w.WriteU8(static_cast<uint8_t>(c.extraCount));
            for (int i = 0; i < c.extraCount; ++i) w.WriteU8(static_cast<uint8_t>(0xA0 + i));
        }
        w.WriteU8(0xEE);  // the next field, which must not be consumed
        DataFileStream s = StreamOf(w, c.extraFlag);
        Data_EventCommand cmd;
        ASSERT_TRUE(cmd.Read(s)) << int(c.routeFlag);
        EXPECT_EQ(cmd.args, (std::vector<int32_t>{101, 7, -8}));
        EXPECT_EQ(cmd.indent, 2);
        EXPECT_TRUE(cmd.strings.empty());
        ASSERT_EQ(cmd.routes.size(), c.route ? 1u : 0u);
        if (c.route) {
            ASSERT_EQ(cmd.routes[0].size(), 1u);
            EXPECT_EQ(cmd.routes[0].Step(0).text, "hi");
        }
        EXPECT_EQ(cmd.extraBytes.size(), static_cast<size_t>(c.extraCount > 0 ? c.extraCount : 0));
        // Just the 0xEE marker may be left. Zero would mean the read ran into the next field, and
        // more than one that it stopped early.
        EXPECT_EQ(s.Remaining(), 1u);
    }
}

TEST(Records, RouteOptionOrderAndStepLimit) {
    StreamGuard guard;
    DataFileWriter w;
    WriteRoute(w, 0);
    DataFileStream s = StreamOf(w);
    Data_MoveRoute r;
    ASSERT_TRUE(r.Read(s));
    // The file stores option 0 in fourth place, so bytes 11 22 33 00 44 55 become 00 11 22 33 44
    // 55 in memory. Reader and writer must apply the same reordering.
    EXPECT_EQ(r.options, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));

    // Writing gives back the stored order.
    DataFileWriter back;
    r.WriteTo(back);
    EXPECT_EQ(back.bytes, w.bytes);

    // 65536 steps are accepted, 65537 refused.
    for (int32_t count : {65536, 65537}) {
        DataFileWriter big;
        WriteRoute(big, count);
        // All announced steps are really written, so 65537 is refused for its count and not for
        // missing data.
        for (int32_t i = 0; i < count; ++i) Data_MoveStep{1, {}, ""}.WriteTo(big);
        DataFileStream bs = StreamOf(big);
        Data_MoveRoute br;
        EXPECT_EQ(br.Read(bs), count == 65536) << count;
        if (count == 65536) {
            EXPECT_EQ(br.size(), 65536u);
        }
    }
}

TEST(Records, StepWriterKeepsCountsConsistent) {
    // Both lists exceed what the writer keeps: 300 arguments are cut to 255 and 400 letters to
    // 254. The stored counts must be the cut ones. Otherwise the reader would lose its place,
    // which the check for the end of the stream would show.
    Data_MoveStep step{3, std::vector<int32_t>(300, 5), std::string(400, 'x')};
    DataFileWriter w;
    step.WriteTo(w);
    DataFileStream s = StreamOf(w);
    Data_MoveStep back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(back.args.size(), 255u);
    EXPECT_EQ(back.text.size(), 254u);
    EXPECT_TRUE(s.AtEnd());
}

TEST(Records, PageEndsWithEndCodeAndKeepsExtraBytes) {
    StreamGuard guard;
    // Two trailing bytes come back as three, with a zero added, while five stay five.
    for (int32_t extraCount : {2, 5}) {
        Data_EventPage page;
        page.graphicName = "chara.png";
        page.conditionOps = {0x21, 0x11, 0x20, 0x20};
        page.conditionVars = {1000030, 2, 3, 4};
        page.conditionValues = {1, -2, 3, 4};
        std::vector<Data_EventCommand> commands(3);
        commands[0].args = {101, 1};
        commands[1].args = {121, 2};
        // The last command goes in with code 0 and comes back with -1, the mark that ends a page's
        // list.
        commands[2].args = {0};
        page.commands = commands;
        page.extra.assign(static_cast<size_t>(extraCount), 7);
        DataFileWriter w;
        // The true here and the 1 given to StreamOf must agree, as both say that commands carry an
        // extra-byte field.
        page.Write(w, true);
        DataFileStream s = StreamOf(w, 1);
        Data_EventPage back;
        ASSERT_TRUE(back.Read(s));
        EXPECT_TRUE(s.AtEnd());
        ASSERT_EQ(back.commands.size(), 3u);
        EXPECT_EQ(back.commands[0].Code(), 101);
        EXPECT_EQ(back.commands[1].Code(), 121);
        EXPECT_EQ(back.commands[2].Code(), -1);
        EXPECT_EQ(back.commandCount, 3);
        EXPECT_EQ(back.graphicName, "chara.png");
        EXPECT_EQ(back.conditionOps, page.conditionOps);
        EXPECT_EQ(back.conditionVars, page.conditionVars);
        EXPECT_EQ(back.conditionValues, page.conditionValues);
        // The trailing bytes never shrink below the three defaults.
        ASSERT_EQ(back.extra.size(), extraCount == 2 ? 3u : 5u);
        EXPECT_EQ(back.extra[0], 7);
        EXPECT_EQ(back.extra[1], 7);
        if (extraCount == 2) {
            EXPECT_EQ(back.extra[2], 0);
        }
    }
}

TEST(Records, MapEventReadsEveryPage) {
    StreamGuard guard;
    Data_MapEvent e(4);
    e.name = "door";
    e.x = 3;
    e.y = 9;
    e.extra = {1, 2};
    e.pages.assign(3, Data_EventPage());
    // The odd value sits on the last page, so a reader that skips or repeats a page fails the
    // check.
    e.pages[2].graphic = 77;
    DataFileWriter w;
    e.Write(w, false);
    DataFileStream s = StreamOf(w);
    Data_MapEvent back;
    ASSERT_TRUE(back.Read(s));
    EXPECT_EQ(back.pages.size(), 3u);
    EXPECT_EQ(back.pageCount, 3);
    EXPECT_EQ(back.id, 4);
    EXPECT_EQ(back.name, "door");
    EXPECT_EQ(back.x, 3);
    EXPECT_EQ(back.y, 9);
    EXPECT_EQ(back.extra, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(back.pages[2].graphic, 77);
}

TEST(Records, NamesConvertFromCodePageButStepTextsNever) {
    StreamGuard guard;
    // The guard puts the old code page back when the test ends.
    CodePageIndex = 1;  // Japanese
    const std::string sjis = "\x83\x65\x83\x58\x83\x67";  // "テスト" in Shift-JIS
    for (int utf8 : {0, 1}) {
        DataFileWriter w;
        // With the writer treating text as UTF-8, the Shift-JIS bytes go in unchanged, and the
        // only conversion left to test is the reader's.
        w.utf8Strings = 1;  // bytes written as given
        w.WriteText(sjis);
        for (int32_t v : {0, 20, 15, 0}) w.WriteInt32(v);
        DataFileStream s = StreamOf(w, 0, utf8);
        Data_MapHeader h;
        ASSERT_TRUE(h.Read(s));
        // The same bytes are converted when the stream is not UTF-8 and kept when it is.
        EXPECT_EQ(h.name, utf8 ? sjis : std::string("テスト"));

        DataFileWriter sw;
        Data_MoveStep{1, {}, sjis}.WriteTo(sw);
        DataFileStream ss = StreamOf(sw, 0, utf8);
        Data_MoveStep step;
        ASSERT_TRUE(step.Read(ss));
        // Step texts keep their raw bytes under both settings, so whoever uses them must not
        // assume they were converted.
        EXPECT_EQ(step.text, sjis);
    }
}

TEST(Records, ResizeLayersClearsTheGrownMap) {
    Data_Map m;
    ASSERT_EQ(m.layers.size(), 3u);
    // A cell that fits in both the old and the new size. It must be cleared as well, which shows
    // that resizing does not preserve contents.
    m.layers[1][4][4] = 12;
    m.header.width = 30;
    m.header.height = 20;
    // The new width and height must be in the header first, because the layers take their size
    // from it.
    m.ResizeLayers();
    for (int l = 0; l < 3; ++l)
        for (int x = 0; x < 30; ++x)
            for (int y = 0; y < 20; ++y) ASSERT_EQ(m.layers[l][x][y], Data_Map::kClearedCell);
}

TEST(Records, ImpossibleCountsAreRefused) {
    StreamGuard guard;
    struct Case {
        const char* what;
        int8_t args;
        int8_t strings;
    };
    // A command's first argument is its code, so a count of 0 leaves it without one. Negative
    // counts cannot be sizes and must be refused before they are used as such.
    for (const Case& c : {Case{"no code", 0, 0}, Case{"negative args", -3, 0}, Case{"negative strings", 1, -1}}) {
        DataFileWriter w;
        w.WriteS8(c.args);
        for (int i = 0; i < c.args; ++i) w.WriteInt32(1);
        w.WriteU8(0);
        w.WriteS8(c.strings);
        w.WriteS8(0);
        DataFileStream s = StreamOf(w);
        Data_EventCommand cmd;
        EXPECT_FALSE(cmd.Read(s)) << c.what;
        // The refusal also sets overrun, even in the first row, where no byte is missing. The flag
        // therefore stands for bad data in general and not just for data that ran out.
        EXPECT_TRUE(s.overrun) << c.what;
    }
    // A page without commands has no last command to mark.
    Data_EventPage page;
    DataFileWriter w;
    // An untouched page is written with one command, which the patch below turns into none.
    page.Write(w, false);
    std::vector<uint8_t> bytes = w.bytes;
    // The command count follows marker, graphic, name, display, head, ops,
    // operands and the route.
    const size_t countAt = 1 + 4 + 4 + 1 + 4 + 1 + 4 + 32 + 10;
    // The terms add up to 61, the last 10 being the route's six options and four-byte step count.
    // Finding the 1 there proves the offset before the byte is changed. If a field is added to the
    // page, this fails first.
    ASSERT_EQ(bytes[countAt], 1);
    bytes[countAt] = 0;
    DataFileStream s;
    s.Assign(bytes);
    Data_EventPage back;
    EXPECT_FALSE(back.Read(s));
}

TEST(Records, EveryTruncationOfAMapEventIsRefused) {
    StreamGuard guard;
    Data_MapEvent e(1);
    e.name = "npc";
    e.pages.assign(2, Data_EventPage());
    // This command has a string, a route with a step and extra bytes, so the cuts below fall
    // inside each kind of variable-length field.
    std::vector<Data_EventCommand> commands(2);
    commands[0].args = {101, 5};
    commands[0].strings = {"Hello"};
    commands[0].routes.emplace_back();
    commands[0].routes[0].push_back({4, {1, 2, 3}, "step"});
    commands[0].extraBytes = {9, 9};
    e.pages[0].commands = commands;
    DataFileWriter w;
    e.Write(w, true);
    // Runs from no bytes up to all but the last. Even the final byte is required, so a field at
    // the end cannot be optional.
    for (size_t n = 0; n < w.bytes.size(); ++n) {
        DataFileStream s;
        s.Assign(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
        s.extraCommandBytes = 1;
        s.utf8Strings = 1;
        Data_MapEvent back;
        ASSERT_FALSE(back.Read(s)) << n;
    }
    // The control case: the full bytes with the same flags are accepted, so the failures above
    // came from the cuts alone.
    DataFileStream s;
    s.Assign(w.bytes);
    s.extraCommandBytes = 1;
    s.utf8Strings = 1;
    Data_MapEvent back;
    EXPECT_TRUE(back.Read(s));
    EXPECT_EQ(back.pages[0].commands[0].extraBytes, (std::vector<uint8_t>{9, 9}));
}

TEST(Records, OverlongNamesAreRefused) {
    StreamGuard guard;
    DataFileWriter w;
    w.WriteText(std::string(511, 'a'));
    for (int32_t v : {0, 20, 15, 0}) w.WriteInt32(v);
    DataFileStream ok = StreamOf(w);
    Data_MapHeader h;
    EXPECT_TRUE(h.Read(ok));

    DataFileWriter w2;
    // 511 bytes are the longest name accepted. The four numbers follow in both cases, so the one
    // extra letter decides.
    w2.WriteText(std::string(512, 'a'));
    for (int32_t v : {0, 20, 15, 0}) w2.WriteInt32(v);
    DataFileStream bad = StreamOf(w2);
    Data_MapHeader h2;
    EXPECT_FALSE(h2.Read(bad));
}

// Packed routes: what the accessors answer for steps of every shape (read from
// a file, read into a list's shared pool, built by push_back), that copies
// share steps until one changes, and that a change never reaches another copy.
TEST(Records, PackedRouteStepsAnswerAsTheUnpackedStepsAndCopiesStayApart) {
    // The shapes sit at the limits: no arguments, 255 arguments, a text one byte longer than a
    // file keeps, the extreme 32-bit values, and a text with a zero byte inside.
    const std::vector<Data_MoveStep> steps = {
        {2, {}, ""}, {47, {12}, ""}, {28, {1100001, -5}, "se/a.ogg"}, {9, std::vector<int32_t>(255, 7), ""},
        {44, {3}, std::string(255, 'y')}, {1, {INT32_MIN, INT32_MAX}, std::string("ab\0cd", 5)}};
    auto expectSteps = [](const Data_MoveRoute& r, const std::vector<Data_MoveStep>& want) {
        ASSERT_EQ(r.Size(), static_cast<int>(want.size()));
        for (int k = 0; k < r.Size(); ++k) {
            const Data_MoveStep& w = want[static_cast<size_t>(k)];
            // A route's text ends at its first zero byte, so "ab\0cd" is expected back as "ab".
            // Without a zero byte, find returns npos and the whole text is kept.
            const std::string text = w.text.substr(0, w.text.find('\0'));
            EXPECT_EQ(r.Code(k), w.code) << k;
            EXPECT_EQ(r.ArgCount(k), static_cast<int>(w.args.size())) << k;
            // Probes up to index 256, past even the step with 255 arguments. An index beyond a
            // step's arguments must give 0 and not a neighbour's value from the shared pool.
            for (int j = 0; j < 257; ++j)
                EXPECT_EQ(r.Arg(k, j), j < static_cast<int>(w.args.size()) ? w.args[static_cast<size_t>(j)] : 0)
                    << k << " " << j;
            EXPECT_EQ(r.Text(k), text) << k;
            EXPECT_EQ(r.Step(k).args, w.args) << k;
            EXPECT_EQ(r.Step(k).text, text) << k;
        }
    };
    Data_MoveRoute built;
    built.options = {1, 2, 3, 4, 5, 6};
    for (const auto& st : steps) built.push_back(st);
    expectSteps(built, steps);

    // Through a file: one route alone, and two routes of one command list
    // sharing a pool. Written again, the bytes are the same.
    DataFileWriter w;
    built.WriteTo(w);
    DataFileStream s = StreamOf(w);
    Data_MoveRoute read;
    ASSERT_TRUE(read.Read(s));
    EXPECT_TRUE(s.AtEnd());
    // A second expectation is needed, because the route built in memory keeps all 255 letters and
    // the one read back has 254.
    std::vector<Data_MoveStep> written = steps;
    written[4].text.resize(254);  // a write keeps 254 text bytes
    expectSteps(read, written);
    EXPECT_EQ(read.options, built.options);
    DataFileWriter again;
    read.WriteTo(again);
    // The first write already shortened the long text, so writing what was read changes nothing
    // more.
    EXPECT_EQ(again.bytes, w.bytes);

    std::vector<Data_EventCommand> commands(3);
    commands[0].args = {201, -1, 0};
    commands[0].routes.push_back(built);
    commands[1].args = {201, -2, 0};
    commands[1].routes.push_back(Data_MoveRoute{{19, {}, ""}, {29, {4}, ""}});
    commands[2].args = {kEndOfListCode};
    DataFileWriter lw;
    WriteCommandList(lw, commands, false);
    DataFileStream ls = StreamOf(lw);
    int32_t count = 0;
    // The list starts with its command count, which the caller has to read and pass on, since the
    // list's own Read begins at the first command.
    ASSERT_TRUE(ls.ReadInt32(count));
    Data_CommandList list;
    ASSERT_TRUE(list.Read(ls, count));
    ASSERT_NE(list.Route(0), nullptr);
    ASSERT_NE(list.Route(1), nullptr);
    EXPECT_EQ(list.Route(2), nullptr);
    // Equal pointers show that both routes keep their steps in one block. A command without a
    // route answers null, as checked just above.
    EXPECT_EQ(list.Route(0)->Pool(), list.Route(1)->Pool());
    expectSteps(*list.Route(0), written);
    expectSteps(*list.Route(1), {{19, {}, ""}, {29, {4}, ""}});
    DataFileWriter lagain;
    WriteCommandList(lagain, list, false);
    EXPECT_EQ(lagain.bytes, lw.bytes);

    // A copy shares the pool; changing it copies only its own steps, and the
    // list and the other copy keep theirs.
    Data_MoveRoute copy = *list.Route(1);
    EXPECT_EQ(copy.Pool(), list.Route(1)->Pool());
    // Changes argument 0 of step 1 from 4 to 6. The copy takes its own pool before the write,
    // since otherwise the list's route would change too.
    copy.SetArg(1, 0, 6);
    copy.SetArg(1, 1, 99);  // beyond its arguments: nothing
    EXPECT_NE(copy.Pool(), list.Route(1)->Pool());
    expectSteps(copy, {{19, {}, ""}, {29, {6}, ""}});
    expectSteps(*list.Route(1), {{19, {}, ""}, {29, {4}, ""}});
    // The new pool holds this route's steps and none of the larger neighbour's: the pool header,
    // two step heads, and 4 bytes for the single 32-bit argument.
    EXPECT_EQ(copy.PoolBytes(), sizeof(Data_RouteSteps) + 2 * sizeof(Data_RouteStepHead) + 4);
    Data_MoveRoute grown = *list.Route(0);
    // Appending must also detach first, as the list's route still uses the pool this copy started
    // with.
    grown.push_back({3, {8}, "z"});
    expectSteps(*list.Route(0), written);
    std::vector<Data_MoveStep> more = written;
    more.push_back({3, {8}, "z"});
    expectSteps(grown, more);

    // Truncate keeps the first steps and shares; an empty route holds no pool.
    Data_MoveRoute cut = *list.Route(0);
    cut.Truncate(2);
    expectSteps(cut, {written[0], written[1]});
    // A length above the current size changes nothing: the route stays at 2 steps and is not
    // padded.
    cut.Truncate(5);
    EXPECT_EQ(cut.Size(), 2);
    cut.Truncate(0);
    EXPECT_TRUE(cut.empty());
    EXPECT_EQ(cut.Pool(), nullptr);
    // Filling works from the state without a pool. No file is involved, so the text of 255 letters
    // is expected whole again.
    cut.SetSteps(steps);
    expectSteps(cut, steps);
    EXPECT_EQ(cut.Steps().size(), steps.size());
}

}  // namespace ZELK_TEST_FILE
