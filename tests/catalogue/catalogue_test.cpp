// The message catalogue: the compiled table against its data file, the English
// texts' conversions, and the lookups in both languages.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_table.h"

namespace ZELK_TEST_FILE {

namespace {

using catalogue_gen::kAreas;
using catalogue_gen::kRows;

std::string ToUtf8(std::u16string_view w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

// Restores UiLanguage after a test that changes it.
class LanguageGuard {
public:
    LanguageGuard() : saved_(UiLanguage) {}
    ~LanguageGuard() { UiLanguage = saved_; }
    LanguageGuard(const LanguageGuard&) = delete;
    LanguageGuard& operator=(const LanguageGuard&) = delete;

private:
    int saved_;
};

// The %-conversions of a text in order (%% is not one; a % followed by no
// conversion letter is literal text).
std::vector<std::string> Conversions(std::string_view s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 1 < s.size() && s[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < s.size() && std::string_view("-+ #0").find(s[j]) != std::string_view::npos) ++j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j < s.size() && s[j] == '.') {
            ++j;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
        if (s.substr(j, 3) == "I64") j += 3;
        if (j < s.size() && std::string_view("diuxXcsfeEgG").find(s[j]) != std::string_view::npos) {
            out.emplace_back(s.substr(i, j - i + 1));
            i = j;
        }
    }
    return out;
}

// A second, independent reading of the data file: every row line with the
// texts it states (escapes undone), in file order.
struct FileRow {
    std::string key;
    std::string english;  // empty when the row leaves it to us
    enum { Given, Same, Ours } kind = Given;
    std::string ours;     // the text of the "ours" continuation line
};

std::string Unquote(const std::string& s, size_t& pos) {
    std::string out;
    ++pos;  // opening quote
    while (pos < s.size() && s[pos] != '"') {
        if (s[pos] == '\\' && pos + 1 < s.size()) {
            char e = s[pos + 1];
            out += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
            pos += 2;
        } else {
            out += s[pos++];
        }
    }
    ++pos;  // closing quote
    return out;
}

std::vector<FileRow> ReadDataFile(int* areaHeadings) {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/src/catalogue/messages.txt", std::ios::binary);
    std::vector<FileRow> rows;
    std::string line;
    *areaHeadings = 0;
    while (std::getline(in, line)) {
        if (line.rfind("*", 0) == 0) ++*areaHeadings;
        if (line.rfind("- \"", 0) == 0) {
            FileRow r;
            size_t pos = 2;
            r.key = Unquote(line, pos);
            std::string rest = line.substr(pos);
            if (rest.empty()) r.kind = FileRow::Ours;
            else if (rest == " \xE2\x86\x92 same") r.kind = FileRow::Same;
            else {
                size_t q = rest.find('"');
                r.english = Unquote(rest, q);
            }
            rows.push_back(r);
        } else if (line.rfind("- (", 0) == 0) {
            FileRow r;
            r.kind = FileRow::Ours;
            rows.push_back(r);
        } else if (line.rfind("    ours key \"", 0) == 0) {
            size_t pos = 13;
            rows.back().key = Unquote(line, pos);
        } else if (line.rfind("    ours \"", 0) == 0) {
            size_t pos = 9;
            rows.back().ours = Unquote(line, pos);
        }
    }
    return rows;
}

TEST(CatalogueTable, HasTheAreasAndRowsOfTheTable) {
    EXPECT_EQ(catalogue_gen::kRowCount, 844);
    ASSERT_EQ(catalogue_gen::kAreaCount, 46);
    int sum = 0;
    for (int a = 0; a < catalogue_gen::kAreaCount; ++a) {
        int end = a + 1 < catalogue_gen::kAreaCount ? kAreas[a + 1].firstRow : catalogue_gen::kRowCount;
        EXPECT_EQ(end - kAreas[a].firstRow, kAreas[a].declaredRows) << kAreas[a].name;
        sum += kAreas[a].declaredRows;
        for (int r = kAreas[a].firstRow; r < end; ++r) EXPECT_EQ(kRows[r].area, a);
    }
    EXPECT_EQ(sum, 844);
    EXPECT_STREQ(kAreas[0].name, "Archive compression and file lists");
    EXPECT_STREQ(kAreas[45].name, "Watch traces");

    // Every key is listed once and finds its own row, in UTF-8 and UTF-16.
    std::set<std::string_view> keys;
    for (int r = 0; r < catalogue_gen::kRowCount; ++r) {
        EXPECT_TRUE(keys.insert(kRows[r].Key()).second) << kRows[r].Key();
        auto k8 = CatalogueKey::Find(kRows[r].Key());
        auto k16 = CatalogueKey::Find(kRows[r].KeyWide());
        ASSERT_TRUE(k8 && k16) << kRows[r].Key();
        EXPECT_EQ(k8->Row(), r);
        EXPECT_EQ(k16->Row(), r);
        EXPECT_EQ(ToUtf8(kRows[r].KeyWide()), kRows[r].Key());
        EXPECT_EQ(ToUtf8(kRows[r].EnglishWide()), kRows[r].English());
    }
}

TEST(CatalogueTable, MatchesTheDataFileByteForByte) {
    int headings = 0;
    std::vector<FileRow> file = ReadDataFile(&headings);
    EXPECT_EQ(headings, 46);
    ASSERT_EQ(file.size(), 844u);
    int given = 0, same = 0, ours = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        const CatalogueRow& row = kRows[i];
        SCOPED_TRACE(file[i].key);
        EXPECT_EQ(row.Key(), file[i].key);
        switch (file[i].kind) {
            case FileRow::Given:
                ++given;
                EXPECT_EQ(row.english, CatalogueEnglish::Given);
                EXPECT_EQ(row.English(), file[i].english);
                break;
            case FileRow::Same:
                ++same;
                EXPECT_EQ(row.english, CatalogueEnglish::Same);
                EXPECT_EQ(row.English(), row.Key());
                break;
            case FileRow::Ours:
                ++ours;
                EXPECT_EQ(row.english, CatalogueEnglish::Ours);
                EXPECT_FALSE(file[i].ours.empty());
                EXPECT_EQ(row.English(), file[i].ours);
                break;
        }
    }
    // 301 texts given, 18 "same", 499 key-only rows, the proxy label, the
    // too-large save and load, the missing map row, the six rows of the soundfont
    // that does not load, the full common-event table, the full ring of
    // rows kept for sounds named by file (and its first line), what a load
    // needed of memory, the two lines of a save name that holds no plain
    // file, and the three parts of the place of a character whose graphics
    // load.
    EXPECT_EQ(given, 301);
    EXPECT_EQ(same, 18);
    EXPECT_EQ(ours, 525);
}

TEST(CatalogueTable, EnglishTextsCarryTheKeysConversionsInOrder) {
    for (int r = 0; r < catalogue_gen::kRowCount; ++r) {
        const CatalogueRow& row = kRows[r];
        std::vector<std::string> key = Conversions(row.Key());
        std::vector<std::string> english = Conversions(row.English());
        if (row.english == CatalogueEnglish::Ours) {
            EXPECT_EQ(english, key) << row.Key() << " -> " << row.English();
        } else {
            ASSERT_LE(english.size(), key.size()) << row.Key();
            EXPECT_TRUE(std::equal(english.begin(), english.end(), key.begin())) << row.Key();
        }
        EXPECT_FALSE(row.English().empty()) << row.Key();
    }
    // Our English texts are English: no kana or kanji left in them.
    for (int r = 0; r < catalogue_gen::kRowCount; ++r) {
        if (kRows[r].english != CatalogueEnglish::Ours) continue;
        for (char16_t c : kRows[r].EnglishWide())
            EXPECT_FALSE((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF61 && c <= 0xFF9F))
                << kRows[r].Key() << " -> " << kRows[r].English();
    }
}

TEST(CatalogueLookup, AnswersInTheCurrentLanguage) {
    LanguageGuard guard;
    EXPECT_EQ(UiLanguage, 1) << "the interface starts in English";
    EXPECT_EQ(Translate("なし"), "No");
    EXPECT_EQ(TranslateWide("なし"), u"No");
    EXPECT_EQ(TranslateWide(u"なし"), u"No");
    UiLanguage = 0;
    EXPECT_EQ(Translate("なし"), "なし");
    EXPECT_EQ(TranslateWide("なし"), u"なし");
    UiLanguage = 1;
    EXPECT_EQ(Translate("なし"), "No");
}

TEST(CatalogueLookup, TextsOfTheEdgeCases) {
    LanguageGuard guard;
    UiLanguage = 1;
    struct Case {
        CatalogueKey key;
        const char* english;
    };
    const Case cases[] = {
        {"Meiryo", "MS Gothic"},
        {"□ ", "|"},
        {"■ ", "/"},
        {"★", "*"},
        {"■", "@"},
        {"Delay Reset", "Reset Delay"},
        {"New", "New"},
        {"Move", "Move"},
        {"Delete", "Delete"},
        {"Effect", "Effect"},
        {"D", "D"},
        {"比較シード保存 %d", "比較シード保存 %d"},
        {"圧縮に失敗しました", "Compression failed"},
        // Repeated keys: the text of the later occurrence holds.
        {"ｺﾓﾝ%d/", "Common%d/"},
        {"%d行]", "%dline]"},
        {"←", "←"},
        {"↑", "↑"},
        {"→", "→"},
        {"↓", "↓"},
        {"左Shift", "Left Shift"},
        {"エラー", "Error"},
        // Full width and half width are different keys.
        {"；", ";"},
        {";", ";"},
    };
    for (const Case& c : cases) EXPECT_EQ(Translate(c.key), c.english) << c.key.Text();
    EXPECT_NE(CatalogueKey("；").Row(), CatalogueKey(";").Row());

    std::string ini = Translate(
        "[DEFAULT]\nStart=%d\nSoftModeFlag=%d\nWindowModeFlag=%d\nSEandBGM=%d  # 0:SE･BGMなし 1:SEのみ 2:BGMのみ "
        "3:SE+BGMあり\nFrameSkip=%d\nProxy=%s\nProxyPort=%s\nScreenShotFlag=%d\nF12_Reset=%d\nDisplay_Number=%d\n"
        "Old_DirectX_Use=%d\nClipBoard_Use=%d\nMainText_to_ClipBoard=%d\nSelectedText_to_ClipBoard_F2=%d\n");
    EXPECT_NE(ini.find("\nSEandBGM=%d  # 0:No Sound 1:Only SE 2:Only BGM 3:SE+BGM ON\n"), std::string::npos);
    EXPECT_EQ(ini.rfind("[DEFAULT]\nStart=%d\n", 0), 0u);
}

// The notice of a start without MIDI tells a Linux player what to install.
TEST(CatalogueLookup, TheNoMidiNoticeNamesTheSoundfontPackages) {
    LanguageGuard guard;
    UiLanguage = 1;
    const std::string notice =
        Translate("実行ファイルの場所に「 GuruGuruSMF4.dll 」が見つかりませんでした。\r\nMIDI再生なしで起動します。");
    for (const char* part : {"fluid-soundfont-gm", "timgm6mb-soundfont", "ZELK_SOUNDFONT", "without MIDI"})
        EXPECT_NE(notice.find(part), std::string::npos) << part << " in: " << notice;
    EXPECT_EQ(notice.find(".dll"), std::string::npos) << notice;
}

TEST(CatalogueLookup, RepeatedKeysAreListedOnce) {
    // The keys that recur in the table order; each has one row.
    const char* repeated[] = {"エラー", "ファイル読み込みエラー", "書き込みエラー", "読み込みエラー",
                              "DB操作：データ番号がマイナスです！ => データ %d",
                              "DBのデータコピーに失敗しました[タイプ %d /コピー先データ %d /コピー元データ %d]",
                              "ｺﾓﾝ%d/", "%d行]"};
    for (const char* k : repeated) {
        int count = 0;
        for (int r = 0; r < catalogue_gen::kRowCount; ++r) count += kRows[r].Key() == k;
        EXPECT_EQ(count, 1) << k;
    }
    // The ten key names from "左Shift" to "右Alt" form one block.
    int first = CatalogueKey("左Shift").Row();
    EXPECT_EQ(CatalogueKey("右Alt").Row(), first + 9);
}

TEST(CatalogueLookup, MissingKeysAndOtherLanguagesGiveTheErrorString) {
    LanguageGuard guard;
    UiLanguage = 1;
    EXPECT_EQ(TranslateRuntime("これは表にないキー"), "<ERROR STRING>");
    EXPECT_EQ(TranslateWideRuntime(u"これは表にないキー"), u"<ERROR STRING>");
    EXPECT_EQ(TranslateRuntime(""), "<ERROR STRING>");
    // Keys match exactly: a trailing blank or a missing line feed is another text.
    EXPECT_EQ(TranslateRuntime("なし "), "<ERROR STRING>");
    EXPECT_EQ(TranslateRuntime("Main 初期化開始"), "<ERROR STRING>");
    EXPECT_EQ(TranslateRuntime("Main 初期化開始\n"), Translate("Main 初期化開始\n"));
    // A lone surrogate never matches.
    EXPECT_EQ(TranslateWideRuntime(std::u16string(1, char16_t(0xD800))), u"<ERROR STRING>");
    EXPECT_FALSE(CatalogueKey::Find("これは表にないキー").has_value());

    std::string before = Translate("なし");
    UiLanguage = 2;
    EXPECT_EQ(Translate("なし"), "<ERROR STRING>");
    EXPECT_EQ(TranslateWide("なし"), u"<ERROR STRING>");
    EXPECT_EQ(TranslateRuntime("なし"), "<ERROR STRING>");
    EXPECT_EQ(before, "No") << "results are owned and keep their text";
    UiLanguage = 1;
    EXPECT_EQ(Translate("なし"), "No");
    UiLanguage = 0;
    EXPECT_EQ(TranslateRuntime("なし"), "なし");
    EXPECT_EQ(TranslateWideRuntime(u"なし"), u"なし");
}

TEST(CatalogueLookup, KeysAreCheckedAtCompileTime) {
    static_assert(CatalogueKey("なし").Row() >= 0);
    static_assert(CatalogueKey(u"なし").Row() == CatalogueKey("なし").Row());
    static_assert(CatalogueKey(u8"なし").Row() == CatalogueKey("なし").Row());
    static_assert(catalogue_detail::FindRowByHash(catalogue_detail::HashUtf8("no such key", 11)) == -1);
    // A key with a carriage return, a line feed, a backslash and quotes.
    static_assert(CatalogueKey("【エラー】\\i,\\iS,\\img,\\imgS[ の末尾の \"]\" が見つかりませんでした").Row() >= 0);
    SUCCEED();
}

TEST(CatalogueLookup, IsSafeFromSeveralThreads) {
    LanguageGuard guard;
    UiLanguage = 1;
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                const CatalogueRow& row = kRows[(i * 7 + t) % catalogue_gen::kRowCount];
                if (TranslateRuntime(row.Key()) != row.English()) ++failures[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace

}  // namespace ZELK_TEST_FILE
