// Download command (260): fetches one URL into a file of the game folder
// and/or a string variable, through the downloader (interp/downloader.h).
#include "base/errors.h"
#include "base/paths.h"
#include "base/services.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "data/gamedat.h"
#include "interp/downloader.h"
#include "interp/interpreter.h"
#include "text/text_codes.h"

// Builds one download request from the command's numbers and strings, checks the target file name
// and hands the request to the downloader. Text is expanded first, then converted to the code page
// unless a flag keeps UTF-8, and URL-encoded last. Every path returns true, even after an error
// box.
bool Game_Interpreter::CommandDownload() {
    const int a1 = Arg(1);
    const int a2 = Arg(2);
    const bool hasA3 = ArgCount() > 3;
    const int a3 = hasA3 ? Arg(3) : 0;
    // The UTF-8 bits count only for games whose data is UTF-8.
    const bool utf8Game = GameDat().optionFlag != 0;
    auto expand = [&](const std::string& s) { return ExpandEventText(s, mapEventId, commonEventId, mapId); };

    interp::DownloadRequest req;
    req.url = expand(Str(0));
    req.targetName = ExpandEventPath(Str(1), mapEventId, commonEventId, mapId);
    req.memoryOnly = (a1 & 1) != 0;
    req.hold = (a1 & 2) != 0;
    int target = a2;
    // Targets 1600000 to 1699999 are rebased on the running common event, keeping the last two
    // digits: 1600005 in common event 12 becomes 15000000 + 1200 + 5 = 15001205.
    if (target >= 1600000 && target <= 1699999) target = 15000000 + commonEventId * 100 + target % 100;
    req.targetVariable = target;
    if (!(utf8Game && (a3 & 0x2))) req.url = Utf8ToCodePage(req.url);
    req.convertReceivedText = !(utf8Game && (a3 & 0x100));
    if (hasA3) {
        if (a3 & 0x4) {
            const size_t q = req.url.find('?');
            // Only the text after the first '?' is encoded, so the address part keeps its
            // separators.
            if (q != std::string::npos) req.url = req.url.substr(0, q + 1) + UrlEncode(req.url.substr(q + 1));
        }
        if ((a3 & 0x10) && StrCount() >= 3) {
            std::string body = ConvertControlCodes(expand(Str(2)));
            if (!(utf8Game && (a3 & 0x20))) body = Utf8ToCodePage(body);
            if (a3 & 0x40) body = UrlEncode(body);
            req.body = std::move(body);
            req.hasBody = true;
        }
    }
    // A target of -4 leaves here, before the path check and Start, so nothing is requested.
    if (a2 == -4) return true;
    // Tested after expansion, because codes in the text can change the path.
    if (!IsPlainRelativePath(req.targetName) || IsRootedPath(req.targetName)) {
        ShowErrorBox(true, Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                     req.targetName, EventLocationText());
        return true;
    }
    req.requesterMapEvent = mapEventId;
    req.requesterCommonEvent = commonEventId;
    req.requesterMap = mapId;
    int32_t ticket = 0;
    if (!interp::Downloader().Start(req, &ticket)) {
        ShowErrorBox(true, Translate("前のインターネット接続が未終了です、以下のURLに接続できませんでした"), Str(0),
                     std::string());
        return true;
    }
    // Ticket 0 leaves waitDownload as it was.
    if (ticket != 0) waitDownload = ticket;
    return true;
}
