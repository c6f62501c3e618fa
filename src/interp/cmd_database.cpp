// Database command (250), database CSV command (251) and the variable-database
// data command (252).
//
// Command 250 moves one value between a database cell and a variable, answers
// names and counts, resolves names into numbers and resets variable-database
// data. Pre-scanned common events run its plain numeric reads and writes as
// the fast codes 250100 / 250101 (fast_db.cpp); everything else comes here.
// Cells are reached through the variable store by address (base + type x
// 1,000,000 + data x 100 + item), so an item of 100 or more carries into the
// next data and a data of 10,000 or more into the next type, exactly as a
// script that builds the address itself would see. An address that would leave
// the database's own range (types of 100 or more after the carry) is reached
// by (type, data, item) directly instead of wrapping into another database.
//
// Every growth goes through the database's own accessors, which stop at
// kDbMaxDataPerType data per type.
#include <algorithm>
#include <string>

#include "base/errors.h"
#include "base/format.h"
#include "base/intmath.h"
#include "base/paths.h"
#include "catalogue/catalogue.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/run_state.h"
#include "data/save_cache.h"
#include "data/variables.h"
#include "interp/interp_internal.h"
#include "interp/interpreter.h"
#include "text/text_codes.h"

namespace {

constexpr int32_t kByTypeName = 0x10000;
constexpr int32_t kByDataName = 0x20000;
constexpr int32_t kByItemName = 0x40000;

// Address base of a database slot (0 variable, 1 system, 2 user).
int64_t SlotBase(int slot) {
    return slot == kDbSlotVariable ? varaddr::kVariableDb : slot == kDbSlotSystem ? varaddr::kSystemDb : varaddr::kUserDb;
}

std::string Expand(const Game_Interpreter& in, const std::string& text) {
    return ExpandEventText(text, in.mapEventId, in.commonEventId, in.mapId);
}

// Operators 0..7 on numbers; false for 8..15 (nothing changes). Division and
// remainder by 0 divide by 1 instead.
bool ApplyOperator(int op, int32_t current, int32_t v, int32_t* out) {
    switch (op) {
    case 0: *out = v; return true;
    case 1: *out = zm::WrapAdd(current, v); return true;
    case 2: *out = zm::WrapSub(current, v); return true;
    case 3: *out = zm::WrapMul(current, v); return true;
    case 4: *out = zm::SafeDiv(current, v == 0 ? 1 : v); return true;
    case 5: *out = zm::SafeMod(current, v == 0 ? 1 : v); return true;
    case 6: *out = std::max(current, v); return true;
    case 7: *out = std::min(current, v); return true;
    default: return false;
    }
}

// A name looked up in a name map: the number, or -1 when absent (a name whose
// data was removed counts as absent).
int32_t LookUp(const std::unordered_map<std::string, int32_t>& names, const std::string& name) {
    auto it = names.find(name);
    return it == names.end() || it->second < 0 ? -1 : it->second;
}
int32_t LookUpPerType(const std::vector<std::unordered_map<std::string, int32_t>>& maps, int type,
                      const std::string& name) {
    if (type < 0 || static_cast<size_t>(type) >= maps.size()) return -1;
    return LookUp(maps[static_cast<size_t>(type)], name);
}

// " > <database name> [ タイプ:t　データ:d　項目:i ]"
std::string CellSuffix(const Game_Database& db, int type, int data, int item) {
    return " > " + db.DisplayName() + TranslateFormat(" [ タイプ:%d　データ:%d　項目:%d ]", {type, data, item});
}

// One database cell named by a command: the store's address when it lies in
// the database's own range, else (type, data, item) after the carry.
class CellRef {
public:
    CellRef(Game_Interpreter& in, int slot, int type, int data, int item) : in_(in) {
        kind_ = DbKindOfSlot(slot);
        const int64_t rel = static_cast<int64_t>(type) * 1000000 + static_cast<int64_t>(data) * 100 + item;
        type_ = static_cast<int>(rel / 1000000);
        data_ = static_cast<int>(rel % 1000000 / 100);
        item_ = static_cast<int>(rel % 100);
        full_ = SlotBase(slot) + rel;
        inStore_ = rel < 100000000;
    }
    // The address as the messages show it.
    int64_t Address() const { return full_; }
    bool IsNumber() const {
        return inStore_ ? IsNumberVariable(static_cast<int>(full_)) : vardb::IsNumericItem(kind_, type_, item_);
    }
    int32_t Number() const {
        return inStore_ ? in_.ReadNumber(static_cast<int>(full_)) : vardb::ReadNumber(kind_, nullptr, type_, data_, item_);
    }
    std::string Text() const {
        return inStore_ ? in_.ReadString(static_cast<int>(full_)) : vardb::ReadString(kind_, nullptr, type_, data_, item_);
    }
    void SetNumber(int32_t v) const {
        if (inStore_) {
            in_.StoreNumber(static_cast<int>(full_), v);
            return;
        }
        Grow();
        vardb::WriteNumber(kind_, nullptr, type_, data_, item_, v);
    }
    void SetText(const std::string& text) const {
        if (inStore_) {
            in_.StoreString(static_cast<int>(full_), text);
            return;
        }
        Grow();
        vardb::WriteString(kind_, nullptr, type_, data_, item_, text);
    }

private:
    // As the store does: a missing type reports itself here.
    void Grow() const {
        if (vardb::DataCount(kind_, nullptr, type_) <= data_) vardb::SetDataCount(kind_, nullptr, type_, data_ + 1);
    }
    Game_Interpreter& in_;
    int kind_ = 0;
    int type_ = 0, data_ = 0, item_ = 0;
    int64_t full_ = 0;
    bool inStore_ = true;
};

// Stores a number into a target address through the operator.
void StoreThroughOperator(Game_Interpreter& in, int target, int op, int32_t v) {
    int32_t result = 0;
    if (ApplyOperator(op, in.ReadNumber(target), v, &result)) in.StoreNumber(target, result);
}
// Stores (operator 0) or appends (1) a text; other operators do nothing.
void StoreTextThroughOperator(Game_Interpreter& in, int target, int op, const std::string& text) {
    if (op == 0) in.StoreString(target, text);
    else if (op == 1) in.StoreString(target, in.ReadString(target) + text);
}
void StoreCellTextThroughOperator(const CellRef& cell, int op, const std::string& text) {
    if (op == 0) cell.SetText(text);
    else if (op == 1) cell.SetText(cell.Text() + text);
}

// Every "\d[n]" of an item name becomes the decimal text of n + item. A marker
// without its "]" is dropped and the text after it kept.
std::string NumberItemName(std::string name, int item) {
    size_t from = 0;
    while (true) {
        const size_t at = name.find("\\d[", from);
        if (at == std::string::npos) break;
        const size_t close = name.find(']', at + 3);
        if (close == std::string::npos) {
            name.erase(at, 3);
            from = at;
            continue;
        }
        const int32_t n = zm::ParseIntSaturating(std::string_view(name).substr(at + 3, close - at - 3));
        const std::string value = std::to_string(zm::WrapAdd(n, item));
        name.replace(at, close + 1 - at, value);
        from = at + value.size();
    }
    return name;
}

// Type, data and item of a command: numbers, or names looked up in the name
// index. Shared by the three commands.
struct Coordinates {
    int32_t type = 0, data = 0, item = 0;
    bool typeByName = false, dataByName = false, itemByName = false;
};

// Reads argument i (1..3) as a number; false when it addresses a string (the
// value is then 0 unless a name replaces it).
bool ReadCoordinate(Game_Interpreter& in, int i, int32_t* out) {
    if (IsNumberVariable(in.Arg(i))) {
        *out = in.ReadNumber(in.Arg(i));
        return true;
    }
    *out = 0;
    return false;
}

void ShowNameBox(const std::string& message, const std::string& name) {
    ShowErrorBox(true, message, name, EventLocationText());
}

// Type and data given by name for the CSV and row commands: the name is the
// string argument when the command's name bit is set, else the text of the
// string variable the argument addresses. False after a missing name's box.
bool ResolveTypeAndDataNames(Game_Interpreter& in, const DbNameSlot& names, int32_t word, bool typeString,
                             bool dataString, int32_t* type, int32_t* data) {
    auto nameOf = [&](int i, int32_t bit) { return (word & bit) ? in.Str(i) : in.ReadString(in.Arg(i)); };
    if ((word & kByTypeName) || typeString) {
        const std::string name = nameOf(1, kByTypeName);
        *type = LookUp(names.typeByName, name);
        if (*type < 0) {
            ShowNameBox(Translate("【DB操作】 以下のタイプ名は存在しません"), name);
            return false;
        }
    }
    if ((word & kByDataName) || dataString) {
        const std::string name = nameOf(2, kByDataName);
        *data = LookUpPerType(names.dataByName, *type, name);
        if (*data < 0) {
            ShowNameBox(TranslateFormat("【DB操作】 タイプ%d  には以下のデータ名は存在しません", {*type}), name);
            return false;
        }
    }
    return true;
}

// The boxes for a negative type or data number; true when either was shown.
bool ShowNegativeNumberBoxes(int32_t type, int32_t data) {
    bool negative = false;
    if (type < 0) {
        ShowErrorBox(true, Translate("DB操作：タイプ番号がマイナスです！"), EventLocationText(), "");
        negative = true;
    }
    if (data < 0) {
        ShowErrorBox(true, TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {data}), EventLocationText(), "");
        negative = true;
    }
    return negative;
}

}  // namespace

// ---------------------------------------------------------------------------
// 250

bool Game_Interpreter::CommandDb() {
    const int32_t word = Arg(4);
    const int mode = word & 15, op = (word >> 4) & 15, slot = (word >> 8) & 15, direction = (word >> 12) & 15;
    Game_Database* db = slot <= 2 ? DatabaseOfKind(DbKindOfSlot(slot)) : nullptr;

    // A command that carries its prepared form runs as the fast codes do.
    if (commands) {
        const interp::Cmd& c = commands->At(line);
        if (c.jumpCount >= 5 && c.opCount >= 4) {
            const interp::Operand* o = commands->Operands(c);
            const int32_t* jump = commands->Jump(c);
            const int32_t d = interp::OperandValue(o[1]);
            if (d < 0) {
                std::string text = TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {d});
                if (db) text += CellSuffix(*db, ReadNumber(Arg(1)), ReadNumber(Arg(2)), ReadNumber(Arg(3)));
                ShowErrorBox(true, text, EventLocationText(), "");
                return true;
            }
            interp::FastDatabaseCommand(jump[3] == 1, o, jump, d);
            return true;
        }
    }

    const int32_t a2 = Arg(2), a3 = Arg(3);
    Coordinates at;
    const bool typeString = !ReadCoordinate(*this, 1, &at.type);
    const bool dataString = !ReadCoordinate(*this, 2, &at.data);
    const bool itemString = !ReadCoordinate(*this, 3, &at.item);
    const int version = GameDataVersion();

    // Names, only with at least four string arguments.
    if (StrCount() >= 4 && db) {
        DbNameSlot& names = DbNameIndex().slots[static_cast<size_t>(slot)];
        if ((word & kByTypeName) || typeString) {
            const std::string name = (word & kByTypeName) ? Str(1) : ReadString(Arg(1));
            at.typeByName = true;
            at.type = LookUp(names.typeByName, name);
            if (at.type < 0) {
                if (!(version >= 340 && direction == 1 && a2 == -3 && a3 == -3)) {
                    ShowNameBox(Translate("【DB操作】 以下のタイプ名は存在しません"), name);
                    return true;
                }
                at.type = -1;
            }
        }
        bool skipItem = false;
        if ((word & kByDataName) || dataString) {
            const std::string name = (word & kByDataName) ? Str(2) : ReadString(Arg(2));
            at.dataByName = true;
            if (version >= 356 && at.type >= 0 && slot == kDbSlotVariable) {
                auto mode1 = names.nameMode.find(at.type);
                if (mode1 != names.nameMode.end() && mode1->second == 1) ReindexVariableDbDataNames(at.type);
            }
            at.data = LookUpPerType(names.dataByName, at.type, name);
            if (at.data < 0) {
                if (!(version >= 340 && direction == 1 && a3 == -3)) {
                    ShowNameBox(TranslateFormat("【DB操作】 タイプ%d  には以下のデータ名は存在しません", {at.type}), name);
                    return true;
                }
                at.data = -1;
                skipItem = true;
            }
        }
        if (!skipItem && ((word & kByItemName) || itemString)) {
            const std::string name = (word & kByItemName) ? Str(3) : ReadString(Arg(3));
            at.itemByName = true;
            at.item = LookUpPerType(names.itemByName, at.type, name);
            if (at.item < 0) {
                if (!(version >= 340 && direction == 1 && a2 == -3)) {
                    std::string text =
                        TranslateFormat("【DB操作】 タイプ%d データ%d には以下の項目名は存在しません", {at.type, at.data});
                    text += " > " + db->DisplayName() +
                            TranslateFormat(" [ タイプ:%d　データ:%d ]", {at.type, at.data});
                    ShowNameBox(text, name);
                    return true;
                }
                at.item = -1;
            }
        }
    }

    const int32_t type = at.type, data = at.data, item = at.item;
    // The three negative checks, each with its box; true when all passed.
    auto checkNegatives = [&]() {
        if (type >= 0 && data >= 0 && item >= 0) return true;
        bool ok = true;
        const std::string suffix = db ? CellSuffix(*db, type, data, item) : std::string();
        if (type < 0) {
            ShowErrorBox(true, Translate("DB操作：タイプ番号がマイナスです！") + suffix, EventLocationText(), "");
            ok = false;
        }
        if (data < 0) {
            ShowErrorBox(true, TranslateFormat("DB操作：データ番号がマイナスです！ => データ %d", {data}) + suffix,
                         EventLocationText(), "");
            ok = false;
        }
        if (item < 0) {
            ShowErrorBox(true, TranslateFormat("DB操作：項目番号がマイナスです！ => %d", {item}) + suffix,
                         EventLocationText(), "");
            ok = false;
        }
        return ok;
    };
    const int8_t rule = static_cast<int8_t>(GameDat().Byte(37));
    const bool converting = rule >= 1;

    if (direction == 0) {
        // Resets act on the variable database whatever the database field says.
        if (a2 == -2) {
            if (type >= 0 && static_cast<size_t>(type) < VariableDbLoadedDataCounts.size()) {
                Game_Database& v = VariableDatabase();
                v.SetDataCount(type, VariableDbLoadedDataCounts[static_cast<size_t>(type)]);
                const int n = v.DataCount(type);
                for (int d = 0; d < n; ++d) ResetVariableDbData(type, d);
                if (TestPlayMode > 0) {
                    const int first = varaddr::kVariableDb + std::min(type, 99) * 1000000;
                    LiveVariables().LogValWatch(first, first + 999999, nullptr);
                }
            }
            return true;
        }
        if (a3 == -2) {
            ResetVariableDbData(type, data);
            if (TestPlayMode > 0 && type >= 0 && type < 100 && data >= 0 && data < 10000) {
                const int first = varaddr::kVariableDb + type * 1000000 + data * 100;
                LiveVariables().LogValWatch(first, first + 99, nullptr);
            }
            return true;
        }
        if (!db || !checkNegatives()) return true;
        const CellRef cell(*this, slot, type, data, item);
        const bool cellIsNumber = cell.IsNumber();
        const int32_t source = Arg(5);
        if (converting) {
            bool isText = false;
            std::string text;
            int32_t number = 0;
            if (mode == 2) {
                isText = true;
                text = Expand(*this, Str(0));
            } else if (mode == 0 || mode == 1) {
                const int32_t address = mode == 1 ? ReadNumber(source) : source;
                if (!IsNumberVariable(address)) {
                    isText = true;
                    text = Expand(*this, ReadString(address));
                } else {
                    number = ReadNumber(address);
                }
            } else {
                return true;  // modes 3..15 name no value
            }
            if (cellIsNumber) {
                int32_t result = 0;
                if (ApplyOperator(op, cell.Number(), isText ? zm::ParseIntSaturating(text) : number, &result))
                    cell.SetNumber(result);
            } else {
                StoreCellTextThroughOperator(cell, op, isText ? text : std::to_string(number));
            }
            return true;
        }
        // The strict rule: the kinds must match.
        // Error texts are built only when shown.
        auto suffix = [&] { return CellSuffix(*db, type, data, item); };
        auto address = [&] { return std::to_string(cell.Address()); };
        if (mode == 0 || mode == 1) {
            const int32_t from = mode == 1 ? ReadNumber(source) : source;
            const bool fromNumber = IsNumberVariable(from);
            if (cellIsNumber && !fromNumber) {
                if (mode == 0)
                    ShowErrorBox(true, Translate("DB書込 ERROR1：変数を格納すべき場所に文字列を代入しようとしました") + suffix(),
                                 EventLocationText(), "");
                else
                    ShowErrorBox(true, Translate("DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました") + suffix(),
                                 TranslateFormat("代入先 %d", {zm::ClampToInt(cell.Address())}), EventLocationText());
                return true;
            }
            if (!cellIsNumber && fromNumber) {
                if (mode == 0)
                    ShowErrorBox(true, Translate("DB書込 ERROR2：文字列を格納すべき場所に変数を代入しようとしました") + suffix(),
                                 EventLocationText(), address());
                else
                    ShowErrorBox(true, Translate("DB書込 ERROR4：文字列を格納すべき場所に変数を代入しようとしました") + suffix(),
                                 EventLocationText(), address());
                return true;
            }
            if (cellIsNumber) {
                int32_t result = 0;
                if (ApplyOperator(op, cell.Number(), ReadNumber(from), &result)) cell.SetNumber(result);
            } else {
                StoreCellTextThroughOperator(cell, op, ReadString(from));
            }
        } else if (mode == 2) {
            if (cellIsNumber) {
                ShowErrorBox(true, Translate("DB書込 ERROR5：変数を格納すべき場所に文字列を代入しようとしました") + suffix(),
                             EventLocationText(), "");
                return true;
            }
            StoreCellTextThroughOperator(cell, op, Expand(*this, Str(0)));
        }
        return true;
    }
    if (direction != 1 || !db) return true;

    // Read direction.
    const int32_t target = mode == 1 ? ReadNumber(Arg(5)) : Arg(5);
    const bool targetIsNumber = IsNumberVariable(target);
    auto nameQuery = [&](bool byName, int32_t number, const std::string& name, const std::string& numberBox) {
        if (byName) {
            if (targetIsNumber) StoreThroughOperator(*this, target, op, number);
            else
                ShowErrorBox(true, Translate("DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました"),
                             EventLocationText(), "");
            return;
        }
        if (targetIsNumber) ShowErrorBox(true, numberBox, EventLocationText(), "");
        else StoreTextThroughOperator(*this, target, op, Expand(*this, name));
    };
    if (a2 == -3 && a3 == -3) {
        nameQuery(at.typeByName, type, at.typeByName ? std::string() : db->TypeName(type),
                  TranslateFormat("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (タイプ名を%dに)", {target}));
        return true;
    }
    if (a3 == -3) {
        nameQuery(at.dataByName, data, at.dataByName ? std::string() : db->DataName(type, data),
                  TranslateFormat("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (データ名を%dに)", {target}));
        return true;
    }
    if (a2 == -3) {
        nameQuery(at.itemByName, item, at.itemByName ? std::string() : NumberItemName(db->ItemName(type, item), item),
                  TranslateFormat("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (項目名を%dに)", {target}));
        return true;
    }
    if (a2 == -1 || a3 == -1) {
        int32_t count = 0;
        if (a3 == -1) {
            count = db->ItemCount(type);
        } else {
            count = db->DataCount(type);
            if (count >= 0 && slot == kDbSlotSystem && type >= 1 && type <= 3) count = std::max(0, count - 10);
        }
        if (count == -1) {
            std::string line1 = slot == kDbSlotUser     ? TranslateFormat("ユーザDB タイプ%d", {type})
                                : slot == kDbSlotVariable ? TranslateFormat("可変DB タイプ%d", {type})
                                                          : TranslateFormat("ｼｽﾃﾑDB タイプ%d", {type});
            ShowErrorBox(true, line1,
                         Translate("DB読込 ERROR：読み込もうとしたタイプ番号が存在しません ") + CellSuffix(*db, type, data, item),
                         EventLocationText());
        }
        // A string target receives the count's decimal text.
        if (targetIsNumber) StoreThroughOperator(*this, target, op, count);
        else StoreTextThroughOperator(*this, target, op, std::to_string(count));
        return true;
    }
    if (!checkNegatives()) return true;
    const CellRef cell(*this, slot, type, data, item);
    const bool cellIsNumber = cell.IsNumber();
    if (converting) {
        if (targetIsNumber) {
            StoreThroughOperator(*this, target, op, cellIsNumber ? cell.Number() : zm::ParseIntSaturating(cell.Text()));
        } else {
            StoreTextThroughOperator(*this, target, op, cellIsNumber ? std::to_string(cell.Number()) : Expand(*this, cell.Text()));
        }
        return true;
    }
    if (cellIsNumber && targetIsNumber) {
        StoreThroughOperator(*this, target, op, cell.Number());
    } else if (cellIsNumber) {
        ShowErrorBox(true, Translate("DB読込 ERROR6：文字列を格納すべき場所に変数を代入しようとしました"),
                     TranslateFormat("代入先 %d 代入元 %d", {target, zm::ClampToInt(cell.Address())}), EventLocationText());
    } else if (targetIsNumber) {
        ShowErrorBox(true,
                     TranslateFormat("DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (%dを%dに)",
                                     {zm::ClampToInt(cell.Address()), target}),
                     EventLocationText(), "");
    } else {
        StoreTextThroughOperator(*this, target, op, Expand(*this, cell.Text()));
    }
    return true;
}

// ---------------------------------------------------------------------------
// 251

namespace {
// Every command that works on a whole type says so when the database lacks
// it, as every read of the type does, and then does nothing.
bool ShowNoSuchTypeBox(const Game_Database& db, int32_t type) {
    ShowErrorBox(true, TranslateFormat("【%s】エラー：存在しないタイプ番号 %d を読みに行っています", {db.DisplayName(), type}),
                 EventLocationText(), "");
    return true;
}
}  // namespace

bool Game_Interpreter::CommandDbCsv() {
    const int32_t word = Arg(4);
    const int slot = (word >> 8) & 15, direction = (word >> 12) & 15;
    if (slot > 2) {
        ShowErrorBox(true, Translate("DB操作：CSV読み書き　データベース指定がおかしいです"), EventLocationText(), "");
        return true;
    }
    Game_Database* db = DatabaseOfKind(DbKindOfSlot(slot));
    if (!db) return true;
    int32_t type = 0, first = 0;
    const bool typeString = !ReadCoordinate(*this, 1, &type);
    const bool dataString = !ReadCoordinate(*this, 2, &first);
    if (StrCount() >= 4 && !ResolveTypeAndDataNames(*this, DbNameIndex().slots[static_cast<size_t>(slot)], word,
                                                    typeString, dataString, &type, &first)) {
        return true;
    }
    if (ShowNegativeNumberBoxes(type, first)) return true;
    int32_t count = ReadNumber(Arg(5));
    if (count <= 0) return true;
    const std::string path = ConvertControlCodes(Expand(*this, Str(0)));
    // Names that pass the script-facing rule but still lead out of the game
    // folder (an absolute name, also one into the game folder) are refused the
    // same way.
    if (!IsPlainRelativePath(path) || IsRootedPath(path) || !KitIsPathInsideGameFolder(path)) {
        ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"), path,
                     EventLocationText());
        return true;
    }
    const int64_t have = db->DataCount(type);
    // A type the database lacks is neither written out (that replaced the
    // file with an empty table) nor read into.
    if ((direction == 0 || direction == 1) && have < 0) return ShowNoSuchTypeBox(*db, type);
    if (direction == 1) {
        count = static_cast<int32_t>(std::clamp<int64_t>(have - first, 0, count));
        const std::string name = CreateFolderPath(path, FolderForKind("", 1));
        if (name.empty()) return true;  // the path leaves the game folder
        // Written over a save: a read of it after this takes the file.
        if (db->ExportCsvFile(path, type, first, count, GameDataVersion())) SaveFileReplaced(path);
        return true;
    }
    if (direction != 0) return true;
    SaveFileAboutToBeRead(path);
    if (!KitFileExists(path) || KitGetFileSizeByPath(path) > int64_t(kDbMaxCsvFileBytes)) {
        // The reader's own message, once.
        db->ImportCsvFile(path, type, first, count, false);
        return true;
    }
    // No row can land at or past the per-type limit: such an import grew the
    // type to the limit with empty data, read nothing into it and said
    // nothing. It is refused with a box, and the type stays as it is.
    if (first >= kDbMaxDataPerType) {
        ShowErrorBox(true,
                     TranslateFormat("DB操作：CSV読込　開始データ番号 %d がタイプ %d に持てるデータ数 %d 以上のため、何も読み込みませんでした",
                                     {first, type, kDbMaxDataPerType}),
                     path, EventLocationText());
        return true;
    }
    if (have >= 0 && static_cast<int64_t>(first) + count >= have) {
        const int rows = db->ImportCsvFile(path, type, first, count, false);
        const int64_t need = static_cast<int64_t>(first) + std::clamp(rows, 0, count);
        // Types never grow past the per-type limit; rows beyond it are dropped.
        if (need >= have) db->SetDataCount(type, static_cast<int>(std::min<int64_t>(need, kDbMaxDataPerType)));
    }
    db->ImportCsvFile(path, type, first, count, true);
    return true;
}

// ---------------------------------------------------------------------------
// 252

bool Game_Interpreter::CommandDbInsert() {
    const int32_t word = Arg(4);
    const int slot = (word >> 8) & 15, operation = (word >> 12) & 15, order = (word >> 20) & 15;
    if (slot != kDbSlotVariable) {
        ShowErrorBox(true, Translate("DB操作：データの挿入/抜き取り　CDB以外のデータベース操作はできません"), EventLocationText(),
                     "");
        return true;
    }
    Game_Database& db = VariableDatabase();
    int32_t type = 0, at = 0, item = 0;
    const bool typeString = !ReadCoordinate(*this, 1, &type);
    const bool dataString = !ReadCoordinate(*this, 2, &at);
    const bool itemString = operation == 3 && !ReadCoordinate(*this, 3, &item);
    if (StrCount() >= 4) {
        DbNameSlot& names = DbNameIndex().slots[kDbSlotVariable];
        if (!ResolveTypeAndDataNames(*this, names, word, typeString, dataString, &type, &at)) return true;
        if (operation == 3 && ((word & kByItemName) || itemString)) {
            const std::string name = (word & kByItemName) ? Str(3) : ReadString(Arg(3));
            item = LookUpPerType(names.itemByName, type, name);
            if (item < 0) {
                ShowNameBox(TranslateFormat("【DB操作】 タイプ%d データ%d には以下の項目名は存在しません", {type, at}), name);
                return true;
            }
        }
    }
    if (ShowNegativeNumberBoxes(type, at)) return true;

    // Test play: the watch lines of data first..last of the type.
    auto watch = [&](int64_t firstData, int64_t lastData) {
        if (TestPlayMode <= 0 || type >= 100 || lastData < firstData) return;
        const int64_t base = varaddr::kVariableDb + static_cast<int64_t>(type) * 1000000;
        const int64_t lo = base + std::clamp<int64_t>(firstData, 0, 9999) * 100;
        const int64_t hi = base + std::clamp<int64_t>(lastData, 0, 9999) * 100 + 99;
        LiveVariables().LogValWatch(static_cast<int>(lo), static_cast<int>(hi), nullptr);
    };
    const int have = db.DataCount(type);
    // Insert, remove and sort on a type the database lacks say so, as the
    // copy and every read of the type do (before, they did nothing without a
    // word).
    auto noSuchType = [&] { return ShowNoSuchTypeBox(db, type); };
    switch (operation) {
    case 0: {
        int32_t count = ReadNumber(Arg(5));
        if (count <= 0) return true;
        if (have < 0) return noSuchType();
        count = std::min(count, kDbMaxDataPerType - have);
        if (count <= 0 || !InsertVariableDbData(type, at, count)) return true;
        ShiftDbDataNameIndex(kDbSlotVariable, type, at, count);
        watch(at, db.DataCount(type) - 1);
        return true;
    }
    case 1: {
        int32_t count = ReadNumber(Arg(5));
        if (count <= 0) return true;
        if (have < 0) return noSuchType();
        count = std::min<int32_t>(count, have - at);
        if (count <= 0 || !RemoveVariableDbData(type, at, count)) return true;
        ShiftDbDataNameIndex(kDbSlotVariable, type, at, -count);
        watch(at, static_cast<int64_t>(db.DataCount(type)) - 1);
        return true;
    }
    case 2: {
        const int32_t from = std::max(0, ReadNumber(Arg(5)));
        if (have < 0 || at > kDbMaxDataPerType - 1 || from >= have) {
            ShowErrorBox(true,
                         TranslateFormat("DBのデータコピーに失敗しました[タイプ %d /コピー先データ %d /コピー元データ %d]",
                                         {type, at, from}),
                         EventLocationText(), "");
        } else {
            if (at >= have) db.SetDataCount(type, at + 1);
            CopyVariableDbData(type, at, from);
        }
        watch(at, at);
        return true;
    }
    case 3: {
        const int32_t asked = ReadNumber(Arg(5));
        if (asked <= 1) return true;
        if (have < 0) return noSuchType();
        const int64_t count = std::min<int64_t>(asked, static_cast<int64_t>(have) - at);
        if (count <= 1) return true;
        SortVariableDbData(order, type, at, static_cast<int>(count), item);
        return true;
    }
    default: return true;
    }
}
