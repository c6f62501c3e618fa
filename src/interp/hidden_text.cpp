// Hidden codes that measure and cut text: display width and byte length,
// cutting to a width, by byte range or by lines, and automatic line breaks
// where the message renderer would break.
#include <algorithm>
#include <string>

#include "base/errors.h"
#include "base/textutil.h"
#include "interp/hidden_internal.h"
#include "interp/interpreter.h"
#include "text/expand.h"
#include "text/text_codes.h"
#include "text/text_renderer.h"

namespace hidden {
namespace {

constexpr std::string_view kEscapedBackslash("\x01\x02\x01", 3);
const char kMissingClose[] = "<<Error>> Missing \">>\"";

std::string Expand(Game_Interpreter& in, std::string text) {
    return ExpandSpecialCharacters(std::move(text), in.mapEventId, in.commonEventId, in.mapId);
}

// a "_" b ">>" text after the keyword: false (with the answer) when a separator is missing.
bool ReadRange(const std::string& t, size_t end, int32_t* a, int32_t* b, std::string* subject,
               std::string* answer) {
    *a = NumberAt(t, end);
    // The search starts one character past the number's first position, so an underscore right
    // after the keyword is not taken as the separator. "2_5>>hello" gives 2, 5 and "hello".
    const size_t u = Find(t, "_", end + 1);
    if (u == npos) {
        *answer = "<<Error>> Missing \"_\"";
        return false;
    }
    *b = NumberAt(t, u + 1);
    const size_t close = Find(t, ">>", u + 2);
    if (close == npos) {
        *answer = kMissingClose;
        return false;
    }
    *subject = Rest(t, close + 2);
    return true;
}

// Lets the renderer lay out the expanded text, then inserts a line break at each position it
// recorded. A limit below 1 returns the expanded text without breaks.
std::string AutoReturn(Game_Interpreter& in, const std::string& t, size_t end, bool pixels) {
    const int32_t n = NumberAt(t, end);
    const size_t close = Find(t, ">>");
    if (close == npos) return kMissingClose;
    std::string text = Expand(in, Rest(t, close + 2));
    if (n < 1) return text;
    Game_TextRenderer renderer;
    // Its measure reports what the text's codes lack with the command's place.
    renderer.MapEventId = ErrorLocationMapEvent;
    renderer.MapId = in.mapId;
    renderer.CommonEventId = ErrorLocationCommonEvent;
    renderer.LineNumber = ErrorLocationLine;
    renderer.SourceText = text;
    if (pixels) renderer.WrapPixels = n;
    else renderer.WrapUnits = n;
    // The draw is run for its side effect of filling WrapBreaks, so the limit and the source text
    // must be set before it.
    renderer.Draw(1.0, 1.0, false, 0.0);
    std::string out;
    out.reserve(text.size() + renderer.WrapBreaks.size());
    size_t from = 0;
    for (int p : renderer.WrapBreaks) {
        // The clamp keeps a position between the last break and the end of the text, so the length
        // passed to append cannot wrap below zero. For "abcdef" with breaks 2 and 4 the result is
        // "ab", "cd" and "ef" on three lines.
        const size_t at = std::clamp<size_t>(static_cast<size_t>(std::max(p, 0)), from, text.size());
        out.append(text, from, at - from);
        out += '\n';
        from = at;
    }
    out.append(text, from, npos);
    return out;
}

}  // namespace

std::string StringWidthCount(Game_Interpreter& in, const std::string& t, size_t end) {
    // Backslashes become X before the expansion, so they start no text codes and count with the
    // width of an X.
    std::string s = ReplaceAll(Rest(t, end), "\\", "X");
    s = ReplaceAll(std::move(s), kEscapedBackslash, "X");
    s = StripControlMarks(Expand(in, std::move(s)));
    // Line breaks are removed so that the lines are measured as one.
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return IntToText(TextDisplayWidth(s));
}

std::string StringByteCount(Game_Interpreter&, const std::string& t, size_t end) {
    // The size is capped before the cast, as a larger value would not fit the int32 result.
    return IntToText(static_cast<int32_t>(std::min<size_t>(ConvertControlCodes(Rest(t, end)).size(), INT32_MAX)));
}

std::string CutStringWidthCount(Game_Interpreter& in, const std::string& t, size_t end) {
    const int32_t n = NumberAt(t, end);
    const size_t close = Find(t, ">>");
    if (close == npos) return kMissingClose;
    // Backslashes (plain and escaped) ride through the expansion as 0x04.
    std::string s = ReplaceAll(Rest(t, close + 2), "\\", "\x04");
    s = ReplaceAll(std::move(s), kEscapedBackslash, "\x04");
    s = StripControlMarks(Expand(in, std::move(s)));
    // The backslashes return before the cut, so the cut measures the text as it will be shown.
    s = ReplaceAll(std::move(s), "\x04", "\\");
    // A negative width is raised to 0 first, since -1 cast to unsigned would be 4294967295 and cut
    // nothing.
    return CutTextToWidth(s, static_cast<uint32_t>(std::max(n, 0)), false);
}

std::string CutString(Game_Interpreter&, const std::string& t, size_t end) {
    int32_t a = 0, b = 0;
    std::string subject, answer;
    if (!ReadRange(t, end, &a, &b, &subject, &answer)) return answer;
    // The control codes are converted before the cut, so a and b refer to the converted text.
    return Utf8Substr(ConvertControlCodes(std::move(subject)), a, b);
}

std::string CutLineString(Game_Interpreter&, const std::string& t, size_t end) {
    int32_t a = 0, b = 0;
    std::string subject, answer;
    if (!ReadRange(t, end, &a, &b, &subject, &answer)) return answer;
    // The subject goes in as written, without the control code conversion that CutString does.
    return ExtractLines(subject, a, b);
}

std::string AutoReturnWidthCount(Game_Interpreter& in, const std::string& t, size_t end) {
    return AutoReturn(in, t, end, false);
}

std::string AutoReturnWidthPx(Game_Interpreter& in, const std::string& t, size_t end) {
    return AutoReturn(in, t, end, true);
}

}  // namespace hidden
