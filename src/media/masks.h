// The mask screen: a screen-sized stencil that limits where pictures,
// characters and tile layers draw when their mask setting asks for it. Scripts
// fill it and stamp mask image files into it; the operations since the last
// fill are kept as the mask history, saved and replayed on a load.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class SaveStream;

extern int MaskScreenActive;      // 1 once a mask operation created the mask screen
extern int MaskRecordingOn;       // operations are recorded while 1

struct Game_MaskHistory {
    static constexpr int32_t kFillMarker = -9999;
    std::vector<std::array<int32_t, 3>> entries;  // fill (-9999, -1, value) or draw (x, y, mode)
    std::vector<std::string> names;               // "" for fills
};
// The recorded history (draws that no longer show any pixel left out).
const Game_MaskHistory& MaskHistory();

void DrawMaskImage(int32_t x, int32_t y, int32_t mode, int32_t centre, const std::string& name);
void FillMaskScreen(int32_t value);
void ClearMasks();
void RecordMaskCommand(int32_t op, int32_t a, int32_t b, int32_t c, const std::string& name);
bool WriteMaskHistory(SaveStream& s, const Game_MaskHistory& history);
bool WriteMaskHistory(SaveStream& s);
bool ReadMaskHistory(SaveStream& s, bool apply);
// The block in two steps: read into a history of its own (false: short or
// damaged), then make it the live history and replay it on the mask screen.
bool ReadMaskHistoryInto(SaveStream& s, Game_MaskHistory& out);
void ApplyMaskHistory(const Game_MaskHistory& history);
// Start-up state: no mask screen (the kit's is deleted), no cached masks,
// empty history, recording on.
void ResetMasks();
