// Shared pieces of the hidden string codes ("<<KEYWORD...>>subject" texts):
// reading numbers, options and names out of the code text, and the handlers of
// each family (hidden_text.cpp, hidden_event.cpp, hidden_file.cpp,
// hidden_image.cpp, hidden_xy.cpp, hidden_path.cpp).
//
// Every reader here stays inside the text: a position past the end reads 0, an
// empty name or nothing. Handlers receive the whole code text and the end of
// their keyword, and always return an answer text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/intmath.h"
#include "interp/interpreter.h"

namespace hidden {

constexpr size_t npos = std::string::npos;

// The number at byte pos, read the way atoi reads it (leading blanks, a sign,
// digits; saturating at the int32 limits); 0 at or past the end.
inline int32_t NumberAt(const std::string& t, size_t pos) {
    return pos < t.size() ? zm::ParseIntSaturating(std::string_view(t).substr(pos)) : 0;
}

// The first occurrence of s at or after from; npos when from lies past the end.
inline size_t Find(const std::string& t, std::string_view s, size_t from = 0) {
    return from > t.size() ? npos : t.find(s, from);
}

// The number after the first occurrence of option at or after from, or fallback.
inline int32_t OptionNumber(const std::string& t, std::string_view option, int32_t fallback, size_t from = 0) {
    const size_t p = Find(t, option, from);
    return p == npos ? fallback : NumberAt(t, p + option.size());
}

inline bool HasOption(const std::string& t, std::string_view option) { return t.find(option) != npos; }

// The text from pos up to the nearer of the next "/" and the next ">>" (to the
// end when neither follows).
inline std::string NameAt(const std::string& t, size_t pos) {
    if (pos >= t.size()) return {};
    const size_t slash = t.find('/', pos), close = t.find(">>", pos);
    const size_t stop = slash < close ? slash : close;
    return t.substr(pos, stop == npos ? npos : stop - pos);
}

// The text from pos to the end ("" past the end).
inline std::string Rest(const std::string& t, size_t pos) { return pos < t.size() ? t.substr(pos) : std::string(); }

// Cells the grids and transfers of the codes may build in one call (about
// 16 MB of values); larger requests answer an error text instead.
constexpr int64_t kMaxCodeCells = int64_t{4} << 20;

using Handler = std::string (*)(Game_Interpreter& in, const std::string& text, size_t end);

// ---- text measuring and cutting (hidden_text.cpp) ----
std::string StringWidthCount(Game_Interpreter&, const std::string&, size_t);
std::string StringByteCount(Game_Interpreter&, const std::string&, size_t);
std::string CutStringWidthCount(Game_Interpreter&, const std::string&, size_t);
std::string CutString(Game_Interpreter&, const std::string&, size_t);
std::string CutLineString(Game_Interpreter&, const std::string&, size_t);
std::string AutoReturnWidthCount(Game_Interpreter&, const std::string&, size_t);
std::string AutoReturnWidthPx(Game_Interpreter&, const std::string&, size_t);

// ---- files, sound, speech and system (hidden_file.cpp) ----
std::string SoundTime(Game_Interpreter&, const std::string&, size_t);
std::string FileExist(Game_Interpreter&, const std::string&, size_t);
std::string DirectoryExist(Game_Interpreter&, const std::string&, size_t);
std::string Title(Game_Interpreter&, const std::string&, size_t);
std::string TitlePlus(Game_Interpreter&, const std::string&, size_t);
std::string VoiceList(Game_Interpreter&, const std::string&, size_t);
std::string VoicePlaying(Game_Interpreter&, const std::string&, size_t);
std::string VoicePlay(Game_Interpreter&, const std::string&, size_t);
std::string DeleteSaveCache(Game_Interpreter&, const std::string&, size_t);

// ---- events, map and databases (hidden_event.cpp) ----
std::string MapEventIdFromName(Game_Interpreter&, const std::string&, size_t);
std::string MapEventNameFromId(Game_Interpreter&, const std::string&, size_t);
std::string CommonEventIdFromName(Game_Interpreter&, const std::string&, size_t);
std::string CommonEventNameFromId(Game_Interpreter&, const std::string&, size_t);
std::string FileNameFromPicture(Game_Interpreter&, const std::string&, size_t);
std::string TileFileName(Game_Interpreter&, const std::string&, size_t);
std::string MapEventFileName(Game_Interpreter&, const std::string&, size_t);
std::string MapEventFileNameWithLayer(Game_Interpreter&, const std::string&, size_t);
std::string IsNumber(Game_Interpreter&, const std::string&, size_t);
std::string MakeEvent(Game_Interpreter&, const std::string&, size_t);
std::string DeleteEvent(Game_Interpreter&, const std::string&, size_t);
std::string SetEventName(Game_Interpreter&, const std::string&, size_t);

// ---- image files and XY-array lists (hidden_image.cpp) ----
std::string ImageArgb(Game_Interpreter&, const std::string&, size_t);
std::string ImageSize(Game_Interpreter&, const std::string&, size_t);
std::string LoadImageToXy(Game_Interpreter&, const std::string&, size_t);
std::string SavePngFromXy(Game_Interpreter&, const std::string&, size_t);
std::string XyList(Game_Interpreter&, const std::string&, size_t);
std::string XynList(Game_Interpreter&, const std::string&, size_t);

// ---- data-to-XY transfer (hidden_xy.cpp) ----
std::string DataToXy(Game_Interpreter&, const std::string&, size_t);

// ---- path finding (hidden_path.cpp) ----
std::string FindPathDir(Game_Interpreter&, const std::string&, size_t);
std::string XyFindPathDir(Game_Interpreter&, const std::string&, size_t);
std::string XyMakeCostMapDir(Game_Interpreter&, const std::string&, size_t);

// The statistics suffix of the path answers: with step, the step count and
// "(=STEP)\n" go in front; with time, "\nTIME=<ms>ms/EXE=<n>/STEP=<steps>" is
// appended.
std::string AppendPathSearchStats(std::string answer, bool time, bool step, int64_t ms, int32_t expanded,
                                  int32_t steps);

}  // namespace hidden
