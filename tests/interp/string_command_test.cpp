// The string operation (command 122): every operator over texts and
// variables, the file operations on a temporary game folder, regular
// expressions over UTF-16 code units, the text entry, and huge texts.
#include "interp_fixture.h"

#include <chrono>

#include "catalogue/catalogue.h"
#include "data/gamedat.h"
#include "base/textutil.h"
#include "data/limits.h"
#include "interp/interp_internal.h"
#include "interp/interp_standin.h"
#include "interp/string_ops.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"
#include "platform/kit_keyinput.h"
#include "base/screen.h"
#include "data/database.h"
#include "data/game_state.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

constexpr int Sv(int i) { return 3000000 + i; }
constexpr int kExt = 1 << 18;

// Flag word: source kind, operation, extended set.
int32_t F(int kind, int op, bool extended = false) { return kind | (op << 8) | (extended ? kExt : 0); }

std::string ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class StringCommandTest : public InterpTest {
protected:
    // Runs one command 122 (then the list's end) in a fresh interpreter.
    void Run(std::vector<int32_t> args, std::vector<std::string> strings = {}) {
        Game_Interpreter in;
        in.Setup({C(122, std::move(args), 0, std::move(strings)), End()}, -1, -1, -1, -1);
        Frame(in);
    }
    std::string Str(int i) { return LiveVariables().GetString(Sv(i)); }
    void SetStr(int i, const std::string& t) { LiveVariables().SetString(Sv(i), t); }
};

// ---------------------------------------------------------------------------
// Operators

TEST_F(StringCommandTest, OperatorTable) {
    struct Case {
        const char* what;
        std::string target;  // S1 before
        std::string source;  // S2 before (variable sources)
        int32_t flags;
        std::vector<std::string> strings;
        std::string result;      // S1 after
        std::string sourceAfter; // S2 after
    };
    const std::string three = "あいう";
    const Case cases[] = {
        {"set literal", "old", "", F(0, 0), {"new"}, "new", ""},
        {"append literal", "ab", "", F(0, 1), {"x"}, "abx", ""},
        {"append variable", "ab", "cd", F(1, 15), {}, "abcd", "cd"},
        {"first line", "", "a\nb\nc", F(1, 2), {}, "a", "a\nb\nc"},
        {"take first line", "", "a\nb\nc", F(1, 3), {}, "a", "b\nc"},
        {"take only line", "", "abc", F(1, 3), {}, "abc", ""},
        {"take first character", "", three, F(1, 4), {}, "あ", "いう"},
        {"take first of empty", "", "", F(1, 4), {}, "", ""},
        {"take last character", "", three, F(1, 1, true), {}, "う", "あい"},
        {"take last of empty", "", "", F(1, 1, true), {}, "", ""},
        {"delete every", "xabyabz", "", F(0, 8), {"ab"}, "xyz", ""},
        {"delete repeats from the start", "aabb", "", F(0, 8), {"ab"}, "", ""},
        {"delete none", "xyz", "", F(0, 8), {"q"}, "xyz", ""},
        {"replace goes on after the insert", "aaa", "", F(0, 9), {"a", "aa"}, "aaaaaa", ""},
        {"replace none", "abc", "", F(0, 9), {"x", "y"}, "abc", ""},
        {"before", "key=value", "", F(0, 10), {"="}, "key", ""},
        {"after", "key=value", "", F(0, 11), {"="}, "value", ""},
        {"before not found", "key=value", "", F(0, 10), {"#"}, "<<NotFound>>", ""},
        {"after empty search", "key=value", "", F(0, 11), {""}, "<<NotFound>>", ""},
        {"split", "", "1,2,3", F(1, 3, true), {"", ","}, "1", "2,3"},
        {"split not found", "", "123", F(1, 3, true), {"", ","}, "<<NotFound>>", "123"},
        {"strip marks escapes backslashes", "", std::string("a\x01\x02\x01" "b\\c"), F(1, 0, true), {},
         std::string("a\x01\x02\x01" "b\x01\x02\x01" "c"), std::string("a\x01\x02\x01" "b\\c")},
        {"searches step over marks", std::string("\x01\x04\x07zz" "zz"), "", F(0, 8), {"zz"},
         std::string("\x01\x04\x07zz"), ""},
        {"a backslash is not found by a search", "a\\b", "", F(0, 10), {"b"},
         std::string("a\x01\x02\x01"), ""},
        {"unused operations set", "x", "", F(0, 12), {"v"}, "v", ""},
        {"unused extended operations set", "x", "", F(0, 9, true), {"v"}, "v", ""},
        {"empty source kinds", "x", "", F(5, 0), {"v"}, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetStr(1, k.target);
        SetStr(2, k.source);
        Run({Sv(1), k.flags, Sv(2)}, k.strings);
        EXPECT_EQ(Str(1), k.result);
        EXPECT_EQ(Str(2), k.sourceAfter);
    }
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(StringCommandTest, NumberTargetsAndIndirectAddresses) {
    Run({V(1), F(0, 0)}, {"42abc"});
    EXPECT_EQ(Var(1), 42);
    Run({V(1), F(0, 0)}, {"abc"});
    EXPECT_EQ(Var(1), 0);
    Run({V(1), F(0, 0)}, {"  -7 apples"});
    EXPECT_EQ(Var(1), -7);
    // Bit 4: the target address is read from V5; kind 2 reads the source
    // address from V6.
    SetVar(5, Sv(4));
    SetVar(6, Sv(3));
    SetStr(3, "through");
    Run({V(5), F(2, 0) | 0x10, V(6)});
    EXPECT_EQ(Str(4), "through");
    // Kind 2 takes the first line and gives the rest back through V6.
    SetStr(3, "one\ntwo");
    Run({Sv(4), F(2, 3), V(6)});
    EXPECT_EQ(Str(4), "one");
    EXPECT_EQ(Str(3), "two");
}

TEST_F(StringCommandTest, HiddenCodeWithoutBracketsShowsItsBox) {
    Run({Sv(1), F(0, 2, true)}, {"abc"});
    EXPECT_EQ(Str(1), "<<Error>> Missing \"<<\"\nabc");
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find(Translate("【文字列操作】隠しコードは「<<」から始まる必要があります。")), std::string::npos);
}

TEST_F(StringCommandTest, HelpersOnMarksAndCutUnits) {
    EXPECT_EQ(interp::FirstCharacterLength(std::string("\x01\x02\x01x")), 3u);
    EXPECT_EQ(interp::FirstCharacterLength("\xE3"), 1u);  // a cut-off lead byte
    // Lead bytes of the old five- and six-byte forms take one byte.
    for (const char* lead : {"\xF8", "\xFB", "\xFC", "\xFD"})
        EXPECT_EQ(interp::FirstCharacterLength(std::string(lead) + "abcdef"), 1u) << lead;
    EXPECT_EQ(interp::FirstCharacterLength("\xF0\x9F\x98\x80x"), 4u);
    EXPECT_EQ(interp::LastCharacterStart("ab\xE3"), 2u);
    EXPECT_EQ(interp::LastCharacterStart(std::string("a\x01\x02\x01")), 1u);
    EXPECT_EQ(interp::LastCharacterStart(std::string("a\x01\x09")), 1u);  // a mark cut off
    // Repeated removal matches the plain loop on awkward cases.
    struct R { std::string s, pat; };
    const R rs[] = {{"ababa", "aba"}, {"aaabb", "aab"}, {"abcabcabc", "bca"},
                    {std::string("a\x01\x03\x05" "bb"), "ab"}, {"aaaa", "aa"}, {"xyz", "xyzw"}};
    for (const R& r : rs) {
        std::string plain = r.s;
        for (int32_t p = FindSkippingControlMarks(r.pat, plain, 0); p >= 0;
             p = FindSkippingControlMarks(r.pat, plain, 0))
            plain.erase(static_cast<size_t>(p), r.pat.size());
        std::string fast = r.s;
        interp::RemoveAllOccurrences(&fast, r.pat);
        EXPECT_EQ(fast, plain) << r.s << " / " << r.pat;
    }
    EXPECT_EQ(interp::CleanTypedText(std::string("a\\b<R>c\x01<<C>C>")),
              std::string("a\x01\x02\x01" "bc<C>"));
}

// ---------------------------------------------------------------------------
// Regular expressions

TEST_F(StringCommandTest, RegularExpressionTable) {
    struct Case {
        const char* what;
        std::string subject;
        bool replace;
        std::string pattern, format, result;
    };
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "k" + std::to_string(i) + "=v ";
    std::string hundred;
    for (int i = 0; i < 50; ++i) hundred += "k" + std::to_string(i) + "\nv\n";
    hundred.pop_back();
    const Case cases[] = {
        {"replace every match", "a12b3", true, "[0-9]+", "<$&>", "a<12>b<3>"},
        {"replace with groups and dollars", "x=1", true, "(\\w)=(\\d)", "$2$$$1", "1$x"},
        {"extract groups as lines", "a=1 b=2", false, "(\\w+)=(\\w+)", "", "a\n1\nb\n2"},
        {"extract without a match", "abc", false, "(\\d)", "", ""},
        {"extract without groups", "abc", false, "b", "", ""},
        {"extract stops at 100 lines", sixty, false, "(\\w+)=(\\w+)", "", hundred},
        {"a literal \\d stays a class", "x7", true, "\\d", "#", "x#"},
        {"dot is one UTF-16 unit", "日本語", true, ".", "[$&]", "[日][本][語]"},
        {"a surrogate pair is two units", "𠮷", false, "^(..)$", "", "𠮷"},
        {"one dot misses a pair", "𠮷", false, "^(.)$", "", ""},
        {"Japanese classes", "価格は1200円です", false, "([0-9]+)円", "", "1200"},
        {"caret only at the start", "a\nb", true, "^b", "X", "a\nb"},
        {"dot stops at a line feed", "a\nb", true, "a.b", "X", "a\nb"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetStr(1, k.subject);
        Run({Sv(1), F(0, k.replace ? 4 : 5, true)}, {k.pattern, k.format});
        EXPECT_EQ(Str(1), k.result);
    }
    EXPECT_EQ(ErrorCount(), 0);
    // Each distinct pattern was compiled once.
    const size_t cached = interp::RegexCacheSize();
    SetStr(1, "a12b3");
    Run({Sv(1), F(0, 4, true)}, {"[0-9]+", "<$&>"});
    EXPECT_EQ(interp::RegexCacheSize(), cached);
}

// The replacement format under the ECMAScript rules (a backslash is an
// ordinary character, so the special-character codes of the format work after
// the expansion), the ECMAScript space class and the code-unit escape.
TEST_F(StringCommandTest, RegularExpressionFormatAndGrammar) {
    struct Case {
        const char* what;
        std::string subject, pattern, format;
        std::string result;  // as stored by "=" of this literal
    };
    const Case cases[] = {
        {"colour codes around the match", "abc", "b", "\\c[1]$&\\c[0]", "a\\c[1]b\\c[0]c"},
        {"a backslash and n stay two characters", "abc", "b", "\\n", "a\\nc"},
        {"text before and after the match", "abc", "b", "[$`|$']", "a[a|c]c"},
        {"$0 and ${1} are literal", "abc", "(b)", "$0${1}", "a$0${1}c"},
        {"$10 with one group is group 1 and a 0", "ab", "(b)", "$10", "ab0"},
        {"$01 is group 1", "ab", "(b)", "<$01>", "a<b>"},
        {"$2 with one group is literal", "ab", "(b)", "$2", "a$2"},
        {"a group that took no part is empty", "ab", "(x)?b", "[$1]", "a[]"},
        {"a lone dollar at the end", "ab", "b", "$", "a$"},
        {"empty matches between every unit", "abc", "x*", "-", "-a-b-c-"},
        {"full-width space is a space", "x\u3000y", "\\s", "_", "x_y"},
        {"no-break space is a space", "x\u00A0y", "\\s", "_", "x_y"},
        {"a space class inside brackets", "a\u3000b c", "[\\s]", "_", "a_b_c"},
        {"not-space skips the full-width space", "ab\u3000cd", "\\S+", "#", "#\u3000#"},
        {"other Japanese text is no space", "あ い", "\\s", "", "あい"},
        {"a code-unit escape", "xあy", "\\u3042", "A", "xAy"},
        {"a hiragana range", "ひらがなカタカナ", "[\\u3041-\\u3096]+", "<$&>", "<ひらがな>カタカナ"},
        {"an escaped backslash before u", "a\\u3042", "\\\\u3042", "X", "aX"},
        {"[^] takes a line feed too", "a\nb", "a[^]b", "X", "X"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetStr(1, k.subject);
        Run({Sv(1), F(0, 4, true)}, {k.pattern, k.format});
        Run({Sv(9), F(0, 0)}, {k.result});
        EXPECT_EQ(Str(1), Str(9));
    }
    EXPECT_EQ(ErrorCount(), 0);
    // The string condition uses the same grammar.
    const struct {
        std::string subject, pattern;
        int branch;
    } conditions[] = {{"x\u3000y", "x\\sy", 1}, {"xあy", "^x\\u3042y$", 1}, {"xいy", "^x\\u3042y$", 0}};
    for (const auto& c : conditions) {
        SCOPED_TRACE(c.pattern);
        Game_Interpreter in;
        const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(Sv(2)) | (6u << 28));
        SetStr(2, c.subject);
        in.Setup({C(112, {1, word}, 0, {c.pattern}), End()}, -1, -1, -1, -1);
        Frame(in);
        EXPECT_EQ(in.branchState[0], c.branch);
    }
    EXPECT_EQ(ErrorCount(), 0);
}

// A pattern that backtracks heavily at every match but still matches stays
// inside each single search's own limit; one command as a whole is bounded
// and reports the stop like a bad pattern.
TEST_F(StringCommandTest, BacktrackingAtEveryMatchStopsTheCommand) {
    std::string subject;
    for (int i = 0; i < 200; ++i) subject += std::string(18, 'x') + "z";
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "extract");
        const int before = ErrorCount();
        SetStr(1, subject);
        Run({Sv(1), F(0, replace ? 4 : 5, true)}, {"(x+x+)+y|(z)", "-"});
        EXPECT_EQ(Str(1).rfind("<ERROR> ", 0), 0u) << Str(1).substr(0, 80);
        EXPECT_NE(Str(1).find("complexity"), std::string::npos);
        EXPECT_EQ(ErrorCount(), before + 1);
    }
}

TEST_F(StringCommandTest, BadPatternStoresTheEngineErrorAndGoesOn) {
    SetStr(1, "abc");
    Run({Sv(1), F(0, 4, true)}, {"a("});
    EXPECT_EQ(Str(1).rfind("<ERROR> ", 0), 0u) << Str(1);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find(Translate("【文字列操作】[エラー] 不正な正規表現です。")), std::string::npos);
}

TEST_F(StringCommandTest, CatastrophicPatternStopsAtTheComplexityLimit) {
    SetStr(1, std::string(40, 'a'));
    const auto t0 = std::chrono::steady_clock::now();
    Run({Sv(1), F(0, 4, true)}, {"(a|aa)+$b", "x"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(Str(1).rfind("<ERROR> ", 0), 0u) << Str(1);
    EXPECT_NE(Str(1).find("complexity"), std::string::npos) << Str(1);
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_LT(seconds, 30.0);
    // The string condition reports it the same way and takes the else branch.
    Game_Interpreter in;
    const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(Sv(2)) | (6u << 28));
    SetStr(2, std::string(40, 'a'));
    in.Setup({C(112, {1, word}, 0, {"(a|aa)+$b"}), End()}, -1, -1, -1, -1);
    Frame(in);
    EXPECT_EQ(in.branchState[0], 0);
    EXPECT_EQ(ErrorCount(), 2);
}

// ---------------------------------------------------------------------------
// Huge texts

TEST_F(StringCommandTest, HugeTextsStayWithinTheStringLimit) {
    const size_t cap = limits::kMaxStringBytes;
    const std::string tenMb(10u << 20, 'a');
    // A literal of 10 MB is cut to the limit when stored.
    Run({Sv(1), F(0, 0)}, {tenMb});
    EXPECT_EQ(Str(1).size(), cap);
    // Appending to a full text keeps it at the limit.
    Run({Sv(1), F(0, 1)}, {tenMb});
    EXPECT_EQ(Str(1).size(), cap);
    // Replacing every byte by four stops building at the limit.
    Run({Sv(1), F(0, 9)}, {"a", "aaaa"});
    EXPECT_EQ(Str(1).size(), cap);
    // Nested removal over megabytes runs in linear time.
    SetStr(2, std::string(cap / 2, 'a') + std::string(cap / 2, 'b'));
    Run({Sv(2), F(0, 8)}, {"ab"});
    EXPECT_EQ(Str(2), "");
    // A regular expression over the whole text.
    SetStr(3, std::string(cap, 'x'));
    Run({Sv(3), F(0, 4, true)}, {"x", "yy"});
    EXPECT_EQ(Str(3).size(), cap);
    EXPECT_EQ(Str(3).substr(0, 4), "yyyy");
    // First and last character of a huge text.
    SetStr(4, std::string(cap, 'z'));
    Run({Sv(5), F(1, 4), Sv(4)});
    EXPECT_EQ(Str(5), "z");
    EXPECT_EQ(Str(4).size(), cap - 1);
}

// ---------------------------------------------------------------------------
// Files

TEST_F(StringCommandTest, WriteAndLoadTextFiles) {
    SetStr(1, "line1\nline2");
    Run({Sv(1), F(0, 6)}, {"out/t.txt"});
    EXPECT_EQ(ReadFileBytes(dir / "out/t.txt"), "line1\r\nline2");
    EXPECT_EQ(Str(1), "line1\nline2") << "writing stores nothing";
    // Loading it back: the loaded text is expanded like every script text,
    // which drops carriage returns.
    Run({Sv(2), F(0, 5)}, {"out/t.txt"});
    EXPECT_EQ(Str(2), "line1\nline2");
    // Option 1 writes a byte-order mark; loading drops it.
    Run({Sv(1), F(0, 6), 0, 1}, {"out/bom.txt"});
    EXPECT_EQ(ReadFileBytes(dir / "out/bom.txt"), "\xEF\xBB\xBFline1\r\nline2");
    Run({Sv(2), F(0, 5)}, {"out/bom.txt"});
    EXPECT_EQ(Str(2), "line1\nline2");
    // A zero byte ends the text; a missing file gives <NoFile>.
    WriteFileBytes(dir / "z.txt", std::string("ab\0cd", 5));
    Run({Sv(2), F(0, 5)}, {"z.txt"});
    EXPECT_EQ(Str(2), "ab");
    Run({Sv(2), F(0, 5)}, {"missing.txt"});
    EXPECT_EQ(Str(2), "<NoFile>");
    // Code-page bytes in a UTF-8 game: converted when not valid UTF-8 (option 0)
    // or always with option 2, never with a BOM.
    WriteFileBytes(dir / "cp.txt", "\x82\xA0");
    Run({Sv(2), F(0, 5)}, {"cp.txt"});
    EXPECT_EQ(Str(2), "あ");
    WriteFileBytes(dir / "u8.txt", "あ");
    Run({Sv(2), F(0, 5), 0, 1}, {"u8.txt"});
    EXPECT_EQ(Str(2), "あ");
    // Case-insensitive lookup of the name.
    SetStr(3, "OUT\\T.TXT");
    Run({Sv(2), F(1, 5), Sv(3)});
    EXPECT_EQ(Str(2), "line1\nline2");
    EXPECT_EQ(ErrorCount(), 0);
}

TEST_F(StringCommandTest, CodePageGameWritesAndReadsItsCodePage) {
    GameDat().optionFlag = 0;
    SetStr(1, "あ");
    Run({Sv(1), F(0, 6)}, {"cp.txt"});
    EXPECT_EQ(ReadFileBytes(dir / "cp.txt"), "\x82\xA0");
    Run({Sv(2), F(0, 5)}, {"cp.txt"});
    EXPECT_EQ(Str(2), "あ");
}

TEST_F(StringCommandTest, CodePageGameDropsTheByteOrderMark) {
    GameDat().optionFlag = 0;
    // An author's file with the mark, and the game's own file written with it.
    WriteFileBytes(dir / "marked.txt", "\xEF\xBB\xBF\x82\xA0x");
    Run({Sv(1), F(0, 5)}, {"marked.txt"});
    EXPECT_EQ(Str(1), "あx");
    SetStr(2, "abc");
    Run({Sv(2), F(0, 6), 0, 1}, {"own.txt"});  // option 1: with the mark
    ASSERT_EQ(ReadFileBytes(dir / "own.txt").substr(0, 3), "\xEF\xBB\xBF");
    Run({Sv(3), F(0, 5)}, {"own.txt"});
    EXPECT_EQ(Str(3), "abc");
}

// The same literal stored with "=" and appended with "+=" to an empty text
// gives the same text.
TEST_F(StringCommandTest, SetAndAppendOfALiteralAgree) {
    const std::string literals[] = {
        "plain", "line1\r\nline2", "cr\ronly", "a\\nb", "\\v[1]", "<L>x", "tab\there", "日本語", "end\r",
    };
    SetVar(1, 42);
    for (const std::string& lit : literals) {
        SCOPED_TRACE(lit);
        Run({Sv(1), F(0, 0)}, {lit});
        SetStr(2, "");
        Run({Sv(2), F(0, 1)}, {lit});
        EXPECT_EQ(Str(2), Str(1));
        SetStr(3, "pre");
        Run({Sv(3), F(0, 1)}, {lit});
        EXPECT_EQ(Str(3), "pre" + Str(1));
    }
}

TEST_F(StringCommandTest, PathRefusalsForReadingAndWriting) {
    // A file just above the game folder: no script may reach it.
    const std::filesystem::path outside = dir.parent_path() / (dir.filename().string() + "-outside.txt");
    WriteFileBytes(outside, "secret");
    SetStr(1, "keep");
    // One leading parent step passes the script check but never leaves the
    // game folder: it reads as a missing file.
    Run({Sv(1), F(0, 5)}, {"../" + outside.filename().string()});
    EXPECT_EQ(Str(1), "<NoFile>");
    struct Refused { std::string path; };
    // (Names come from a variable: a literal would be expanded first.)
    for (const char* p : {"../../x.txt", "C:/x.txt", "\\\\srv\\x.txt", "..\\../x.txt", "/etc/hostname", "\\x.txt"}) {
        SCOPED_TRACE(p);
        SetStr(1, "keep");
        SetStr(2, p);
        Run({Sv(1), F(1, 5), Sv(2)});
        EXPECT_EQ(Str(1), "keep") << "refused without a result";
        Run({Sv(1), F(1, 14), Sv(2)});
        EXPECT_EQ(Str(1), "keep");
    }
    EXPECT_EQ(ErrorCount(), 0) << "the path box is for test play only";
    // Writing: a parent step and a name from the root both show the
    // outside-folder box (always); the name from the root makes no folders
    // below the game folder.
    const std::string outsideBox =
        Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)");
    SetStr(1, "data");
    Run({Sv(1), F(0, 6)}, {"../" + outside.filename().string()});
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_NE(ErrorLog().find(outsideBox), std::string::npos);
    Run({Sv(1), F(0, 6)}, {outside.string()});
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_NE(ErrorLog().find(outsideBox, ErrorLog().find(outsideBox) + 1), std::string::npos);
    EXPECT_EQ(ErrorLog().find(Translate("【テキスト出力】 ファイルを出力できませんでした。")), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / outside.relative_path().begin()->string()));
    EXPECT_EQ(ReadFileBytes(outside), "secret");
    std::filesystem::remove(outside);
    // In test play the read refusal shows its box.
    TestPlayMode = 1;
    Run({Sv(1), F(0, 5)}, {"../../x.txt"});
    TestPlayMode = 0;
    EXPECT_EQ(ErrorCount(), 3);
    EXPECT_NE(ErrorLog().find(Translate("[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。")),
              std::string::npos);
}

TEST_F(StringCommandTest, ProtectedFolderAndFullDisk) {
    SetStr(1, "x");
    Run({Sv(1), F(0, 6)}, {"Data/BasicData/Game.DAT"});
    Run({Sv(1), F(0, 6)}, {"data\\basicdata\\a.project.txt"});
    EXPECT_EQ(ErrorCount(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "Data")) << "a refused write makes no folder";
    Run({Sv(1), F(0, 6)}, {"Data/BasicData/notes.txt"});
    EXPECT_EQ(ReadFileBytes(dir / "Data/BasicData/notes.txt"), "x");
    // A full disk: the old file stays and the write-failed box shows.
    KitInjectFileFault(KitFileFault::Write);
    SetStr(1, "new text");
    Run({Sv(1), F(0, 6)}, {"Data/BasicData/notes.txt"});
    EXPECT_EQ(ReadFileBytes(dir / "Data/BasicData/notes.txt"), "x");
    EXPECT_EQ(ErrorCount(), 3);
    EXPECT_NE(ErrorLog().find(Translate("【テキスト出力】 ファイルを出力できませんでした。")), std::string::npos);
    // The box names the file and the system's reason.
    EXPECT_NE(ErrorLog().find("Data/BasicData/notes.txt: Input/output error"), std::string::npos) << ErrorLog();
    // An empty name in test play.
    TestPlayMode = 1;
    Run({Sv(1), F(0, 6)}, {""});
    TestPlayMode = 0;
    EXPECT_EQ(ErrorCount(), 4);
}

TEST_F(StringCommandTest, FolderListings) {
    WriteFileBytes(dir / "L/b.txt", "b");
    WriteFileBytes(dir / "L/a.txt", "a");
    std::filesystem::create_directories(dir / "L/sub");
    std::filesystem::create_directories(dir / "E");
    struct Case { std::string folder, result; };
    const Case cases[] = {
        {"L", "a.txt\nb.txt\nsub"}, {"l", "a.txt\nb.txt\nsub"}, {"E", ""},
        {"missing", "<<ERROR>>"},   {"../L", "<<ERROR>>"},       {"/", "<<ERROR>>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder);
        Run({Sv(1), F(0, 7)}, {k.folder});
        EXPECT_EQ(Str(1), k.result);
    }
    Run({Sv(1), F(0, 7)}, {""});
    EXPECT_EQ(Str(1), "E\nL") << "the game folder itself";
    EXPECT_EQ(ErrorCount(), 0);
    TestPlayMode = 1;
    Run({Sv(1), F(0, 7)}, {"../L"});
    TestPlayMode = 0;
    EXPECT_EQ(ErrorCount(), 2) << "a refused name shows both boxes in test play";
}

TEST_F(StringCommandTest, Base64Loading) {
    WriteFileBytes(dir / "a.b", std::string("ab\0c", 4));
    Run({Sv(1), F(0, 14)}, {"a.b"});
    EXPECT_EQ(Str(1), "YWIAYw==") << "every byte, zero bytes too";
    WriteFileBytes(dir / "m.mps.txt", "abc");
    Run({Sv(1), F(0, 14)}, {"m.mps.txt"});
    EXPECT_EQ(Str(1), "YWJj");
    Run({Sv(1), F(0, 14)}, {"missing.bin"});
    EXPECT_EQ(Str(1), "<NoFile>");
    for (const char* p : {"Map01.MPS", "Data/BasicData/SysDataBase.project", "x/CommonEvent.dat"}) {
        SCOPED_TRACE(p);
        SetStr(1, "keep");
        Run({Sv(1), F(0, 14)}, {p});
        EXPECT_EQ(Str(1), "keep");
    }
    EXPECT_EQ(ErrorCount(), 3);
}

// ---------------------------------------------------------------------------
// Text entry

// The entry's font takes the game's message font thickness: bold thickness
// draws wider text than the regular one.
TEST_F(StringCommandTest, TextEntryUsesTheGameFontThickness) {
    auto widthAt = [&](int thickness) {
        LiveGameState().value125 = thickness;
        Game_Interpreter in;
        in.Setup({C(122, {Sv(1), F(3, 0), 20}), End()}, -1, -1, -1, -1);
        Frame(in);
        EXPECT_NE(in.textEntryHandle, 0);
        const int width = KitGetStringWidth("WWWWWWWWWWWWWWWWWWWW");
        KitInjectKeyInputTyping("", 28);
        Frame(in);
        return width;
    };
    const int regular = widthAt(5);
    const int bold = widthAt(9);
    ASSERT_GT(regular, 0);
    EXPECT_GT(bold, regular);
    EXPECT_EQ(widthAt(5), regular);
}

TEST_F(StringCommandTest, TextEntryOpensWaitsAndStoresTheTypedText) {
    SetStr(1, "Mr. ");
    Game_Interpreter first;
    // Append (reads S) from a text entry of at most 10 bytes.
    first.Setup({C(122, {Sv(1), F(3, 1), 20}), C(121, {V(1), 7, 0, 0}), End()}, -1, -1, -1, -1);
    Frame(first);
    ASSERT_NE(first.textEntryHandle, 0);
    EXPECT_EQ(RunState().textInputResult, 1);
    EXPECT_EQ(LiveGameState().textEntryResult, 1);
    EXPECT_EQ(first.textEntryMaxLength, 20);
    // System string 68 shows the text typed so far, cleaned; a write replaces it.
    Game_Variables& vars = LiveVariables();
    KitInjectKeyInputTyping("A\\b", 0);
    EXPECT_EQ(vars.GetString(9900068), std::string("A\x01\x02\x01" "b"));
    vars.SetString(9900068, std::string("Al\x01\x02\x01"));
    EXPECT_EQ(KitGetKeyInputString(first.textEntryHandle), "Al\\");
    KitSetKeyInputString("", first.textEntryHandle);
    EXPECT_EQ(Str(1), "") << "the operation runs on empty texts at once";
    EXPECT_EQ(Var(1), 0) << "the next command waits for the entry";
    // A second entry waits while the first is open.
    Game_Interpreter second;
    second.Setup({C(122, {Sv(2), F(3, 0), 10}), End()}, -1, -1, -1, -1);
    Frame(second);
    EXPECT_EQ(second.textEntryHandle, 0);
    EXPECT_EQ(second.line, 0);
    // Typing: cut at the entry's limit of 20 bytes; Enter confirms.
    KitInjectKeyInputTyping("Alice\\Bob<R>xyz-over-the-limit", 0);
    KitInjectKeyInputTyping("", 28);
    Frame(first);
    EXPECT_EQ(first.textEntryHandle, 0);
    EXPECT_EQ(Str(1), std::string("Mr. Alice\x01\x02\x01" "Bobxyz-over"));
    EXPECT_EQ(Var(1), 7);
    EXPECT_EQ(RunState().textInputResult, 0);
    EXPECT_EQ(LiveGameState().textEntryResult, 0);
    // Now the second entry opens; Escape cancels it and stores the prefix (empty).
    Frame(second);
    ASSERT_NE(second.textEntryHandle, 0);
    KitInjectKeyInputTyping("zzz", 0);
    KitInjectKeyInputTyping("", 1);
    SetStr(2, "changed");
    Frame(second);
    EXPECT_EQ(Str(2), "");
    EXPECT_EQ(LiveGameState().textEntryResult, -1);
    EXPECT_EQ(LiveVariables().GetString(9900068), "<<NoData>>");
}

TEST_F(StringCommandTest, TextEntryLengthsDigitsAndInitialText) {
    struct Case { int asked; int optionFlag; int expected; };
    const Case cases[] = {{2, -1, 4}, {10000, -1, 5000}, {10, 0, 15}, {10, 1, 10}};
    for (const Case& k : cases) {
        GameDat().optionFlag = k.optionFlag;
        Game_Interpreter in;
        in.Setup({C(122, {Sv(1), F(3, 0), k.asked}), End()}, -1, -1, -1, -1);
        Frame(in);
        EXPECT_EQ(in.textEntryMaxLength, k.expected) << k.asked;
    }
    GameDat().optionFlag = -1;
    ASSERT_EQ(RunState().textInputResult, 0) << "destroyed entries close";
    // Digits only (bit 12) with the target's text as the start (bit 13).
    SetStr(1, std::string("12\x01\x02\x01"));
    Game_Interpreter in;
    in.Setup({C(122, {Sv(1), F(3, 0) | (1 << 12) | (1 << 13), 20}), End()}, -1, -1, -1, -1);
    Frame(in);
    ASSERT_NE(in.textEntryHandle, 0);
    EXPECT_EQ(in.textEntryIsText, 0);
    EXPECT_EQ(KitGetKeyInputString(in.textEntryHandle), "12\\");
    KitInjectKeyInputTyping("a3b4", 0);
    EXPECT_EQ(KitGetKeyInputString(in.textEntryHandle), "12\\34");
    KitInjectKeyInputTyping("", 14);  // Backspace
    KitInjectKeyInputTyping("", 156);
    Frame(in);
    EXPECT_EQ(Str(1), std::string("12\x01\x02\x01" "3"));
}

// An open entry ends with its run in two more ways:
// - the run started again (the main run at the test-play reload): the entry
//   is deleted and the next run's entry opens (before, the run state still
//   held the dropped entry as open, so every later entry waited for ever);
// - the run destroyed after its game gave way to another (a new game or a
//   load reset the variables): its text is stored nowhere, the next game's
//   S1 and entry result stay as that game has them.
TEST_F(StringCommandTest, AnEntryEndedByARestartOrWithItsGameLeavesTheNextOneAlone) {
    SetStr(1, "Mr. ");
    const std::vector<Data_EventCommand> append = {C(122, {Sv(1), F(3, 1), 20}), End()};
    {
        Game_Interpreter in;
        in.Setup(append, -1, -1, -1, -1);
        Frame(in);
        ASSERT_NE(in.textEntryHandle, 0);
        in.Start(false);
        EXPECT_EQ(in.textEntryHandle, 0);
        EXPECT_EQ(RunState().textInputResult, 0);
        EXPECT_EQ(TextInputState, -1);
        Game_Interpreter next;
        next.Setup({C(122, {Sv(2), F(3, 0), 10}), End()}, -1, -1, -1, -1);
        Frame(next);
        EXPECT_NE(next.textEntryHandle, 0) << "the next entry opens";
    }
    EXPECT_EQ(RunState().textInputResult, 0);
    SetStr(1, "Mr. ");
    auto in = std::make_unique<Game_Interpreter>();
    in->Setup(append, -1, -1, -1, -1);
    Frame(*in);
    ASSERT_NE(in->textEntryHandle, 0);
    LiveVariables().Reset();  // the next game's variables
    LiveGameState().textEntryResult = 0;
    in.reset();
    EXPECT_EQ(Str(1), "");
    EXPECT_EQ(LiveGameState().textEntryResult, 0);
    EXPECT_EQ(RunState().textInputResult, 0);
}

// The text-entry box: the chain of called events is followed to its deepest
// interpreter and only that one's entry is drawn, at the game's entry position,
// its cursor in text colour 10 of the system database (a negative component
// counts as 0; white when the database has no colour 10).
TEST_F(StringCommandTest, TextEntryBoxDrawsTheDeepestEntryInTheTextColour) {
    Game_Database& sys = SystemDatabase();
    if (sys.TypeCount() < 13) sys.SetTypeCount(13);
    sys.SetItemKinds(12, {1, 1, 1}, 3, {0, 0, 0});
    const int screen = KitMakeScreenGraph(64, 64, 0);
    ASSERT_GT(screen, 0);
    struct Case {
        const char* what;
        int rgb[3];
        int colours;  // data of the text-colour type
        bool childEntry, parentEntry;
        int x, y;
        KitColor expected;  // the cursor's first pixel; black when nothing is drawn
    };
    const Case cases[] = {
        {"child's entry, red text", {200, 40, 40}, 13, true, false, 10, 5, KitMakeColor(200, 40, 40)},
        {"negative component", {-5, 120, 250}, 13, true, false, 20, 30, KitMakeColor(0, 120, 250)},
        {"colours 11 and 12 missing", {30, 200, 90}, 11, true, false, 10, 5, KitMakeColor(30, 200, 90)},
        {"colour 10 missing: white", {30, 200, 90}, 10, true, false, 10, 5, KitMakeColor(255, 255, 255)},
        {"the caller's own entry is not looked at", {200, 40, 40}, 13, false, true, 10, 5, KitMakeColor(0, 0, 0)},
        {"no entry anywhere", {200, 40, 40}, 13, false, false, 10, 5, KitMakeColor(0, 0, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sys.SetDataCount(12, 13);
        for (int c = 0; c < 3; ++c) sys.WriteNumber(12, 10, c, k.rgb[c]);
        sys.SetDataCount(12, k.colours);
        LiveGameState().value40 = static_cast<int16_t>(k.x);
        LiveGameState().value41 = static_cast<int16_t>(k.y);
        Game_Interpreter parent;
        parent.Setup({End()}, -1, -1, -1, -1);
        auto child = std::make_unique<Game_Interpreter>();
        child->Setup({k.childEntry ? C(122, {Sv(1), F(3, 0), 20}) : End(), End()}, -1, -1, -1, -1);
        Frame(*child);
        ASSERT_EQ(child->textEntryHandle != 0, k.childEntry);
        int parentHandle = 0;
        if (k.parentEntry) {
            parentHandle = KitMakeKeyInput(20, false);
            KitActivateKeyInput(parentHandle);
            parent.textEntryHandle = parentHandle;
        }
        parent.children.push_back(std::move(child));
        KitSetDrawTarget(screen);
        KitClearDrawScreen();
        interp::DrawTextInputBox(&parent);
        EXPECT_EQ(KitGetScreenPixel(k.x * ScreenScale + 1, k.y * ScreenScale + 1), k.expected);
        EXPECT_EQ(KitGetScreenPixel(k.x * ScreenScale + 1, k.y * ScreenScale - 1), KitMakeColor(0, 0, 0))
            << "nothing above the entry's position";
        if (parentHandle) {
            KitDeleteHandle(parentHandle);
            parent.textEntryHandle = 0;
        }
        KitInjectKeyInputTyping("", 28);
        if (!parent.children.empty() && parent.children.front()->textEntryHandle) Frame(*parent.children.front());
    }
    KitSetDrawTarget(kKitBackBuffer);
    EXPECT_EQ(ErrorCount(), 0) << "a missing colour shows no box";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
