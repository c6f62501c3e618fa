// Database CSV files and the row operations of the variable database.
#include <algorithm>
#include <cstring>

#include "catalogue/catalogue.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "base/text.h"
#include "data/database.h"
#include "data/datafile_stream.h"
#include "data/file_access.h"
#include "data/variables_env.h"

namespace {

// Marks a cell as a data name. The reader goes by this prefix alone, so the name is found in
// whichever column it stands.
constexpr std::string_view kDataNameMark = "<<!--DATANAME--!>>";
// Stands for a comma inside a data name, because name cells are written without quotes and a plain
// comma would end the cell.
constexpr std::string_view kCommaMark = "<<COMMA>>";

// Ends the field with its own comma, so callers append fields one after another and a row has a
// comma before its line break. With doubleQuotes set, a"b becomes "a""b", which ParseCsv reads
// back as a"b.
void AppendQuoted(std::string& out, std::string_view text, bool doubleQuotes) {
    out += '"';
    if (doubleQuotes) {
        for (char c : text) {
            if (c == '"') out += '"';
            out += c;
        }
    } else {
        out += text;
    }
    out += "\",";
}

// A row number for the cell writers: rows past the int range name no data.
int Row(int64_t d) { return d > INT32_MAX ? -1 : static_cast<int>(d); }

// Works in one pass from left to right and does not search the inserted text again. The search
// text must not be empty: it would match at pos without moving it, and the loop would not end.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

// Leaves *name alone when the mark is not at the very start. After the mark, Iron<<COMMA>>big
// gives the name "Iron,big".
bool ParseDataNameCell(std::string_view cell, std::string* name) {
    if (cell.substr(0, kDataNameMark.size()) != kDataNameMark) return false;
    *name = ReplaceAll(cell.substr(kDataNameMark.size()), kCommaMark, ",");
    return true;
}

// Builds one header line of item names, then one line per data in the range. A type number out of
// range still gives the byte order mark and an empty header line.
std::string Game_Database::BuildCsvText(int type, int first, int count, int dataVersion) {
    // The UTF-8 byte order mark: ParseCsv takes text that starts with it as UTF-8 without testing
    // the bytes.
    std::string out = "\xEF\xBB\xBF";
    if (type < 0 || type >= TypeCount()) return out + "\r\n";
    const Data_DbTypeData& t = typeData[static_cast<size_t>(type)];
    // Static because def may refer to it. There can be fewer definitions than type records, and
    // such a type then has no item names.
    static const Data_DbType kEmpty;
    const Data_DbType& def = static_cast<size_t>(type) < typeDefs.size() ? typeDefs[static_cast<size_t>(type)] : kEmpty;
    const bool doubleQuotes = dataVersion >= 339;
    // An item needs both a name and a code to get a column, which also keeps both lists within
    // bounds in the loops below.
    const size_t n = std::min(def.itemNames.size(), t.itemCodes.size());
    for (size_t i = 0; i < n; ++i) AppendQuoted(out, def.itemNames[i], doubleQuotes);
    out += "\r\n";
    // The range is cut to the data that exist: with 5 data, first 3 and count 10 write data 3 and
    // 4. A negative first shortens the range from the front: first -2 and count 5 write data 0 to
    // 2.
    const int last = std::min(DataCount(type), first + std::max(0, count));
    for (int d = std::max(0, first); d < last; ++d) {
        for (size_t i = 0; i < n; ++i) {
            // The thousands digit of an item code gives its kind: 1003 is a number, written bare,
            // and 2003 a string, written in quotes.
            const int32_t kindDigit = t.itemCodes[i] / 1000;
            if (kindDigit == 1) {
                out += std::to_string(ReadNumber(type, d, static_cast<int>(i)));
                out += ',';
            } else if (kindDigit == 2) {
                AppendQuoted(out, ReadString(type, d, static_cast<int>(i)), doubleQuotes);
            }
        }
        // Source 0 means the type keeps its own data names, so the name follows the item cells.
        // Data past the stored names get the mark with an empty name.
        if (t.dataNameSource == 0) {
            out += kDataNameMark;
            out += ReplaceAll(static_cast<size_t>(d) < def.dataNames.size() ? def.dataNames[static_cast<size_t>(d)] : "",
                              ",", kCommaMark);
            out += ',';
        }
        out += "\r\n";
    }
    return out;
}

bool Game_Database::ExportCsvFile(const std::string& path, int type, int first, int count, int dataVersion) {
    return KitWriteFileAtomic(path, BuildCsvText(type, first, count, dataVersion));
}

// Returns 0 when the file can't be read, after reporting it; otherwise the row count from
// ParseCsv. With apply false the rows are counted and no cell is written.
int Game_Database::ImportCsvFile(const std::string& path, int type, int first, int count, bool apply) {
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    const KitReadResult read = KitReadWholeFileStatus(path, &bytes, kDbMaxCsvFileBytes, &size);
    if (read == KitReadResult::TooLarge) {
        varenv::ReportError(Translate("読み込みエラー"), KitFileTooLargeText(path, size, kDbMaxCsvFileBytes),
                            EventLocationText());
        return 0;
    }
    if (read != KitReadResult::Ok) {
        varenv::ReportError(Translate("読み込みエラー"), TranslateFormat("データファイル %s がないか、アクセスできませんでした", {path}),
                            EventLocationText());
        return 0;
    }
    bytes.push_back(0);  // the text ends with a zero byte
    DataFileStream& s = DataStream();
    s.Assign(std::move(bytes));
    const int result = ParseCsvText(type, first, count, apply);
    // The parser works on a view into the stream's buffer, so the buffer may be released only
    // after it has returned.
    s.Release();
    return result;
}

// Expects the file's bytes in the shared data stream. It cuts them at the first zero byte and
// notes the detected encoding in the stream before parsing.
int Game_Database::ParseCsvText(int type, int first, int count, bool apply) {
    DataFileStream& s = DataStream();
    std::string_view text(reinterpret_cast<const char*>(s.buffer.data()), s.buffer.size());
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const bool utf8 = (text.substr(0, 3) == "\xEF\xBB\xBF") || IsValidUtf8(text);
    s.utf8Strings = utf8 ? 1 : 0;
    return ParseCsv(text, type, first, count, apply);
}

// Returns the number of rows read, at most count when count is positive. A caller can run it once
// with apply false to learn the number, then again with apply true to write names and cells,
// starting at data number first.
int Game_Database::ParseCsv(std::string_view text, int type, int first, int count, bool apply) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    bool utf8 = true;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    } else {
        utf8 = IsValidUtf8(text);
    }
    std::vector<int32_t> kinds;
    // A type number out of range leaves the list empty: no item cell is written then, but the rows
    // are still counted.
    if (type >= 0 && type < TypeCount())
        for (int32_t c : typeData[static_cast<size_t>(type)].itemCodes) kinds.push_back(c / 1000);
    const int n = static_cast<int>(kinds.size());

    // The header line is skipped; without a line feed nothing is ever stored.
    size_t pos = text.find('\n');
    if (pos == std::string_view::npos) return 1;
    ++pos;

    // Kept in 64 bits so that counting up from a large first can't overflow; Row turns numbers
    // past the int range into -1.
    int64_t d = first;
    int i = 0;
    int state = 0;  // 0 field start, 1 inside quotes, 2 unquoted field, 3 after a closing quote
    std::string cell;
    cell.reserve(256);
    // Writes the finished cell to column i of row d, converting it from the code page when the
    // text is not UTF-8.
    auto store = [&] {
        if (!apply) return;
        std::string name;
        // Tested before the column number, since a name belongs to the row and not to an item.
        // Clearing the cell keeps the name out of an item that has the same column.
        if (ParseDataNameCell(cell, &name)) {
            SetDataName(type, Row(d), utf8 ? name : CodePageToUtf8(name));
            cell.clear();
        }
        // Cells past the last item are dropped. An item of another kind uses up its column but
        // gets no value.
        if (i < n) {
            if (kinds[static_cast<size_t>(i)] == 1)
                WriteNumber(type, Row(d), i, zm::ParseIntSaturating(cell));
            else if (kinds[static_cast<size_t>(i)] == 2)
                WriteString(type, Row(d), i, utf8 ? cell : CodePageToUtf8(cell));
        }
        cell.clear();
    };
    // Returns true once count rows are done. With first 5 and count 2, d goes from 5 to 6 and then
    // to 7, where 7 - 5 = 2 stops the parse.
    auto endRow = [&]() -> bool {
        ++d;
        if (d - first >= count) return true;
        i = 0;
        state = 0;
        cell.clear();
        return false;
    };
    const size_t end = text.size();
    while (pos < end) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b == 0x01) {
            // An internal control mark: the byte, its length byte and the rest,
            // L = length byte + 1 bytes in all, taken whole. A mark whose length
            // is impossible or that runs past the end is an ordinary byte.
            const int len = pos + 1 < end ? static_cast<int>(static_cast<int8_t>(text[pos + 1])) + 1 : 0;
            // The length byte is signed: 3 gives a mark of 4 bytes, while 0x80 to 0xFF give 0 or
            // less and fail here. Taking the mark whole matters because a byte in it may equal a
            // comma, quote or line feed and would otherwise split the cell.
            if (len >= 1 && pos + static_cast<size_t>(len) <= end) {
                if (state == 0) state = 2;
                if (apply && (state == 1 || state == 2)) cell.append(text.substr(pos, static_cast<size_t>(len)));
                pos += static_cast<size_t>(len);
                continue;
            }
        }
        switch (b) {
        case ',':
        case '\t':
            // A separator at the start of a field means an empty cell, which is stored too, so it
            // overwrites the item's old value.
            if (state == 0) {
                store();
                ++i;
            } else if (state == 1) {
                cell += ',';
            } else if (state == 2) {
                store();
                state = 0;
                ++i;
            } else {
                // The quoted cell was stored at its closing quote, so only the column moves on.
                // Storing again here would overwrite it with an empty cell.
                state = 0;
                ++i;
            }
            break;
        case '"':
            if (state == 0) {
                state = 1;
            } else if (state == 1) {
                // Two quotes inside a quoted field stand for one. This step passes the first of
                // the pair and the end of the loop passes the second.
                if (pos + 1 < end && text[pos + 1] == '"') {
                    cell += '"';
                    ++pos;
                } else {
                    store();
                    state = 3;
                }
            }
            break;
        case '\n':
            // A line break inside quotes belongs to the cell. Carriage returns are skipped below,
            // so both LF and CRLF in the file become CRLF in the cell.
            if (state == 1) {
                if (apply) cell += "\r\n";
                break;
            }
            // Only an unquoted cell is still waiting here. After the comma that ends a written row
            // the state is 0, so that comma adds no extra empty cell.
            if (state == 2) store();
            if (endRow()) return count;
            break;
        case '\r':
            break;
        default:
            // The counting pass follows the same states as the applying pass, so
            // both agree on the number of rows.
            if (state == 0) state = 2;
            if (apply && (state == 1 || state == 2)) cell += static_cast<char>(b);
            break;
        }
        ++pos;
    }
    // Nothing was read since the last line feed, so the row just begun does not count. Two rows
    // that both end in a line feed take d from 0 to 2, back to 1 here, and give 2; a header alone
    // gives 0.
    if (state == 0 && i == 0) --d;
    return static_cast<int>(d - first + 1);
}

// ---------------------------------------------------------------------------
// Row operations of the variable database

void ResetVariableDbData(int type, int data) {
    // Clears the cells of one data and then puts back the defaults of its number items. The data's
    // name is not touched.
    Game_Database& db = VariableDatabase();
    const bool missingType = type >= db.TypeCount();
    if (missingType)
        varenv::ReportError(TranslateFormat("DB初期化:初期化しようとしたタイプ番号%dがありません", {type}), EventLocationText(),
                            std::string());
    // Nothing is changed for a bad number. A type past the end and a negative data number are
    // reported; a negative type alone or a data number past the end returns silently.
    if (missingType || type < 0 || data < 0 || data >= db.DataCount(type)) {
        if (data < 0)
            varenv::ReportError(TranslateFormat("DB初期化:初期化しようとしたデータ番号 %d はマイナスです", {data}),
                                EventLocationText(), std::string());
        return;
    }
    Data_DbTypeData& t = db.typeData[static_cast<size_t>(type)];
    t.cells.ClearRow(data);
    const auto* defaults =
        static_cast<size_t>(type) < db.typeDefs.size() ? &db.typeDefs[static_cast<size_t>(type)].itemDefaults : nullptr;
    for (size_t i = 0; i < t.itemCodes.size(); ++i) {
        const int32_t c = t.itemCodes[i];
        // A default must be written after ClearRow, which would wipe it. Number items without a
        // stored default, and string items, stay as ClearRow leaves them.
        if (c >= 1000 && c <= 1999 && defaults && i < defaults->size())
            db.WriteNumber(type, data, static_cast<int>(i), (*defaults)[i]);
    }
}

bool CopyVariableDbData(int type, int to, int from) {
    Game_Database& db = VariableDatabase();
    const int count = db.DataCount(type);
    // Both numbers must lie below the data count, so a count of zero or less refuses the copy
    // before typeData is indexed. Only cells are copied; the target keeps its name.
    if (count < 0 || to < 0 || from < 0 || to >= count || from >= count) return false;
    if (to == from) return true;
    db.typeData[static_cast<size_t>(type)].cells.CopyRow(to, from);
    return true;
}

// Inserts count data before number at; an at past the end first grows the type up to it. With 3
// data, at 5 and count 2, the type grows to 5 and then gets data 5 and 6, 7 in all.
bool InsertVariableDbData(int type, int at, int count) {
    Game_Database& db = VariableDatabase();
    if (type < 0 || at < 0 || count < 0 || type >= db.TypeCount()) return false;
    const int64_t have = db.DataCount(type);
    // Checked before anything changes, so a refused insert leaves the type as it was. The 64-bit
    // sum can't overflow.
    if (std::max<int64_t>(have, at) + count > kDbMaxDataPerType) return false;
    if (at >= have) db.SetDataCount(type, at);
    // Must come before the references below are taken, since resizing the vector can move its
    // elements.
    if (db.typeDefs.size() < db.typeData.size()) db.typeDefs.resize(db.typeData.size());
    Data_DbTypeData& t = db.typeData[static_cast<size_t>(type)];
    Data_DbType& def = db.typeDefs[static_cast<size_t>(type)];
    // The widths follow the codes (SetDataCount above may not have run).
    t.cells.Resize(t.cells.Rows(), t.NumberCount(), t.StringCount());
    // One row of number cells, ordered by column and not by item: the default of an item with code
    // 1002 goes to fresh[2].
    std::vector<int32_t> fresh(static_cast<size_t>(t.NumberCount()), 0);
    for (size_t i = 0; i < t.itemCodes.size(); ++i) {
        const int32_t c = t.itemCodes[i];
        if (c >= 1000 && c <= 1999 && static_cast<size_t>(c - 1000) < fresh.size())
            fresh[static_cast<size_t>(c - 1000)] = i < def.itemDefaults.size() ? def.itemDefaults[i] : 0;
    }
    t.cells.InsertRows(at, count, fresh.data());
    // There may be fewer names than data. Filling up with empty names makes the insert position
    // below valid and keeps later names beside their data.
    if (def.dataNames.size() < static_cast<size_t>(at)) def.dataNames.resize(static_cast<size_t>(at));
    def.dataNames.insert(def.dataNames.begin() + at, static_cast<size_t>(count), std::string());
    return true;
}

bool RemoveVariableDbData(int type, int at, int count) {
    Game_Database& db = VariableDatabase();
    if (type < 0 || at < 0 || count < 0 || type >= db.TypeCount() || at >= db.DataCount(type)) return false;
    Data_DbTypeData& t = db.typeData[static_cast<size_t>(type)];
    const size_t from = static_cast<size_t>(at);
    // Cuts the range at the end of the data: with 10 data, at 8 and count 5 remove data 8 and 9.
    const size_t to = std::min(static_cast<size_t>(t.DataHeld()), from + static_cast<size_t>(count));
    t.cells.EraseRows(at, static_cast<int>(to - from));
    if (static_cast<size_t>(type) < db.typeDefs.size()) {
        auto& names = db.typeDefs[static_cast<size_t>(type)].dataNames;
        // The name list may be shorter than the data, so it has its own end. If it stops at or
        // before the first removed data, no name is erased.
        const size_t nameTo = std::min(names.size(), to);
        if (from < nameTo)
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(from), names.begin() + static_cast<std::ptrdiff_t>(nameTo));
    }
    return true;
}

// Sorts the data first to first + count - 1 by one item: order 0 ascending, order 1 descending.
// Another order moves nothing, though the type may still have grown to hold the range.
void SortVariableDbData(int order, int type, int first, int count, int item) {
    Game_Database& db = VariableDatabase();
    if (type < 0 || type >= db.TypeCount()) {
        varenv::ReportError(TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {db.DisplayName(), type}),
                            EventLocationText(), std::string());
        return;
    }
    if (item < 0 || item >= db.ItemCount(type)) {
        // The data field names the first data of the range.
        varenv::ReportError(Translate("エラー：存在しない項目番号を読みに行っています"),
                            TranslateFormat("【%s】タイプ %d データ番号%d 項目%d(Max%d種)",
                                            {db.DisplayName(), type, first, item, db.ItemCount(type)}),
                            EventLocationText());
        return;
    }
    if (first < 0 || count < 1) return;
    // Cuts the range at the data limit. A first at or past the limit leaves a count below 1, which
    // the next check turns away.
    if (static_cast<int64_t>(first) + count > kDbMaxDataPerType) count = kDbMaxDataPerType - first;
    if (count < 1) return;
    // Missing data are created so that the whole range can be read and sorted.
    if (db.DataCount(type) < first + count) db.SetDataCount(type, first + count);
    Data_DbTypeData& t = db.typeData[static_cast<size_t>(type)];
    // The code holds both kind and column: 2003 is string column 3.
    const int32_t code = t.itemCodes[static_cast<size_t>(item)];
    const size_t column = static_cast<size_t>(code % 1000);
    // The data are sorted as positions (the same comparisons and moves as
    // sorting the data themselves), then the cells follow.
    std::vector<int> positions(static_cast<size_t>(count));
    // Positions count from first, not from data 0, so the key functions add first back.
    for (int i = 0; i < count; ++i) positions[static_cast<size_t>(i)] = i;
    const Data_DbCells& cells = t.cells;
    bool sorted = false;
    if (code >= 1000 && code <= 1999) {
        auto key = [&](int p) { return cells.Number(first + p, column); };
        // std::sort does not keep the order of equal keys. Values 30, 10, 20 give the positions 1,
        // 2, 0 in ascending order.
        if (order == 0) std::sort(positions.begin(), positions.end(), [&](int a, int b) { return key(a) < key(b); });
        else if (order == 1) std::sort(positions.begin(), positions.end(), [&](int a, int b) { return key(a) > key(b); });
        sorted = order == 0 || order == 1;
    } else if (code >= 2000 && code <= 2999) {
        // Byte order of unsigned bytes; a prefix comes first.
        auto key = [&](int p) { return cells.Text(first + p, column); };
        // char_traits<char> compares as unsigned char.
        auto less = [&](int a, int b) { return key(a).compare(key(b)) < 0; };
        // Descending order swaps the arguments instead of negating the result: a negated test
        // would be true both ways for equal texts, which std::sort does not allow.
        if (order == 0) std::sort(positions.begin(), positions.end(), less);
        else if (order == 1) std::sort(positions.begin(), positions.end(), [&](int a, int b) { return less(b, a); });
        sorted = order == 0 || order == 1;
    }
    // The cells move only now, after the sort has finished reading its keys from their old places.
    if (sorted) t.cells.ReorderRows(first, positions);
}
