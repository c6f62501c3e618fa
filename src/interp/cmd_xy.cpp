// Commands 255 (XY-array values), 256 (XY-array text files) and 257 (row and
// position edits), and the fast XY codes of the pre-scan.
#include <algorithm>
#include <string>

#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "data/save_cache.h"
#include "data/variables.h"
#include "data/xy_arrays.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "text/text_codes.h"

namespace {

// Passes on the event and map ids of the running interpreter, so that text codes depending on them
// resolve for the event that issued the command.
std::string Expand(Game_Interpreter& in, const std::string& text) {
    return ExpandEventText(text, in.mapEventId, in.commonEventId, in.mapId);
}

// The array a command names; false (after the error box) when the name is refused.
bool SelectXyArray(Game_Interpreter& in, XyArrayRef* out) {
    // An array is named in one of two ways. With this flag and at least four strings, string 1 is
    // the name and Arg(1) is not looked at. Otherwise Arg(1) decides: a number variable holds an
    // array number, anything else is read as text and gives a name.
    if ((in.Arg(4) & 0x10000) && in.StrCount() >= 4) {
        std::string name = in.Str(1);
        if (name.find('\\') != std::string::npos) name = Expand(in, name);
        // Tested after the expansion, so an ending brought in by a text code is refused too. The
        // size test comes first because size() - 3 would wrap around for a shorter name.
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, "<S>") == 0) {
            ShowErrorBox(true, Translate("【エラー】末尾が\"<S>\"で終わるXY配列は使用できません"), name,
                         EventLocationText());
            return false;
        }
        out->named = true;
        out->name = std::move(name);
        return true;
    }
    if (IsNumberVariable(in.Arg(1))) {
        out->number = in.ReadNumber(in.Arg(1));
        return true;
    }
    out->named = true;
    out->name = in.ReadString(in.Arg(1));
    return true;
}

void ShowMinusX(int32_t x) {
    ShowErrorBox(true, TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {x}), EventLocationText(), "");
}
void ShowMinusY(int32_t y) {
    ShowErrorBox(true, TranslateFormat("DB操作：項目番号がマイナスです！ => %d", {y}), EventLocationText(), "");
}

// The leading integer of a text, the way atoi reads it (saturating).
int32_t LeadingInt(const std::string& text) { return zm::ParseIntSaturating(text); }

// Operators 0..7 of command 255; false for 8..15 (nothing is stored).
bool Combine(int32_t op, int32_t old, int32_t v, int32_t* out) {
    // Add, subtract and multiply wrap in 32 bits instead of stopping at a limit: 2000000000 +
    // 2000000000 gives -294967296.
    switch (op) {
    case 0: *out = v; return true;
    case 1: *out = zm::WrapAdd(old, v); return true;
    case 2: *out = zm::WrapSub(old, v); return true;
    case 3: *out = zm::WrapMul(old, v); return true;
    // A zero divisor is replaced by 1 in this case and the next.
    case 4: *out = zm::SafeDiv(old, v == 0 ? 1 : v); return true;
    case 5: *out = zm::SafeMod(old, v == 0 ? 1 : v); return true;
    case 6: *out = std::max(old, v); return true;
    case 7: *out = std::min(old, v); return true;
    default: return false;
    }
}

void ShowReadError(bool forX, int32_t value, int32_t label, const XyArrayRef& a, int32_t x, int32_t y) {
    std::string text = forX ? TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {value})
                            : TranslateFormat("DB操作：項目番号がマイナスです！ => %d", {value});
    // The label only chooses the word shown for the data source and has no effect on what is read;
    // a label above 3 adds no word.
    text += " > ";
    switch (label) {
    case 0: text += Translate("可変DB"); break;
    case 1: text += Translate("システムDB"); break;
    case 2: text += Translate("ユーザDB"); break;
    case 3: text += Translate("XY配列"); break;
    default: break;
    }
    // A named array shows -1 as its number.
    text += TranslateFormat(" [ タイプ:%d　データ:%d　項目:%d ]", {a.named ? -1 : a.number, x, y});
    ShowErrorBox(true, text, EventLocationText(), "");
}

}  // namespace

bool Game_Interpreter::CommandXyArray() {
    XyArrayRef a;
    if (!SelectXyArray(*this, &a)) return true;
    const int32_t x = ReadNumber(Arg(2));
    const int32_t y = ReadNumber(Arg(3));
    const int32_t flags = Arg(4);
    // The low four bits tell how Arg(5) is used and the next four hold the operator. Mode 0 writes
    // into the array, mode 1 reads from it, and other modes do nothing.
    const int32_t kind = flags & 15, op = (flags >> 4) & 15, mode = (flags >> 12) & 15;
    if (mode == 0) {
        // An index of -2 is a request to clear. As x it empties the whole array, as y only row x,
        // and both are handled before the old value is read. An array that does not exist is left
        // alone.
        if (ReadNumber(Arg(2)) == -2) {
            if (XyArray* arr = a.Find()) arr->clear();
            return true;
        }
        if (ReadNumber(Arg(3)) == -2) {
            // The unsigned comparison also rejects a negative x, since -1 becomes 4294967295.
            // Clearing empties the row but keeps its place, so the rows after it keep their
            // numbers.
            if (XyArray* arr = a.Find(); arr && static_cast<uint32_t>(x) < arr->size())
                (*arr)[static_cast<size_t>(x)].clear();
            return true;
        }
        bool error = false;
        // Read even when the operator is a plain set, because the error flag of this read also
        // decides whether the command goes on to store.
        const int32_t old = a.GetValue(x, y, &error);
        if (error) return true;
        int32_t v = 0;
        // Kind 0 takes the value from Arg(5) itself, kind 1 from the address that Arg(5) holds,
        // and kind 2 from the command's own text. Text is expanded first and then read as a
        // leading integer, so "12 gold" gives 12.
        if (kind == 0) {
            v = IsNumberVariable(Arg(5)) ? ReadNumber(Arg(5)) : LeadingInt(Expand(*this, ReadString(Arg(5))));
        } else if (kind == 1) {
            const int32_t addr = ReadNumber(Arg(5));
            v = IsNumberVariable(addr) ? ReadNumber(addr) : LeadingInt(Expand(*this, ReadString(addr)));
        } else if (kind == 2) {
            v = LeadingInt(Expand(*this, Str(0)));
        } else {
            return true;  // value kinds 3..15 store nothing
        }
        int32_t result = 0;
        if (Combine(op, old, v, &result)) a.SetValue(x, y, result);
        return true;
    }
    if (mode != 1) return true;

    int32_t target = Arg(5);
    // Here kind 1 makes the target indirect: Arg(5) holds the address to store to.
    if (kind == 1) target = ReadNumber(Arg(5));
    int32_t value = 0;
    // The raw arguments are tested, not x and y. A -1 written in the command asks for a size,
    // while a variable that contains -1 ends in the error branch below. If both arguments are -1,
    // the x size is returned.
    if (Arg(2) == -1) {
        value = a.XSize();
    } else if (Arg(3) == -1) {
        value = a.YSize();
    } else {
        const int32_t label = (flags >> 8) & 15;
        // Collected instead of returning at once, so that a negative x and a negative y each get
        // their own box.
        bool shown = false;
        if (x < 0) {
            ShowReadError(true, x, label, a, x, y);
            shown = true;
        }
        if (y < 0) {
            ShowReadError(false, y, label, a, x, y);
            shown = true;
        }
        if (shown) return true;
        bool error = false;
        value = a.GetValue(x, y, &error);
        if (error) return true;
    }
    if (IsNumberVariable(target)) {
        // A plain set ignores the old value, so the target is read only for the other operators.
        const int32_t current = op != 0 ? ReadNumber(target) : 0;
        int32_t result = 0;
        if (Combine(op, current, value, &result)) StoreNumber(target, result);
        return true;
    }
    const std::string text = std::to_string(ReadNumber(value));
    // A string target knows only set and append: the text "12" appended to "HP" gives "HP12".
    // Other operators store nothing.
    if (op == 0) StoreString(target, text);
    else if (op == 1) StoreString(target, ReadString(target) + text);
    return true;
}

bool Game_Interpreter::CommandXyArrayFile() {
    const int32_t x0 = ReadNumber(Arg(2));
    XyArrayRef a;
    if (!SelectXyArray(*this, &a)) return true;
    // Checked after the array is chosen, so a refused name is reported before a negative start
    // row. A count of 0 or less then ends the command without a message.
    if (x0 < 0) {
        ShowMinusX(x0);
        return true;
    }
    const int32_t count = ReadNumber(Arg(5));
    if (count <= 0) return true;
    // The expansion turns a backslash into its escaped mark; the conversion
    // gives it back, so "Tables\a.txt" names a file in the folder Tables.
    const std::string path = ConvertControlCodes(Expand(*this, Str(0)));
    // The check uses the finished path, after expansion and conversion, because a text code can
    // bring in a folder or a root that the written text does not show.
    if (!IsPlainRelativePath(path) || IsRootedPath(path)) {
        ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"), path,
                     EventLocationText());
        return true;
    }
    // Mode 0 loads the file into the array from row x0, mode 1 saves rows from x0 on, and other
    // modes do nothing.
    const int32_t mode = (Arg(4) >> 12) & 15;
    if (mode == 0) {
        // A 222 write waiting for this save is written first: the load reads the file.
        SaveFileAboutToBeRead(path);
        LoadXyArrayText(path, a, x0, count);
    } else if (mode == 1) {
        const int32_t rows = a.XSize();
        // The save stops at the last row: with 10 rows, x0 = 7 and a count of 5, n is 3. When x0
        // is at or past the end, n is 0 or negative and is passed on as it is.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(rows) - x0));
        CreateFolderPath(path, GetExeFolder());
        // A failed write leaves the old file and is not reported.
        // A save cached for this file no longer mirrors it.
        if (SaveXyArrayText(path, a, x0, n)) SaveFileReplaced(path);
    }
    return true;
}

bool Game_Interpreter::CommandXyArrayEdit() {
    const int32_t x = ReadNumber(Arg(2));
    XyArrayRef a;
    if (!SelectXyArray(*this, &a)) return true;
    if (x < 0) {
        ShowMinusX(x);
        return true;
    }
    const int32_t flags = Arg(4);
    const int32_t n = ReadNumber(Arg(5));
    // Chooses between editing single items inside row x and editing whole rows, for each of the
    // modes below.
    const bool positions = ((flags >> 24) & 15) != 0;
    // Whole-row edits do not read y here and leave it at 0, so a negative Arg(3) is not reported
    // at this point.
    const int32_t y = positions ? ReadNumber(Arg(3)) : 0;
    if (positions && y < 0) {
        ShowMinusY(y);
        return true;
    }
    const int32_t mode = (flags >> 12) & 15, order = (flags >> 20) & 15;
    switch (mode) {
    case 0:
        if (positions) InsertXyArrayItems(a, x, y, n);
        else InsertXyArrayRows(a, x, n);
        break;
    case 1:
        if (positions) DeleteXyArrayItems(a, x, y, n);
        else DeleteXyArrayRows(a, x, n);
        break;
    case 2:
        if (positions) CopyXyArrayItem(a, x, y, n);
        else CopyXyArrayRow(a, x, n);
        break;
    case 3:
        if (positions) {
            SortXyArrayItems(a, x, y, n, order);
        } else {
            // The row sort needs Arg(3) after all, as the item number handed to the sort. It was
            // not read above, so its sign is checked here.
            const int32_t k = ReadNumber(Arg(3));
            if (k < 0) {
                ShowMinusY(k);
                return true;
            }
            SortXyArrayRows(a, x, n, k, order);
        }
        break;
    default: break;
    }
    return true;
}

namespace interp {

bool FastXyCommand(const CommandList& list, int line, const Cmd& c, const Operand* o, int32_t x, int32_t y,
                   const OperandView& view) {
    // The command code carries both choices. Full hundreds above CMD_FAST_XY_SET give the form, so
    // CMD_FAST_XY_SET + 200 is a get by number, and the last two digits give the operator.
    const int32_t form = (c.code - CMD_FAST_XY_SET) / 100;  // 0 set, 1 named set, 2 get, 3 named get
    const int32_t op = c.code % 100;
    const bool named = form == 1 || form == 3;
    // The name is copied into a buffer kept between calls (main thread only),
    // so a step allocates nothing.
    static std::string nameText;
    const std::string* name = nullptr;
    if (named) {
        // The name is string 1, so at least two strings are needed. False is returned before
        // anything has been read or stored.
        if (list.StrCount(line) < 2) return false;
        nameText.assign(list.Str(line, 1));
        name = &nameText;
    }
    if (form <= 1) {
        // Operand 3 is the value to store in the set forms but the target cell in the get forms.
        // Operand 0 is read only when the array is given by number.
        const int32_t v = view.Value(o[3]);
        if (named) ModifyNamedXyArrayValue(*name, x, y, v, op);
        else ModifyXyArrayValue(view.Value(o[0]), x, y, v, op);
        return true;
    }
    const int32_t v = named ? GetNamedXyArrayValue(*name, x, y) : GetXyArrayValue(view.Value(o[0]), x, y);
    // The result goes straight into the target cell through this pointer, without StoreNumber, and
    // the arithmetic wraps in 32 bits.
    int32_t* t = view.Target(o[3]);
    switch (op) {
    case 0: *t = v; break;
    case 1: *t = zm::WrapAdd(*t, v); break;
    case 2: *t = zm::WrapSub(*t, v); break;
    case 3: *t = zm::WrapMul(*t, v); break;
    // Operators from 4 up all divide here, with a zero divisor replaced by 1.
    default: *t = zm::SafeDiv(*t, v == 0 ? 1 : v); break;
    }
    return true;
}

}  // namespace interp
