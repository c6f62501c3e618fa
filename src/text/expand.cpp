/*
 * Turns backslash codes in game text into their results: value codes become plain text read from
 * variables, databases and XY arrays, and display codes become binary marks that start with byte
 * 1. ExpandAngleTokens hands each "<<...>>" piece to ExpandSpecialCharacters, which prepares the
 * text, runs passes of one Expander over it and finally escapes the backslashes that are left. A
 * pass scans for codes, then handles them from the last to the first on a shared Tail, so a code
 * inside another's brackets is resolved before the outer one reads its number. Passes repeat while
 * strings are being inserted, since those may hold codes themselves.
 */
#include "text/expand.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "base/errors.h"
#include "base/format.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "data/xy_arrays.h"
#include "platform/kit_font.h"
#include "text/text_codes.h"
#include "text/text_services.h"

// The hooks live in a function-local static, built on first use and returned by reference, so
// callers share and can fill in one set.
TextServices& TextHooks() {
    static TextServices services;
    return services;
}

namespace {

using namespace textcode;

// The not-yet-handled tail of a pass, stored reversed so that replacing its
// front costs only the replaced bytes. Keeps the positions of its "]" so the
// first one is found at once.
class Tail {
public:
    size_t size() const { return rev_.size(); }
    // Reading past the end gives '\0', which lets the parsers look ahead without a bounds check of
    // their own.
    char at(size_t i) const { return i < rev_.size() ? rev_[rev_.size() - 1 - i] : '\0'; }
    // Index from the front of the first "]", or -1.
    long FirstBracket() const {
        // The bracket pushed last is the one nearest the front. With 10 bytes stored and that
        // bracket at rev_ index 7, its index from the front is 10 - 1 - 7 = 2.
        return brackets_.empty() ? -1 : static_cast<long>(rev_.size() - 1 - brackets_.back());
    }
    void Consume(size_t k) {
        // Asking for more than is left just empties the tail.
        k = std::min(k, rev_.size());
        // The front of the text is the end of rev_, so consuming is a plain shrink; brackets whose
        // index falls off the end must go too, or FirstBracket would point at removed text.
        rev_.resize(rev_.size() - k);
        while (!brackets_.empty() && brackets_.back() >= rev_.size()) brackets_.pop_back();
    }
    void Prepend(std::string_view s) {
        // Walks s backwards to keep the reversed order. A bracket's index is recorded before its
        // byte is pushed, which keeps brackets_ ascending.
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ']') brackets_.push_back(rev_.size());
            rev_.push_back(s[i]);
        }
    }
    // Copies the bytes from index from up to but not including to, without consuming them.
    std::string Front(size_t from, size_t to) const {
        std::string out;
        to = std::min(to, rev_.size());
        for (size_t i = from; i < to; ++i) out += at(i);
        return out;
    }
    // Gives back the text in reading order and leaves the tail empty, which the next pass relies
    // on.
    std::string Take() {
        std::string out(rev_.rbegin(), rev_.rend());
        rev_.clear();
        brackets_.clear();
        return out;
    }

private:
    // Reversed text: the last byte here is the first one of the tail.
    std::string rev_;
    // Indices into rev_, not from the front, so they stay valid when text is prepended.
    std::vector<size_t> brackets_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal number at index i of the tail (blanks, sign, digits); saturates.
int ReadNumber(const Tail& t, size_t i) {
    while (i < t.size() && IsBlank(t.at(i))) ++i;
    bool neg = false;
    if (i < t.size() && (t.at(i) == '+' || t.at(i) == '-')) {
        neg = t.at(i) == '-';
        ++i;
    }
    // With no digits the result stays 0, so an empty field reads as 0. Parsing stops at the first
    // other character, which is how a number ends at ":" or "]".
    int64_t v = 0;
    while (i < t.size() && t.at(i) >= '0' && t.at(i) <= '9') {
        v = v * 10 + (t.at(i) - '0');
        // The cap is one above INT_MAX so that "-2147483648" still reaches INT_MIN; the positive
        // case is brought down to INT_MAX by the final clamp. Capping at each digit also keeps v
        // from overflowing on long digit runs.
        if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;
        ++i;
    }
    if (neg) v = -v;
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Runs a plain string through a temporary Tail so that both forms follow the same parsing rules.
int ReadNumber(std::string_view s) {
    Tail t;
    t.Prepend(s);
    return ReadNumber(t, 0);
}

// Adds in unsigned arithmetic, so an extreme number typed in a code wraps modulo 2^32 instead of
// causing signed overflow. The upper half of b is dropped.
int WrapAdd(int a, int64_t b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

void Report(std::string_view line1, std::string_view line2, std::string_view line3) {
    ShowErrorBox(true, line1, line2, line3);
}

// Spelling length (with the backslash) of each code.
size_t SpellingLength(int token) {
    // For codes with an argument the opening bracket is counted too, so the length is also the
    // index where the argument begins: "\v[" is 3 and "\cself[" is 7. A wrong length here makes
    // Handle read or remove the wrong bytes.
    switch (token) {
        case kVar: case kString: case kColour: case kFontSize: case kLineHeight: case kRuby: case kIcon:
        case kLetterSpacing: case kSmoothOn: case kSmoothOff: case kAlignLeft: case kAlignCentre:
        case kAlignRight:
            return 3;
        case kSpeed: case kSound: case kMoveX: case kMoveY: case kSetX: case kSetY: case kXBase: case kFontStep:
        case kIconSharp: case kEdgeColour: case kShadowColour: case kEdgeWidth: case kRubyColour: case kRubySize:
        case kXy: case kShadowOn: case kShadowOff:
            return 4;
        case kSys: case kUserDb: case kVarDb: case kSysDb: case kPicture: case kImage: case kXyNamed:
            return 5;
        case kSelf: case kSysString: case kImageSharp: case kFont:
            return 6;
        case kCommonSelf: case kIconSize: case kLineSpace:
            return 7;
        case kSelfAll: case kUserDbAll: case kVarDbAll: case kSysDbAll:
            return 8;
        case kCommonSelfAll:
            return 9;
        default:
            // These are the tokens that Handle treats as numbered variable tables.
            if (token >= 11 && token <= 19) return 4;
            return 2;  // \E \N \> \< \. \! \^ and the two-byte escapes
    }
}

// Picks the message for a code whose "]" is missing. The default serves the numbered variable
// codes, which have no case of their own.
CatalogueKey BracketReport(int token) {
    switch (token) {
        case kVar: return "エラー：\\v[の「]」が見つかりません";
        case kString: return "エラー：\\sの「]」が見つかりません";
        case kSelf: return "エラー：\\selfの「]」が見つかりません";
        case kCommonSelf: return "エラー：\\cselfの「]」が見つかりません";
        case kSys: return "エラー：\\sysの「]」が見つかりません";
        case kSysString: return "エラー：\\sysSの「]」が見つかりません";
        case kPicture: return "エラー：\\pic[の「]」が見つかりません";
        case kXy: return "エラー：\\xy[の「]」が見つかりません";
        case kXyNamed: return "エラー：\\xyN[の「]」が見つかりません";
        case kColour: return "エラー：\\cの「]」が見つかりません";
        case kFont: return "エラー：\\fontの「]」が見つかりません";
        case kFontSize: return "エラー：\\fの「]」が見つかりません";
        case kLineHeight: return "エラー：\\mの「]」が見つかりません";
        case kLetterSpacing: return "エラー：\\-の「]」が見つかりません";
        case kSpeed: return "エラー：\\spの「]」が見つかりません";
        case kLineSpace: return "エラー：\\spaceの「]」が見つかりません";
        case kIcon: case kIconSharp: return "エラー：\\iの「]」が見つかりません";
        case kMoveX: return "エラー：\\mxの「]」が見つかりません";
        case kMoveY: return "エラー：\\myの「]」が見つかりません";
        case kSetX: return "エラー：\\axの「]」が見つかりません";
        case kSetY: return "エラー：\\ayの「]」が見つかりません";
        case kEdgeWidth: return "エラー：\\wE[の「]」が見つかりません";
        case kEdgeColour: return "エラー：\\cE[の「]」が見つかりません";
        case kShadowColour: return "エラー：\\cS[の「]」が見つかりません";
        case kIconSize: return "エラー：\\isize[の「]」が見つかりません";
        case kXBase: return "エラー：\\bx[の「]」が見つかりません";
        case kFontStep: return "エラー：\\f+[の「]」が見つかりません";
        case kRubyColour: return "エラー：\\rcの「]」が見つかりません";
        case kRubySize: return "エラー：\\rfの「]」が見つかりません";
        case kUserDb: case kVarDb: case kSysDb: case kUserDbAll: case kVarDbAll: case kSysDbAll:
            return "エラー：\\?dbの「]」が見つかりません";
        default: return "エラー：\\v?の「]」が見つかりません";
    }
}

int DbKindOf(int token) {
    switch (token) {
        case kUserDb: case kUserDbAll: return kDbKindUser;
        case kVarDb: case kVarDbAll: return kDbKindVariable;
        default: return kDbKindSystem;
    }
}

// Start of the kind's address block. A cell lies at base + type * 1000000 + data * 100 + item, so
// user type 2, data 3, item 4 is 1002000304.
int DbBase(int kind) {
    return kind == kDbKindUser ? 1000000000 : kind == kDbKindVariable ? 1100000000 : 1300000000;
}

Game_Database& DbOf(int kind) {
    return kind == kDbKindUser ? UserDatabase() : kind == kDbKindVariable ? VariableDatabase() : SystemDatabase();
}

// The range tests come first so that IsNumericItem is asked about existing items alone. Anything
// out of range counts as not a string, and callers then read it as a number.
bool IsStringCell(int kind, int type, int item) {
    return item >= 0 && type >= 0 && type < DbOf(kind).TypeCount() &&
           item < DbOf(kind).ItemCount(type) && !vardb::IsNumericItem(kind, type, item);
}

// Writes a line feed as a backslash and an n, so the line breaks in a listing come from its own
// separators and not from stored values.
std::string EscapeLineFeeds(const std::string& s) { return ReplaceAll(s, "\n", "\\n"); }

// The items of data d of a type, separated as the listing writes them.
std::string ListItems(int kind, int type, int data, bool* inserted) {
    Game_Variables& vars = LiveVariables();
    std::string out;
    // An address leaves room for 100 items per data; item 100 would fall on item 0 of the next
    // data.
    const int items = std::min(DbOf(kind).ItemCount(type), 100);
    for (int i = 0; i < items; ++i) {
        // Ten items to a line: a line feed before items 10, 20 and so on, a blank before the
        // others, nothing before the first.
        if (i >= 1) out += i % 10 == 0 ? "\n" : " ";
        const int address = WrapAdd(WrapAdd(DbBase(kind), static_cast<int64_t>(type) * 1000000), data * 100 + i);
        if (IsStringCell(kind, type, i)) {
            out += EscapeLineFeeds(vars.GetString(address));
            *inserted = true;
        } else {
            out += std::to_string(vars.GetNumber(address));
        }
    }
    return out;
}

// The identifiers that the self codes need: map event and map for the map event's own variables,
// common event for its own block.
struct Ids {
    int mapEventId, commonEventId, mapId;
};

// Runs the passes over one text. The object is kept between passes so its buffers are reused;
// tokens_, positions_ and inserted_ describe the current pass.
class Expander {
public:
    Expander(const Ids& ids, bool substituteOnly) : ids_(ids), substituteOnly_(substituteOnly) {}

    // One pass; true when a handler inserted a string.
    bool Pass(std::string& text) {
        tokens_.clear();
        positions_.clear();
        ScanTextCodes(text, tokens_, positions_, substituteOnly_);
        // Without codes the text is left untouched, and the false result ends the caller's loop.
        if (tokens_.empty()) return false;
        inserted_ = false;
        size_t cur = text.size();
        // Going backwards resolves nested codes from the inside. In "\v[\v[3]]" the inner code at
        // 3 is handled first; if its value is 7 the tail becomes "7]", and the outer code then
        // finds "\v[7]".
        for (size_t k = tokens_.size(); k-- > 0;) {
            const size_t pos = static_cast<size_t>(positions_[k]);
            // Skips a position beyond the part already moved to the tail; otherwise cur - pos
            // would underflow.
            if (pos > cur) continue;
            tail_.Prepend(std::string_view(text).substr(pos, cur - pos));
            cur = pos;
            // The code to handle now starts at index 0 of the tail, which the fixed offsets in the
            // handlers depend on.
            Handle(tokens_[k]);
        }
        // What stands before the first code goes over unchanged.
        tail_.Prepend(std::string_view(text).substr(0, cur));
        text = tail_.Take();
        return inserted_;
    }

private:
    // Swaps the first consumed bytes of the tail for the new text. Indices found earlier, such as
    // the bracket, no longer hold afterwards.
    void Replace(size_t consumed, std::string_view with) {
        tail_.Consume(consumed);
        tail_.Prepend(with);
    }

    void Handle(int token) {
        Game_Variables& vars = LiveVariables();
        const size_t spell = SpellingLength(token);
        const long bracket = tail_.FirstBracket();
        // Replaces the code through its "]". If there is none, it reports that and replaces just
        // the first two bytes, so "\v[5" becomes the value followed by "[5".
        auto valueCode = [&](const std::string& value) {
            if (bracket >= 0) {
                Replace(static_cast<size_t>(bracket) + 1, value);
            } else {
                Report(Translate(BracketReport(token)), EventLocationText(), "");
                Replace(2, value);
            }
        };
        switch (token) {
            case kEscapedBackslash: Replace(2, kBackslashMark); return;
            // Just the backslash is replaced; the characters after it remain as ordinary text.
            case kUnknownCode: Replace(1, kBackslashMark); return;
            case kCarriageReturn: Replace(1, ""); return;
            case kString: {
                // The number has to be read before valueCode, which removes it from the tail.
                const int n = ReadNumber(tail_, spell);
                // Asks for another pass, because the inserted string may contain codes.
                inserted_ = true;
                valueCode(vars.GetString(WrapAdd(3000000, n)));
                return;
            }
            case kSelf: {
                const int n = ReadNumber(tail_, spell);
                // The map is set anew right before each read, here and per slot in the listing
                // below.
                vars.oneShotMapId = ids_.mapId;
                // Ten slots per map event: event 12, slot 3 is address 1000123.
                valueCode(std::to_string(vars.GetNumber(WrapAdd(WrapAdd(1000000, int64_t{ids_.mapEventId} * 10), n))));
                return;
            }
            case kSelfAll: {
                std::string out;
                for (int slot = 0; slot < 10; ++slot) {
                    if (slot) out += ' ';
                    vars.oneShotMapId = ids_.mapId;
                    out += std::to_string(vars.GetNumber(WrapAdd(1000000, int64_t{ids_.mapEventId} * 10 + slot)));
                }
                Replace(8, out);
                return;
            }
            case kCommonSelf: {
                const int n = ReadNumber(tail_, spell);
                // A hundred slots per common event: event 4, slot 7 is address 15000407. Slots 5
                // to 9 hold strings and the rest numbers, so the getter is chosen by slot.
                const int address = WrapAdd(WrapAdd(15000000, int64_t{ids_.commonEventId} * 100), n);
                if (n >= 5 && n <= 9) {
                    inserted_ = true;
                    valueCode(vars.GetString(address));
                } else {
                    valueCode(std::to_string(vars.GetNumber(address)));
                }
                return;
            }
            case kCommonSelfAll: {
                std::string out;
                for (int slot = 0; slot < 100; ++slot) {
                    if (slot) out += slot % 10 == 0 ? "\n" : " ";
                    const int address = WrapAdd(15000000, int64_t{ids_.commonEventId} * 100 + slot);
                    // Strings are quoted so that their blanks can be told from the separators
                    // between slots.
                    if (slot >= 5 && slot <= 9) out += "\"" + EscapeLineFeeds(vars.GetString(address)) + "\"";
                    else out += std::to_string(vars.GetNumber(address));
                }
                inserted_ = true;
                Replace(9, out);
                return;
            }
            // Number 0 here is address 9000000, the one that ExpandSpecialCharacters fills from a
            // leading "@" line.
            case kSys: valueCode(std::to_string(vars.GetNumber(WrapAdd(9000000, ReadNumber(tail_, spell))))); return;
            case kSysString: {
                const int n = ReadNumber(tail_, spell);
                inserted_ = true;
                valueCode(vars.GetString(WrapAdd(9900000, n)));
                return;
            }
            case kPicture: {
                const int n = ReadNumber(tail_, spell);
                // The hook may be unset; that and an empty answer both show the placeholder.
                // Unlike the string codes, a file name does not ask for another pass.
                std::string name = TextHooks().pictureFileName ? TextHooks().pictureFileName(n) : std::string();
                if (name.empty()) name = "<<NotFound>>";
                valueCode(name);
                return;
            }
            case kUserDb: case kVarDb: case kSysDb: DbAccess(token, bracket); return;
            case kUserDbAll: case kVarDbAll: case kSysDbAll: DbListing(token, bracket); return;
            case kXy: case kXyNamed: XyAccess(token, bracket); return;
            default: break;
        }
        if (token >= kVar && token <= 19) {
            // Each table covers 100000 addresses: number 25 of table 3 is 2000000 + 3 * 100000 +
            // 25 = 2300025. Table 0 belongs to the plain variable code.
            const int table = token - kVar;
            valueCode(std::to_string(vars.GetNumber(WrapAdd(2000000 + table * 100000, ReadNumber(tail_, spell)))));
            return;
        }
        DisplayCode(token, spell, bracket);
    }

    // Field starts (indices in the tail) of "a:b:c" up to the bracket.
    std::vector<size_t> Fields(size_t start, long bracket) const {
        // For "1:2:3" starting at index 5 the result is 5, 7, 9. The first start is present even
        // when the bracket is missing, so f[0] can be read without a check.
        std::vector<size_t> f{start};
        for (size_t i = start; bracket >= 0 && i < static_cast<size_t>(bracket); ++i)
            if (tail_.at(i) == ':') f.push_back(i + 1);
        return f;
    }

    void DbAccess(int token, long bracket) {
        if (bracket < 0) {
            Report(Translate(BracketReport(token)), EventLocationText(), "");
            return;  // left as written; the final step escapes the backslash
        }
        const int kind = DbKindOf(token);
        const std::vector<size_t> f = Fields(5, bracket);
        const int t = ReadNumber(tail_, f[0]);
        std::string value;
        // The number of fields picks the result: three or more give a cell's value, two the name
        // of a data, one the name of the type. Fields after the third are ignored.
        if (f.size() >= 3) {
            const int d = ReadNumber(tail_, f[1]);
            const int i = ReadNumber(tail_, f[2]);
            const int address = WrapAdd(WrapAdd(DbBase(kind), int64_t{t} * 1000000), int64_t{d} * 100 + i);
            if (IsStringCell(kind, t, i)) {
                value = LiveVariables().GetString(address);
                inserted_ = true;
            } else {
                value = std::to_string(LiveVariables().GetNumber(address));
            }
        } else if (f.size() == 2) {
            value = DbOf(kind).DataName(t, ReadNumber(tail_, f[1]));
            // Data names may contain codes and ask for another pass; a type name does not.
            inserted_ = true;
        } else {
            value = DbOf(kind).TypeName(t);
        }
        Replace(static_cast<size_t>(bracket) + 1, value);
    }

    void DbListing(int token, long bracket) {
        const int kind = DbKindOf(token);
        // With no bracket there is a single field, so the listing covers the whole type.
        const std::vector<size_t> f = Fields(8, bracket);
        const int t = ReadNumber(tail_, f[0]);
        std::string out;
        Game_Database& db = DbOf(kind);
        // A second field limits the listing to one data; otherwise each data gets a "Data n: "
        // heading, up to kDbMaxDataPerType.
        if (f.size() >= 2) {
            out = ListItems(kind, t, ReadNumber(tail_, f[1]), &inserted_) + "\n";
        } else {
            const int count = std::min(db.DataCount(t), kDbMaxDataPerType);
            for (int d = 0; d < count; ++d)
                out += "Data " + std::to_string(d) + ": " + ListItems(kind, t, d, &inserted_) + "\n";
        }
        if (bracket < 0) {
            Report(Translate(BracketReport(token)), EventLocationText(), "");
            Replace(9, out);
        } else {
            Replace(static_cast<size_t>(bracket) + 1, out);
        }
    }

    void XyAccess(int token, long bracket) {
        const bool named = token == kXyNamed;
        if (bracket < 0) {
            Report(Translate(BracketReport(token)), EventLocationText(), "");
            return;
        }
        const size_t start = named ? 5 : 4;
        const std::vector<size_t> f = Fields(start, bracket);
        // Ends the first field before its ":", or before the "]" when it is the sole field.
        const size_t firstEnd = f.size() >= 2 ? f[1] - 1 : static_cast<size_t>(bracket);
        std::string key = tail_.Front(start, firstEnd);
        if (!named) {
            // Without this test a name would read as number 0 and fetch the wrong array. An empty
            // key passes and means array 0.
            if (!key.empty() && !(key[0] >= '0' && key[0] <= '9')) {
                Report(Translate("エラー：\\xy[ の後の最初の内容が数値でないため読めません！　XY配列を「名前」で呼出する場合は\\xyN[ を使ってください。"),
                       key, EventLocationText());
                return;
            }
            // Brings the number into plain form, so "007" becomes "7".
            key = std::to_string(ReadNumber(key));
        }
        // Column x of the text code is the array's row x (its data number).
        const XyArray* array = named ? FindNamedXyArray(key) : FindXyArray(ReadNumber(key));
        const bool exists = array != nullptr;
        // A missing array or an x outside it has length 0, which makes every lookup through
        // value() there return 0.
        auto columnLength = [&](int x) {
            return array && x >= 0 && x < static_cast<int>(array->size()) ? static_cast<int>((*array)[x].size()) : 0;
        };
        auto value = [&](int x, int y) { return y >= 0 && y < columnLength(x) ? (*array)[x][y] : 0; };
        const int columns = array ? static_cast<int>(array->size()) : 0;
        int ySize = 0;
        // The rows may differ in length; the longest sets the number of lines printed.
        for (int x = 0; x < columns; ++x) ySize = std::max(ySize, columnLength(x));
        std::string out;
        // Tested before the existence check, so a single cell of a missing array gives "0", while
        // the two list forms give empty text.
        if (f.size() >= 3) {
            out = std::to_string(value(ReadNumber(tail_, f[1]), ReadNumber(tail_, f[2])));
        } else if (!exists) {
            out.clear();
        } else if (f.size() == 2) {
            const int x = ReadNumber(tail_, f[1]);
            // The list has ySize lines even if this x is shorter or out of range; the missing
            // entries are written as "0".
            const int len = x >= 0 && x < columns ? std::min(columnLength(x), ySize) : 0;
            for (int y = 0; y < ySize; ++y) out += (y < len ? std::to_string(value(x, y)) : "0") + "\n";
        } else {
            // Prints y downwards and x across. Rows {1,2} and {3} give "1 3 " and then "2 0 ",
            // each ended by a line feed.
            for (int y = 0; y < ySize; ++y) {
                for (int x = 0; x < columns; ++x)
                    out += (y < columnLength(x) ? std::to_string(value(x, y)) : "0") + " ";
                out += "\n";
            }
        }
        Replace(static_cast<size_t>(bracket) + 1, out);
    }

    void DisplayCode(int token, size_t spell, long bracket) {
        // Builds byte 1, a length byte, the code, the payload and, if closing is set, another byte
        // 1. The length counts everything after the first byte, itself included: a closed
        // three-byte payload gives 3 + 2 + 1 = 6, for 7 bytes in total. EscapeRemainingBackslashes
        // steps over marks by this length, so the two must agree.
        auto mark = [](uint8_t code, std::string payload, bool closing) {
            std::string m;
            m += '\x01';
            m += static_cast<char>(static_cast<uint8_t>(payload.size() + 2 + (closing ? 1 : 0)));
            m += static_cast<char>(code);
            m += payload;
            if (closing) m += '\x01';
            return m;
        };
        // Replaces the spelling alone. Whatever follows, such as the argument of a ruby, image or
        // sound code, stays in the text behind the mark.
        auto simple = [&](uint8_t code) { Replace(spell, mark(code, "", false)); };
        switch (token) {
            case kEdgeOn: simple(kMarkEdgeOn); return;
            case kEdgeOff: simple(kMarkEdgeOff); return;
            case kInstantOn: simple(kMarkInstantOn); return;
            case kInstantOff: simple(kMarkInstantOff); return;
            case kPause: simple(kMarkPause); return;
            case kWaitKey: simple(kMarkWaitKey); return;
            case kAutoClose: simple(kMarkAutoClose); return;
            case kAlignLeft: simple(kMarkAlignLeft); return;
            case kAlignCentre: simple(kMarkAlignCentre); return;
            case kAlignRight: simple(kMarkAlignRight); return;
            case kSmoothOn: simple(kMarkSmoothOn); return;
            case kSmoothOff: simple(kMarkSmoothOff); return;
            case kShadowOn: simple(kMarkShadowOn); return;
            case kShadowOff: simple(kMarkShadowOff); return;
            case kRuby: simple(kMarkRuby); return;
            case kImage: simple(kMarkImage); return;
            case kImageSharp: simple(kMarkImageSharp); return;
            case kSound: simple(kMarkSound); return;
            default: break;
        }
        int n = ReadNumber(tail_, spell);
        std::string m;
        switch (token) {
            case kColour:
                // The report needs a bracket because a missing one is reported on its own below.
                // The value is clamped in either case.
                if (n > 9999 && bracket >= 0) {
                    ShowErrorBox(true, Translate("エラー：\\cの[]内は9999以下までしか受け付けません"),
                                 TranslateFormat("指定色 > %d", {n}), EventLocationText());
                }
                m = mark(kMarkColour, EncodeDigits(std::clamp(n, 0, 9999), 3), true);
                break;
            case kFont:
                if ((n < 0 || n > 3) && bracket >= 0)
                    ShowErrorBox(true, Translate("エラー：\\fontの[ ]内の値が0～3の範囲を超えています"), "", "");
                m = mark(kMarkFont, EncodeDigits(n, 1), true);
                break;
            case kFontSize: m = mark(kMarkFontSize, EncodeDigits(std::clamp(n, 2, 999), 2), true); break;
            case kLineHeight:
                // The inner max keeps the upper bound from dropping below 1, as std::clamp
                // requires.
                m = mark(kMarkLineHeight, EncodeDigits(std::clamp(n, 1, std::max(1, varenv::ScreenW())), 2), true);
                break;
            case kLetterSpacing:
                // Reported during test play alone; otherwise the value is clamped silently.
                if ((n < -100 || n > 100) && varenv::TestPlay() && bracket >= 0)
                    ShowErrorBox(true, Translate("エラー：\\-の数値が-100～100の範囲を超えています"),
                                 std::to_string(n), EventLocationText());
                n = std::clamp(n, -100, 100);
                // The offset fits the range into one byte that cannot be 1, the byte that starts a
                // mark: -100 becomes 20, 0 becomes 120, 100 becomes 220.
                m = mark(kMarkLetterSpacing, std::string(1, static_cast<char>(static_cast<uint8_t>(n + 120))), false);
                break;
            case kSpeed:
                // Zero and negative speeds become 65535, which lies above the cap of 60000 and so
                // cannot be mistaken for an ordinary speed.
                n = n <= 0 ? 65535 : std::min(n, 60000);
                m = mark(kMarkSpeed, EncodeDigits(n, 3), true);
                break;
            case kLineSpace:
                // Shifted by 1000 so that negative spacing can be written as digits: -1000 to 1000
                // is stored as 0 to 2000.
                m = mark(kMarkLineSpace, EncodeDigits(std::clamp(WrapAdd(n, 1000), 0, 2000), 2), false);
                break;
            case kIcon: m = mark(kMarkIcon, EncodeDigits(std::clamp(n, 0, 9999), 3), false); break;
            case kIconSharp: m = mark(kMarkIconSharp, EncodeDigits(std::clamp(n, 0, 9999), 3), false); break;
            case kMoveX: case kMoveY: case kSetX: case kSetY: case kXBase: case kFontStep: {
                const uint8_t code = token == kMoveX ? kMarkMoveX : token == kMoveY ? kMarkMoveY
                                   : token == kSetX ? kMarkSetX : token == kSetY ? kMarkSetY
                                   : token == kXBase ? kMarkXBase : kMarkFontStep;
                // These codes accept negative numbers, stored with 5000 added: -20 becomes 4980.
                // The range is -5000 to 5000.
                m = mark(code, EncodeDigits(std::clamp(WrapAdd(n, 5000), 0, 10000), 2), true);
                break;
            }
            // Here -1 is a value of its own, so everything moves up by one: -1 is stored as 0 and
            // colour 0 as 1.
            case kEdgeColour: case kShadowColour:
                m = mark(token == kEdgeColour ? kMarkEdgeColour : kMarkShadowColour,
                         EncodeDigits(std::clamp(n, -1, 9999) + 1, 3), false);
                break;
            case kEdgeWidth: m = mark(kMarkEdgeWidth, EncodeDigits(std::clamp(n, 1, 5), 2), true); break;
            case kIconSize: m = mark(kMarkIconSize, EncodeDigits(std::clamp(n, 0, 999), 3), false); break;
            case kRubyColour: m = mark(kMarkRubyColour, EncodeDigits(std::clamp(n, 0, 9999), 3), false); break;
            case kRubySize: m = mark(kMarkRubySize, EncodeDigits(std::clamp(n, 2, 999), 2), true); break;
            default:
                // An unmatched token leaves the text as written, and the final step turns its
                // backslash into a mark.
                return;
        }
        if (bracket >= 0) {
            Replace(static_cast<size_t>(bracket) + 1, m);
        } else {
            Report(Translate(BracketReport(token)), EventLocationText(), "");
            Replace(2, m);
        }
    }

    Ids ids_;
    // Handed on to the scanner; the handlers do not look at it.
    bool substituteOnly_;
    // Cleared at the start of a pass that has codes and returned at its end.
    bool inserted_ = false;
    // Holds the handled end of the text during a pass and is empty between passes.
    Tail tail_;
    // Parallel lists: entry k of each describes the same code.
    std::vector<int> tokens_, positions_;
};

// Every backslash outside the marks into a backslash mark (two in a row into one).
std::string EscapeRemainingBackslashes(const std::string& text) {
    if (text.find('\\') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const char c = text[i];
        // Marks are copied whole, since a payload or length byte may happen to equal a backslash.
        if (c == '\x01' && i + 1 < n) {
            // The length byte leaves out the leading byte 1, hence the + 1.
            const size_t len = static_cast<uint8_t>(text[i + 1]) + 1u;
            // A mark cut off by the end of the text is copied as far as it goes.
            const size_t take = std::min(len, n - i);
            out.append(text, i, take);
            i += take;
            continue;
        }
        if (c == '\\') {
            out += kBackslashMark;
            i += (i + 1 < n && text[i + 1] == '\\') ? 2 : 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

// The order of steps matters: the "@" line is taken off before the prefix is added, and its number
// is stored before any code can read it. The text is taken by value and reworked in place.
std::string ExpandSpecialCharacters(std::string text, int mapEventId, int commonEventId, int mapId,
                                    bool substituteOnly, bool wrapText, const std::string* prefix,
                                    const std::string* suffix, bool leadNumberLine) {
    Game_Variables& vars = LiveVariables();
    // For "@12" on the first line and "Hello" on the second, 12 goes to address 9000000 and
    // "Hello" remains.
    if (leadNumberLine && !text.empty() && text[0] == '@') {
        const size_t lf = text.find('\n');
        if (lf == std::string::npos) {
            // A lone "@" line leaves no text to show, and the stored number is not touched.
            text.clear();
        } else {
            const std::string_view digits = std::string_view(text).substr(1, lf - 1);
            // Counts characters rather than bytes, so full-width text is measured properly. The
            // step of at least 1 guarantees that the loop ends.
            const size_t chars = [&] {
                size_t count = 0;
                for (size_t i = 0; i < digits.size(); i += std::max(1, KitGetCharBytes(digits, i))) ++count;
                return count;
            }();
            int number = 0;
            // Nine digits fit in an int. A carriage return before the line feed counts as a
            // character here but is cut off before the number is read.
            if (chars <= 9) {
                const size_t cr = digits.find('\r');
                number = ReadNumber(digits.substr(0, cr));
            } else {
                ShowErrorBox(true, Translate("＠後に数字だけでなく、文字が入っている可能性があります"), "", "");
            }
            // Runs after a rejected line too, which then stores 0.
            vars.SetNumber(9000000, number);
            text.erase(0, lf + 1);
        }
    }
    // A null prefix or suffix counts as empty.
    if (wrapText) text = (prefix ? *prefix : std::string()) + text + (suffix ? *suffix : std::string());
    // Covers the caller's text with its prefix and suffix; strings inserted by later passes are
    // not filtered here.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    // A non-zero system variable 150 switches expansion off: the text goes back with its
    // backslashes as they are, not even escaped.
    if (vars.GetSystemVariable(150) != 0) return text;
    Expander expander(Ids{mapEventId, commonEventId, mapId}, substituteOnly);
    // Each pass that inserted a string earns one more. If the first inserts and the second does
    // not, the loop stops after two; a string that contains its own code is cut off at 100.
    int budget = 1;
    for (int passes = 0; passes < budget && passes < 100; ++passes)
        if (expander.Pass(text)) ++budget;
    return EscapeRemainingBackslashes(text);
}

// Each token is expanded as a text of its own, so the prefix, suffix and "@" line handling apply
// per token. Text outside the tokens is copied as it stands, backslashes included.
std::string ExpandAngleTokens(const std::string& text, int mapEventId, int commonEventId, int mapId,
                              bool substituteOnly, bool wrapText, const std::string* prefix,
                              const std::string* suffix, bool leadNumberLine) {
    // "<<([^<>]+)>>", searched left to right.
    std::string out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        size_t open = text.find("<<", i);
        if (open == std::string::npos) break;
        // The inner text runs to the first "<" or ">"; a match needs ">>" there.
        size_t j = open + 2;
        while (j < n && text[j] != '<' && text[j] != '>') ++j;
        // Requires at least one inner character, so "<<>>" is not a token.
        if (j > open + 2 && j + 1 < n && text[j] == '>' && text[j + 1] == '>') {
            out.append(text, i, open - i);
            out += ExpandSpecialCharacters(text.substr(open + 2, j - open - 2), mapEventId, commonEventId, mapId,
                                           substituteOnly, wrapText, prefix, suffix, leadNumberLine);
            // Continues behind the token, so "<<" in the expanded result is not searched again.
            i = j + 2;
        } else {
            // Moves on by a single "<" so that overlapping openings are tried: "<<<a>>" gives "<"
            // followed by the expansion of "a".
            out.append(text, i, open + 1 - i);
            i = open + 1;
        }
    }
    // Adds what follows the last token, or the whole text if there was none.
    out.append(text, i, std::string::npos);
    return out;
}
