// The text files of XY arrays (command 256): a UTF-8 mark, the header line
// "Array Data,", then one line per row with every cell followed by ",".
#include <algorithm>
#include <charconv>

#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "data/datafile_stream.h"
#include "data/variables_env.h"
#include "data/xy_arrays.h"
#include "platform/kit_file.h"

// Saving builds the whole text in memory and then hands it to the kit in one write; loading reads
// the whole file first and then parses it. The parser walks the bytes through a small state
// machine, and both directions reach cells only through XyArrayRef, so the carry and index rules
// apply to each. Parsing also leaves its encoding verdict in the shared DataStream().
std::string BuildXyArrayText(const XyArrayRef& a, int32_t x0, int32_t n) {
    std::string out = "\xEF\xBB\xBF" "Array Data,\r\n";
    // Longest row of the whole array, not just of the rows written, so shorter rows are padded
    // with 0: beside a row of three, the row 1, 2 gives "1,2,0,". An absent array has width 0 and
    // gives bare line ends.
    const int32_t w = a.YSize();
    // The longest int32_t, "-2147483648", takes 11 characters, so to_chars cannot run out of room.
    char num[16];
    // Counts in 64 bits because x0 + n may pass INT32_MAX.
    for (int64_t x = x0; x < static_cast<int64_t>(x0) + n; ++x) {
        // Rows past the last one read 0 (and rows above 9999 show their index error).
        for (int32_t y = 0; y < w; ++y) {
            int32_t v = a.GetValue(static_cast<int32_t>(x), y);
            auto r = std::to_chars(num, num + sizeof num, v);
            out.append(num, r.ptr);
            out += ',';
        }
        out += "\r\n";
    }
    return out;
}

bool SaveXyArrayText(const std::string& path, const XyArrayRef& a, int32_t x0, int32_t n) {
    std::string text = BuildXyArrayText(a, x0, n);
    return KitWriteFileAtomic(path, text);
}

int32_t LoadXyArrayText(const std::string& path, XyArrayRef& a, int32_t x0, int32_t limit) {
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    const KitReadResult read = KitReadWholeFileStatus(path, &bytes, kXyTextMaxFileBytes, &size);
    if (read == KitReadResult::TooLarge) {
        varenv::ReportError(Translate("読み込みエラー"), KitFileTooLargeText(path, size, kXyTextMaxFileBytes),
                            EventLocationText());
        return 0;
    }
    if (read != KitReadResult::Ok) {
        varenv::ReportError(Translate("読み込みエラー"),
                     TranslateFormat("データファイル %s がないか、アクセスできませんでした", {path}),
                     EventLocationText());
        return 0;
    }
    return ParseXyArrayText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), a,
                            x0, limit);
}

int32_t ParseXyArrayText(std::string_view text, XyArrayRef& a, int32_t x0, int32_t limit) {
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    bool bom = text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
    if (bom) text.remove_prefix(3);
    DataStream().utf8Strings = (bom || IsValidUtf8(text)) ? 1 : 0;
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return 1;
    text.remove_prefix(lf + 1);

    enum { Start, Quoted, Bare, Closed } state = Start;
    int64_t x = x0;
    int32_t c = 0, rows = 0;
    std::string cell;
    auto store = [&] {
        // Without the test, column 10000 would carry to (x + 1, 0) and overwrite the next row. The
        // clamp keeps a row number beyond 32 bits out of range instead of letting it wrap onto a
        // valid row.
        if (c < 10000) a.SetValue(static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), c,
                                  zm::ParseIntSaturating(cell));
        cell.clear();
    };
    // Copies a control sequence (0x01, length byte L, L - 1 further bytes) and
    // returns how many bytes it spans; never less than 1.
    auto control = [&](size_t i, bool keep) {
        size_t len = 1;
        if (i + 1 < text.size()) {
            unsigned l = static_cast<unsigned char>(text[i + 1]);
            // A length byte of 3 spans 4 bytes: the 0x01, the length byte and two more.
            len = l == 0 ? 1 : (l & 0x7F) + 1;
        }
        len = std::min(len, text.size() - i);
        if (keep) cell.append(text.substr(i, len));
        return len;
    };
    size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        if (ch == '\r') {
            ++i;
            continue;
        }
        if (ch == '\x01') {
            // Skipped as a unit, so a comma, quote or line feed inside the sequence does not end
            // the cell.
            i += control(i, state != Closed);
            if (state == Start) state = Bare;
            continue;
        }
        switch (state) {
        case Start:
            if (ch == ',' || ch == '\t') {
                store();
                ++c;
            } else if (ch == '\n') {
                // Stores nothing: after "7,8," both cells are already in, and the final comma
                // opens no third one.
                goto endRow;
            } else if (ch == '"') {
                state = Quoted;
            } else {
                cell += ch;
                state = Bare;
            }
            break;
        case Quoted:
            if (ch == ',' || ch == '\t') cell += ',';
            else if (ch == '\n') cell += "\r\n";
            else if (ch == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    // Stored at the closing quote; Closed then ignores everything up to the
                    // separator, which only advances the column.
                    store();
                    state = Closed;
                }
            } else cell += ch;
            break;
        case Bare:
            if (ch == ',' || ch == '\t') {
                store();
                ++c;
                state = Start;
            } else if (ch == '\n') {
                store();
                goto endRow;
            } else if (ch != '"') {
                cell += ch;
            }
            break;
        case Closed:
            if (ch == ',' || ch == '\t') {
                ++c;
                state = Start;
            } else if (ch == '\n') {
                goto endRow;
            }
            break;
        }
        ++i;
        continue;
    endRow:
        ++rows;
        ++x;
        // Tested after a row is complete, so a limit below 1 still reads one row.
        if (rows >= limit) return rows;
        c = 0;
        cell.clear();
        state = Start;
        ++i;
    }
    // Adds a last row that has no line feed: "7," ends with c = 1 and counts, while text ending in
    // a line feed adds nothing.
    return static_cast<int32_t>(x - x0) + ((state == Start && c == 0) ? 0 : 1);
}
