// Limits that keep hostile or damaged games from exhausting the player: the
// largest string, the largest map id with self variables and the longest run of
// a ranged variable operation. Each is far beyond what a real game uses; the
// first time a game reaches one, it is reported once (error box and log) and
// the game goes on with the cut or refused operation.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace limits {

// Bytes of one string (a string variable, a common-event string slot, a
// database text, and every text the interpreter builds to store).
inline constexpr size_t kMaxStringBytes = size_t{4} << 20;
// Map ids that have self variables: 0..kMaxMapId (maps are data of the system
// database, which holds at most 10,000 data per type).
inline constexpr int kMaxMapId = 9999;

enum class Kind { StringLength, Range, MapId, XyTotal, Count };

// True the first time a limit of this kind is reached in this run.
bool FirstReport(Kind kind);
// Forgets what was reported (a new run; tests).
void ResetReports();

// The texts of the reports (the player's own, in English: no game text has them).
std::string StringCutText(int address);
std::string MapIdText(int mapId);
// last: the last target the range reached, or the passes made by the
// variable-database form (repeat true).
std::string RangeText(int last, bool repeat);
// The total of the XY arrays (xy_arrays.h) would pass maxBytes.
std::string XyTotalText(long long maxBytes);

// The text cut to at most max bytes at a UTF-8 character boundary.
std::string_view CutUtf8(std::string_view text, size_t max);

}  // namespace limits
