// The file operations of the string command: loading a text file, writing a
// text file, listing a folder and loading a file as Base64 text.
//
// Every name comes from a game script. The script-facing checks
// (IsSafeRelativePath for reading, IsPlainRelativePath for writing and
// listing) run first with their boxes; behind them every access goes through
// the platform's path guard, so nothing outside the game folder is read,
// listed or written whatever those checks let through (a leading "../" or "/"
// then reads as a missing file). Writes replace the file atomically; a failed
// write (a full disk) leaves the old file and shows the write-failed box.
// Reads stop at the string limit, so a huge file cannot exhaust memory.
// A file read or written may be a save: the save cache writes what waits for
// it before a read and lets go of it after a write.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/paths.h"
#include "base/services.h"
#include "base/text.h"
#include "base/textutil.h"
#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/gamedat.h"
#include "data/limits.h"
#include "data/run_state.h"
#include "data/save_cache.h"
#include "interp/interpreter.h"
#include "interp/string_ops.h"
#include "platform/kit_file.h"
#include "platform/kit_handles.h"
#include "text/expand.h"
#include "text/text_codes.h"

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

bool StartsWithBom(std::string_view s) { return s.size() >= 3 && s.compare(0, 3, kBom) == 0; }

// The encoding option (args[4]); 0 when the command is short.
int EncodingOption(const Game_Interpreter& in) { return in.ArgCount() >= 5 ? in.Arg(4) : 0; }

void ShowPathError() {
    ShowErrorBox(true, Translate("[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                 Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                 EventLocationText());
}

// Reads at most maxBytes of a game file through the archive-aware opener.
// False when it cannot be opened.
bool ReadCapped(const std::string& name, size_t maxBytes, std::string* out) {
    const int h = OpenGameFile(0, GameFolder() + name);
    if (h == 0 || h == -1) return false;
    const int64_t size = KitGetFileSize(h);
    const size_t want = static_cast<size_t>(std::clamp<int64_t>(size, 0, static_cast<int64_t>(maxBytes)));
    out->assign(want, '\0');
    int64_t got = want > 0 ? KitReadFile(out->data(), static_cast<int64_t>(want), h) : 0;
    KitDeleteHandle(h);
    out->resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return true;
}

// Lower-case ASCII ends-with.
bool EndsWithNoCase(const std::string& lower, std::string_view suffix) {
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "FILE: reason" of a text file that could not be written, the file named
// from the game folder (the box shows it relative to the folder). A file
// whose folder could not be made (a read-only game folder) names that folder
// and its reason; a name the path guard refused, why.
std::string WriteFailure(const std::string& P, int error) {
    std::string name = P, reason;
    if (error == ENOENT) {
        const size_t slash = P.find_last_of("/\\");
        const std::string folder = slash == std::string::npos ? std::string() : P.substr(0, slash);
        errno = 0;
        if (!folder.empty() && !KitIsFolder(folder) && !KitCreateFolders(folder) && errno != 0) {
            name = folder;
            error = errno;
        }
    }
    reason = error != 0 ? std::string(std::strerror(error)) : PathRefusalReason(P);
    if (name.empty()) return reason;
    name = GameFolder() + name;
    return reason.empty() ? name : name + ": " + reason;
}

}  // namespace

bool Game_Interpreter::LoadTextFile(std::string* V) {
    *V = ConvertControlCodes(std::move(*V));
    if (!IsSafeRelativePath(*V) || IsRootedPath(*V)) {
        if ((TestPlayMode != 0)) ShowPathError();
        return false;
    }
    IsPathTooLong(*V);
    // A save read as a file holds the variables written into it so far.
    SaveFileAboutToBeRead(*V);
    std::string bytes;
    if (!ReadCapped(*V, limits::kMaxStringBytes, &bytes)) {
        *V = "<NoFile>";
        return true;
    }
    if (const size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    const int option = EncodingOption(*this);
    const bool bom = StartsWithBom(bytes);
    const bool convert =
        GameDat().optionFlag == 0 || (!bom && (option == 2 || (option == 0 && !IsValidUtf8(bytes))));
    // The mark goes before the conversion: a code-page game converts every
    // file, and the three bytes would turn into three other characters.
    if (bom) bytes.erase(0, 3);
    if (convert) bytes = CodePageToUtf8(bytes);
    *V = GameDataVersion() >= 340 ? ExpandEventText(bytes, mapEventId, commonEventId, mapId) : std::move(bytes);
    return true;
}

void Game_Interpreter::WriteTextFile(const std::string& S, const std::string& V) {
    interp::AddStringSteps(50);
    if (V.empty() && (TestPlayMode != 0)) {
        ShowErrorBox(true, Translate("[文字列操作] テスト専用エラー:書き込み先が空欄です。ファイル出力しませんでした。"),
                     EventLocationText());
        return;
    }
    if (!IsSafeRelativePath(V)) {
        if ((TestPlayMode != 0)) ShowPathError();
        return;
    }
    const std::string P = ConvertControlCodes(V);
    if (!IsPlainRelativePath(P) || IsRootedPath(P)) {
        ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"), V,
                     EventLocationText());
        return;
    }
    // The protected-folder test runs before any folder is made, so a refused
    // write leaves nothing behind.
    std::string upper = P;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((upper.find("BASICDATA\\") != std::string::npos || upper.find("BASICDATA/") != std::string::npos) &&
        (upper.find(".DAT") != std::string::npos || upper.find(".PROJECT") != std::string::npos)) {
        ShowErrorBox(true,
                     Translate("【文字列操作】Basicdataと名の付くフォルダ内に.datや.projectファイルを出力することはできません。"),
                     P, EventLocationText());
        return;
    }
    std::string T = ConvertControlCodes(S);
    if (GameDat().optionFlag == 0) T = WideToCodePage(Utf8ToWide(T));
    if (EncodingOption(*this) == 1 && !StartsWithBom(T)) T.insert(0, kBom);
    // Text mode: every line feed is written as CR LF.
    std::string bytes;
    bytes.reserve(T.size() + T.size() / 16);
    for (char c : T) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    bool written = false;
    int error = 0;
    if (!P.empty()) {
        CreateFolderPath(P, GetExeFolder());
        errno = 0;
        written = KitWriteFileAtomic(P, bytes);
        error = errno;
        // Written over a save: a read of it after this takes the file.
        if (written) SaveFileReplaced(P);
    }
    if (!written) {
        ShowErrorBox(true, Translate("【テキスト出力】 ファイルを出力できませんでした。"),
                     Translate("フォルダが存在しないか、アクセス制限されている可能性があります"),
                     WriteFailure(P, error));
    }
}

void Game_Interpreter::ListFolder(std::string* V) {
    *V = ConvertControlCodes(std::move(*V));
    if (!IsPlainRelativePath(*V) || IsRootedPath(*V)) {
        if ((TestPlayMode != 0))
            ShowErrorBox(true, Translate("[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"), *V,
                         EventLocationText());
        *V = "<<ERROR>>";
    }
    if (!V->empty() && !KitFileExists(*V)) {
        if ((TestPlayMode != 0))
            ShowErrorBox(
                true,
                Translate("[文字列操作]ﾃｽﾄ専用ｴﾗｰ:指定されたフォルダが存在しないか、暗号化データ内のファイルリストは読み込めません。"),
                *V, EventLocationText());
        *V = "<<ERROR>>";
    }
    std::string P = *V;
    std::replace(P.begin(), P.end(), '\x01', '\\');
    std::vector<KitFindData> entries;
    // An empty name lists the game folder itself.
    const std::string folder = P.empty() ? GameFolder() : P;
    if (*V != "<<ERROR>>" && KitIsFolder(folder) &&
        KitListFolder(folder, "*", &entries)) {
        std::string joined;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) joined.push_back('\n');
            joined += entries[i].name;
        }
        *V = std::move(joined);
    } else {
        *V = "<<ERROR>>";
    }
    if (GameDataVersion() >= 340) *V = ExpandEventText(*V, mapEventId, commonEventId, mapId);
}

bool Game_Interpreter::LoadFileBase64(std::string* V) {
    interp::AddStringSteps(50);
    *V = ConvertControlCodes(std::move(*V));
    if (!IsSafeRelativePath(*V) || IsRootedPath(*V)) {
        if ((TestPlayMode != 0)) ShowPathError();
        return false;
    }
    const std::string lower = ToLowerAscii(*V);
    static constexpr std::string_view kRefused[] = {
        "commonevent.dat", "database.dat",       "database.project",    "cdatabase.dat",
        "cdatabase.project", "sysdatabase.dat", "sysdatabase.project", ".mps"};
    for (std::string_view r : kRefused) {
        if (EndsWithNoCase(lower, r)) {
            ShowErrorBox(true, Translate("【文字列操作】セキュリティの都合で、Base64読込では以下のファイルを読み込めません。"),
                         *V, EventLocationText());
            return false;
        }
    }
    IsPathTooLong(*V);
    SaveFileAboutToBeRead(*V);
    // Base64 is four bytes per three: read no more than fits the string limit.
    std::string bytes;
    if (!ReadCapped(*V, limits::kMaxStringBytes / 4 * 3, &bytes)) {
        *V = "<NoFile>";
        return true;
    }
    *V = Base64Encode(bytes);
    return true;
}
